'use strict';
// The manual enrolment dialog: the checks at open, the preview, the photo,
// the confirmed save and closing.

const test = require('node:test');
const {setup, assert} = require('./support/harness');
const {settle} = require('./support/camera-dialogs');

const env = setup(test);
const shared = env.shared();

const path = (camera, action) => `/api/cameras/${camera}/manual-enroll/${action}`;
const json = (data) => ({body: JSON.stringify({data}), contentType: 'application/json'});

function dialog(p) {
  return p.eval(() => {
    const select = document.getElementById('manualEnrollCamera');
    if (!select) return null;
    const msg = document.getElementById('manualEnrollMsg');
    const button = (id) => `${document.getElementById(id).textContent}${document.getElementById(id).disabled ? ' (disabled)' : ''}`;
    const slotImg = document.querySelector('#manualEnrollSlots img');
    return {
      who: document.querySelector('.enroll-head .muted').textContent,
      cameras: [...select.options].map((o) => `${o.value}: ${o.textContent}`),
      camera: select.value,
      selectDisabled: select.disabled,
      msg: msg.textContent,
      colour: msg.style.color,
      warning: document.getElementById('manualEnrollWarning').textContent,
      slot: slotImg ? 'photo' : document.getElementById('manualEnrollSlots').textContent,
      slotSrc: slotImg ? slotImg.getAttribute('src') : null,
      preview: document.getElementById('manualEnrollPreview').getAttribute('src'),
      capture: button('manualEnrollCapture'),
      confirm: button('manualEnrollConfirm'),
    };
  });
}

const ORANGE = 'rgb(194, 65, 12)';
const GREEN = 'rgb(20, 132, 60)';

// Opens the dialog for a worker on a fresh stand-in; `faults` are set
// after the reset, before the dialog opens.
async function openFor(p, engine, workerId, patch = {}, faults = []) {
  // A dialog left open by a failed step closes as the operator would close it.
  await p.eval(() => {
    const cancel = document.getElementById('manualEnrollCancel');
    if (cancel) cancel.click();
    document.querySelectorAll('.dialog-backdrop').forEach((el) => el.remove());
  });
  await p.show(engine, 'activated-2', patch);
  for (const rule of faults) await engine.fault(rule);
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  await p.eval((id) => { openManualEnrollment(id); }, workerId);
}

async function openReady(p, engine, workerId = 'W-2002') {
  await openFor(p, engine, workerId);
  await p.waitForText('#manualEnrollMsg', '1 person detected — ready. Take photo.');
  await p.waitFor(async () => (await dialog(p)).capture === 'Take photo', 'Take photo to be enabled');
}

test('the dialog opens only for a known worker, with DPZ, on an approved camera of the worker\'s site', async () => {
  const {engine, page: p} = await shared();
  const cameras = [
    {cameraId: 1, label: 'Main <Gate>', siteId: 1, siteName: 'North Gate Yard', approvalStatus: 'APPROVED', rtspConfigured: true},
    {cameraId: 2, label: 'Tool Store', siteId: 1, siteName: 'North Gate Yard', approvalStatus: 'APPROVED', rtspConfigured: false},
    {cameraId: 3, label: 'Loading Bay', siteId: '2', siteName: '', approvalStatus: 'APPROVED', rtspConfigured: true},
    {cameraId: 4, label: 'Pending', siteId: 1, siteName: 'North Gate Yard', approvalStatus: 'PENDING', rtspConfigured: true},
    {cameraId: 5, label: 'Elsewhere', siteId: 9, siteName: 'Far Away', approvalStatus: 'APPROVED', rtspConfigured: true},
  ];
  const workers = [
    {dpzWorkerId: 'W-1', name: 'Both Sites', siteIds: [2, '1']},
    {dpzWorkerId: 'W-2', name: 'Site Nine Only', siteIds: []},
    {dpzWorkerId: 7, name: 'Numeric Id', siteIds: [2]},
  ];
  const cases = [
    {id: 'W-404', alert: ['Worker not found', 'Refresh the client and try again.']},
    {id: 'W-1', patch: {dpzConnected: false}, alert: ['DPZ connection required', 'Manual enrollment must be saved to DPZ. Reconnect and try again.']},
    // Unknown worker is checked before the connection.
    {id: 'W-404', patch: {dpzConnected: false}, alert: ['Worker not found', 'Refresh the client and try again.']},
    {id: 'W-2', alert: ['No camera available', 'This worker has no approved camera on their site. Add or approve a camera first.']},
    {id: 'W-1', open: ['1: Main <Gate> · North Gate Yard', '3: Loading Bay · Dock 4 Warehouse'], who: 'Both Sites · W-1'},
    {id: '7', open: ['3: Loading Bay · Dock 4 Warehouse'], who: 'Numeric Id · 7'},
  ];
  for (const c of cases) {
    await openFor(p, engine, c.id, {cameras, gallery: {status: workers}, ...(c.patch || {})});
    if (c.alert) {
      await p.waitForDialog(c.alert[0]);
      assert.deepEqual((await p.dialogs()).map((d) => [d.title, d.body]), [c.alert], c.id);
      await p.press('OK');
      assert.equal(await dialog(p), null);
      assert.deepEqual((await engine.requests()).filter((r) => r.path.includes('manual-enroll')), [], c.id);
      continue;
    }
    const seen = await dialog(p);
    assert.deepEqual([seen.cameras, seen.camera, seen.who], [c.open, c.open[0].split(':')[0], c.who]);
    const [start] = await engine.waitForRequest(path(seen.camera, 'start'));
    assert.deepEqual(JSON.parse(start.body), {dpzWorkerId: c.id === '7' ? 7 : c.id});
    await p.page.click('#manualEnrollCancel');
  }
  p.noPageErrors();
});

test('the preview shows what the camera sees and pauses while a request runs', async () => {
  const {engine, page: p} = await shared();
  await openFor(p, engine, 'W-2002', {}, [{path: path(1, 'start'), method: 'POST', hold: true, times: 1}]);
  await engine.waitForHeld();
  let seen = await dialog(p);
  assert.equal(seen.msg, 'Starting camera preview…');
  assert.equal(seen.selectDisabled, true);
  assert.equal(seen.capture, 'Take photo (disabled)');
  assert.equal(seen.confirm, 'Confirm & sync (disabled)');
  // Busy: ticks of the preview timer send nothing.
  await p.tick(4600);
  assert.deepEqual(await engine.requestsTo(path(1, 'preview')), []);
  await engine.release();
  await p.waitForText('#manualEnrollMsg', '1 person detected — ready. Take photo.');
  seen = await dialog(p);
  assert.equal(seen.colour, GREEN);
  assert.match(seen.preview, /^data:image\/svg\+xml,/);
  assert.equal(seen.selectDisabled, false);
  assert.equal(seen.capture, 'Take photo');

  // What the engine answers sets the status line; "Take photo" follows ready.
  const cases = [
    {steer: {faces: 2}, msg: '2 people detected — only one person is allowed. Move others out of the frame.', colour: ORANGE, capture: 'Take photo (disabled)'},
    {steer: {faces: 0}, msg: 'No face detected — position the worker inside the frame.', colour: ORANGE, capture: 'Take photo (disabled)'},
    {steer: {faces: 1, ready: false}, msg: '1 person detected — not ready yet. Hold still.', colour: ORANGE, capture: 'Take photo (disabled)'},
    {steer: {faces: 1, ready: null}, msg: '1 person detected — ready. Take photo.', colour: GREEN, capture: 'Take photo'},
    {fault: {status: 503, error: 'Camera stream lost.'}, msg: 'Camera stream lost.', colour: ORANGE, capture: 'Take photo (disabled)'},
    {fault: {drop: true}, msg: 'Local engine is restarting. Retrying…', colour: ORANGE, capture: 'Take photo (disabled)'},
    {fault: json({image: 'javascript:alert(1)', count: '1', ready: 1}), msg: '1 person detected — ready. Take photo.', colour: GREEN, capture: 'Take photo', preview: null},
  ];
  for (const c of cases) {
    await engine.clearFaults();
    if (c.steer) await engine.enrolment(c.steer);
    if (c.fault) await engine.fault({path: path(1, 'preview'), ...c.fault});
    const before = (await engine.requestsTo(path(1, 'preview'))).length;
    await p.tickUntil(1500, async () => (await engine.requestsTo(path(1, 'preview'))).length >= before + 1, `${c.msg}: the preview`);
    await p.waitForText('#manualEnrollMsg', c.msg);
    await p.waitFor(async () => (await dialog(p)).capture === c.capture, `${c.msg}: ${c.capture}`);
    seen = await dialog(p);
    assert.equal(seen.colour, c.colour, c.msg);
    if ('preview' in c) assert.equal(seen.preview, c.preview);
  }

  // A slow preview is never asked twice at once.
  await engine.clearFaults();
  await engine.fault({path: path(1, 'preview'), hold: true, times: 1});
  const before = (await engine.requestsTo(path(1, 'preview'))).length;
  await p.tick(1500);
  await engine.waitForHeld();
  await p.tick(6000);
  assert.equal((await engine.requestsTo(path(1, 'preview'))).length, before + 1);
  await engine.release();
  // The held answer frees the preview; the next tick after that asks again.
  await p.waitFor(async () => {
    await p.tick(1500);
    return (await engine.requestsTo(path(1, 'preview'))).length >= before + 2;
  }, 'the preview to be asked again');
  await p.page.click('#manualEnrollCancel');
  p.noPageErrors();
});

test('a photo with a look-alike warning can be retaken, and a saved enrolment reloads the workers', async () => {
  const {engine, page: p} = await shared();
  await openReady(p, engine);
  await engine.enrolment({warning: {name: 'Asha <Verma>', dpzWorkerId: 'W-2001', confidence: 71}});
  await p.page.click('#manualEnrollCapture');
  await p.waitForText('#manualEnrollMsg', 'Photo captured. Review and confirm, or retake it.');
  let seen = await dialog(p);
  assert.equal(seen.warning, 'The face looks like Asha <Verma> (71% match), not the selected worker. Check before confirming.');
  assert.equal(await p.eval(() => document.querySelector('#manualEnrollWarning .note.blocked b').textContent), 'Asha <Verma>');
  assert.equal(seen.slot, 'photo');
  assert.match(seen.slotSrc, /^data:image\/svg\+xml,/);
  assert.equal(seen.capture, 'Photo captured (disabled)');
  assert.equal(seen.confirm, 'Confirm & sync');
  const [capture] = await engine.requestsTo(path(1, 'capture-one'));
  const {captureId} = (await engine.enrolment()).sessions[0];
  assert.deepEqual(JSON.parse(capture.body), {captureId, slot: 1});

  // The next preview tick brings the live status back.
  await p.tick(1500);
  await p.waitForText('#manualEnrollMsg', 'Photo captured — review and confirm, or retake it.');

  await p.page.click('[data-retake="1"]');
  await p.waitForText('#manualEnrollMsg', 'Photo 1 cleared. Position the worker and capture it again.');
  seen = await dialog(p);
  assert.deepEqual([seen.warning, seen.slot, seen.colour], ['', 'Photo 1', GREEN]);
  assert.deepEqual(JSON.parse((await engine.requestsTo(path(1, 'retake')))[0].body), {captureId, slot: 1});

  // A warning with no name or confidence still names someone.
  await engine.enrolment({warning: {dpzWorkerId: 'W-9', confidence: 0}});
  await p.tick(1500);
  await p.waitFor(async () => (await dialog(p)).capture === 'Take photo', 'Take photo');
  await p.page.click('#manualEnrollCapture');
  await p.waitForText('#manualEnrollWarning', 'The face looks like W-9 (% match), not the selected worker. Check before confirming.');

  await p.page.click('#manualEnrollConfirm');
  await p.waitForDialog('Manual enrollment saved');
  assert.deepEqual((await p.dialogs()).map((d) => d.body), ['Ravi Kulkarni now has manual camera embeddings. The manual source is selected for this worker.']);
  assert.equal(await dialog(p), null);
  assert.deepEqual(JSON.parse((await engine.requestsTo(path(1, 'confirm')))[0].body), {captureId, confirmMismatch: false});
  await p.press('OK');
  // The table was drawn from the reloaded status.
  const row = await p.eval(() => {
    const tr = [...document.querySelectorAll('[data-worker-row]')].find((r) => r.cells[1].textContent === 'W-2002');
    return [tr.cells[3].textContent, tr.querySelector('select').value];
  });
  assert.deepEqual(row, ['Manual · 1', 'MANUAL']);
  // Saved sessions are not cancelled (a late cancel of an earlier test's dialog may show up).
  assert.deepEqual((await engine.requestsTo(path(1, 'cancel'))).filter((r) => r.body === JSON.stringify({captureId})), []);
  p.noPageErrors();
});

test('a save the engine questions asks first, and only an agreed save closes the dialog', async () => {
  const {engine, page: p} = await shared();
  const confirmRoute = path(1, 'confirm');
  const cases = [
    {name: 'no matches listed, go back', matches: [], body: 'The captured face matches another worker, not Ravi Kulkarni. Save these embeddings for the selected worker anyway?', answer: 'Go back', saved: false, msg: 'Not saved. Check the worker selection or retake the photos.'},
    {name: 'a match, Escape', matches: [{name: '', dpzWorkerId: 'W-2001', confidence: 88}], body: 'The captured face matches W-2001 (88%), not Ravi Kulkarni. Save these embeddings for the selected worker anyway?', answer: 'Escape', saved: false, msg: 'Not saved. Check the worker selection or retake the photos.'},
    {name: 'save anyway', matches: [{name: 'Asha Verma', dpzWorkerId: 'W-2001', confidence: 88}], body: 'The captured face matches Asha Verma (88%), not Ravi Kulkarni. Save these embeddings for the selected worker anyway?', answer: 'Save anyway', saved: true},
    {name: 'save anyway answered with another question', matches: [], answer: 'Save anyway', second: json({requiresConfirmation: true, matches: []}), saved: false, msg: 'Not saved: the engine still asks to confirm the worker. Try again.', colour: ORANGE},
    {name: 'save anyway refused', matches: [], answer: 'Save anyway', second: {status: 502, error: 'Could not reach DPZ to save the embeddings.'}, saved: false, msg: 'Could not reach DPZ to save the embeddings.', colour: ORANGE},
  ];
  for (const c of cases) {
    await openReady(p, engine);
    await engine.enrolment({requireConfirmation: true, matches: c.matches});
    await p.page.click('#manualEnrollCapture');
    await p.waitForText('#manualEnrollMsg', 'Photo captured. Review and confirm, or retake it.');
    await p.page.click('#manualEnrollConfirm');
    await p.waitForDialog('Confirm the selected worker');
    if (c.second) await engine.fault({path: confirmRoute, method: 'POST', ...c.second});
    const asked = (await p.dialogs()).find((d) => d.title === 'Confirm the selected worker');
    if (c.body) assert.equal(asked.body, c.body, c.name);
    assert.deepEqual(asked.buttons, ['Go back (btn)', 'Save anyway (btn danger)']);
    assert.equal(asked.icon, '!');
    if (c.answer === 'Escape') await p.page.keyboard.press('Escape');
    else await p.press(c.answer);
    const bodies = async () => (await engine.requestsTo(confirmRoute)).map((r) => JSON.parse(r.body).confirmMismatch);
    if (c.saved) {
      await p.waitForDialog('Manual enrollment saved');
      assert.equal(await dialog(p), null);
      assert.deepEqual(await bodies(), [false, true], c.name);
      await p.press('OK');
      continue;
    }
    await p.waitForText('#manualEnrollMsg', c.msg);
    const seen = await dialog(p);
    assert.ok(seen, c.name);
    assert.equal(seen.slot, 'photo', c.name);
    assert.equal(seen.confirm, 'Confirm & sync', c.name);
    if (c.colour) assert.equal(seen.colour, c.colour, c.name);
    assert.deepEqual(await bodies(), c.answer === 'Save anyway' ? [false, true] : [false], c.name);
    assert.deepEqual((await p.dialogs()).map((d) => d.title), ['Manual enrollment'], c.name);
    // The enrolment dialog does not react to Escape itself.
    await p.page.keyboard.press('Escape');
    assert.ok(await dialog(p), c.name);
    await p.page.click('#manualEnrollCancel');
  }
  p.noPageErrors();
});

test('closing cancels the session, and a start that answers after the close is cancelled too', async () => {
  const {engine, page: p} = await shared();
  const closers = [
    ['Cancel', () => p.page.click('#manualEnrollCancel')],
    ['the backdrop', () => p.page.mouse.click(5, 5)],
  ];
  for (const [name, closeIt] of closers) {
    await openReady(p, engine);
    const {captureId} = (await engine.enrolment()).sessions[0];
    await closeIt();
    assert.equal(await dialog(p), null, name);
    // (A cancel sent by an earlier test may arrive late: look for this one.)
    await p.waitFor(async () => (await engine.requestsTo(path(1, 'cancel'))).some((r) => r.body === JSON.stringify({captureId})), `${name}: the cancel`);
    await p.waitFor(async () => (await engine.enrolment()).sessions.length === 0, `${name}: the session to end`);
    // The preview timer stopped with the dialog.
    const previews = (await engine.requestsTo(path(1, 'preview'))).length;
    await p.tick(4500);
    assert.equal((await engine.requestsTo(path(1, 'preview'))).length, previews, name);
  }

  // Closed while the start was under way: the late session is cancelled.
  await openFor(p, engine, 'W-2002', {}, [{path: path(1, 'start'), method: 'POST', hold: true, times: 1}]);
  await engine.waitForHeld();
  await p.page.click('#manualEnrollCancel');
  assert.equal(await dialog(p), null);
  await engine.release();
  const [cancel] = await engine.waitForRequest(path(1, 'cancel'));
  assert.match(JSON.parse(cancel.body).captureId, /^cap-/);
  await p.waitFor(async () => (await engine.enrolment()).sessions.length === 0, 'the late session to end');

  // A failed cancel closes all the same and shows nothing.
  await openReady(p, engine);
  await engine.fault({path: path(1, 'cancel'), status: 500, error: 'gone'});
  await p.page.click('#manualEnrollCancel');
  assert.equal(await dialog(p), null);
  await engine.waitForRequest(path(1, 'cancel'));
  assert.deepEqual(await p.dialogs(), []);
  p.noPageErrors();
});

test('changing the camera ends the old session first and starts over on the new one', async () => {
  const {engine, page: p} = await shared();
  await openReady(p, engine, 'W-2006');
  assert.deepEqual((await dialog(p)).cameras, ['1: Main Gate · North Gate Yard', '3: Loading Bay · Dock 4 Warehouse']);
  await p.page.click('#manualEnrollCapture');
  await p.waitForText('#manualEnrollMsg', 'Photo captured. Review and confirm, or retake it.');
  const {captureId} = (await engine.enrolment()).sessions[0];

  await engine.fault({path: path(1, 'cancel'), hold: true, times: 1});
  await p.page.selectOption('#manualEnrollCamera', '3');
  await engine.waitForHeld();
  // Busy until the old session has ended: nothing else can start meanwhile.
  let seen = await dialog(p);
  assert.deepEqual([seen.selectDisabled, seen.capture, seen.confirm], [true, 'Photo captured (disabled)', 'Confirm & sync (disabled)']);
  assert.deepEqual(await engine.requestsTo(path(3, 'start')), []);
  await engine.release();
  await engine.waitForRequest(path(3, 'start'));
  await p.waitForText('#manualEnrollMsg', '1 person detected — ready. Take photo.');
  seen = await dialog(p);
  assert.deepEqual([seen.slot, seen.warning, seen.capture, seen.selectDisabled], ['Photo 1', '', 'Take photo', false]);
  assert.ok((await engine.requestsTo(path(1, 'cancel'))).some((r) => r.body === JSON.stringify({captureId})));
  const sessions = (await engine.enrolment()).sessions;
  assert.deepEqual(sessions.map((s) => [s.cameraId, s.dpzWorkerId]), [[3, 'W-2006']]);
  // The engine refuses the ended session's id from then on.
  const stale = await fetch(engine.url + path(1, 'capture-one'), {method: 'POST', body: JSON.stringify({captureId, slot: 1})});
  assert.deepEqual([stale.status, await stale.json()], [409, {error: 'This capture session has ended. Start a new one.'}]);

  // The timer now asks the new camera; the old one hears nothing more.
  const old = (await engine.requestsTo(path(1, 'preview'))).length;
  const fresh = (await engine.requestsTo(path(3, 'preview'))).length;
  await p.tickUntil(1500, async () => (await engine.requestsTo(path(3, 'preview'))).length >= fresh + 1, 'a preview of camera 3');
  assert.equal((await engine.requestsTo(path(1, 'preview'))).length, old);

  // A refused start leaves no session: no preview runs, so the refusal stays
  // on show (even a camera that would answer ready is not asked), and
  // nothing can be taken or saved.
  await engine.fault({path: path(1, 'start'), status: 409, error: 'Camera busy', times: 1});
  await engine.fault({path: path(1, 'preview'), ...json({image: '', count: 1, ready: true})});
  await p.page.selectOption('#manualEnrollCamera', '1');
  await p.waitForText('#manualEnrollMsg', 'Camera busy');
  await p.waitFor(async () => !(await dialog(p)).selectDisabled, 'the start to end');
  await p.tick(4500);
  await settle();
  seen = await dialog(p);
  assert.deepEqual([seen.msg, seen.colour, seen.capture, seen.confirm], ['Camera busy', ORANGE, 'Take photo (disabled)', 'Confirm & sync (disabled)']);
  assert.equal((await engine.requestsTo(path(1, 'preview'))).length, old);
  // (The photo taken first and the stale try above.)
  assert.equal((await engine.requestsTo(path(1, 'capture-one'))).length, 2);
  // Back to a camera that starts: the preview runs again.
  await p.page.selectOption('#manualEnrollCamera', '3');
  await p.waitForText('#manualEnrollMsg', '1 person detected — ready. Take photo.');
  await p.page.click('#manualEnrollCancel');
  p.noPageErrors();
});

// Opens the dialog ready, steers the engine as the case says, takes the
// case's steps and waits for its failure on the status line.
async function showFailure(p, engine, c, message) {
  await openReady(p, engine);
  if (c.fault) await engine.fault(c.fault);
  if (c.steer) await engine.enrolment(c.steer);
  for (const [i, selector] of c.act.entries()) {
    if (i > 0) await p.waitFor(async () => !(await dialog(p)).selectDisabled, `${c.name}: the step before`);
    await p.page.click(selector);
  }
  if (c.decline) {
    await p.waitForDialog('Confirm the selected worker');
    await p.press('Go back');
  }
  await p.waitForText('#manualEnrollMsg', message);
}

test('a failure stays on show until the operator acts again, while the preview goes on', async () => {
  const {engine, page: p} = await shared();
  const refused = (action, error) => ({path: path(1, action), method: 'POST', status: 409, error, times: 1});
  const cases = [
    {name: 'a refused photo', fault: refused('capture-one', 'Exactly one face must be in view.'), act: ['#manualEnrollCapture'],
      msg: 'Exactly one face must be in view.', colour: ORANGE, slot: 'Photo 1'},
    {name: 'a refused retake', fault: refused('retake', 'This capture session has ended.'), act: ['#manualEnrollCapture', '[data-retake="1"]'],
      msg: 'This capture session has ended.', colour: ORANGE, slot: 'photo'},
    {name: 'a refused save', fault: refused('confirm', 'Could not reach DPZ to save the embeddings.'), act: ['#manualEnrollCapture', '#manualEnrollConfirm'],
      msg: 'Could not reach DPZ to save the embeddings.', colour: ORANGE, slot: 'photo'},
    {name: 'a save declined', steer: {requireConfirmation: true, matches: []}, act: ['#manualEnrollCapture', '#manualEnrollConfirm'], decline: true,
      msg: 'Not saved. Check the worker selection or retake the photos.', colour: GREEN, slot: 'photo'},
  ];
  for (const c of cases) {
    await showFailure(p, engine, c, c.msg);
    // Two preview ticks answer: the failure is still what the line says.
    const before = (await engine.requestsTo(path(1, 'preview'))).length;
    for (let tick = 1; tick <= 2; tick += 1) {
      await p.tickUntil(1500, async () => (await engine.requestsTo(path(1, 'preview'))).length >= before + tick, `${c.name}: preview ${tick}`);
    }
    await settle();
    const seen = await dialog(p);
    assert.deepEqual([seen.msg, seen.colour, seen.slot], [c.msg, c.colour, c.slot], c.name);
    // The operator's next action writes the line again, and the preview
    // takes it over from there.
    if (c.slot === 'photo') {
      await p.page.click('[data-retake="1"]');
      await p.waitForText('#manualEnrollMsg', 'Photo 1 cleared. Position the worker and capture it again.');
    } else {
      await p.page.click('#manualEnrollCapture');
      await p.waitForText('#manualEnrollMsg', 'Photo captured. Review and confirm, or retake it.');
    }
    await p.tick(1500);
    await p.waitForText('#manualEnrollMsg', /^(1 person detected — ready\. Take photo\.|Photo captured — review and confirm, or retake it\.)$/);
    await p.page.click('#manualEnrollCancel');
  }
  p.noPageErrors();
});

// A port that nothing listens on.
async function closedPort() {
  const server = require('node:net').createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const {port} = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('a lost engine shows at once over a failure on show, and the preview follows again once it is back', async () => {
  const {engine, page: p} = await shared();
  const cases = [
    {name: 'a save declined', steer: {requireConfirmation: true, matches: []}, act: ['#manualEnrollCapture', '#manualEnrollConfirm'], decline: true,
      failure: 'Not saved. Check the worker selection or retake the photos.', back: 'Photo captured — review and confirm, or retake it.'},
    {name: 'a refused photo', fault: {path: path(1, 'capture-one'), method: 'POST', status: 409, error: 'Exactly one face must be in view.', times: 1},
      act: ['#manualEnrollCapture'], failure: 'Exactly one face must be in view.', back: '1 person detected — ready. Take photo.'},
  ];
  const gone = await closedPort();
  for (const c of cases) {
    await showFailure(p, engine, c, c.failure);
    // The engine goes away: the next preview tick says so, whatever was on show.
    await p.answer('engine_port', {value: gone});
    await p.eval((port) => { pageState.engineBase = `http://127.0.0.1:${port}`; }, gone);
    await p.tickUntil(1500, async () => (await dialog(p)).msg === 'Local engine is restarting. Retrying…', `${c.name}: the lost engine`);
    assert.equal((await dialog(p)).colour, ORANGE, c.name);
    // Back again: the preview's own status takes over.
    await p.answer('engine_port', {value: engine.port});
    await p.tickUntil(1500, async () => (await dialog(p)).msg === c.back, `${c.name}: the engine back`);
    await p.page.click('#manualEnrollCancel');
  }
  p.noPageErrors();
});

test('a session the engine no longer knows is started anew on the same camera by itself, and the status line says so', async () => {
  const READY = '1 person detected — ready. Take photo.';
  const NEW = 'A new capture session was started on this camera. Position one worker inside the frame.';
  const cases = [
    // As the client restarts it: on another port, which the client announces.
    {name: 'restarted on another port', restart: async (p, old) => {
      await old.stop();
      await p.tickUntil(1500, async () => (await dialog(p)).msg === 'Local engine is restarting. Retrying…', 'the lost engine');
      const fresh = await env.engine();
      await fresh.reset('activated-2', {moving: false});
      await p.answer('engine_port', {value: fresh.port});
      return fresh;
    }},
    // Back on the same port: its previews find one face but no photo to take.
    {name: 'restarted on the same port', restart: async (p, old) => {
      const fresh = await env.restartEngine(old);
      await fresh.reset('activated-2', {moving: false});
      return fresh;
    }},
  ];
  for (const c of cases) {
    const old = await env.engine();
    await old.reset('activated-2', {moving: false});
    const p = await env.open({engine: old});
    await p.dashboard();
    await p.eval(() => { openManualEnrollment('W-2002'); });
    await p.waitForText('#manualEnrollMsg', READY);
    // Every text the status line takes, however briefly: a note shown for
    // two previews can come and go between two looks under load.
    await p.eval(() => {
      window.statusLines = [];
      new MutationObserver(() => {
        const msg = document.getElementById('manualEnrollMsg');
        if (msg) window.statusLines.push({msg: msg.textContent, colour: msg.style.color});
      }).observe(document.body, {childList: true, characterData: true, attributes: true, subtree: true});
    });
    const engine = await c.restart(p, old);

    const seen = [];
    await p.tickUntil(1500, async () => {
      const now = await dialog(p);
      seen.push(now);
      return now.msg === READY && now.capture === 'Take photo' && (await engine.enrolment()).sessions.length === 1;
    }, `${c.name}: a new session, ready`);
    const lines = await p.eval(() => window.statusLines);
    assert.ok([...seen, ...lines].some((s) => s.msg === NEW && s.colour === ''),
      `${c.name}: says so, among ${JSON.stringify([...new Set([...seen, ...lines].map((s) => `${s.msg} (${s.colour})`))])}`);
    assert.deepEqual(seen.filter((s) => s.msg === READY && s.capture !== 'Take photo'), [], `${c.name}: "ready" beside a disabled button`);
    assert.deepEqual((await engine.enrolment()).sessions.map((s) => [s.cameraId, s.dpzWorkerId]), [[1, 'W-2002']], c.name);
    p.noPageErrors();
    await p.context.close();
  }
});

test('an engine that keeps a face not ready gets one new session, not one every few previews', async () => {
  const {engine, page: p} = await shared();
  await openReady(p, engine);
  await engine.control('DELETE', 'requests');
  await engine.enrolment({ready: false});
  await p.tickUntil(1500, async () => (await engine.requestsTo(path(1, 'start'))).length === 1, 'the new session');
  // Several times the previews that made it start one.
  const previews = async () => (await engine.requestsTo(path(1, 'preview'))).length;
  const after = await previews();
  await p.tickUntil(1500, async () => (await previews()) >= after + 8, '8 more previews', 40);
  await settle();
  assert.equal((await engine.requestsTo(path(1, 'start'))).length, 1);
  await p.waitForText('#manualEnrollMsg', '1 person detected — not ready yet. Hold still.');
  assert.equal((await dialog(p)).capture, 'Take photo (disabled)');
  // Ready again, then not ready for a while: that may be a lost session again.
  await engine.enrolment({ready: null});
  await p.tickUntil(1500, async () => (await dialog(p)).msg === '1 person detected — ready. Take photo.', 'ready again');
  await engine.enrolment({ready: false});
  await p.tickUntil(1500, async () => (await engine.requestsTo(path(1, 'start'))).length === 2, 'another new session');
  await p.page.click('#manualEnrollCancel');
  p.noPageErrors();
});

test('a camera id that is no number is kept as given and encoded in the paths', async () => {
  const {engine, page: p} = await shared();
  const cameras = [{cameraId: 'gate 7/b', label: 'Side Gate', siteId: 1, siteName: 'North Gate Yard', approvalStatus: 'APPROVED', rtspConfigured: true}];
  const sent = [];
  const watch = (request) => {
    if (request.url().endsWith('/manual-enroll/start') && request.method() === 'POST') sent.push(`${request.method()} ${new URL(request.url()).pathname}`);
  };
  p.page.on('request', watch);
  try {
    await openFor(p, engine, 'W-2002', {cameras});
    await p.waitFor(() => sent.length > 0, 'the start');
    const seen = await dialog(p);
    assert.deepEqual([seen.cameras, seen.camera], [['gate 7/b: Side Gate · North Gate Yard'], 'gate 7/b']);
    assert.deepEqual(sent, ['POST /api/cameras/gate%207%2Fb/manual-enroll/start']);
    await p.page.click('#manualEnrollCancel');
  } finally {
    p.page.off('request', watch);
  }
  p.noPageErrors();
});

test('engine pictures reach the dialog as image sources only', async () => {
  const {engine, page: p} = await shared();
  await openReady(p, engine);
  const hostile = '"><img src=x onerror="window.__owned=1">';
  await engine.fault({path: path(1, 'capture-one'), times: 1, ...json({preview: hostile, warning: {name: '<img src=y onerror="window.__owned=2">', confidence: 60}})});
  await p.page.click('#manualEnrollCapture');
  await p.waitForText('#manualEnrollMsg', 'Photo captured. Review and confirm, or retake it.');
  const seen = await dialog(p);
  assert.equal(seen.slot, 'photo');
  assert.equal(seen.slotSrc, null);
  assert.equal(seen.warning, 'The face looks like <img src=y onerror="window.__owned=2"> (60% match), not the selected worker. Check before confirming.');
  assert.equal(await p.eval(() => document.querySelectorAll('.enroll-backdrop img').length), 2);
  assert.equal(await p.get('window.__owned'), undefined);
  const sources = await p.eval(() => ['data:image/png;base64,AAAA', 'DATA:IMAGE/JPEG;base64,AA', 'https://cam.example/p.jpg', 'blob:app://main/1', 'data:text/html,<b>', 'javascript:1', 'vbscript:x', 42, null].map((v) => imageSource(v)));
  assert.deepEqual(sources, ['data:image/png;base64,AAAA', 'DATA:IMAGE/JPEG;base64,AA', 'https://cam.example/p.jpg', 'blob:app://main/1', '', '', '', '', '']);
  await p.page.click('#manualEnrollCancel');
  p.noPageErrors();
});
