'use strict';
// The tuning dialog of a camera: its fields and reloads, save and defaults,
// the preview of what the settings would do, and failed loads.

const test = require('node:test');
const {setup, assert} = require('./support/harness');
const {TUNING, settle, answerWith, freshDashboard, open, waitForCount, hasCount} = require('./support/camera-dialogs');

const env = setup(test);
const shared = env.shared();

const SAVED = 'Saved. This camera uses the new settings from the next frame. You can now close this window.';
const DEFAULTS_SAVED = 'Saved. This camera now uses the default settings. You can now close this window.';

// What the open tuning dialog shows.
function seen(p) {
  return p.eval(() => {
    const d = document.querySelector('.calib-dialog');
    if (!d || !d.querySelector('#tuneTitle')) return null;
    const field = (key) => d.querySelector(`[data-k="${key}"]`);
    const msg = d.querySelector('[data-tune-msg]');
    return {
      title: d.querySelector('#tuneTitle').textContent,
      sub: d.querySelector('.live-head .muted').textContent,
      values: ['threshold', 'lead', 'confirmFrames', 'minFace', 'detail'].map((key) => field(key).value),
      bounds: ['threshold', 'lead', 'minFace'].map((key) => `${field(key).min}-${field(key).max}`),
      outs: [...d.querySelectorAll('[data-out]')].map((el) => el.textContent),
      msg: msg.textContent,
      msgKind: msg.classList.contains('tune-ok') ? 'ok' : msg.classList.contains('tune-error') ? 'error' : '',
      preview: [...d.querySelectorAll('[data-tune-preview] .calib-rec > div, [data-tune-preview] > .note')].map((el) => el.textContent),
      save: d.querySelector('[data-tune-save]').disabled ? 'disabled' : 'enabled',
    };
  });
}

async function openOnCamera(engine, p, cameraId) {
  await open(p, 'openTuning', cameraId);
  await p.waitFor(async () => (await seen(p)) !== null, 'the tuning dialog');
}

async function closeDialog(p) {
  await p.page.keyboard.press('Escape');
  await p.waitFor(async () => (await seen(p)) === null, 'the tuning dialog to close');
}

// Sets a field as the operator does (its input event included).
function setField(p, key, value) {
  return p.page.locator(`[data-k="${key}"]`).fill(String(value)).catch(() => p.page.locator(`[data-k="${key}"]`).selectOption(String(value)));
}

// The preview box for field values and a tuning object, as the page draws it.
function preview(p, values, tuning) {
  return p.eval(([v, t]) => {
    const holder = document.createElement('div');
    holder.innerHTML = tuningPreviewHtml(v, t);
    const box = holder.firstElementChild;
    return {box: box.className, lines: [...box.children].map((line) => line.textContent)};
  }, [values, tuning]);
}

const STANDARD = /^(Preview on this camera|Recent faces|Calibration:|Camera picture|Typical time)/;

test('the preview computes what the settings would name, accept and ignore', async () => {
  const {page: p} = await shared();
  const base = {threshold: 60, lead: 15, confirmFrames: 2, minFace: 40, detail: 'standard'};
  const tuning = (extra) => ({current: {}, limits: {}, defaults: {threshold: 60}, ...extra});
  const RECENT = [{score: null, width: 0}, {score: 0.72, lead: 0.2, identified: true, width: 30, secondsToId: 1.2},
    {score: 0.61, lead: 0.09, identified: false, width: 50, secondsToId: null}, {score: 0.59, identified: false, width: 36, secondsToId: 0.8}, {secondsToId: 2}];
  const cases = [
    {name: 'nothing known', values: {}, tuning: tuning(), box: 'ok',
      lines: ['Preview on this camera', 'Recent faces (last 0): named now 0 · with these settings about 0 (includes visitors who should stay Unknown)',
        'Camera picture — · analysed every — (—) · video decoding software', 'Typical time to recognise: — · detector — @ full resolution on CPU · analysing every  s']},
    {name: 'recent faces and load', values: {}, box: 'ok',
      tuning: tuning({recent: RECENT, load: {frameWidth: 1920, frameHeight: 1080, analysisEverySeconds: 0.5, analysisMs: 83.5, hwDecode: true},
        detector: '<b>scrfd</b>', detectSize: 1600, device: 'GPU 0', detectMs: 37.5, aiInterval: 0.5}),
      lines: ['Preview on this camera', 'Recent faces (last 5): named now 1 · with these settings about 1 of 3 (includes visitors who should stay Unknown)',
        'Camera picture 1920×1080 · analysed every 0.5 s (84 ms each) · video decoding hardware',
        'Typical time to recognise: 1.2 s · detector <b>scrfd</b> @ 1600 px on GPU 0 (38 ms per frame) · analysing every 0.5 s',
        'Faces on this camera are small (typically 36 px wide). Below about 40 px different people look alike to the model, so no cutoff is both safe and quick. Zoom the camera in, mount it lower / closer to the entry point, or try Detection detail: High.',
        '2 of the last 3 faces were narrower than 40 px and would be ignored.']},
    {name: 'a lead of 9 names more', values: {lead: 9, minFace: 20}, tuning: tuning({recent: RECENT.slice(0, 3)}), box: 'ok',
      recent: 'Recent faces (last 3): named now 1 · with these settings about 2 of 2 (includes visitors who should stay Unknown)',
      tips: ['A lead below 10% lets look-alike workers be confused.']},
    {name: 'a lead of 10', values: {lead: 10}, tuning: tuning(), box: 'ok', tips: []},
    {name: 'closest wrong 0.55', values: {}, tuning: tuning({answers: [{yes: false, score: 0.55}]}), box: 'ok',
      tips: ['Calibration answers: the closest wrong name scored 55%. Keep the cutoff at or above 61%.']},
    {name: 'closest wrong 0.5', values: {}, tuning: tuning({answers: [{yes: true, score: 0.8, others: [0.5, 0.2]}]}), box: 'ok',
      calibration: 'Calibration: 1 of 1 confirmed workers recognised · 0 wrong names accepted',
      tips: ['Calibration answers: the closest wrong name scored 50%. Keep the cutoff at or above 55%.']},
    {name: 'closest wrong 0.3', values: {}, tuning: tuning({answers: [{yes: false, score: 0.3}]}), box: 'ok',
      tips: ['Calibration answers: the closest wrong name scored 30%. Keep the cutoff at or above 50%.']},
    {name: 'closest wrong 0.86', values: {}, tuning: tuning({answers: [{yes: false, score: 0.86, others: [0.7]}]}), box: 'warn',
      tips: ['Calibration answers: the closest wrong name scored 86%. Keep the cutoff at or above 90%.',
        'This cutoff would have accepted 2 wrong name(s) seen during calibration. Raise it.']},
    {name: 'a confirmed face without others passes any lead', values: {lead: 100}, tuning: tuning({answers: [{yes: true, score: 0.7}, {yes: true, score: 0.9, others: [0.5]}]}), box: 'ok',
      calibration: 'Calibration: 1 of 2 confirmed workers recognised · 0 wrong names accepted'},
    {name: 'a confirmed face too close to the next', values: {}, tuning: tuning({answers: [{yes: true, score: 0.7, others: [0.58]}, {yes: true, score: 0.59}]}), box: 'ok',
      calibration: 'Calibration: 0 of 2 confirmed workers recognised · 0 wrong names accepted'},
    {name: 'cutoff at the default minus 3 without answers', values: {threshold: 57}, tuning: tuning(), box: 'ok', tips: []},
    {name: 'cutoff at the default minus 4 without answers', values: {threshold: 56}, tuning: tuning(), box: 'warn',
      tips: ['No calibration answers yet, so wrong names cannot be checked. Run Calibrate before lowering the cutoff this far.']},
    {name: '1 frame at the default', values: {confirmFrames: 1}, tuning: tuning(), box: 'ok', tips: []},
    {name: '1 frame below the default', values: {confirmFrames: 1, threshold: 59}, tuning: tuning(), box: 'warn',
      tips: ['1 frame to confirm with a cutoff below the default is risky: a single blurry frame can name the wrong worker.']},
    {name: 'a PC that falls behind', values: {}, tuning: tuning({load: {keepingUp: false, analysisEverySeconds: 1.4, targetSeconds: 0.5}}), box: 'ok',
      tips: ['This PC is not keeping up: the camera is analysed every 1.4 s instead of every 0.5 s, so recognition is slower. Add a GPU, analyse fewer cameras on this PC, or set Detection detail to Fast for cameras where people are close.']},
    {name: 'keeping up unknown', values: {}, tuning: tuning({load: {analysisEverySeconds: 1.4}}), box: 'ok', tips: []},
  ];
  for (const c of cases) {
    const got = await preview(p, {...base, ...c.values}, c.tuning);
    assert.equal(got.box, `calib-rec ${c.box}`, c.name);
    if (c.lines) assert.deepEqual(got.lines, c.lines, c.name);
    if (c.tips) assert.deepEqual(got.lines.filter((line) => !STANDARD.test(line)), c.tips, c.name);
    if (c.recent) assert.equal(got.lines[1], c.recent, c.name);
    if (c.calibration) assert.equal(got.lines[2], c.calibration, c.name);
  }

  const medians = [[[], null], [[null, undefined, NaN], null], [[3, 1, 2], 2], [[4, 1, 3, 2], 2.5], [[5, null, 1], 3], [[10, 9, 100], 10]];
  for (const [values, expected] of medians) {
    assert.equal(await p.eval((v) => median(v.map((x) => (x === 'NaN' ? NaN : x))), values.map((x) => (Number.isNaN(x) ? 'NaN' : x))), expected, JSON.stringify(values));
  }
  p.noPageErrors();
});

test('reloads leave changed fields alone until they are saved; the engine\'s answer then fills them', async () => {
  const {engine, page: p} = await shared();
  await freshDashboard(engine, p);
  await openOnCamera(engine, p);
  await p.waitFor(async () => (await seen(p)).save === 'enabled', 'the first load');
  let now = await seen(p);
  assert.equal(now.title, 'Tune Main Gate');
  assert.equal(now.sub, 'North Gate Yard · these settings apply to this camera only');
  assert.deepEqual(now.values, ['62', '15', '2', '48', 'standard']);
  assert.deepEqual(now.bounds, ['35-90', '5-40', '20-160']);
  assert.deepEqual(now.outs, ['62%', '15%', '48 px']);
  assert.match(now.preview[1], /^Recent faces \(last 10\): named now 4 · with these settings about 4 of 8/);

  await setField(p, 'threshold', 55);
  now = await seen(p);
  assert.deepEqual([now.values[0], now.outs[0], now.msg], ['55', '55%', '']);
  assert.match(now.preview[1], /with these settings about 5 of 8/);

  // Someone else changes the camera: the reload keeps the operator's value.
  await fetch(`${engine.url}${TUNING}`, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({threshold: 70, lead: 20, confirmFrames: 3, minFace: 60, detail: 'fast'})});
  await engine.control('DELETE', 'requests');
  await p.tickUntil(3000, () => hasCount(engine, TUNING, 'GET', 1), `1 GET ${TUNING}`);
  await p.waitFor(async () => /named now 2 ·/.test((await seen(p)).preview[1]), 'the preview on the new figures');
  assert.deepEqual((await seen(p)).values, ['55', '15', '2', '48', 'standard']);

  // A failed save keeps the fields and their being changed.
  await engine.fault({path: TUNING, method: 'POST', status: 400, error: 'Match cutoff must be a whole number from 35 to 90.', times: 1});
  await p.page.getByRole('button', {name: 'Save for this camera'}).click();
  await p.waitFor(async () => (await seen(p)).msgKind === 'error', 'the error');
  assert.equal((await seen(p)).msg, 'Match cutoff must be a whole number from 35 to 90.');
  await p.tickUntil(3000, () => hasCount(engine, TUNING, 'GET', 2), `2 GET ${TUNING}`);
  await settle(100);
  assert.deepEqual((await seen(p)).values, ['55', '15', '2', '48', 'standard']);

  await engine.control('DELETE', 'requests');
  await p.page.getByRole('button', {name: 'Save for this camera'}).click();
  await p.waitFor(async () => (await seen(p)).msg === SAVED, 'the save');
  assert.equal((await seen(p)).msgKind, 'ok');
  const sent = await engine.requestsTo(TUNING, 'POST');
  assert.deepEqual(sent.map((r) => r.body), ['{"threshold":55,"lead":15,"confirmFrames":2,"minFace":48,"detail":"standard"}']);

  // Saved: reloads fill the fields again.
  await fetch(`${engine.url}${TUNING}`, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({threshold: 70, lead: 20, confirmFrames: 3, minFace: 60, detail: 'fast'})});
  await p.tickUntil(3000, async () => (await seen(p)).values[0] === '70', 'the reload to fill the fields');
  assert.deepEqual((await seen(p)).values, ['70', '20', '3', '60', 'fast']);
  assert.deepEqual([(await seen(p)).msg, (await seen(p)).msgKind], [SAVED, 'ok'], 'a confirmation stays over reloads');

  await setField(p, 'detail', 'high');
  await engine.control('DELETE', 'requests');
  await p.page.getByRole('button', {name: 'Use defaults'}).click();
  await p.waitFor(async () => (await seen(p)).msg === DEFAULTS_SAVED, 'the defaults');
  assert.deepEqual((await seen(p)).values, ['62', '15', '2', '48', 'standard']);
  assert.deepEqual((await engine.requestsTo(`${TUNING}/reset`, 'POST')).map((r) => r.body), ['{}']);
  await engine.control('DELETE', 'requests');
  await closeDialog(p);
  await engine.waitForRequest('/api/status');
  p.noPageErrors();
});

test('values outside the limits show at the nearer bound and are sent so; unknown options read empty', async () => {
  const {engine, page: p} = await shared();
  await freshDashboard(engine, p);
  await answerWith(engine, TUNING, {
    current: {threshold: 95, lead: 2, confirmFrames: 4, minFace: 47, detail: 'ultra'},
    limits: {threshold: [35, 90], lead: [5, 40], minFace: [20, 160], confirmFrames: [1, 3]},
    defaults: {threshold: 62},
  });
  await openOnCamera(engine, p);
  await p.waitFor(async () => (await seen(p)).save === 'enabled', 'the first load');
  assert.deepEqual((await seen(p)).values, ['90', '5', '', '48', '']);
  await engine.clearFaults();
  await engine.control('DELETE', 'requests');
  await p.page.getByRole('button', {name: 'Save for this camera'}).click();
  await waitForCount(engine, TUNING, 'POST', 1);
  assert.deepEqual((await engine.requestsTo(TUNING, 'POST')).map((r) => r.body), ['{"threshold":90,"lead":5,"confirmFrames":0,"minFace":48,"detail":""}']);
  await p.waitFor(async () => (await seen(p)).msgKind === 'error', 'the engine to refuse it');
  await closeDialog(p);
  p.noPageErrors();
});

test('Save waits for the first tuning object; a load without limits fails and is tried again, a failure shows until a load succeeds; closing stops the loads', async () => {
  const {engine, page: p} = await shared();
  await freshDashboard(engine, p);
  await engine.fault({path: TUNING, method: 'GET', hold: true, times: 1});
  await openOnCamera(engine, p);
  await engine.waitForHeld(1);
  let now = await seen(p);
  assert.deepEqual([now.save, now.preview, now.outs], ['disabled', ['Loading…'], ['', '', '']]);
  await engine.release();
  await p.waitFor(async () => (await seen(p)).save === 'enabled', 'the first load');
  await closeDialog(p);

  // A camera whose engine answer lacks the limits.
  await p.show(engine, 'cameras');
  await p.dashboard();
  await openOnCamera(engine, p, 10);
  await p.waitFor(async () => (await seen(p)).msgKind === 'error', 'the failed load');
  now = await seen(p);
  assert.deepEqual([now.msg, now.save, now.preview], ['The engine\'s tuning answer has no limits.', 'disabled', ['Loading…']]);
  await p.tickUntil(3000, () => hasCount(engine, '/api/cameras/10/tuning', 'GET', 2), '2 GET /api/cameras/10/tuning');

  // A failed reload keeps the tuning object in use.
  await p.page.getByRole('button', {name: 'Close tuning'}).click();
  await p.waitFor(async () => (await seen(p)) === null, 'the close button to close');
  await openOnCamera(engine, p, 1);
  await p.waitFor(async () => (await seen(p)).save === 'enabled', 'the first load');
  await engine.fault({path: TUNING, method: 'GET', status: 503, error: 'Camera is restarting.', times: 1});
  await p.tickUntil(3000, async () => (await seen(p)).msg === 'Camera is restarting.', 'the failed reload');
  now = await seen(p);
  assert.deepEqual([now.msgKind, now.save, now.preview[0]], ['error', 'enabled', 'Preview on this camera']);
  // The next reload that succeeds ends the failure.
  await p.tickUntil(3000, async () => (await seen(p)).msg === '', 'the next reload to empty the line');

  // Neither the backdrop nor Enter closes; after Escape nothing more is loaded.
  await p.page.mouse.click(5, 5);
  await p.page.keyboard.press('Enter');
  assert.notEqual(await seen(p), null);
  await closeDialog(p);
  await engine.control('DELETE', 'requests');
  await p.tick(9000);
  await settle();
  assert.deepEqual((await engine.requests()).filter((r) => r.path.includes('/tuning')), []);
  p.noPageErrors();
});
