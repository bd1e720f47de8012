"""Window, tray and single instance of the real client under Xvfb."""

import os
import shutil
import subprocess
import time
import unittest

from harness import (BUILD_DIR, Client, Desktop, click_tray_item, engine_pids, pid_alive, request_close,
                     visible_windows, wait_for, write_settings)


class WindowTrayAndInstance(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop().__enter__()
        self.addCleanup(self.desktop.__exit__, None, None, None)
        self.data = os.path.join(self.desktop.root, "data")

    def launch(self, **kwargs):
        client = Client(self.desktop, automation=False, **kwargs)
        self.addCleanup(client.close)
        return client

    def test_close_hides_and_a_second_launch_brings_the_window_back(self):
        # No StatusNotifier host runs here: the client must live on regardless.
        write_settings(self.desktop, self.data)
        first = self.launch()
        window = wait_for(lambda: visible_windows(self.desktop), what="the window")[0]
        engine = wait_for(lambda: engine_pids(self.desktop.home), what="the engine")

        request_close(self.desktop, window)
        wait_for(lambda: not visible_windows(self.desktop), what="the window to hide")
        time.sleep(0.5)
        self.assertIsNone(first.proc.poll())
        self.assertEqual(engine_pids(self.desktop.home), engine)

        second = self.launch(args=["--ignored", "argument"])
        self.assertEqual(second.wait(timeout=10), 0)
        self.assertEqual(wait_for(lambda: visible_windows(self.desktop), what="the window again"), [window])
        self.assertIsNone(first.proc.poll())
        self.assertEqual(engine_pids(self.desktop.home), engine)

    def test_tray_quit_stops_the_engine_and_strays_and_exits_zero(self):
        write_settings(self.desktop, self.data)
        stray_dir = os.path.join(self.desktop.root, "stray")
        os.makedirs(stray_dir)
        shutil.copy(os.path.join(BUILD_DIR, "attendance-engine"), stray_dir)

        client = self.launch()
        engine = wait_for(lambda: engine_pids(self.desktop.home), what="the engine")
        # An engine left behind by an earlier client, started after ours.
        stray = subprocess.Popen([os.path.join(stray_dir, "attendance-engine"), "--port", "0", "--home",
                                  os.path.join(self.desktop.root, "stray-home")],
                                 env=self.desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stray.kill)
        wait_for(lambda: len(engine_pids(self.desktop.home)) == len(engine) + 1, what="the stray")

        click_tray_item(self.desktop, "Quit")
        self.assertEqual(client.wait(timeout=20), 0)
        stray.wait(timeout=5)
        self.assertEqual([p for p in engine + [stray.pid] if pid_alive(p)], [])

    def test_tray_open_shows_a_hidden_window(self):
        self.launch()
        window = wait_for(lambda: visible_windows(self.desktop), what="the window")[0]
        request_close(self.desktop, window)
        wait_for(lambda: not visible_windows(self.desktop), what="the window to hide")
        click_tray_item(self.desktop, "Open DPZ Attendance")
        wait_for(lambda: visible_windows(self.desktop) == [window], what="the window again")

    def test_two_launches_at_once_leave_one_client(self):
        clients = [self.launch(), self.launch()]
        wait_for(lambda: any(c.proc.poll() is not None for c in clients), timeout=15, what="one to end")
        time.sleep(1)
        ended = [c for c in clients if c.proc.poll() is not None]
        self.assertEqual(len(ended), 1)
        self.assertEqual(ended[0].proc.returncode, 0)

    def test_without_a_session_bus_a_second_launch_still_defers(self):
        nowhere = "unix:path=" + os.path.join(self.desktop.root, "no-bus")
        first = self.launch(DBUS_SESSION_BUS_ADDRESS=nowhere)
        window = wait_for(lambda: visible_windows(self.desktop), what="the window")[0]
        request_close(self.desktop, window)
        wait_for(lambda: not visible_windows(self.desktop), what="the window to hide")

        second = self.launch(DBUS_SESSION_BUS_ADDRESS=nowhere)
        self.assertEqual(second.wait(timeout=10), 0)
        wait_for(lambda: visible_windows(self.desktop) == [window], what="the window again")
        self.assertIsNone(first.proc.poll())


if __name__ == "__main__":
    unittest.main()
