"""The real client at its smallest window, 980 by 640: every dialog fits,
with its title, close control and buttons in view and clickable; and the
workers table of a large site fits its card and scrolls without a jump."""

import json
import os
import signal
import subprocess
import unittest
import urllib.request

from harness import DrivenClientTest, engine_pids, wait_for, xdotool

LONG = "Gate" + "X" * 106  # 110 characters, no space

# For each selector: its box inside the viewport, and the element a click at
# its centre would reach is the element itself (nothing lies over it).
REACHABLE = """
return arguments[0].map((selector) => {
  const el = document.querySelector(selector);
  if (!el) return selector + ': missing';
  const r = el.getBoundingClientRect();
  const inView = r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return selector + ': ' + (inView ? 'in view' : 'out of view ' + JSON.stringify([r.left, r.top, r.right, r.bottom]))
    + (hit && (hit === el || el.contains(hit)) ? ', clickable' : ', covered');
});
"""

# Scrolls the window by arguments[0] pixels and waits until the workers rows
# near the view are built; answers where the row arguments[1] then is (its
# top in the viewport), or with arguments[1] null the index of the first row
# whose top is at least arguments[2].
SCROLL_AND_SETTLE = """
const [by, index, from, done] = arguments;
const rows = document.getElementById('workersRows').rows;
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const near = (tr) => {
  const r = tr.getBoundingClientRect();
  return r.height > 0 && r.bottom > -780 && r.top < innerHeight + 780;
};
(async () => {
  scrollBy(0, by);
  do {
    await frame();
    await frame();
  } while ([...rows].some((tr) => tr.dataset.deferredRow !== undefined && near(tr)));
  if (index !== null) {
    done(rows[index].getBoundingClientRect().top);
    return;
  }
  done([...rows].findIndex((tr) => tr.dataset.workerRow !== undefined && tr.getBoundingClientRect().top >= from));
})();
"""


# Where the keyboard is, as the operator would see it: the index of the
# focused control among the top dialog's controls, "box" for the dialog
# itself, "outside" for anything else; and how many keys went up so far.
FOCUS = """
const box = [...document.querySelectorAll('.dialog')].pop();
const at = document.activeElement;
const where = !box ? 'no dialog' : at === box ? 'box' : box.contains(at) ? focusables(box).indexOf(at) : 'outside';
return [where, window.__keysUp || 0, box ? focusables(box).length : 0];
"""

# The enrolment dialog as the operator reads it: the status line and
# whether "Take photo" can be pressed.
ENROLMENT = """
const msg = document.getElementById('manualEnrollMsg');
const take = document.getElementById('manualEnrollCapture');
return msg && [msg.textContent, !take.disabled];
"""


class SmallestWindow(DrivenClientTest):
    configured_data_folder = True

    def engine(self, route, body=None):
        port = wait_for(lambda: (lambda a: a[0] == "ok" and a[1])(self.client.call("engine_port")),
                        what="the engine's port")
        request = urllib.request.Request(
            f"http://127.0.0.1:{port}/__standin/{route}", method="GET" if body is None else "POST",
            data=None if body is None else json.dumps(body).encode(), headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())["data"]

    def smallest(self):
        env = self.desktop.env()
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^DPZ Attendance$"], env=env,
                                                 capture_output=True, text=True).stdout.split(), what="the window")[0]
        subprocess.run(["xdotool", "windowsize", window, "980", "640"], env=env, check=True)
        wait_for(lambda: self.client.script("return [innerWidth, innerHeight]") == [980, 640], what="980 by 640")

    def show(self, scenario, long_names=False):
        self.engine("reset", {"scenario": scenario, "moving": False})
        if long_names:
            doc = self.engine("state")["document"]
            doc["cameras"][0]["label"] = LONG
            doc["gallery"]["status"][1]["name"] = LONG
            self.engine("status", {"cameras": doc["cameras"], "gallery": doc["gallery"]})
        c = self.client
        c.script("const first = document.getElementById('app').firstElementChild;"
                 "if (first) first.dataset.old = '1'; refresh()")
        wait_for(lambda: c.script("const first = document.getElementById('app').firstElementChild;"
                                  "return !!document.querySelector('.summary') && !!first && !first.dataset.old"),
                 timeout=20, what="the dashboard")

    def window(self):
        return wait_for(lambda: xdotool(self.desktop, "search", "--name", "^DPZ Attendance$").stdout.split(),
                        what="the window")[0]

    def press(self, key):
        """Types `key` into the window as a user does and answers where the
        focus is once the page has seen the key go up."""
        c = self.client
        before = c.script(FOCUS)[1]
        xdotool(self.desktop, "windowfocus", "--sync", self.window())
        xdotool(self.desktop, "key", "--clearmodifiers", key)
        return wait_for(lambda: (lambda f: f[1] > before and f)(c.script(FOCUS)), timeout=10, what=f"{key} to arrive")

    def reachable(self, selectors):
        return self.client.script(REACHABLE, selectors)

    def test_every_dialog_fits_with_its_title_close_control_and_buttons_reachable(self):
        c = self.client
        self.smallest()
        self.show("activated-2", long_names=True)
        c.script("window.confirm = () => Promise.resolve(false)")
        photo = ("const done = arguments[0];"
                 "const tick = () => { const b = document.getElementById('manualEnrollCapture');"
                 " if (b && !b.disabled) { b.click(); done(true); } else setTimeout(tick, 100); }; tick();")
        cases = [
            ("live view", "openLiveView(pageState.status.cameras[0])", "#liveTitle", ["[data-live-close]"], "[data-live-close]"),
            ("calibration", "openCalibration(pageState.status.cameras[0])", "#calibTitle",
             ["[data-calib-close]", "[data-calib-stop]", "[data-calib-apply]"], "[data-calib-close]"),
            ("tuning", "openTuning(pageState.status.cameras[0])", "#tuneTitle",
             ["[data-tune-close]", "[data-tune-reset]", "[data-tune-save]"], "[data-tune-close]"),
            ("remove camera", "removeCamera(pageState.status.cameras[0])", "#dialogTitle",
             ["[data-dialog='cancel']", "[data-dialog='confirm']"], "[data-dialog='cancel']"),
            ("stop engine", "stopEngine()", "#dialogTitle", ["[data-dialog='cancel']", "[data-dialog='confirm']"],
             "[data-dialog='cancel']"),
            ("enrolment with a photo and a look-alike warning", "openManualEnrollment('W-2002')", "#manualEnrollTitle",
             ["#manualEnrollCancel", "#manualEnrollCapture", "#manualEnrollConfirm"],
             "#manualEnrollCancel"),
        ]
        self.engine("enrolment", {"warning": {"name": "Asha Verma", "dpzWorkerId": "W-2001", "confidence": 71}})
        for name, opener, title, actions, close in cases:
            with self.subTest(name):
                c.script(opener)
                wait_for(lambda: c.script("return !!document.querySelector(arguments[0])", title), what=name)
                if name.startswith("enrolment"):
                    c._request("POST", f"/session/{c.session}/execute/async", {"script": photo, "args": []})
                    wait_for(lambda: c.script("return !!document.querySelector('[data-retake]')"
                                              " && document.getElementById('manualEnrollWarning').textContent !== ''"),
                             what="the photo and its warning")
                    actions = [*actions, "#manualEnrollWarning .enroll-warning"]
                self.assertEqual(self.reachable([title, *actions]),
                                 [f"{s}: in view, clickable" for s in [title, *actions]])
                if name.startswith("enrolment"):
                    # The photo's Retake is in the part that scrolls, within reach.
                    c.script("document.querySelector('[data-retake]').scrollIntoView({block: 'nearest'})")
                    self.assertEqual(self.reachable(["[data-retake='1']", title, close]),
                                     [f"{s}: in view, clickable" for s in ["[data-retake='1']", title, close]])
                c.click(close)
                wait_for(lambda: c.script("return document.querySelectorAll('.dialog-backdrop').length === 0"),
                         what=f"{name} to close")

    def test_real_tab_and_shift_tab_go_round_a_dialog_both_ways_and_escape_closes_it(self):
        c = self.client
        self.smallest()
        self.show("activated-2")
        c.script("window.__keysUp = 0; document.addEventListener('keyup', () => { window.__keysUp += 1; }, true)")
        # The keys that close it after the walk round: Escape, or the keypad's
        # Enter on Cancel (one Tab on from "Stop engine", where the walk ends).
        cases = [
            ("remove camera", "removeCamera(pageState.status.cameras[0])", "#dialogTitle", ["Escape"]),
            ("tuning", "openTuning(pageState.status.cameras[0])", "#tuneTitle", ["Escape"]),
            ("stop engine", "stopEngine()", "#dialogTitle", ["Tab", "KP_Enter"]),
        ]
        for name, opener, title, closing in cases:
            with self.subTest(name):
                c.script(opener)
                wait_for(lambda: c.script("return !!document.querySelector(arguments[0])", title), what=name)
                at, _, count = c.script(FOCUS)
                # Round each way and one step further: each key moves to the
                # next control in that direction, the ends wrapping round.
                walk, expected = [], []
                for key, step in [("Tab", 1)] * (count + 1) + [("shift+Tab", -1)] * (count + 1):
                    expected.append((at + step) % count if isinstance(at, int) else (0 if step > 0 else count - 1))
                    at = self.press(key)[0]
                    walk.append(at)
                self.assertEqual(walk, expected)
                self.assertEqual([self.press(key)[0] for key in closing][-1], "no dialog")
        # Each was cancelled: the camera is still there and the engine runs.
        self.assertEqual(c.script("return pageState.status.cameras.length"), len(self.engine("state")["document"]["cameras"]))
        self.assertIsNone(self.client.proc.poll())

    def test_an_enrolment_whose_engine_restarted_starts_a_new_session_by_itself(self):
        c = self.client
        self.smallest()
        self.show("activated-2")
        c.script("openManualEnrollment('W-2002')")
        ready = ["1 person detected \u2014 ready. Take photo.", True]
        wait_for(lambda: c.script(ENROLMENT) == ready, what="a ready preview")
        old_port = c.call("engine_port")[1]
        for pid in engine_pids(self.desktop.home):
            os.kill(pid, signal.SIGKILL)
        # The client starts a new engine, which knows nothing of the session.
        wait_for(lambda: c.call("engine_port")[1] not in (0, old_port), what="the engine to start again")
        self.engine("reset", {"scenario": "activated-2", "moving": False})
        seen = []

        def look():
            seen.append(c.script(ENROLMENT))
            return seen[-1] == ready and len(self.engine("enrolment")["sessions"]) == 1

        wait_for(look, what="a new session with a ready preview")
        self.assertTrue(any(s[0].startswith("A new capture session was started") for s in seen), seen)
        self.assertEqual([s for s in seen if "ready" in s[0] and not s[1]], [])

    def test_the_workers_table_of_a_large_site_fits_its_card(self):
        c = self.client
        self.smallest()
        self.show("large-site")
        c.click("[data-tab='workers']")
        fit = c.script("const w = document.querySelector('#workersCard .table-wrap');"
                       "const card = document.getElementById('workersCard').getBoundingClientRect();"
                       "const rows = [...document.querySelectorAll('[data-worker-row]:not([data-deferred-row])')];"
                       "return [w.scrollWidth <= w.clientWidth,"
                       " rows.every((tr) => tr.cells[8].getBoundingClientRect().right <= card.right)]")
        self.assertEqual(fit, [True, True])

    def scroll(self, by, index=None, at_least=0):
        answer = self.client._request("POST", f"/session/{self.client.session}/execute/async",
                                      {"script": SCROLL_AND_SETTLE, "args": [by, index, at_least]})
        return answer.get("value")

    def test_the_workers_table_of_a_large_site_scrolls_down_and_up_without_a_jump(self):
        c = self.client
        self.smallest()
        self.show("large-site")
        c.click("[data-tab='workers']")
        c.script("document.getElementById('workersTable').scrollIntoView({block: 'start'})")
        step = 240
        # Down from the rows built at once, then far down and back up over
        # rows that were never near the view: each row seen in the view's
        # middle moves by the scroll and nothing else.
        moves = [("down", -step)] * 4 + [("far down", None)] + [("up", step)] * 8
        jumps = []
        for name, shift in moves:
            if shift is None:
                self.scroll(0)
                c.script("document.getElementById('workersRows').rows[1500].scrollIntoView({block: 'start'})")
                self.scroll(0)
                continue
            seen = self.scroll(0, None, 240)
            top = self.scroll(0, seen)
            after = self.scroll(-shift, seen)
            jumps.append((name, seen, round(after - (top + shift), 1)))
        self.assertEqual([j for j in jumps if abs(j[2]) > 2], [], jumps)


if __name__ == "__main__":
    unittest.main()
