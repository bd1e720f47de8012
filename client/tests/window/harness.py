"""Runs the real client in a private X display and D-Bus session and drives
its page through WebKitWebDriver."""

import fcntl
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

BUILD_DIR = os.environ.get("DPZ_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../../build"))
CLIENT = os.path.join(BUILD_DIR, "dpz-attendance")
# The version the client of that build reports (ctest passes it on).
CLIENT_VERSION = os.environ.get("DPZ_CLIENT_VERSION")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _read_line_from_fd(fd, timeout):
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while b"\n" not in data:
        if time.monotonic() > deadline:
            raise TimeoutError("no answer on the start-up pipe")
        try:
            chunk = os.read(fd, 256)
            if not chunk:
                break
            data += chunk
        except BlockingIOError:
            time.sleep(0.02)
    os.close(fd)
    return data.decode().strip()


# Clients launched and not yet closed: a wait that times out says what each
# of them is doing, as the cause is most often in their output.
_open_clients = []


def wait_for(predicate, timeout=60.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}" + "".join(c.describe() for c in _open_clients))


class EngineProcessesLock:
    """Every engine start or stop kills all engine processes of the user, so
    tests that run clients hold this per-user lock, which the engine tests
    of other runs on this machine hold too."""

    def __enter__(self):
        path = os.path.join(tempfile.gettempdir(), f"dpz-engine-processes-{os.getuid()}.lock")
        self._fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        fcntl.flock(self._fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self._fd)


class Desktop:
    """An Xvfb display, a D-Bus session bus and a fresh home folder, held
    under the engine-processes lock."""

    def __enter__(self):
        self._lock = EngineProcessesLock().__enter__()
        self.root = tempfile.mkdtemp(prefix="dpz-window-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self._procs = []

        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self._procs.append(xvfb)
        self.display = ":" + _read_line_from_fd(r, 20)

        r, w = os.pipe()
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", f"--print-address={w}"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self._procs.append(bus)
        self.bus = _read_line_from_fd(r, 20)
        return self

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("USERPROFILE", "WAYLAND_DISPLAY")}
        env.update(
            DISPLAY=self.display,
            DBUS_SESSION_BUS_ADDRESS=self.bus,
            HOME=self.home,
            XDG_CONFIG_HOME=os.path.join(self.root, "config"),
            XDG_RUNTIME_DIR=self.runtime,
            GDK_BACKEND="x11",
            NO_AT_BRIDGE="1",
        )
        env.update(extra)
        return env

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __exit__(self, *exc):
        # A client killed by its test leaves its engine behind: end it here,
        # while the lock is still held.
        for pid in engine_pids(self.home):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for proc in reversed(self._procs):
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        (None if os.environ.get("DPZ_KEEP_TEST_FILES") else shutil.rmtree(self.root, ignore_errors=True))
        self._lock.__exit__(*exc)


class Client:
    """One launch of the client, optionally driven through WebDriver."""

    def __init__(self, desktop, automation=True, args=(), command=None, program=CLIENT, **env):
        self.desktop = desktop
        self.inspector_port = free_port()
        extra = dict(env)
        if automation:
            extra.update(DPZ_ATTENDANCE_TEST_AUTOMATION="1",
                         WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector_port}")
        self.log_path = os.path.join(desktop.root, f"client-{self.inspector_port}.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([*(command or [program]), *args], env=desktop.env(**extra), stdout=self._log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.driver = None
        self.session = None
        _open_clients.append(self)

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    # --- WebDriver ---------------------------------------------------------------

    def connect(self, timeout=20):
        port = free_port()
        self.driver_port = port
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{self.inspector_port}"],
            env=self.desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                answer = self._request("POST", "/session",
                                       {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {}}}})
                if "sessionId" in answer.get("value", {}):
                    self.session = answer["value"]["sessionId"]
                    return self
                last = answer
            except OSError as error:
                last = error
            time.sleep(0.2)
        raise AssertionError(f"no WebDriver session: {last}; client output:\n{self.output()}")

    def _request(self, method, path, body=None, timeout=30):
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.driver_port}{path}", method=method,
            data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as error:
            return json.loads(error.read() or b"{}")

    def script(self, source, *args):
        answer = self._request("POST", f"/session/{self.session}/execute/sync",
                               {"script": source, "args": list(args)})
        return answer.get("value")

    def async_script(self, source, *args, timeout=30):
        """Runs `source` as WebDriver's asynchronous script; answers what it
        passed to its last argument, or WebDriver's error."""
        answer = self._request("POST", f"/session/{self.session}/execute/async",
                               {"script": source, "args": list(args)}, timeout=timeout)
        return answer.get("value")

    def element(self, css):
        """The WebDriver id of the first element matching `css`, or None."""
        answer = self._request("POST", f"/session/{self.session}/element",
                               {"using": "css selector", "value": css})
        value = answer.get("value") or {}
        return next((v for k, v in value.items() if k.startswith("element-")), None)

    def click(self, css):
        """Clicks the element as a user does (scrolled into view, hit-tested).

        A poll may redraw the element between finding and clicking it; the
        element is then found again, as a user would aim again."""
        for _ in range(5):
            element = wait_for(lambda: self.element(css), what=css)
            answer = self._request("POST", f"/session/{self.session}/element/{element}/click", {})
            value = answer.get("value")
            if value is None:
                return
            if not (isinstance(value, dict) and value.get("error") == "stale element reference"):
                break
        raise AssertionError(f"click on {css} failed: {answer}")

    def type(self, css, text):
        element = wait_for(lambda: self.element(css), what=css)
        answer = self._request("POST", f"/session/{self.session}/element/{element}/value", {"text": text})
        if answer.get("value") is not None:
            raise AssertionError(f"typing into {css} failed: {answer}")

    def call(self, name, args=None):
        """Calls a client command through the page's bridge; returns
        ("ok", value) or ("err", message)."""
        source = ("const done = arguments[arguments.length - 1];"
                  "const call = arguments[1] === null ? window.__DPZ_SHELL__.invoke(arguments[0])"
                  " : window.__DPZ_SHELL__.invoke(arguments[0], arguments[1]);"
                  "call.then(v => done(JSON.stringify(['ok', v === undefined ? null : v])),"
                  " e => done(JSON.stringify(['err', e])));")
        # Passed as JSON text so that objects keep the key order the client gave.
        value = self.async_script(source, name, args)
        return tuple(json.loads(value)) if isinstance(value, str) else ("gone", value)

    # --- The process -------------------------------------------------------------------

    def wait(self, timeout=60):
        return self.proc.wait(timeout=timeout)

    def describe(self):
        state = "running" if self.proc.poll() is None else f"ended with {self.proc.returncode}"
        return f"\n--- client {self.proc.pid} ({state}), its output ends:\n{self.output()[-3000:]}"

    def close(self):
        if self in _open_clients:
            _open_clients.remove(self)
        if self.driver:
            self.driver.kill()
            self.driver.wait()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._log.close()


# --- What the tests look at from outside the client ---------------------------------

def visible_windows(desktop):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^DPZ Attendance$"],
                            env=desktop.env(), capture_output=True, text=True)
    return result.stdout.split()


def all_windows(desktop):
    result = subprocess.run(["xdotool", "search", "--name", "^DPZ Attendance$"],
                            env=desktop.env(), capture_output=True, text=True)
    return result.stdout.split()


def request_close(desktop, window):
    """Sends the window a window manager's close request."""
    tool = os.environ.get("DPZ_CLOSE_TOOL", os.path.join(BUILD_DIR, "client/tests/window/x11-close-request"))
    subprocess.run([tool, window], env=desktop.env(), check=True)


def engine_pids(home):
    """Engine processes whose environment carries this HOME."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            name = os.path.basename(os.readlink(f"/proc/{entry}/exe"))
            if not name.startswith("attendance-engine"):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if f"HOME={home}".encode() in env:
            pids.append(int(entry))
    return sorted(pids)


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def write_settings(desktop, data_dir):
    folder = os.path.join(desktop.root, "config", "com.dunothpravikzorvat.attendance")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump({"dataDir": data_dir}, f)


# --- The client's native file dialogs, driven with xdotool ------------------------------

FOLDER_TITLE = "Choose DPZ Attendance data folder"
SAVE_TITLE = "Save DPZ Attendance database backup"


def xdotool(desktop, *args):
    return subprocess.run(["xdotool", *args], env=desktop.env(), capture_output=True, text=True)


def find_dialog(desktop, title):
    """The newest visible window with exactly this title, or None."""
    found = xdotool(desktop, "search", "--onlyvisible", "--name", f"^{re.escape(title)}$").stdout.split()
    return found[-1] if found else None


def type_into(desktop, window, *keys, text=None):
    xdotool(desktop, "windowactivate", "--sync", window)
    xdotool(desktop, "windowfocus", "--sync", window)
    for key in keys:
        xdotool(desktop, "key", "--window", window, "--clearmodifiers", key)
    if text is not None:
        xdotool(desktop, "type", "--window", window, "--delay", "20", text)


def pick_folder(desktop, folder):
    """Chooses `folder` in the open folder dialog as a user would."""
    window = wait_for(lambda: find_dialog(desktop, FOLDER_TITLE), what="the folder dialog")
    time.sleep(0.5)  # the chooser takes its keys once it has settled
    # It opens on its recent files, where nothing can be selected: go home
    # first, then type the folder into the location field.
    type_into(desktop, window, "alt+Home")
    time.sleep(0.5)
    type_into(desktop, window, "ctrl+l", text=folder)
    time.sleep(0.5)
    type_into(desktop, window, "Return")


def save_into(desktop, folder):
    """Saves under the suggested name into `folder` in the open save dialog."""
    window = wait_for(lambda: find_dialog(desktop, SAVE_TITLE), what="the save dialog")
    time.sleep(0.5)
    # The name field holds the suggested name; put the folder in front of it.
    type_into(desktop, window, "Home", text=folder + "/")
    time.sleep(0.5)
    type_into(desktop, window, "Return")


def engine_homes(home):
    """The --home argument of each engine process whose environment carries HOME."""
    homes = []
    for pid in engine_pids(home):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = [a.decode() for a in f.read().split(b"\0")]
        except OSError:
            continue
        if "--home" in args and args.index("--home") + 1 < len(args):
            homes.append(args[args.index("--home") + 1])
    return homes


TRAY_BUS_NAME = "com.dunothpravikzorvat.attendance"
TRAY_MENU_PATH = "/org/ayatana/NotificationItem/com_dunothpravikzorvat_attendance/Menu"


def tray_menu_layout(desktop):
    """The layout of the menu the indicator exports, or None while there is none."""
    answer = subprocess.run(
        ["gdbus", "call", "--session", "--dest", TRAY_BUS_NAME, "--object-path", TRAY_MENU_PATH,
         "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"],
        env=desktop.env(), capture_output=True, text=True)
    return answer.stdout if answer.returncode == 0 else None


def click_tray_item(desktop, label):
    """Clicks a tray menu item through the menu the indicator exports, once
    the client has exported it (on a loaded machine the window and the
    engine may come up before the tray)."""
    dest, path = TRAY_BUS_NAME, TRAY_MENU_PATH
    layout = wait_for(lambda: tray_menu_layout(desktop), what="the tray's menu")
    for item_id, props in re.findall(r"<\((\d+), \{([^}]*)\}", layout):
        if f"'label': <'{label}'>" in props:
            subprocess.run(
                ["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                 "--method", "com.canonical.dbusmenu.Event", item_id, "clicked", "<''>", "0"],
                env=desktop.env(), capture_output=True, check=True)
            return
    raise AssertionError(f"no tray item {label!r} in {layout}")


class DrivenClientTest(unittest.TestCase):
    """Each test gets a private desktop and a client driven through WebDriver."""

    # With a configured data folder the client starts the engine at once.
    configured_data_folder = False

    def setUp(self):
        self.desktop = Desktop().__enter__()
        self.addCleanup(self.desktop.__exit__, None, None, None)
        if self.configured_data_folder:
            data_dir = os.path.join(self.desktop.root, "data")
            os.makedirs(data_dir, exist_ok=True)
            write_settings(self.desktop, data_dir)
        self.client = Client(self.desktop)
        self.addCleanup(self.client.close)
        self.client.connect()
