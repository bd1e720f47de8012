"""The file dialogs of the real client under Xvfb: the native chooser runs on
the main thread without holding it, and its answer reaches the page."""

import json
import os
import re
import time
import unittest

from harness import (CLIENT_VERSION, FOLDER_TITLE, SAVE_TITLE, DrivenClientTest, find_dialog, pick_folder,
                     save_into, type_into, wait_for)


class FileDialogs(DrivenClientTest):
    def dialog(self, title):
        return find_dialog(self.desktop, title)

    def start(self, command):
        """Calls a task command without waiting for it: the page keeps the
        answer in window.answer."""
        self.client.script(
            "window.answer = null;"
            "window.__DPZ_SHELL__.invoke(arguments[0]).then("
            " v => { window.answer = JSON.stringify(['ok', v === undefined ? null : v]); },"
            " e => { window.answer = JSON.stringify(['err', e]); });", command)

    def answer(self):
        text = wait_for(lambda: self.client.script("return window.answer"), what="the command's answer")
        return tuple(json.loads(text))

    def test_folder_dialog_cancelled_answers_null_and_leaves_the_page_free(self):
        self.start("choose_data_dir")
        window = wait_for(lambda: self.dialog(FOLDER_TITLE), what="the folder dialog")
        # The main thread is free while the dialog is open: other calls answer.
        self.assertEqual(self.client.call("app_version"), ("ok", CLIENT_VERSION))
        self.assertIsNone(self.client.script("return window.answer"))
        type_into(self.desktop, window, "Escape")
        self.assertEqual(self.answer(), ("ok", None))
        wait_for(lambda: self.dialog(FOLDER_TITLE) is None, what="the dialog to close")

    def test_folder_dialog_answers_the_chosen_folder(self):
        chosen = os.path.join(self.desktop.root, "chosen data")
        os.makedirs(chosen)
        self.start("choose_data_dir")
        pick_folder(self.desktop, chosen)
        self.assertEqual(self.answer(), ("ok", chosen))

    def test_save_dialog_suggests_the_backup_name_and_answers_the_chosen_file(self):
        before = int(time.time())
        self.start("choose_backup_file")
        wait_for(lambda: self.dialog(SAVE_TITLE), what="the save dialog")
        after = int(time.time())
        target = os.path.join(self.desktop.root, "backups")
        os.makedirs(target)
        save_into(self.desktop, target)
        status, path = self.answer()
        self.assertEqual(status, "ok")
        folder, name = os.path.split(path)
        self.assertEqual(folder, target)
        match = re.fullmatch(r"dpz-attendance-backup-(\d+)\.zip", name)
        self.assertIsNotNone(match, name)
        self.assertTrue(before <= int(match.group(1)) <= after)

    def test_save_dialog_cancelled_answers_null(self):
        self.start("choose_backup_file")
        window = wait_for(lambda: self.dialog(SAVE_TITLE), what="the save dialog")
        type_into(self.desktop, window, "Escape")
        self.assertEqual(self.answer(), ("ok", None))


if __name__ == "__main__":
    unittest.main()
