"""Cameras in the real client under Xvfb: a camera added through the page
lands under its site, and its live view draws the engine's frames."""

import json
import os
import unittest
import urllib.request

from harness import DrivenClientTest, wait_for

class CameraEndToEnd(DrivenClientTest):
    configured_data_folder = True

    # --- the engine's test control ----------------------------------------------

    def control(self, port, route, body):
        request = urllib.request.Request(
            f"http://127.0.0.1:{port}/__standin/{route}", method="POST",
            data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())["data"]

    # --- the page, as an operator drives it ----------------------------------------

    def click(self, css):
        self.client.click(css)  # found again when a poll redraws it first

    def type(self, css, text):
        self.client.type(css, text)

    def text(self, css):
        return self.client.script("const el = document.querySelector(arguments[0]); return el ? el.textContent : null", css)

    def test_a_camera_added_on_the_page_is_listed_under_its_site_and_shows_live_frames(self):
        c = self.client
        port = wait_for(lambda: (lambda a: a[0] == "ok" and a[1])(c.call("engine_port")),
                        what="the engine's port")
        self.control(port, "reset", {"scenario": "activated-1", "moving": False})
        c.script("refresh()")
        wait_for(lambda: c.script("return !!document.querySelector('.summary')"), what="the dashboard")

        self.click('[data-tab="cameras"]')
        self.assertEqual(c.script("return document.getElementById('newCameraSite').value"), "S-1001")
        self.type("#newCameraLabel", "Side Entrance")
        self.type("#newCameraRtsp", "rtsp://viewer:secret@10.0.0.41/720")
        self.click("#testCameraBtn")
        wait_for(lambda: (self.text("#testCameraMsg") or "").startswith("RTSP "), what="the stream test")
        self.assertEqual(self.text("#testCameraMsg"), "RTSP connected \u2014 1280\u00d7720. You can save the camera.")
        self.click("#addCameraBtn")

        listed = ("return [...document.querySelectorAll('.site-group')].filter("
                  "g => g.querySelector('h3').textContent === arguments[0]).flatMap("
                  "g => [...g.querySelectorAll('tbody tr b')].map(b => b.textContent))")
        wait_for(lambda: "Side Entrance" in (c.script(listed, "North Gate Yard") or []), what="the new camera's row")
        self.assertEqual(c.script(listed, "North Gate Yard"), ["Main Gate", "Tool Store", "Side Entrance"])
        camera_id = c.script("return pageState.status.cameras.find(cam => cam.label === 'Side Entrance').cameraId")
        self.assertEqual(camera_id, 3)

        self.click(f"#live-{camera_id}")
        self.assertEqual(self.text("#liveTitle"), "Side Entrance")
        # The engine has no frame of a new camera at first, then draws them.
        wait_for(lambda: self.text("[data-live-empty]") == "Waiting for the first camera frame\u2026",
                 what="the wait for the first frame")
        drawn = ("const img = document.querySelector('[data-live-image]');"
                 "if (!img || !img.complete || img.naturalWidth !== 960 || img.style.display !== 'block') return null;"
                 "const canvas = document.createElement('canvas');"
                 "canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;"
                 "const g = canvas.getContext('2d'); g.drawImage(img, 0, 0);"
                 "const data = g.getImageData(0, 0, canvas.width, canvas.height).data;"
                 "const colours = new Set();"
                 "for (let i = 0; i < data.length; i += 4 * 97) colours.add(data[i] << 16 | data[i + 1] << 8 | data[i + 2]);"
                 "if (colours.size <= 10) return null;"
                 "return {width: img.naturalWidth, height: img.naturalHeight, shown: img.getBoundingClientRect().width,"
                 " colours: colours.size};")
        # Read back once the frame is decoded: a frame of many colours.
        frame = wait_for(lambda: c.script(drawn), what="a frame of many colours drawn")
        self.assertEqual((frame["width"], frame["height"]), (960, 540))
        self.assertGreater(frame["shown"], 0)
        wait_for(lambda: c.script("return document.querySelectorAll('.live-detection').length") == 7,
                 what="the detections")

        self.click("[data-live-close]")
        self.assertFalse(c.script("return !!document.querySelector('.live-dialog')"))


if __name__ == "__main__":
    unittest.main()
