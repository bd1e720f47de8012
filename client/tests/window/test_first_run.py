"""A first run of the real client under Xvfb, as a new user meets it: the
set-up card, the native folder dialog, the engine on the chosen folder and
activation; then a move of the data folder and a backup from the page."""

import os
import re
import signal
import unittest
import zipfile

from harness import (CLIENT, Client, Desktop, DrivenClientTest, engine_homes, pick_folder, save_into, wait_for,
                     write_settings)

RUN_HEADLESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts/run-headless.sh")

ENGINE_FILES = ["client.json", "face_gallery.json", "events.db"]


class FirstRun(DrivenClientTest):
    def page(self, source, *args):
        return self.client.script(source, *args)

    def wait_page(self, source, what, *args, timeout=40):
        return wait_for(lambda: self.page(source, *args), timeout=timeout, what=what)

    def click(self, selector):
        self.page("document.querySelector(arguments[0]).click()", selector)

    def confirm_dialog(self, title):
        """Presses the confirm button of the page's own dialog titled `title`."""
        self.wait_page("return [...document.querySelectorAll('.dialog h3')].some(h => h.textContent === arguments[0])",
                       f"the dialog {title!r}", title)
        body = self.page("return document.querySelector('.dialog-backdrop:last-child p').textContent")
        self.click(".dialog-backdrop:last-child [data-dialog='confirm']")
        return body

    def activate(self):
        self.page("document.getElementById('phone').value = '9876543210';")
        self.click("#sendOtpBtn")
        self.wait_page("return !document.getElementById('otpStep').classList.contains('hidden')", "the OTP step")
        self.page("document.getElementById('otp').value = '123456';")
        self.click("#verifyOtpBtn")
        self.wait_page("return !document.getElementById('deviceStep').classList.contains('hidden')", "the device step")
        self.page("document.getElementById('deviceName').value = 'Gatehouse PC';")
        self.click("#activateBtn")
        self.wait_page("return !!document.querySelector('.summary')", "the dashboard")

    def test_first_run_chooses_a_folder_starts_the_engine_there_then_moves_it_and_backs_it_up(self):
        home = self.desktop.home
        # No settings and nothing in the default folder: the set-up card, and no engine.
        self.wait_page("return !!document.getElementById('mandatoryDataFolderBtn')", "the set-up card")
        suggested = self.page("return document.querySelector('.data-setup .data-path b').textContent")
        self.assertEqual(suggested, os.path.join(home, ".dpz-attendance"))
        self.assertEqual(engine_homes(home), [])

        first = os.path.join(self.desktop.root, "site data")
        os.makedirs(first)
        self.click("#mandatoryDataFolderBtn")
        pick_folder(self.desktop, first)
        wait_for(lambda: engine_homes(home) == [first], timeout=30, what="the engine on the chosen folder")
        self.wait_page("return !!document.getElementById('phoneStep')", "the activation screen")
        self.assertFalse(self.page("return !!document.querySelector('.data-setup')"))

        self.activate()
        self.click("[data-tab='storage']")
        self.assertEqual(self.page("return document.querySelector('#dataFolderCard .data-path b').textContent"), first)

        # Change folder, to an empty one: the engine's files go with it.
        second = os.path.join(self.desktop.root, "moved data")
        os.makedirs(second)
        self.click("#changeDataDirBtn")
        pick_folder(self.desktop, second)
        body = self.confirm_dialog("Change data folder?")
        self.assertIn(second, body)
        self.wait_page("return (document.getElementById('dataDirMsg') || {}).textContent"
                       " === 'Data folder changed. Engine restarted.'", "the folder change", timeout=60)
        wait_for(lambda: engine_homes(home) == [second], timeout=30, what="the engine on the new folder")
        for name in ENGINE_FILES:
            self.assertTrue(os.path.isfile(os.path.join(second, name)), name)
            self.assertTrue(os.path.isfile(os.path.join(first, name)), f"the old {name} is kept")
        self.assertEqual(self.page("return document.querySelector('#dataFolderCard .data-path b').textContent"), second)

        # Export a backup: a zip that holds the engine's files.
        backups = os.path.join(self.desktop.root, "backups")
        os.makedirs(backups)
        self.click("#backupDbBtn")
        save_into(self.desktop, backups)
        saved = self.wait_page("const d = [...document.querySelectorAll('.dialog')].find(x => x.querySelector('h3').textContent === 'Backup saved');"
                               " return d ? d.querySelector('p').textContent : null", "the saved backup", timeout=60)
        self.assertEqual(os.path.dirname(saved), backups)
        with zipfile.ZipFile(saved) as archive:
            self.assertIsNone(archive.testzip())
            names = archive.namelist()
            for name in ENGINE_FILES:
                self.assertIn(name, names)
            with open(os.path.join(second, "client.json"), "rb") as f:
                self.assertEqual(archive.read("client.json"), f.read())
        wait_for(lambda: engine_homes(home) == [second], timeout=30, what="the engine back after the export")


class RunOnAFreshHome(unittest.TestCase):
    def test_the_run_script_screenshots_the_set_up_card(self):
        desktop = Desktop().__enter__()
        self.addCleanup(desktop.__exit__, None, None, None)
        shot = os.path.join(desktop.root, "screenshot.png")
        run = Client(desktop, command=["bash", RUN_HEADLESS], DPZ_SCREENSHOT=shot, DPZ_CLIENT=CLIENT)
        self.addCleanup(run.close)
        # Ends the script as Ctrl-C would, so that it ends the client it started.
        self.addCleanup(lambda: (run.proc.terminate(), run.proc.wait(timeout=15)))
        wait_for(lambda: f"screenshot: {shot}" in run.output(), timeout=90, what="the screenshot")
        run.connect()
        # What the screenshot caught is the screen the page holds: the set-up card.
        self.assertEqual(run.script("return document.querySelector('#app h2').textContent"), "Choose the attendance data folder")
        self.assertTrue(run.script("return !!document.getElementById('mandatoryDataFolderBtn')"))
        self.assertGreater(os.path.getsize(shot), 0)
        self.assertEqual(engine_homes(desktop.home), [])

    def test_ctrl_c_ends_the_client_only_after_it_has_stopped_its_engine(self):
        desktop = Desktop().__enter__()
        self.addCleanup(desktop.__exit__, None, None, None)
        data = os.path.join(desktop.home, "site-data")
        write_settings(desktop, data)
        shot = os.path.join(desktop.root, "screenshot.png")
        run = Client(desktop, automation=False, command=["bash", RUN_HEADLESS], DPZ_SCREENSHOT=shot, DPZ_CLIENT=CLIENT)
        self.addCleanup(run.close)
        wait_for(lambda: f"screenshot: {shot}" in run.output(), timeout=90, what="the screenshot")
        wait_for(lambda: engine_homes(desktop.home) == [data], timeout=30, what="the engine on the saved folder")
        client = int(re.search(r"running \(pid (\d+)\)", run.output()).group(1))
        # Ctrl-C in a terminal signals the script and the client alike.
        run.proc.send_signal(signal.SIGINT)
        os.kill(client, signal.SIGINT)
        self.assertEqual(run.proc.wait(timeout=60), 0, run.output())
        # The script has waited for the client, which stopped its engine first.
        self.assertFalse(os.path.exists(f"/proc/{client}"))
        self.assertEqual(engine_homes(desktop.home), [])


if __name__ == "__main__":
    unittest.main()
