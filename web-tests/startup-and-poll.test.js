'use strict';
// Start-up: the start-up card while the engine does not answer, the engine
// log from the eighth failure; then the ten-second status poll.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

const FAILED_TEXT = 'The local engine did not start. The app will keep retrying. If it still fails, send the engine log below to DPZ support.';

async function startupCard(p) {
  return p.eval(() => {
    const msg = document.getElementById('startupMsg');
    const log = document.querySelector('#app pre.engine-log');
    return {
      heading: document.querySelector('#app h2').textContent,
      msgClass: msg.className,
      msgShown: getComputedStyle(msg).display !== 'none',
      msgText: msg.textContent,
      log: log ? log.textContent : null,
      logChildren: log ? log.children.length : 0,
      pill: [document.getElementById('conn').textContent, document.getElementById('conn').className],
    };
  });
}

test('the start-up card stays quiet for seven failures, then shows the engine log fetched once', async () => {
  const cases = [
    {log: {value: '[1] engine: <b>boom</b>\n[2] engine exited; restarting in 3 seconds\n'}, shown: '[1] engine: <b>boom</b>\n[2] engine exited; restarting in 3 seconds\n'},
    {log: {reject: 'Could not open engine.log'}, shown: 'Could not read the engine log.'},
  ];
  const engine = await env.engine();
  for (const c of cases) {
    await engine.reset('activated-1');
    await engine.fault({path: '/api/status', status: 503, error: 'Engine warming up'});
    const p = await env.open({engine, answers: {read_engine_log: c.log}});
    for (let attempt = 1; attempt <= 10; attempt += 1) {
      if (attempt > 1) await p.tick(2000);
      await p.waitFor(async () => (await p.get('pageState.engineAttempts')) === attempt, `failure ${attempt}`);
      await p.waitFor(() => p.eval(() => !!document.getElementById('startupMsg')), 'the start-up card');
      const card = await startupCard(p);
      assert.equal(card.heading, 'Starting local attendance engine…');
      assert.deepEqual(card.pill, ['Starting local engine…', 'pill warn']);
      if (attempt < 8) {
        assert.deepEqual([card.msgClass, card.msgShown, card.log], ['msg', false, null], `failure ${attempt}`);
      } else {
        assert.deepEqual([card.msgClass, card.msgShown, card.msgText], ['msg error', true, FAILED_TEXT], `failure ${attempt}`);
        assert.equal(card.log, c.shown);
        assert.equal(card.logChildren, 0);
      }
      assert.equal((await p.calls('read_engine_log')).length, attempt < 8 ? 0 : 1);
    }
    // The engine comes up: the next attempt shows the screen and resets the count.
    await engine.clearFaults();
    await p.tick(2000);
    await p.dashboard();
    assert.equal(await p.get('pageState.engineAttempts'), 0);
    p.noPageErrors();
  }
});

test('a refresh called while a retry is pending leaves one retry, not two', async () => {
  const engine = await env.engine();
  await engine.reset('activated-1');
  await engine.fault({path: '/api/status', status: 503, error: 'Engine warming up'});
  const p = await env.open({engine});
  await p.waitFor(async () => (await p.get('pageState.engineAttempts')) === 1, 'the first failure');
  // Another part of the page asks for a refresh while the retry waits.
  await p.eval(() => refresh());
  await p.waitFor(async () => (await p.get('pageState.engineAttempts')) === 2, 'the second failure');
  const discoveries = (await p.calls('engine_port')).length;
  await p.tick(2000);
  await p.waitFor(async () => (await p.get('pageState.engineAttempts')) === 3, 'the third failure');
  assert.equal((await p.calls('engine_port')).length, discoveries + 1);
  await p.tick(2000);
  await p.waitFor(async () => (await p.get('pageState.engineAttempts')) === 4, 'the fourth failure');
  assert.equal((await p.calls('engine_port')).length, discoveries + 2);
});

// Each case changes the engine's status, lets one poll run and tells
// whether the dashboard was rebuilt (a mark on the old one is gone).
test('the poll redraws only when the shape of the status changes', async () => {
  const {engine, page: p} = await shared();
  const heartbeat = '2026-03-02T08:45:00Z';
  const cases = [
    {name: 'heartbeats and resource figures', patch: {resources: {detected: {cpuPercent: 91}, engine: {uptimeSeconds: 999}}}, redraw: false},
    {name: 'connection to DPZ lost', patch: {dpzConnected: false}, redraw: false, pill: ['Connecting to DPZ…', 'pill warn']},
    {name: 'device name alone', patch: {deviceName: 'Renamed PC'}, redraw: false, title: 'Site server'},
    {name: 'a camera added', addCamera: true, redraw: true},
    {name: 'pending events', patch: {outbox: 4}, redraw: true},
    {name: 'a site renamed', patch: {sites: [{id: 1, dpzId: 'S-1001', name: 'North Gate Annex', cameraLimit: 5}]}, redraw: true},
    {name: 'a worker switched to manual', worker: {matchSource: 'MANUAL'}, redraw: true},
    {name: 'signed out elsewhere', patch: {activated: false}, redraw: true, activation: true},
  ];
  for (const c of cases) {
    await p.show(engine, 'activated-1');
    await p.dashboard();
    await p.eval(() => { document.querySelector('.summary').dataset.mark = 'old'; });
    const doc = (await engine.control('GET', 'state')).document;
    const patch = {...c.patch, lastHeartbeatAt: heartbeat, lastHeartbeatSource: 'poll test', lastDeviceHeartbeatAt: '', lastDeviceHeartbeatError: 'Timed out'};
    if (c.addCamera) patch.cameras = [...doc.cameras, {...doc.cameras[0], cameraId: 7, label: 'Yard East'}];
    if (c.worker) patch.gallery = {status: doc.gallery.status.map((w, i) => (i === 1 ? {...w, ...c.worker} : w))};
    await engine.patch(patch);
    const before = (await engine.requestsTo('/api/status')).length;
    await p.tick(10000);
    await engine.waitForRequest('/api/status', {count: before + 1});
    if (c.activation) {
      await p.activation();
      continue;
    }
    const expected = await p.eval((at) => when(at), heartbeat);
    await p.waitForText('#heartbeatAt', expected);
    const seen = await p.eval(() => ({
      mark: document.querySelector('.summary').dataset.mark || null,
      contactTitle: document.getElementById('heartbeatAt').title,
      device: document.getElementById('deviceHeartbeatAt').textContent,
      deviceTitle: document.getElementById('deviceHeartbeatAt').title,
      title: document.getElementById('summaryTitle').textContent,
      pill: [document.getElementById('conn').textContent, document.getElementById('conn').className],
    }));
    assert.equal(seen.mark, c.redraw ? null : 'old', c.name);
    assert.deepEqual([seen.contactTitle, seen.device, seen.deviceTitle], ['poll test', 'Failed', 'Timed out'], c.name);
    if (c.title) assert.equal(seen.title, c.title, c.name);
    assert.deepEqual(seen.pill, c.pill || ['DPZ connected', 'pill ok'], c.name);
    if (c.addCamera) assert.equal(await p.text('#summaryCameras'), '3');
    p.noPageErrors();
  }
});

test('with moving heartbeats the poll keeps the dashboard', async () => {
  const {engine, page: p} = await shared();
  await p.show(engine, 'activated-2', {}, {moving: true});
  await p.dashboard();
  await p.eval(() => { document.querySelector('.summary').dataset.mark = 'old'; });
  for (let tick = 1; tick <= 3; tick += 1) {
    const before = (await engine.requestsTo('/api/status')).length;
    await p.tick(10000);
    await engine.waitForRequest('/api/status', {count: before + 1});
  }
  const last = (await engine.control('GET', 'state')).statusCalls;
  await p.waitFor(() => p.eval(() => typeof pageState.status.resources.workload.framesProcessed === 'number'), 'a status');
  await p.waitFor(async () => (await p.get('pageState.status.resources.workload.framesProcessed')) === last * 25, 'the last answer to be kept');
  assert.equal(await p.eval(() => document.querySelector('.summary').dataset.mark), 'old');
});

test('a poll whose answer changes nothing shown leaves the document untouched', async () => {
  const {engine, page: p} = await shared();
  await p.show(engine, 'activated-1', {}, {moving: false});
  await p.dashboard();
  await p.eval(() => {
    window.pollMutations = [];
    new MutationObserver((records) => {
      records.forEach((r) => window.pollMutations.push(`${r.type} ${r.target.id || r.target.parentNode?.id || r.target.nodeName}`));
    }).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  });
  const before = (await engine.requestsTo('/api/status')).length;
  await p.tick(10000);
  await engine.waitForRequest('/api/status', {count: before + 1});
  await p.waitFor(async () => (await p.get('pageState.appliedTicket')) === (await p.get('pageState.statusTicket')), 'the answer to be applied');
  assert.deepEqual(await p.eval(() => window.pollMutations), []);
  // A live figure that does change is still written.
  await engine.patch({lastHeartbeatAt: '2026-03-02T08:45:00Z'});
  await p.tick(10000);
  await p.waitForText('#heartbeatAt', await p.eval(() => when('2026-03-02T08:45:00Z')));
  assert.ok((await p.eval(() => window.pollMutations)).some((m) => m.endsWith('heartbeatAt')));
  p.noPageErrors();
});

test('a failed poll finds the engine again, asks once more and redraws', async () => {
  const {engine, page: p} = await shared();
  await p.show(engine, 'activated-1');
  await p.dashboard();
  await p.eval(() => { document.querySelector('.summary').dataset.mark = 'old'; });
  await engine.fault({path: '/api/status', status: 500, error: 'Busy', times: 1});
  const discoveries = (await p.calls('engine_port')).length;
  const before = (await engine.requestsTo('/api/status')).length;
  await p.tick(10000);
  await engine.waitForRequest('/api/status', {count: before + 2});
  await p.waitFor(() => p.eval(() => !document.querySelector('.summary').dataset.mark), 'the redraw');
  assert.equal((await p.calls('engine_port')).length, discoveries + 1);
  p.noPageErrors();
});

// Counts status answers that the page has finished reading, one macrotask
// after their body was read, so every continuation has run by then.
function countStatusAnswers() {
  window.__statusRead = 0;
  const fetchBefore = window.fetch;
  window.fetch = async (...args) => {
    const res = await fetchBefore(...args);
    if (String(args[0]).endsWith('/api/status')) {
      const read = res.json.bind(res);
      res.json = async () => {
        try {
          return await read();
        } finally {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => { window.__statusRead += 1; };
          channel.port2.postMessage(0);
        }
      };
    }
    return res;
  };
}

// Status answers can arrive out of order; the older one must not replace
// what a newer answer brought.
test('a poll answer that arrives after a newer status is dropped', async () => {
  const {engine, page: p} = await shared();
  await p.eval(countStatusAnswers);
  const cases = [
    {name: 'the Refresh button answered first', newer: (p) => p.page.click('#refreshBtn'), statusAnswers: 1},
    {name: 'the next poll answered first', newer: (p) => p.tick(10000), statusAnswers: 2},
  ];
  for (const c of cases) {
    await p.show(engine, 'activated-1');
    await p.dashboard();
    const read = await p.get('window.__statusRead');
    const doc = (await engine.control('GET', 'state')).document;
    // The held tick will answer the status as it was, with one camera less.
    const stale = {...doc, cameras: doc.cameras.slice(0, 1)};
    await engine.fault({path: '/api/status', hold: true, times: 1, status: 200, contentType: 'application/json', body: JSON.stringify({data: stale})});
    await p.tick(10000);
    await engine.waitForHeld(1);
    // Meanwhile the engine gained a camera, and a newer answer says so.
    await engine.patch({cameras: [...doc.cameras, {...doc.cameras[0], cameraId: 9, label: 'Back Door'}]});
    await c.newer(p);
    await p.waitForText('#summaryCameras', '3');
    await p.eval(() => { document.querySelector('.summary').dataset.mark = 'newer'; });
    await engine.release();
    await p.waitFor(async () => (await p.get('window.__statusRead')) === read + c.statusAnswers, 'the stale answer to be read');
    assert.equal(await p.get('pageState.status.cameras.length'), 3, c.name);
    assert.equal(await p.text('#summaryCameras'), '3', c.name);
    assert.equal(await p.eval(() => document.querySelector('.summary').dataset.mark), 'newer', c.name);
    p.noPageErrors();
  }
});
