"""The real client window under Xvfb: the page, the bridge and the exit."""

import os
import subprocess
import unittest

from harness import CLIENT_VERSION, DrivenClientTest, wait_for


class PageAndBridge(DrivenClientTest):
    def test_page_shows_the_version_from_the_client(self):
        c = self.client
        self.assertEqual(c.script("return location.href"), "app://main/index.html")
        self.assertEqual(c.script("return document.title"), "Dunoth Pravik Zorvat \u00b7 Attendance Client")
        # The page's own start-up asked the client for its version.
        wait_for(lambda: c.script("return pageState.appVersion") == CLIENT_VERSION, what="appVersion")
        # Every page file came from the embedded map.
        self.assertTrue(c.script(
            "return getComputedStyle(document.body).backgroundColor === 'rgb(242, 246, 252)'"))
        self.assertTrue(c.script(
            "const img = document.querySelector('.brand-logo');"
            "return img.complete && img.naturalWidth === 186 && img.naturalHeight === 212"))

    def test_bridge_answers_and_rejections_reach_the_page(self):
        c = self.client
        self.assertEqual(c.call("app_version"), ("ok", CLIENT_VERSION))
        self.assertEqual(c.call("engine_port"), ("ok", 0))
        self.assertEqual(c.call("App_version"), ("err", "Command App_version not found"))
        self.assertEqual(c.call("set_data_dir", {"path": "/x"}),
                         ("err", "command set_data_dir missing required key copyExisting"))
        info = c.call("data_dir_info")
        self.assertEqual(info[0], "ok")
        self.assertEqual(list(info[1].keys()), ["path", "configured", "hasData"])
        self.assertEqual(info[1]["path"], os.path.join(self.desktop.home, ".dpz-attendance"))
        # First run with no data: the client waits for a folder.
        status, log = c.call("read_engine_log")
        self.assertEqual(status, "ok")
        self.assertTrue(log.endswith("] waiting for the user to choose a data folder\n"), log)

    def test_navigation_away_from_the_page_is_refused(self):
        c = self.client
        c.script("location.href = 'http://127.0.0.1:9/elsewhere'")
        wait_for(lambda: c.script("return document.readyState") == "complete", what="page")
        self.assertEqual(c.script("return location.href"), "app://main/index.html")
        self.assertEqual(c.call("app_version"), ("ok", CLIENT_VERSION))

    def press_escape_on(self, window):
        env = self.desktop.env()
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True)
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)

    def test_alert_returns_at_once_and_confirm_answers_later(self):
        c = self.client
        self.assertIsNone(c.script("return window.alert('Saved.')"))
        windows = lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^DPZ Attendance$"],
            env=self.desktop.env(), capture_output=True, text=True).stdout.split()
        wait_for(lambda: len(windows()) == 2, what="the message dialog")
        self.press_escape_on(windows()[-1])
        wait_for(lambda: len(windows()) == 1, what="the dialog to close")

        self.assertTrue(c.script(
            "window.answer = 'pending';"
            "const p = window.confirm('Remove it?');"
            "p.then(v => { window.answer = v; });"
            "return p instanceof Promise"))
        wait_for(lambda: len(windows()) == 2, what="the confirm dialog")
        self.assertEqual(c.script("return window.answer"), "pending")
        self.press_escape_on(windows()[-1])
        wait_for(lambda: c.script("return window.answer") is False, what="the answer")

    def test_stop_engine_now_ends_the_client_with_code_zero(self):
        self.client.call("stop_engine_now")
        self.assertEqual(self.client.wait(), 0)


if __name__ == "__main__":
    unittest.main()
