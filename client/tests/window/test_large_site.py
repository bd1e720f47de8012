"""The real client with a large site (2,000 workers): the whole Workers table
scrolled through, then searched, cleared and left for another tab and back,
counts and found cells right and no empty row in view at any point."""

import unittest

from harness import DrivenClientTest, wait_for
import test_smallest_window

# The workers rows in the view that are still light (no cells where the
# operator expects a worker), and the built rows further from the view than
# the page keeps rows built; after two frames, so that what is read is what
# the window shows.
IN_VIEW = """
const done = arguments[arguments.length - 1];
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
(async () => {
  await frame();
  await frame();
  const rows = [...document.getElementById('workersRows').rows].filter((tr) => tr.dataset.workerRow !== undefined);
  const id = (tr) => tr.dataset.search.split(' ')[2];
  const keep = KEEP_BUILT_PX + 100;
  const light = [];
  const far = [];
  for (const tr of rows) {
    const box = tr.getBoundingClientRect();
    if (box.height === 0) continue;
    const built = tr.dataset.deferredRow === undefined;
    if (!built && box.bottom > 0 && box.top < innerHeight) light.push(id(tr));
    if (built && (box.bottom < -keep || box.top > innerHeight + keep)) far.push(id(tr));
  }
  done({light, far, built: rows.filter((tr) => tr.dataset.deferredRow === undefined).map(id),
        bottom: scrollY >= document.scrollingElement.scrollHeight - innerHeight - 1});
})();
"""


class LargeSite(DrivenClientTest):
    configured_data_folder = True
    engine = test_smallest_window.SmallestWindow.engine
    show = test_smallest_window.SmallestWindow.show

    def in_view(self):
        value = self.client.async_script(IN_VIEW)
        if not isinstance(value, dict) or "built" not in value:
            raise AssertionError(f"the rows could not be read: {value}{self.client.describe()}")
        return value

    def search(self, text):
        self.client.script("const field = document.getElementById('workerSearch');"
                           "field.value = ''; field.dispatchEvent(new Event('input', {bubbles: true}));")
        if text:
            self.client.type("#workerSearch", text)
        return self.client.script("return document.getElementById('workerSearchCount').textContent")

    def test_the_whole_table_scrolled_through_then_searched_cleared_and_shown_again(self):
        c = self.client
        self.show("large-site")
        c.click("[data-tab='workers']")
        c.script("document.getElementById('workersTable').scrollIntoView({block: 'start'})")
        ever_built, light, far = set(), [], []
        for _ in range(400):
            seen = self.in_view()
            ever_built.update(seen["built"])
            light += seen["light"]
            far += seen["far"]
            if seen["bottom"]:
                break
            c.script("scrollBy(0, innerHeight - 100)")
        self.assertTrue(seen["bottom"], "the bottom reached")
        self.assertEqual(len(ever_built), 2000, "every row built on the way")
        self.assertEqual(light, [], "no light row in view")
        self.assertEqual(far, [], "no row far from the view kept built")

        last = c.script("return when(pageState.status.gallery.status[1998].lastManualCaptureAt)")
        found = ["Worker 1999", "L-1999", "Yard 8", "Manual · 3", "Self · 4", "Ready · 4 self", "ManualSelf", last,
                 "Manual enroll"]
        self.assertEqual(self.search("worker 1999"), "1 of 2000 shown")
        self.assertEqual(c.script("return [...document.querySelectorAll('[data-worker-row]:not(.hidden) td')]"
                                  ".map((td) => td.textContent)"), found)
        self.assertEqual(self.in_view()["light"], [])
        self.assertEqual(self.search("yard 12"), "166 of 2000 shown")
        self.assertEqual(self.in_view()["light"], [])
        self.assertEqual(self.search(""), "2000 of 2000 shown")
        self.assertEqual(self.in_view()["light"], [])

        c.click("[data-tab='overview']")
        c.click("[data-tab='workers']")
        wait_for(lambda: c.script("return document.getElementById('workerSearch').getClientRects().length > 0"),
                 what="the Workers tab")
        self.assertEqual(c.script("return document.getElementById('workerSearchCount').textContent"),
                         "2000 of 2000 shown")
        self.assertEqual(self.in_view(), {**self.in_view(), "light": [], "far": []})


if __name__ == "__main__":
    unittest.main()
