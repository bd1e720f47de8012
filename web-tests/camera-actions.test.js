'use strict';
// The camera rows' actions: pause and resume, removal, the attendance mode,
// and the calibration and tuning buttons.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

async function camerasTab(p, engine, patch = {}) {
  await p.show(engine, 'cameras', patch);
  await p.dashboard();
  await p.page.click('[data-tab="cameras"]');
}

const alertOf = (title, body) => ({title, body, buttons: ['OK (btn primary)'], icon: '?'});

async function closeAlert(p) {
  await p.press('OK');
  await p.waitForNoDialog();
}

test('pause and resume send the opposite of the row\'s state; a failure is an alert', async () => {
  const {engine, page: p} = await shared();
  await camerasTab(p, engine);
  const cases = [
    {camera: 1, label: 'Pause events', wanted: true, after: 'Resume events', title: 'Could not pause events'},
    {camera: 3, label: 'Resume events', wanted: false, after: 'Pause events', title: 'Could not resume events'},
  ];
  for (const c of cases) {
    assert.equal(await p.text(`#pause-${c.camera}`), c.label);
    await engine.fault({path: `/api/cameras/${c.camera}/pause`, status: 502, error: 'DPZ did not answer.', times: 1});
    await p.page.click(`#pause-${c.camera}`);
    await p.waitForDialog(c.title);
    assert.deepEqual(await p.dialogs(), [alertOf(c.title, 'DPZ did not answer.')]);
    await closeAlert(p);
    assert.equal(await p.text(`#pause-${c.camera}`), c.label, 'a failure leaves the row as it was');

    await p.page.click(`#pause-${c.camera}`);
    await p.waitForText(`#pause-${c.camera}`, c.after);
    const sent = await engine.requestsTo(`/api/cameras/${c.camera}/pause`);
    assert.deepEqual(sent.map((r) => JSON.parse(r.body)), [{paused: c.wanted}, {paused: c.wanted}]);
  }
  // A camera without RTSP has no pause button; another device's camera has neither pause nor remove.
  assert.deepEqual(await p.eval(() => ['pause-2', 'remove-2', 'pause-5', 'remove-5'].map((id) => !!document.getElementById(id))), [false, true, false, false]);
  p.noPageErrors();
});

test('remove asks first, then deletes the camera; a refusal is an alert', async () => {
  const {engine, page: p} = await shared();
  await camerasTab(p, engine, {cameras: [{cameraId: 1, label: 'Main <Gate>', siteDpzId: 'S-1001', rtspConfigured: true, canRemove: true, approvalStatus: 'APPROVED'}]});
  const question = {
    title: 'Remove this camera?',
    body: 'Main <Gate> will stop reporting and disappear from the employer dashboard. Past attendance is kept. DPZ must be online so the removal stays in sync.',
    buttons: ['Cancel (btn)', 'Remove camera (btn danger)'],
    icon: '!',
  };
  await p.page.click('#remove-1');
  await p.waitForDialog(question.title);
  assert.deepEqual(await p.dialogs(), [question]);
  await p.press('Cancel');
  await p.waitForNoDialog();
  assert.deepEqual(await engine.requestsTo('/api/cameras/1'), []);

  await engine.patch({dpzConnected: false});
  await p.page.click('#remove-1');
  await p.press('Remove camera');
  await p.waitForDialog('Could not remove camera');
  assert.deepEqual(await p.dialogs(), [alertOf('Could not remove camera', 'DPZ must be online to remove a camera.')]);
  await closeAlert(p);
  assert.equal(await p.eval(() => !!document.getElementById('remove-1')), true);

  await engine.patch({dpzConnected: true});
  await p.page.click('#remove-1');
  await p.press('Remove camera');
  await p.waitFor(() => p.eval(() => !document.getElementById('remove-1')), 'the row to go');
  assert.deepEqual((await engine.requestsTo('/api/cameras/1')).map((r) => r.method), ['DELETE', 'DELETE']);
  assert.equal(await p.page.locator('.site-group').first().locator('.card.empty').innerText(), 'No cameras added for this site yet.');
  p.noPageErrors();
});

function modeOf(p, cameraId) {
  return p.eval((id) => {
    const select = document.querySelector(`select[data-attendance-mode="${id}"]`);
    return `${select.value}${select.disabled ? ' (disabled)' : ''}`;
  }, String(cameraId));
}

test('the attendance mode is sent, then the status fetched; failures put the old mode back', async () => {
  const {engine, page: p} = await shared();
  await camerasTab(p, engine);
  const select = 'select[data-attendance-mode="1"]';
  const modeRequests = async () => (await engine.requestsTo('/api/cameras/1/attendance-mode')).map((r) => JSON.parse(r.body).mode);

  // Success: the engine's status is drawn again.
  await p.eval(() => { document.querySelector('#app .dashboard').dataset.mark = 'old'; });
  await p.page.selectOption(select, 'QR');
  await p.waitFor(() => p.eval(() => !document.querySelector('#app .dashboard').dataset.mark), 'the redraw');
  await p.waitFor(async () => (await modeOf(p, 1)) === 'QR', 'the new mode drawn');
  assert.deepEqual(await modeRequests(), ['QR']);
  const [post] = await engine.requestsTo('/api/cameras/1/attendance-mode');
  const statuses = (await engine.requestsTo('/api/status')).filter((r) => r.seq > post.seq);
  assert.equal(statuses.length, 1, 'the status is fetched after the mode is sent');

  // The mode request fails: the old mode comes back, enabled.
  await engine.fault({path: '/api/cameras/1/attendance-mode', status: 409, error: 'Mode locked by DPZ.', times: 1});
  await p.page.selectOption(select, 'FACE');
  await p.waitForDialog('Could not change attendance mode');
  assert.deepEqual(await p.dialogs(), [alertOf('Could not change attendance mode', 'Mode locked by DPZ.')]);
  await closeAlert(p);
  assert.equal(await modeOf(p, 1), 'QR');

  // The mode is taken but the status cannot be fetched: the new mode stays and nothing is reported.
  await engine.fault({path: '/api/status', status: 500, error: 'Status unavailable', times: 1});
  await p.eval(() => { document.querySelector('#app .dashboard').dataset.mark = 'kept'; });
  await p.page.selectOption(select, 'BOTH');
  await p.waitFor(async () => (await modeOf(p, 1)) === 'BOTH', 'the select enabled again');
  assert.deepEqual(await p.dialogs(), []);
  assert.equal(await p.eval(() => document.querySelector('#app .dashboard').dataset.mark), 'kept');
  assert.deepEqual(await modeRequests(), ['QR', 'FACE', 'BOTH']);
  // A later failure goes back to the mode the engine took last.
  await engine.fault({path: '/api/cameras/1/attendance-mode', status: 409, error: 'Mode locked by DPZ.', times: 1});
  await p.page.selectOption(select, 'FACE');
  await p.waitForDialog('Could not change attendance mode');
  await closeAlert(p);
  assert.equal(await modeOf(p, 1), 'BOTH');

  // The connection dropped after the render: nothing is sent.
  await p.eval(() => { pageState.status.dpzConnected = false; });
  await p.page.selectOption(select, 'QR');
  await p.waitForDialog('DPZ connection required');
  assert.deepEqual(await p.dialogs(), [alertOf('DPZ connection required', 'Camera attendance mode must be synced to DPZ.')]);
  await closeAlert(p);
  assert.equal(await modeOf(p, 1), 'BOTH');
  assert.equal((await modeRequests()).length, 4);
  p.noPageErrors();
});

test('calibrate and tune open their dialogs when the page has them, and nothing before', async () => {
  const {engine, page: p} = await shared();
  await camerasTab(p, engine);
  if (!(await p.eval(() => typeof openCalibration === 'function' || typeof openTuning === 'function'))) {
    await p.page.click('#calib-1');
    await p.page.click('#tune-1');
    assert.deepEqual(await p.dialogs(), []);
    p.noPageErrors();
  }
  await p.eval(() => {
    window.__opened = [];
    window.__dialogs = [window.openCalibration, window.openTuning];
    window.openCalibration = (camera) => window.__opened.push(['calibration', camera.cameraId]);
    window.openTuning = (camera) => window.__opened.push(['tuning', camera.cameraId]);
  });
  await p.page.click('#calib-1');
  await p.page.click('#tune-10');
  assert.deepEqual(await p.get('window.__opened'), [['calibration', 1], ['tuning', 10]]);
  // Without RTSP the three stream buttons are disabled.
  assert.deepEqual(await p.eval(() => ['live-2', 'calib-2', 'tune-2'].map((id) => document.getElementById(id).disabled)), [true, true, true]);
  await p.eval(() => { [window.openCalibration, window.openTuning] = window.__dialogs; });
});
