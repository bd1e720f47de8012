"""Manual enrolment in the real client: the page drives the engine's capture
session on a camera and the worker's manual vectors grow."""

import json
import os
import unittest
import urllib.request

from harness import DrivenClientTest, wait_for

WORKER = "W-2002"


class ManualEnrollment(DrivenClientTest):
    configured_data_folder = True

    def engine(self, method, route, body=None):
        """Talks to the stand-in engine that the client started."""
        port = wait_for(lambda: self.client.call("engine_port")[1], what="the engine's port")
        request = urllib.request.Request(
            f"http://127.0.0.1:{port}{route}", method=method,
            data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())["data"]

    def worker_row(self):
        return self.client.script(
            "const row = [...document.querySelectorAll('[data-worker-row]')]"
            "  .find((tr) => tr.cells[1].textContent === arguments[0]);"
            "return row && !row.closest('.hidden') ? [row.cells[3].textContent, row.querySelector('select').value] : null;",
            WORKER)

    def test_enrolling_a_worker_from_a_camera_adds_a_manual_vector(self):
        c = self.client
        self.engine("POST", "/__standin/reset", {"scenario": "activated-1", "moving": False})
        c.script("refresh()")
        wait_for(lambda: c.script("return !!document.querySelector('.summary')"), what="the dashboard")
        c.click("[data-tab='workers']")
        self.assertEqual(wait_for(self.worker_row, what="the worker's row"), ["Manual \u00b7 \u2014", "SELF"])

        c.click(f"[data-manual-enroll='{WORKER}']")
        wait_for(lambda: c.script("return !!document.getElementById('manualEnrollCamera')"), what="the dialog")
        self.assertEqual(c.script("return document.getElementById('manualEnrollCamera').selectedOptions[0].textContent"),
                         "Main Gate \u00b7 North Gate Yard")
        wait_for(lambda: c.script("return document.getElementById('manualEnrollMsg').textContent")
                 == "1 person detected \u2014 ready. Take photo.", what="a ready preview")
        self.assertTrue(c.script(
            "const img = document.getElementById('manualEnrollPreview');"
            "return img.src.startsWith('data:image/svg+xml,')"))
        wait_for(lambda: c.script("return !document.getElementById('manualEnrollCapture').disabled"),
                 what="Take photo")
        c.click("#manualEnrollCapture")
        wait_for(lambda: not c.script("return document.getElementById('manualEnrollConfirm').disabled"),
                 what="the photo")
        c.click("#manualEnrollConfirm")

        wait_for(lambda: c.script(
            "return [...document.querySelectorAll('.dialog h3')].some((h) => h.textContent === 'Manual enrollment saved')"),
            what="the saved message")
        self.assertFalse(c.script("return !!document.getElementById('manualEnrollCamera')"))
        self.assertEqual(self.worker_row(), ["Manual \u00b7 1", "MANUAL"])
        worker = next(w for w in self.engine("GET", "/__standin/state")["document"]["gallery"]["status"]
                      if w["dpzWorkerId"] == WORKER)
        self.assertEqual((worker["manualCount"], worker["matchSource"]), (1, "MANUAL"))
        self.assertEqual(self.engine("GET", "/__standin/enrolment")["sessions"], [])


if __name__ == "__main__":
    unittest.main()
