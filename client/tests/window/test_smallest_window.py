"""The real client at its smallest window, 980 by 640: every dialog fits,
with its title, close control and buttons in view and clickable, long and
right-to-left names wrap and ordinary ones keep their words, the enrolment
status line stays in view, controls show a focus ring and come into view
when they take the focus, real keys go round a dialog both ways, an
enrolment whose engine restarted starts again by itself; and the workers table of a large site fits its
card and scrolls without a jump."""

import json
import os
import signal
import subprocess
import time
import unittest
import urllib.request

from harness import DrivenClientTest, engine_pids, type_into, wait_for, xdotool

LONG = "Gate" + "X" * 106  # 110 characters, no space
RIGHT_TO_LEFT = " ".join(["بوابة التحميل الشمالية"] * 5)  # 110 characters with spaces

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

# What sticks out sideways in the dialog on top: parts that scroll sideways,
# and buttons not wholly between the dialog's left and right edges.
SIDEWAYS = """
const box = [...document.querySelectorAll('.dialog')].pop();
const edge = box.getBoundingClientRect();
const named = (el) => el.tagName.toLowerCase() + '.' + [...el.classList].join('.') + ' ' + el.textContent.trim().slice(0, 20);
return [
  ...[box, ...box.querySelectorAll('*')].filter((el) => el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible')
    .map((el) => named(el) + ' scrolls sideways'),
  ...[...box.querySelectorAll('button')].filter((b) => {
    const r = b.getBoundingClientRect();
    return r.width > 0 && (r.left < edge.left - 0.5 || r.right > edge.right + 0.5);
  }).map((b) => named(b) + ' sticks out'),
  ...(document.documentElement.scrollWidth > innerWidth ? ['the page scrolls sideways'] : []),
];
"""

# Whether the element lies wholly in the part of the window that shows it:
# below the top bar (outside dialogs) and inside every box around it that
# scrolls or clips.
WHOLE_IN_VIEW = """
const el = document.querySelector(arguments[0]);
const r = el.getBoundingClientRect();
const bar = el.closest('.dialog-backdrop') ? null : document.querySelector('.topbar');
const boxes = [{left: 0, top: bar ? bar.getBoundingClientRect().bottom : 0, right: innerWidth, bottom: innerHeight}];
for (let box = el.parentElement; box; box = box.parentElement) {
  const style = getComputedStyle(box);
  if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
  const b = box.getBoundingClientRect();
  boxes.push({left: b.left + box.clientLeft, top: b.top + box.clientTop,
              right: b.left + box.clientLeft + box.clientWidth, bottom: b.top + box.clientTop + box.clientHeight});
}
const out = boxes.find((b) => r.left < b.left - 0.5 || r.top < b.top - 0.5 || r.right > b.right + 0.5 || r.bottom > b.bottom + 0.5);
return out ? arguments[0] + ' ' + JSON.stringify([r.top, r.bottom]) + ' outside ' + JSON.stringify([out.top, out.bottom]) : 'in view';
"""

# Words of the texts in arguments[0] that the layout split over two lines,
# and the selects there whose choice does not show whole (the room left of
# the arrow, taken as 28 px, narrower than its text).
SPLIT_WORDS_AND_CUT_CHOICES = """
const split = [];
const context = document.createElement('canvas').getContext('2d');
const cut = [];
for (const root of document.querySelectorAll(arguments[0])) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement.closest('select, option')) continue;
    for (const word of node.data.matchAll(/\\S+/g)) {
      const range = document.createRange();
      range.setStart(node, word.index);
      range.setEnd(node, word.index + word[0].length);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (lines.size > 1) split.push(word[0]);
    }
  }
  for (const select of root.querySelectorAll('select')) {
    const style = getComputedStyle(select);
    context.font = style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily;
    const text = select.selectedOptions[0].textContent;
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 28;
    if (context.measureText(text).width > room) cut.push(text);
  }
}
return [split, cut];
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

    def show(self, scenario, name=None):
        """The scenario, with the names of the first camera, its site, the
        second camera's owner and every worker made `name`."""
        self.engine("reset", {"scenario": scenario, "moving": False})
        if name:
            doc = self.engine("state")["document"]
            doc["cameras"][0]["label"] = name
            doc["cameras"][1]["sourceDeviceName"] = name
            doc["sites"][0]["name"] = name
            for camera in doc["cameras"]:
                if camera["siteId"] == doc["sites"][0]["id"]:
                    camera["siteName"] = name
            for i, worker in enumerate(doc["gallery"]["status"]):
                worker["name"] = f"{name} {i}"
            self.engine("status", {"cameras": doc["cameras"], "sites": doc["sites"], "gallery": doc["gallery"]})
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

    def in_view(self, selector):
        return self.client.script(WHOLE_IN_VIEW, selector)

    def test_every_dialog_fits_with_its_title_close_control_and_buttons_reachable(self):
        c = self.client
        self.smallest()
        c.script("window.confirm = () => Promise.resolve(false)")
        photo = ("const done = arguments[0]; const until = Date.now() + 20000;"
                 "const tick = () => { const b = document.getElementById('manualEnrollCapture');"
                 " if (b && !b.disabled) { b.click(); done(true); }"
                 " else if (Date.now() > until) done(false); else setTimeout(tick, 100); }; tick();")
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
        for kind, name in (("110 characters with no space", LONG), ("right-to-left with spaces", RIGHT_TO_LEFT)):
            self.show("activated-2", name)
            self.engine("enrolment", {"faces": 1, "warning": {"name": name, "dpzWorkerId": "W-2001", "confidence": 71}})
            for case, opener, title, actions, close in cases:
                with self.subTest(case, names=kind):
                    c.script(opener)
                    wait_for(lambda: c.script("return !!document.querySelector(arguments[0])", title), what=case)
                    if case == "calibration":
                        # The stand-in asks about a face about every second, naming workers.
                        wait_for(lambda: c.script("return !!document.querySelector('.calib-name')"), what="a question")
                    if case.startswith("enrolment"):
                        self.enrolment_status_line_stays_in_view()
                        c.async_script(photo)
                        wait_for(lambda: c.script("return !!document.querySelector('[data-retake]')"
                                                  " && document.getElementById('manualEnrollWarning').textContent !== ''"),
                                 what="the photo and its warning")
                        self.assertEqual(self.in_view("#manualEnrollMsg"), "in view", "with the warning")
                        actions = [*actions, "#manualEnrollWarning .enroll-warning"]
                    self.assertSettles(lambda: self.reachable([title, *actions]),
                                       [f"{s}: in view, clickable" for s in [title, *actions]])
                    self.assertSettles(lambda: c.script(SIDEWAYS), [])
                    if case.startswith("enrolment"):
                        # The photo's Retake is in the part that scrolls, within reach.
                        c.script("document.querySelector('[data-retake]').scrollIntoView({block: 'nearest'})")
                        self.assertEqual(self.reachable(["[data-retake='1']", title, close]),
                                         [f"{s}: in view, clickable" for s in ["[data-retake='1']", title, close]])
                        self.assertEqual(self.in_view("#manualEnrollMsg"), "in view", "scrolled to the photo")
                    c.click(close)
                    wait_for(lambda: c.script("return document.querySelectorAll('.dialog-backdrop').length === 0"),
                             what=f"{case} to close")
                # A case that failed leaves no dialog behind for the next one.
                c.script("const x = document.querySelector(arguments[0]); if (x) x.click();"
                         "document.querySelectorAll('.dialog-backdrop').forEach((d) => d.remove())", close)

    def assertSettles(self, measure, expected, timeout=10):
        """`measure` gives `expected` once the layout has settled (an image
        or a poll's redraw may still move it just after a dialog opens)."""
        deadline = time.monotonic() + timeout
        while (value := measure()) != expected and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(value, expected)

    def enrolment_status_line_stays_in_view(self):
        """The status line of the open enrolment dialog, as the camera sees
        one face, then none, then one again."""
        c = self.client
        for faces, text in ((1, "1 person detected — ready. Take photo."),
                            (0, "No face detected — position the worker inside the frame."),
                            (1, "1 person detected — ready. Take photo.")):
            self.engine("enrolment", {"faces": faces})
            wait_for(lambda: c.script("return document.getElementById('manualEnrollMsg').textContent") == text,
                     what=text)
            self.assertEqual(self.in_view("#manualEnrollMsg"), "in view", text)

    def test_ordinary_names_keep_their_words_and_every_select_shows_its_choice(self):
        c = self.client
        self.smallest()
        self.show("activated-2")
        for tab, part in (("cameras", ".site-group"), ("workers", "#workersCard")):
            with self.subTest(tab):
                c.click(f"[data-tab='{tab}']")
                self.assertEqual(c.script(SPLIT_WORDS_AND_CUT_CHOICES, part), [[], []])

    def test_every_control_shows_the_focus_ring_and_comes_into_view_when_it_takes_the_focus(self):
        c = self.client
        self.smallest()
        self.show("activated-2")
        ring = ("const el = document.querySelector(arguments[0]); const s = getComputedStyle(el);"
                "return document.activeElement === el ? s.outlineStyle + ' ' + s.outlineWidth + ' ' + s.outlineColor"
                " : arguments[0] + ' has no focus'")
        # The focus moves with the Tab key, as a user moves it: the control
        # before each one takes it first, without scrolling.
        tab_to = ("const all = [...document.querySelectorAll('button, input, select')].filter((el) =>"
                  " !el.disabled && el.getClientRects().length);"
                  "all[all.indexOf(document.querySelector(arguments[0])) - 1].focus({preventScroll: true})")

        def press_tab_to(selector, place=None):
            c.script(tab_to, selector)
            if place:
                c.script(place, selector)
                self.assertNotEqual(self.in_view(selector), "in view", f"{selector} cut off before")
            type_into(self.desktop, self.window(), "Tab")
            wait_for(lambda: c.script("return document.activeElement === document.querySelector(arguments[0])",
                                      selector), what=f"the focus on {selector}")

        c.click("[data-tab='resources']")
        press_tab_to("#saveResourcesBtn")
        button = c.script(ring, "#saveResourcesBtn")
        self.assertRegex(button, r"^solid [2-9]px rgb")
        for tab, selector in (("cameras", ".site-group select"), ("workers", "#workerSearch"),
                              ("workers", "#workersRows select"), ("resources", "#resourceSelfLearning"),
                              ("resources", "#resourceCores")):
            with self.subTest(selector):
                c.script("scrollTo(0, 0)")
                c.click(f"[data-tab='{tab}']")
                press_tab_to(selector)
                self.assertEqual(c.script(ring, selector), button)

        # A field half below the window's bottom edge, then one half under
        # the top bar.
        below = ("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                 "scrollBy(0, r.top + r.height / 2 - innerHeight)")
        under_bar = ("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                     "scrollBy(0, r.top + r.height / 2 - document.querySelector('.topbar').getBoundingClientRect().bottom)")
        for edge, place in (("bottom edge", below), ("top bar", under_bar)):
            with self.subTest(edge):
                press_tab_to("#resourceCores", place)
                self.assertEqual(self.in_view("#resourceCores"), "in view")

        # A field half below the bottom of a dialog's scrolling middle.
        c.script("openTuning(pageState.status.cameras[0])")
        wait_for(lambda: c.script("return !!document.querySelector('[data-k=\"detail\"]')"), what="tuning")
        press_tab_to("[data-k='threshold']")
        self.assertEqual(c.script(ring, "[data-k='threshold']"), button, "a slider")
        press_tab_to("[data-k='detail']", "const body = document.querySelector('.calib-body');"
                     "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                     "body.scrollTop += r.top + r.height / 2 - body.getBoundingClientRect().bottom")
        self.assertEqual(self.in_view("[data-k='detail']"), "in view")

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
