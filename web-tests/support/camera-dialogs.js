'use strict';
// Helpers of the calibration and tuning dialog tests: engine answers
// scripted through the stand-in's fault rules, and the dialogs opened the
// way a camera row opens them.

const {waitFor} = require('./harness');

const CAMERA = 1;
const CALIBRATION = `/api/cameras/${CAMERA}/calibration`;
const TUNING = `/api/cameras/${CAMERA}/tuning`;

// Lets requests that the page may still send reach the engine before a
// test asserts that none was sent.
function settle(ms = 250) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Makes the engine answer `data` on `path` (with `method`), `times` times
// (0: until the faults are cleared), instead of its own answer; with
// `hold`, only once the test releases the request.
function answerWith(engine, path, data, {method = 'GET', times = 0, hold = false} = {}) {
  return engine.fault({path, method, times, hold, status: 200, contentType: 'application/json', body: JSON.stringify({data})});
}

// The dashboard of a site with the online camera CAMERA, no faults, an
// empty request log.
async function freshDashboard(engine, p) {
  await p.page.keyboard.press('Escape'); // a dialog left open by a failed test
  await p.show(engine, 'activated-1');
  await p.dashboard();
}

// Opens a dialog on the camera of the status in force, as its row does
// (once that status has the camera: a refresh may still be on its way).
async function open(p, fn, cameraId = CAMERA) {
  const has = () => p.eval((id) => !!pageState.status && list(pageState.status.cameras).some((c) => c.cameraId === id), cameraId);
  await waitFor(has, `camera ${cameraId} in the status`);
  return p.eval(([name, id]) => window[name](pageState.status.cameras.find((c) => c.cameraId === id)), [fn, cameraId]);
}

async function bodiesTo(engine, path, method = 'POST') {
  return (await engine.requestsTo(path, method)).map((r) => (r.body ? JSON.parse(r.body) : null));
}

async function hasCount(engine, path, method, count) {
  return (await engine.requestsTo(path, method)).length >= count;
}

function waitForCount(engine, path, method, count) {
  return engine.waitForRequest(path, {method, count});
}

module.exports = {CAMERA, CALIBRATION, TUNING, settle, answerWith, freshDashboard, open, bodiesTo, waitForCount, hasCount};
