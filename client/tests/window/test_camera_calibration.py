"""Calibrating a camera in the real client, against the stand-in engine that
the client starts: from the camera's row to the cutoff the row shows."""

import json
import os
import re
import unittest
import urllib.request

from harness import DrivenClientTest, wait_for


def control(port, route, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{route}", method="POST",
                                     data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read())


# What the open calibration dialog shows, for the test to act on.
DIALOG_STATE = """
const d = document.querySelector('.calib-dialog');
const progress = d && d.querySelector('[data-calib-progress]').children;
if (!progress || !progress.length) return null;
return {
  cards: [...d.querySelectorAll('[data-q]')].map((card) => ({
    id: card.dataset.q,
    workers: [...card.querySelectorAll('[data-worker]')].map((b) => b.dataset.worker),
    busy: card.querySelector('button').disabled,
  })),
  workers: progress[1].querySelector('b').textContent,
  apply: !d.querySelector('[data-calib-apply]').disabled,
  msg: d.querySelector('[data-calib-msg]').textContent,
};
"""

ROSTER = ["W-2001", "W-2002", "W-2003", "W-2101", "W-2102", "W-2103", "W-2104", "W-2105", "W-2106"]


class CameraCalibration(DrivenClientTest):
    configured_data_folder = True

    def dialog(self):
        """What the calibration dialog shows; None before its first drawing."""
        value = self.client.script(DIALOG_STATE)
        return value if isinstance(value, dict) and "cards" in value else None

    def open_cards(self):
        return [q["id"] for q in (self.dialog() or {"cards": []})["cards"]]

    def row_cutoff(self):
        return self.client.script(
            "const row = document.getElementById('calib-1')?.closest('tr');"
            "const sub = row && [...row.querySelectorAll('.table-sub')].find((el) => el.textContent.startsWith('Cutoff'));"
            "return sub ? sub.textContent : null")

    def test_answering_until_ready_and_applying_sets_the_rows_cutoff(self):
        c = self.client
        port = wait_for(lambda: (lambda a: a[0] == "ok" and a[1])(c.call("engine_port")),
                        what="the engine's port")
        control(port, "/__standin/reset", {"scenario": "activated-1", "moving": False})
        # The camera starts on the default cutoff.
        control(port, "/api/cameras/1/calibration/reset", {})
        c.script("refresh()")
        wait_for(lambda: self.row_cutoff() == "Cutoff 62% · default", what="the camera row")

        c.click('.tabbtn[data-tab="cameras"]')
        c.click("#calib-1")
        wait_for(lambda: c.script("return document.getElementById('calibTitle')?.textContent"),
                 what="the calibration dialog")
        self.assertEqual(c.script("return document.getElementById('calibTitle').textContent"), "Calibrate Main Gate")

        # Answer each new face with a worker not confirmed yet: a candidate's
        # button when one fits, else the id typed under "Someone else"; one
        # face is nobody ("None of these").
        confirmed, answered, said_no = [], set(), False
        while True:
            state = wait_for(self.dialog, timeout=30, what="the dialog")
            if state["apply"]:
                break
            card = next((q for q in state["cards"] if q["id"] not in answered and not q["busy"]), None)
            if card is None:
                wait_for(lambda: any(q not in answered for q in self.open_cards()) or (self.dialog() or {}).get("apply"),
                         timeout=20, what="a new face")
                continue
            self.assertLess(len(answered), 30, f"still not ready after {len(answered)} answers: {state}")
            selector = f'[data-q="{card["id"]}"]'
            fresh = [w for w in card["workers"] if w not in confirmed]
            if not said_no and len(confirmed) >= 3:
                c.click(f'{selector} [data-answer="no"]')
                said_no = True
            elif fresh:
                c.click(f'{selector} [data-worker="{fresh[0]}"]')
                confirmed.append(fresh[0])
            else:
                worker = next((w for w in ROSTER if w not in confirmed), ROSTER[len(answered) % len(ROSTER)])
                c.type(f"{selector} [data-other]", worker.lower())
                c.click(f'{selector} [data-answer="other"]')
                confirmed.append(worker)
            answered.add(card["id"])
            wait_for(lambda: card["id"] not in self.open_cards(), timeout=30, what=f"the answer to {card['id']} to be taken")

        self.assertGreaterEqual(len(set(confirmed)), 5)
        self.assertTrue(self.dialog()["workers"].startswith(f"{len(set(confirmed))} / 5"))
        c.click("[data-calib-apply]")
        message = wait_for(lambda: re.fullmatch(r"Cutoff for this camera set to (\d+)%\.", (self.dialog() or {}).get("msg", "")),
                           what="the cutoff to be applied")
        cutoff = message.group(1)

        c.click("[data-calib-close]")
        wait_for(lambda: c.script("return document.querySelector('.calib-dialog') === null"), what="the dialog to close")
        shown = wait_for(lambda: (lambda text: text if text and text.startswith(f"Cutoff {cutoff}% · calibrated ") else None)(self.row_cutoff()),
                         what=f"the row to show the cutoff {cutoff}%")
        self.assertRegex(shown, rf"^Cutoff {cutoff}% · calibrated \S")


if __name__ == "__main__":
    unittest.main()
