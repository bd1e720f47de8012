"""Measures taken in the real client, driven through WebKitWebDriver: the
page's own work to the next painted frame, and commands through the page's
bridge. The window tests' harness starts the client in a private display and
D-Bus session; every figure is timed inside the page with performance.now(),
so that WebDriver's own round trips stay out of it."""
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "tests", "window"))
import harness  # noqa: E402


class LockHeldByBenchRun:
    """bench/run holds the engine-processes lock for the whole benchmark; a
    second hold from this process would wait for the first for ever."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass


harness.EngineProcessesLock = LockHeldByBenchRun

# Seconds the page rests before each measured step of its own.
REST_BEFORE_STEP = 1.0

# Resolves with the milliseconds from the start of `work` to the frame after
# it: a requestAnimationFrame callback runs just before the frame is painted,
# a task queued from it runs once it is.
TO_NEXT_FRAME = """
const done = arguments[arguments.length - 1];
const work = new Function(arguments[0]);
const start = performance.now();
Promise.resolve(work()).then(() => requestAnimationFrame(() => setTimeout(() => {
  done(performance.now() - start);
})));
"""

# The poll that finds nothing changed, without its request: the status in
# force comes back as the next answer.
IN_PLACE_POLL = """
const original = fetchStatusInOrder;
fetchStatusInOrder = async () => ({stale: false, next: JSON.parse(JSON.stringify(pageState.status))});
return pollStatus().finally(() => { fetchStatusInOrder = original; });
"""

# The same poll's script alone, to the end of its own work.
POLL_SCRIPT = """
const done = arguments[arguments.length - 1];
const original = fetchStatusInOrder;
fetchStatusInOrder = async () => ({stale: false, next: JSON.parse(JSON.stringify(pageState.status))});
const start = performance.now();
pollStatus().finally(() => { fetchStatusInOrder = original; done(performance.now() - start); });
"""

SEARCH = """
const field = document.getElementById('workerSearch');
field.value = %s;
field.dispatchEvent(new Event('input', {bubbles: true}));
"""

# Switches from the Overview tab back to the Workers tab (the way there is
# not timed: it runs in a frame of its own first).
TO_OVERVIEW = "document.querySelector('[data-tab=\"overview\"]').click();"
BACK_TO_WORKERS = "document.querySelector('[data-tab=\"workers\"]').click();"

# Scrolls the window by arguments[0] pixels a frame, from where it is, until
# the bottom of the page or arguments[1] frames, as input does: each scroll
# comes in a task between two frames, so the page reacts to it as to a wheel
# or a key. Just before each frame is painted (requestAnimationFrame) it
# notes the time and whether a row in the view is still light, an empty row
# where the operator sees none of the worker's cells. With arguments[0]
# null it jumps to the bottom once and watches the frames after it.
# Resolves with the frame intervals in ms and the frames with a light row in
# view.
SCROLL_FRAMES = """
const done = arguments[arguments.length - 1];
const [step, limit] = arguments;
const rows = document.getElementById('workersRows').rows;
const lightInView = () => {
  let low = 0;
  let high = rows.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (rows[middle].getBoundingClientRect().bottom > 0) high = middle;
    else low = middle + 1;
  }
  for (let i = low; i < rows.length; i += 1) {
    const box = rows[i].getBoundingClientRect();
    if (box.top >= innerHeight) break;
    if (box.height > 0 && rows[i].dataset.workerRow !== undefined && rows[i].dataset.deferredRow !== undefined) return true;
  }
  return false;
};
const bottom = () => document.scrollingElement.scrollHeight - innerHeight - 1;
const intervals = [];
let light = 0;
let frames = 0;
let last = null;
const frame = (now) => {
  if (last !== null) intervals.push(now - last);
  last = now;
  if (frames > 0 && lightInView()) light += 1;
  const end = step === null ? frames >= limit : scrollY >= bottom() || frames >= limit;
  if (end) {
    done({intervals, light});
    return;
  }
  frames += 1;
  setTimeout(() => {
    if (step === null) {
      if (frames === 1) scrollTo(0, bottom() + 1);
    } else {
      scrollBy(0, step);
    }
    requestAnimationFrame(frame);
  }, 0);
};
requestAnimationFrame(frame);
"""

TABLE_TOP = "document.getElementById('workersTable').scrollIntoView({block: 'start'});"

# Round trips of `app_version` through the bridge, one after the other,
# while `during` (a command's promise, or nothing) runs; resolves with the
# milliseconds of each and the whole time of the command.
LATENCY = """
const done = arguments[arguments.length - 1];
const [count, command, args] = [arguments[0], arguments[1], arguments[2]];
const shell = window.__DPZ_SHELL__;
(async () => {
  const times = [];
  const start = performance.now();
  let ended = null;
  let failure = null;
  const running = command ? shell.invoke(command, args).then(
    () => { ended = performance.now(); }, (e) => { ended = performance.now(); failure = String(e); }) : null;
  while (command ? ended === null : times.length < count) {
    const t = performance.now();
    await shell.invoke('app_version');
    times.push(performance.now() - t);
  }
  if (running) await running;
  done(JSON.stringify({times, whole: ended === null ? null : (ended - start) / 1000, failure}));
})();
"""


class DrivenClient:
    """The client in a display of its own, on a data folder, driven through
    WebDriver; `extra_env` reaches the client and its stand-in engine."""

    def __init__(self, program, data_dir, **extra_env):
        self.desktop = harness.Desktop().__enter__()
        harness.write_settings(self.desktop, data_dir)
        self.client = harness.Client(self.desktop, program=program, **extra_env)
        self.client.connect()
        # Long commands run inside one script call.
        self.client._request("POST", f"/session/{self.client.session}/timeouts", {"script": 3_600_000})

    def script(self, source, *args):
        return self.client.script(source, *args)

    def wait_for_engine(self):
        def announced():
            try:
                return self.async_script(
                    "const done = arguments[arguments.length - 1];"
                    " window.__DPZ_SHELL__.invoke('engine_port').then((port) => done(port > 0), () => done(false));")
            except RuntimeError:
                return False  # the page is still loading
        harness.wait_for(announced, timeout=60, what="the engine's port")

    def async_script(self, source, *args):
        value = self.client.async_script(source, *args, timeout=3600)
        if isinstance(value, dict) and "error" in value:
            raise RuntimeError(f"script failed: {value}{self.aftermath()}")
        return value

    def aftermath(self):
        """What a failed script call left: whether the page still answers
        and the client's last output. WebKitWebDriver answers "Could not
        parse script result" when the page's answer never comes back (its
        web process ended during the call): the page does not answer then."""
        try:
            page = self.client.script("return [location.href, document.readyState, scrollY]")
        except OSError as error:
            page = f"no answer ({error})"
        return f"\nthe page afterwards: {page}{self.client.describe()}"

    def to_next_frame(self, body):
        return self.async_script(TO_NEXT_FRAME, body) / 1000

    def after_rest(self, body):
        """`to_next_frame` once the page has rested: what the step before
        left to do between frames (its garbage, the rows built ahead) is not
        counted in this one, as an operator's next step comes later too."""
        time.sleep(REST_BEFORE_STEP)
        return self.to_next_frame(body)

    def close(self):
        self.client.close()
        self.desktop.__exit__(None, None, None)


def page_measures(program, data_dir, scenario, runs):
    """Medians in seconds: a full render, a search that leaves one row, the
    search cleared again, and a poll that updates in place, to the next frame
    and its script alone; the Workers tab showing."""
    driven = DrivenClient(program, data_dir, STANDIN_SCENARIO=scenario)
    try:
        harness.wait_for(lambda: driven.script(
            "return document.querySelectorAll('[data-worker-row]').length > 0"), timeout=60, what="the dashboard")
        rows = driven.script("return document.querySelectorAll('[data-worker-row]').length")
        driven.client.click('[data-tab="workers"]')
        # A poll of the page's own may land in a measure: stop it, the
        # measures call the poll themselves.
        driven.script("clearInterval(pageState.pollTimer); pageState.pollTimer = null;")
        first = driven.script("return document.querySelector('[data-worker-row] td:nth-child(2)').textContent")
        figures = {"render": [], "search": [], "clear": [], "poll": [], "poll_script": []}
        for _ in range(runs):
            figures["render"].append(driven.after_rest("render();"))
            figures["search"].append(driven.after_rest(SEARCH % json.dumps(first)))
            figures["clear"].append(driven.after_rest(SEARCH % json.dumps("")))
            figures["poll"].append(driven.after_rest(IN_PLACE_POLL))
            figures["poll_script"].append(driven.async_script(POLL_SCRIPT) / 1000)
        shown = driven.script("return document.getElementById('workerSearchCount').textContent")
        if shown != f"{rows} of {rows} shown":
            raise RuntimeError(f"the search did not end cleared: {shown}")
        return rows, {name: statistics.median(values) for name, values in figures.items()}
    finally:
        driven.close()


def scroll_frames(driven, step, limit):
    """Frame intervals in seconds and the frames with a light row in view,
    scrolling `step` px a frame (None: one jump to the bottom)."""
    result = driven.async_script(SCROLL_FRAMES, step, limit)
    return [t / 1000 for t in result["intervals"]], result["light"]


def new_tally():
    """What the scroll passes add to: frame intervals and light frames."""
    return {"wheel": [], "wheel_light": 0, "fling_light": 0, "jump_light": 0}


def wheel_pass(driven, tally):
    """A scroll at a wheel's pace through the table, added to the tally."""
    intervals, light = scroll_frames(driven, 100, 100_000)
    tally["wheel"] += intervals
    tally["wheel_light"] = max(tally["wheel_light"], light)


def fling_and_jump(driven, tally):
    """A fling and a jump to the bottom, each from a fresh render at the top."""
    driven.to_next_frame("render();" + TABLE_TOP)
    _, light = scroll_frames(driven, 4000, 1000)
    tally["fling_light"] = max(tally["fling_light"], light)
    driven.to_next_frame("render();" + TABLE_TOP)
    _, light = scroll_frames(driven, None, 30)
    tally["jump_light"] = max(tally["jump_light"], light)


def scroll_figures(tally):
    wheel = tally["wheel"]
    return {"wheel_p50": percentile(wheel, 0.5), "wheel_p90": percentile(wheel, 0.9),
            "wheel_frames": len(wheel), "wheel_light": tally["wheel_light"],
            "fling_light": tally["fling_light"], "jump_light": tally["jump_light"]}


def workers_tab_without_poll(driven):
    """Waits for the dashboard's workers, shows their tab and stops the poll,
    so that only the measured steps change the page."""
    harness.wait_for(lambda: driven.script(
        "return document.querySelectorAll('[data-worker-row]').length > 0"), timeout=60, what="the dashboard")
    driven.client.click('[data-tab="workers"]')
    driven.script("clearInterval(pageState.pollTimer); pageState.pollTimer = null;")


def scrolled_measures(program, data_dir, scenario, runs, query_many):
    """On the Workers tab, each run from a fresh render: scrolling at a
    wheel's pace (100 px a frame) through the whole table, its frame
    intervals and frames with a light row in view; then, every row having
    been in view, a search that leaves one row, the search cleared, a search
    that leaves `query_many`'s rows and cleared, a switch back to the tab and
    a poll, each to the next painted frame (medians); a fling (4,000 px a
    frame) and a jump to the bottom from the top, frames with a light row in
    view (the largest of the runs). The same measures before scrolling as
    the reference."""
    driven = DrivenClient(program, data_dir, STANDIN_SCENARIO=scenario)
    try:
        workers_tab_without_poll(driven)
        first = driven.script("return document.querySelector('[data-worker-row] td:nth-child(2)').textContent")
        names = ("search", "clear", "search_many", "clear_many", "tab", "poll")
        before = {name: [] for name in names}
        after = {name: [] for name in names}
        tally = new_tally()

        def page_work(into):
            into["search"].append(driven.after_rest(SEARCH % json.dumps(first)))
            into["clear"].append(driven.after_rest(SEARCH % json.dumps("")))
            into["search_many"].append(driven.after_rest(SEARCH % json.dumps(query_many)))
            into["clear_many"].append(driven.after_rest(SEARCH % json.dumps("")))
            driven.to_next_frame(TO_OVERVIEW)
            into["tab"].append(driven.after_rest(BACK_TO_WORKERS))
            into["poll"].append(driven.after_rest(IN_PLACE_POLL))

        for _ in range(runs):
            driven.to_next_frame("render(); scrollTo(0, 0);")
            page_work(before)
            driven.to_next_frame(TABLE_TOP)
            wheel_pass(driven, tally)
            page_work(after)
            fling_and_jump(driven, tally)
            driven.to_next_frame("scrollTo(0, 0);")
        rows = driven.script("return document.querySelectorAll('[data-worker-row]').length")
        shown = driven.script("return document.getElementById('workerSearchCount').textContent")
        if shown != f"{rows} of {rows} shown":
            raise RuntimeError(f"the search did not end cleared: {shown}")
        medians = {name: (statistics.median(after[name]), statistics.median(before[name])) for name in names}
        return medians, scroll_figures(tally)
    finally:
        driven.close()


def scroll_measures(program, data_dir, scenario, runs):
    """The scroll rows of scrolled_measures alone, each run from a fresh
    render at the top of the table: the frame intervals at a wheel's pace
    through rows not built yet (all runs together), and the frames with a
    light row in view at that pace, in a fling and after a jump (the largest
    of the runs)."""
    driven = DrivenClient(program, data_dir, STANDIN_SCENARIO=scenario)
    try:
        workers_tab_without_poll(driven)
        tally = new_tally()
        for _ in range(runs):
            driven.to_next_frame("render();" + TABLE_TOP)
            wheel_pass(driven, tally)
            fling_and_jump(driven, tally)
        return scroll_figures(tally)
    finally:
        driven.close()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def bridge_latency(driven, count=300, command=None, args=None):
    """Round trips of `app_version` in seconds, one after the other: `count`
    of them, or as many as fit in the command's run when there is one; with
    the command's whole time in seconds (None without one) and its failure
    text."""
    result = json.loads(driven.async_script(LATENCY, count, command, args))
    return [t / 1000 for t in result["times"]], result["whole"], result["failure"]


def latency_text(times):
    return (f"p50 {percentile(times, 0.5) * 1000:.2f} ms, p99 {percentile(times, 0.99) * 1000:.2f} ms"
            f" over {len(times)} calls")
