'use strict';
// Finding the engine (through the client's engine_port, or by probing the
// fixed ports without the client) and the request wrapper's answers.

const test = require('node:test');
const net = require('node:net');
const {setup, assert} = require('./support/harness');

const env = setup(test);

// A port on 127.0.0.1 that nothing listens on.
function deadPort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

test('with the client, discovery asks engine_port every 250 ms until it names a port', async () => {
  const engine = await env.engine();
  await engine.reset('activated-1');
  // At start-up, the way the page first meets the engine.
  const p = await env.open({engine, answers: {engine_port: [{value: 0}, {value: 0}, {value: 0}, {value: engine.port}]}});
  await p.tick(3 * 250);
  await p.dashboard();
  let calls = await p.calls('engine_port');
  assert.deepEqual(calls.slice(1).map((call, i) => call.at - calls[i].at), [250, 250, 250]);
  assert.equal(await p.get('pageState.engineBase'), engine.url);

  // A rejected call counts as a round; an answer given as text is a number.
  const cases = [
    {answers: [{reject: 'engine not ready'}, {value: 0}, {value: 'PORT'}], calls: 3},
    {answers: [{value: 'PORT'}], calls: 1},
    {answers: [{value: 0}, {value: 'TEXT'}], calls: 2},
  ];
  for (const c of cases) {
    await p.eval(() => { pageState.engineBase = 'http://127.0.0.1:8765'; });
    const answers = c.answers.map((a) => (a.value === 'PORT' ? {value: engine.port} : a.value === 'TEXT' ? {value: String(engine.port)} : a));
    await p.answer('engine_port', answers);
    const before = (await p.calls('engine_port')).length;
    await p.eval(() => { window.__found = discoverEngine(); });
    await p.tick(250 * (c.calls - 1));
    assert.equal(await p.eval(() => window.__found), true);
    calls = (await p.calls('engine_port')).slice(before);
    assert.equal(calls.length, c.calls);
    assert.deepEqual(calls.slice(1).map((call, i) => call.at - calls[i].at), Array(c.calls - 1).fill(250));
    assert.equal(await p.get('pageState.engineBase'), engine.url);
  }
  p.noPageErrors();
});

test('with the client, discovery gives up after 20 rounds and keeps the address', async () => {
  const p = await env.open({answers: {engine_port: {value: 0}}});
  await p.tick(19 * 250);
  // The status request to the old address then fails and starts the next
  // discovery at once: the first one did not wait after its 20th round.
  await p.waitFor(async () => (await p.calls('engine_port')).length >= 21, 'the next discovery to start');
  const calls = await p.calls('engine_port');
  assert.deepEqual(calls.slice(1, 20).map((call, i) => call.at - calls[i].at), Array(19).fill(250));
  assert.equal(calls[20].at, calls[19].at);
  assert.equal(await p.get('pageState.engineBase'), 'http://127.0.0.1:8765');
  p.noPageErrors();
});

// Ports of the fixed range other than the first, which the tests with the
// client fall back to: a hanging engine, one that answers 503 and a healthy
// one, with closed ports between them. Only this file uses the fixed
// ports, and its tests run one after the other.
test('without the client, discovery probes the fixed ports in order and takes the first healthy one', async () => {
  const hanging = await env.engine({port: 8766});
  const failing = await env.engine({port: 8767});
  const healthy = await env.engine({port: 8769});
  await hanging.fault({path: '/api/health', hold: true});
  await failing.fault({path: '/api/health', status: 503, error: 'Starting'});
  await healthy.reset('activated-1');

  const p = await env.open({bridge: false});
  await hanging.waitForHeld(1);
  assert.deepEqual(await failing.requests(), []);
  await p.tick(700); // the probe's abort
  await p.dashboard();
  assert.equal(await p.get('pageState.engineBase'), 'http://127.0.0.1:8769');
  assert.deepEqual((await failing.requests()).map((r) => r.path), ['/api/health']);
  assert.deepEqual((await healthy.requests()).map((r) => r.path), ['/api/health', '/api/status']);
  assert.deepEqual((await hanging.requests()).map((r) => r.path), ['/api/health']);
  await hanging.release();
  for (const engine of [hanging, failing, healthy]) await engine.stop();
  p.noPageErrors();
});

test('outside the client, Stop engine asks and then says it is unavailable', async () => {
  const engine = await env.engine({port: 8770});
  await engine.reset('activated-1');
  const p = await env.open({bridge: false});
  await p.dashboard();
  assert.equal(await p.get('pageState.engineBase'), 'http://127.0.0.1:8770');
  await p.page.click('#stopEngineBtn');
  await p.waitForDialog('Stop the local engine?');
  await p.press('Stop engine');
  await p.waitForDialog('Stop engine unavailable');
  assert.deepEqual(await p.dialogs(), [{title: 'Stop engine unavailable', body: 'Run the installed desktop client to use this action.', buttons: ['OK (btn primary)'], icon: '?'}]);
  await p.press('OK');
  await p.waitForNoDialog();
  await engine.stop();
  p.noPageErrors();
});

test('the request wrapper answers data, the engine error or the status text', async () => {
  const engine = await env.engine();
  await engine.reset('activated-1');
  const p = await env.open({engine});
  await p.dashboard();
  const cases = [
    {fault: null, expect: {ok: true, type: 'object'}},
    {fault: {status: 500, error: 'Camera store is locked.'}, expect: {ok: false, message: 'Camera store is locked.'}},
    {fault: {status: 500, error: ''}, expect: {ok: false, message: 'Request failed (500).'}},
    {fault: {status: 500, body: ''}, expect: {ok: false, message: 'Request failed (500).'}},
    {fault: {status: 502, body: '<html>Bad gateway</html>', contentType: 'text/html'}, expect: {ok: false, message: 'Request failed (502).'}},
    {fault: {status: 200, body: '{}', contentType: 'application/json'}, expect: {ok: true, type: 'undefined'}},
    {fault: {status: 200, body: 'not json'}, expect: {ok: true, type: 'undefined'}},
    {fault: {status: 404, error: 'Not found'}, expect: {ok: false, message: 'Not found'}},
  ];
  for (const c of cases) {
    await engine.clearFaults();
    if (c.fault) await engine.fault({path: '/api/config/refresh', ...c.fault});
    const got = await p.eval(async () => {
      try {
        const value = await api('/api/config/refresh', {method: 'POST', body: '{}'});
        return {ok: true, type: typeof value};
      } catch (err) {
        return {ok: false, message: err.message, network: err.network === true};
      }
    });
    const want = c.expect.ok ? c.expect : {...c.expect, network: false};
    assert.deepEqual(got, want, JSON.stringify(c.fault));
  }
  await engine.clearFaults();
  const sent = await engine.requestsTo('/api/config/refresh');
  assert.ok(sent.every((r) => r.method === 'POST' && r.body === '{}'));
  // No page caller asks the engine in another way than JSON.
  assert.equal(await p.eval(() => apiRequest.toString().includes("'Content-Type': 'application/json'")), true);
});

test('a lost engine is found again once; otherwise the caller gets the failure', async () => {
  const engine = await env.engine();
  await engine.reset('activated-1');
  const closed = await deadPort();
  const p = await env.open({engine});
  await p.dashboard();
  const cases = [
    {
      name: 'network failure, the engine found again, the retry answers',
      enginePort: engine.port,
      expect: {ok: true, activated: true},
    },
    {
      name: 'network failure, then discovery finds nothing: the browser\'s own error',
      enginePort: 0,
      ticks: 19 * 250,
      expect: {ok: false, message: 'Failed to fetch', network: false},
    },
    {
      name: 'network failure twice: the engine is restarting',
      enginePort: closed,
      expect: {ok: false, message: 'Local engine is restarting. Retrying…', network: true},
    },
  ];
  for (const c of cases) {
    await p.answer('engine_port', {value: c.enginePort});
    const before = (await p.calls('engine_port')).length;
    await p.eval((port) => {
      pageState.engineBase = `http://127.0.0.1:${port}`;
      window.__result = api('/api/status').then(
        (value) => ({ok: true, activated: value.activated}),
        (err) => ({ok: false, message: err.message, network: err.network === true}));
    }, closed);
    if (c.ticks) {
      await p.waitFor(async () => (await p.calls('engine_port')).length > before, 'discovery to start');
      await p.tick(c.ticks);
    }
    assert.deepEqual(await p.eval(() => window.__result), c.expect, c.name);
    assert.equal((await p.calls('engine_port')).length, before + (c.ticks ? 20 : 1), c.name);
  }

  // A connection that the engine drops, every time: the same end.
  await p.answer('engine_port', {value: engine.port});
  await p.eval((url) => { pageState.engineBase = url; }, engine.url);
  await engine.fault({path: '/api/status', drop: true});
  const got = await p.eval(() => api('/api/status').then(() => ({ok: true}), (err) => ({ok: false, message: err.message, network: err.network === true})));
  assert.deepEqual(got, {ok: false, message: 'Local engine is restarting. Retrying…', network: true});
  await engine.clearFaults();
  p.noPageErrors();
});
