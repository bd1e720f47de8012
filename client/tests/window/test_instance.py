"""Window, tray and single instance of the real client under Xvfb."""

import fcntl
import os
import shutil
import signal
import subprocess
import time
import unittest

from harness import (BUILD_DIR, CLIENT, Client, Desktop, click_tray_item, engine_pids, pid_alive, request_close,
                     tray_menu_layout, visible_windows, wait_for, write_settings)


def stop_signals_held(pid):
    """Whether the client catches SIGHUP, SIGINT and SIGTERM, as it does from
    the first step of its main function."""
    wanted = (1 << (signal.SIGHUP - 1)) | (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":\t", 1) for line in f if ":\t" in line)
    except OSError:
        return False
    return int(fields["SigCgt"], 16) & wanted == wanted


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
        self.assertEqual(second.wait(), 0)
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
        self.assertEqual(client.wait(), 0)
        stray.wait(timeout=5)
        self.assertEqual([p for p in engine + [stray.pid] if pid_alive(p)], [])

    def tray_menu_exported(self):
        return tray_menu_layout(self.desktop) is not None

    def test_a_signal_to_end_ends_the_client_as_quit_does(self):
        # A logout or shutdown (SIGTERM), Ctrl+C (SIGINT), a closed terminal (SIGHUP).
        write_settings(self.desktop, self.data)
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                client = self.launch()
                wait_for(lambda: visible_windows(self.desktop), what="the window")
                engine = wait_for(lambda: engine_pids(self.desktop.home), what="the engine")
                wait_for(self.tray_menu_exported, what="the tray")
                client.proc.send_signal(number)
                self.assertEqual(client.wait(), 0)
                self.assertEqual([p for p in engine if pid_alive(p)], [])
                self.assertFalse(self.tray_menu_exported())

    def test_a_signal_to_end_at_once_after_the_start_ends_the_client_as_quit_does(self):
        write_settings(self.desktop, self.data)
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                client = self.launch()
                # The client's first step notes these signals until its loop can
                # take them; the signal follows at once, while the client starts up.
                wait_for(lambda: stop_signals_held(client.proc.pid), interval=0.001,
                         what="the client's start")
                client.proc.send_signal(number)
                self.assertEqual(client.wait(), 0, client.output())
                self.assertEqual(engine_pids(self.desktop.home), [])

    def test_a_killed_client_leaves_its_engine_running_and_the_next_start_runs_one(self):
        # A kill or a crash is no stop: the engine goes on without its window,
        # and the next launch clears it away before it starts its own.
        write_settings(self.desktop, self.data)
        client = self.launch()
        engine = wait_for(lambda: engine_pids(self.desktop.home), what="the engine")
        client.proc.kill()
        self.assertEqual(client.wait(), -signal.SIGKILL)
        time.sleep(1)  # whatever would end the engine with its client has acted by now
        self.assertEqual([p for p in engine if pid_alive(p)], engine)

        self.launch()
        fresh = wait_for(lambda: [p for p in engine_pids(self.desktop.home) if p not in engine],
                         what="the next client's engine")
        self.assertEqual(len(fresh), 1)
        self.assertEqual([p for p in engine if pid_alive(p)], [])
        self.assertEqual(engine_pids(self.desktop.home), fresh)

    def test_tray_open_shows_a_hidden_window(self):
        self.launch()
        window = wait_for(lambda: visible_windows(self.desktop), what="the window")[0]
        request_close(self.desktop, window)
        wait_for(lambda: not visible_windows(self.desktop), what="the window to hide")
        click_tray_item(self.desktop, "Open DPZ Attendance")
        wait_for(lambda: visible_windows(self.desktop) == [window], what="the window again")

    def test_two_launches_at_once_leave_one_client(self):
        clients = [self.launch(), self.launch()]
        wait_for(lambda: any(c.proc.poll() is not None for c in clients), what="one to end")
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
        self.assertEqual(second.wait(), 0)
        wait_for(lambda: visible_windows(self.desktop) == [window], what="the window again")
        self.assertIsNone(first.proc.poll())

    def test_quit_ends_the_process_during_the_supervisors_pause_and_a_relaunch_shows_a_window(self):
        write_settings(self.desktop, self.data)
        client = self.launch()
        wait_for(lambda: visible_windows(self.desktop), what="the window")
        wait_for(lambda: engine_pids(self.desktop.home), what="the engine")

        # Quit kills the engine, so its supervisor goes into its pause; the
        # process ends all the same. (That a stop cuts the pause short is the
        # supervisor suite's case, with a pause of ten minutes: a clock here
        # would only measure how loaded the machine is.)
        click_tray_item(self.desktop, "Quit")
        self.assertEqual(client.wait(), 0)
        self.assertEqual(engine_pids(self.desktop.home), [])

        # Nothing holds the single-instance name any more: the next launch is a
        # client of its own.
        relaunched = self.launch()
        wait_for(lambda: visible_windows(self.desktop), what="the relaunched window")
        self.assertIsNone(relaunched.proc.poll())

    def test_without_a_display_the_client_says_so_and_exits_101(self):
        env = self.desktop.env()
        del env["DISPLAY"]
        result = subprocess.run([CLIENT], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertTrue(result.stderr.startswith("error while building DPZ Attendance: "), result.stderr)
        self.assertEqual(engine_pids(self.desktop.home), [])

    def test_a_launch_that_cannot_reach_the_running_client_says_so_and_fails(self):
        # A client that holds the instance lock but does not listen.
        nowhere = "unix:path=" + os.path.join(self.desktop.root, "no-bus")
        lock = os.open(os.path.join(self.desktop.runtime, "com.dunothpravikzorvat.attendance.lock"),
                       os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)

        launch = self.launch(DBUS_SESSION_BUS_ADDRESS=nowhere)
        self.assertNotEqual(launch.wait(), 0)
        self.assertIn("DPZ Attendance is already running but could not be reached: ", launch.output())
        self.assertEqual(visible_windows(self.desktop), [])


if __name__ == "__main__":
    unittest.main()
