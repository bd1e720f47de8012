'use strict';
// The Add camera card: the form's checks, the stream test and saving.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

const RED = 'rgb(220, 38, 38)';
const GREEN = 'rgb(20, 132, 60)';

async function camerasTab(p, engine, patch = {}) {
  await p.show(engine, 'cameras', patch);
  await p.dashboard();
  await p.page.click('[data-tab="cameras"]');
}

function form(p) {
  return p.eval(() => {
    const line = document.getElementById('testCameraMsg');
    return {
      message: line.textContent,
      colour: line.style.color ? getComputedStyle(line).color : 'plain',
      save: !document.getElementById('addCameraBtn').disabled,
      test: document.getElementById('testCameraBtn').textContent,
    };
  });
}

async function fill(p, {label, rtsp, site}) {
  if (site !== undefined) await p.page.selectOption('#newCameraSite', site);
  if (label !== undefined) await p.page.fill('#newCameraLabel', label);
  if (rtsp !== undefined) await p.page.fill('#newCameraRtsp', rtsp);
}

async function runTest(p) {
  await p.page.click('#testCameraBtn');
  await p.waitFor(async () => (await form(p)).test === 'Test RTSP', 'the stream test to end');
  return form(p);
}

test('the form refuses a blank label and addresses that are not RTSP, in any letter case', async () => {
  const {engine, page: p} = await shared();
  await camerasTab(p, engine);
  const cases = [
    {label: '', rtsp: 'rtsp://cam', message: 'Enter a camera label.'},
    {label: '   ', rtsp: 'rtsp://cam', message: 'Enter a camera label.'},
    {label: 'Gate', rtsp: '', message: 'Enter a valid RTSP URL.'},
    {label: 'Gate', rtsp: 'http://cam/stream', message: 'Enter a valid RTSP URL.'},
    {label: 'Gate', rtsp: 'rtsp:/cam', message: 'Enter a valid RTSP URL.'},
  ];
  for (const c of cases) {
    await fill(p, c);
    assert.deepEqual(await runTest(p), {message: c.message, colour: RED, save: false, test: 'Test RTSP'}, JSON.stringify(c));
  }
  assert.deepEqual(await engine.requestsTo('/api/test-rtsp'), []);
  for (const rtsp of ['RTSP://CAM/720', 'RtSpS://cam/720', '  rtsp://cam/720  ']) {
    await fill(p, {label: ' Gate ', rtsp});
    assert.deepEqual(await runTest(p), {message: 'RTSP connected — 1280×720. You can save the camera.', colour: GREEN, save: true, test: 'Test RTSP'}, rtsp);
  }
  assert.deepEqual((await engine.requestsTo('/api/test-rtsp')).map((r) => JSON.parse(r.body)), [{rtsp: 'RTSP://CAM/720'}, {rtsp: 'RtSpS://cam/720'}, {rtsp: 'rtsp://cam/720'}]);

  // The label field keeps at most 120 characters.
  await p.page.fill('#newCameraLabel', '');
  await p.page.locator('#newCameraLabel').pressSequentially('x'.repeat(121));
  assert.equal((await p.eval(() => document.getElementById('newCameraLabel').value)).length, 120);
  p.noPageErrors();
});

test('a stream test enables saving until the form changes; failures stay red', async () => {
  const {engine, page: p} = await shared();
  await camerasTab(p, engine);
  const outcomes = [
    ['rtsp://cam/main', 'RTSP connected — 1920×1080. You can save the camera.', GREEN, true],
    ['rtsp://wrongpass@cam', 'The camera refused the user name or password.', RED, false],
    ['rtsp://noerror/cam', 'RTSP test failed.', RED, false],
  ];
  for (const [rtsp, message, colour, save] of outcomes) {
    await fill(p, {label: 'Gate', rtsp});
    assert.deepEqual(await runTest(p), {message, colour, save, test: 'Test RTSP'}, rtsp);
  }
  await engine.fault({path: '/api/test-rtsp', status: 500, error: 'Stream tester crashed', times: 1});
  await fill(p, {rtsp: 'rtsp://cam/main'});
  assert.deepEqual(await runTest(p), {message: 'Stream tester crashed', colour: RED, save: false, test: 'Test RTSP'});

  // Any edit after a passed test, the site choice included, asks for a new test.
  for (const edit of [{label: 'Gate 2'}, {rtsp: 'rtsp://cam/other'}, {site: 'S-1003'}]) {
    await fill(p, {site: 'S-1001', label: 'Gate', rtsp: 'rtsp://cam/main'});
    assert.equal((await runTest(p)).save, true);
    await fill(p, edit);
    assert.deepEqual(await form(p), {message: '', colour: 'plain', save: false, test: 'Test RTSP'}, JSON.stringify(edit));
  }
  p.noPageErrors();
});

test('a test answer that arrives after the form changed is dropped', async () => {
  const {engine, page: p} = await shared();
  await camerasTab(p, engine);
  for (const late of [{}, {status: 500, error: 'Too late'}]) {
    await engine.fault({path: '/api/test-rtsp', hold: true, times: 1, ...late});
    await fill(p, {label: 'Gate', rtsp: 'rtsp://cam/main'});
    await p.page.click('#testCameraBtn');
    await engine.waitForHeld();
    assert.deepEqual(await form(p), {message: 'Connecting to the camera stream…', colour: 'plain', save: false, test: 'Testing…'});
    await p.page.fill('#newCameraRtsp', 'rtsp://cam/untested');
    await engine.release();
    await p.waitFor(async () => (await form(p)).test === 'Test RTSP', 'the test button back');
    assert.deepEqual(await form(p), {message: '', colour: 'plain', save: false, test: 'Test RTSP'}, JSON.stringify(late));
    assert.equal(await p.get('pageState.cameraForm.tested'), false);
  }
  p.noPageErrors();
});

test('saving adds the camera to its site; the engine\'s refusals show in red', async () => {
  const {engine, page: p} = await shared();
  await camerasTab(p, engine);
  await fill(p, {site: 'S-1004', label: '  Pump Inlet  ', rtsp: ' rtsp://pump/720 '});
  await runTest(p);
  await p.page.click('#addCameraBtn');
  await p.waitFor(() => p.eval(() => [...document.querySelectorAll('.site-group')].some((g) => g.textContent.includes('Pump Inlet'))), 'the new camera');
  const [sent] = await engine.requestsTo('/api/cameras', 'POST');
  assert.deepEqual(JSON.parse(sent.body), {siteDpzId: 'S-1004', label: 'Pump Inlet', rtsp: 'rtsp://pump/720'});
  assert.deepEqual(Object.keys(JSON.parse(sent.body)), ['siteDpzId', 'label', 'rtsp']);
  assert.deepEqual(await form(p), {message: '', colour: 'plain', save: false, test: 'Test RTSP'});
  assert.equal(await p.eval(() => document.getElementById('newCameraLabel').value), '');
  assert.match(await p.text('.site-group:has(h3:text-is("Pump House")) .site-head p'), /S-1004 · 1 \/ 1 camera slots used · 0 remaining/);

  // The engine refuses: the message shows and the test still counts.
  await engine.patch({dpzConnected: false});
  await fill(p, {site: 'S-1001', label: 'Gate', rtsp: 'rtsp://cam/main'});
  await runTest(p);
  await p.page.click('#addCameraBtn');
  await p.waitForText('#testCameraMsg', 'DPZ server connection required to save a camera.');
  assert.deepEqual(await form(p), {message: 'DPZ server connection required to save a camera.', colour: RED, save: true, test: 'Test RTSP'});

  // A site whose slots are gone, and a save without a test, send nothing.
  const before = (await engine.requestsTo('/api/cameras', 'POST')).length;
  await p.eval(() => { document.getElementById('newCameraSite').value = 'S-1002'; });
  await p.page.click('#addCameraBtn');
  assert.deepEqual(await form(p), {message: 'This site has no camera slots left.', colour: RED, save: true, test: 'Test RTSP'});
  await fill(p, {site: 'S-1001'});
  await p.eval(() => { document.getElementById('addCameraBtn').disabled = false; });
  await p.page.click('#addCameraBtn');
  assert.equal((await form(p)).message, 'Test the RTSP connection before saving.');
  assert.equal((await engine.requestsTo('/api/cameras', 'POST')).length, before);
  p.noPageErrors();
});
