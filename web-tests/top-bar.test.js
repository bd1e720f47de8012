'use strict';
// The top bar's Refresh, Stop engine and Sign out.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

const SIGN_OUT = {
  title: 'Sign out and release this PC?',
  body: 'Attendance will stop, this PC will be released from the current employer, and its camera claims will be removed. You can then activate it with another employer phone.',
  buttons: ['Cancel (btn)', 'Sign out (btn danger)'],
  icon: '!',
};

test('Refresh asks the engine to refresh its configuration and redraws; a failure is an alert', async () => {
  const {engine, page: p} = await shared();
  await p.show(engine, 'activated-1');
  await p.dashboard();
  await engine.patch({deviceName: 'Gatehouse PC'});
  await p.page.click('#refreshBtn');
  await p.waitForText('#summaryTitle', 'Gatehouse PC');
  const sent = await engine.requestsTo('/api/config/refresh');
  assert.deepEqual(sent.map((r) => [r.method, r.body]), [['POST', '{}']]);
  assert.deepEqual(await p.dialogs(), []);

  await engine.fault({path: '/api/config/refresh', status: 502, error: 'DPZ server unreachable'});
  await p.eval(() => { document.querySelector('.summary').dataset.mark = 'old'; });
  await p.page.click('#refreshBtn');
  await p.waitFor(async () => (await p.alerts()).length === 1, 'the alert');
  assert.deepEqual(await p.alerts(), ['DPZ server unreachable']);
  await p.eval(() => { window.__fake.alerts.length = 0; });
  assert.equal(await p.eval(() => document.querySelector('.summary').dataset.mark), 'old');
  assert.deepEqual(await p.dialogs(), []);
  p.noPageErrors();
});

test('Stop engine asks first, then stops through the client', async () => {
  const {engine, page: p} = await shared();
  const question = {
    title: 'Stop the local engine?',
    body: 'Camera processing, heartbeats and offline syncing will stop, and the app will close. Sign out keeps the engine running; this does not.',
    buttons: ['Cancel (btn)', 'Stop engine (btn danger)'],
    icon: '!',
  };
  const cases = [
    {name: 'refused', answer: 'Cancel', calls: 0, after: []},
    {name: 'confirmed', answer: 'Stop engine', calls: 1, after: []},
    {name: 'the client fails', answer: 'Stop engine', calls: 1, reject: 'Could not stop the engine: permission denied (os error 13)',
      after: [{title: 'Could not stop engine', body: 'Could not stop the engine: permission denied (os error 13)', buttons: ['OK (btn primary)'], icon: '?'}]},
  ];
  for (const c of cases) {
    await p.answer('stop_engine_now', c.reject ? {reject: c.reject} : {value: null});
    await p.show(engine, 'activated-1');
    await p.dashboard();
    const calls = (await p.calls('stop_engine_now')).length;
    await p.page.click('#stopEngineBtn');
    await p.waitForDialog(question.title);
    assert.deepEqual(await p.dialogs(), [question], c.name);
    await p.press(c.answer);
    if (c.after.length) await p.waitForDialog(c.after[0].title);
    else await p.waitForNoDialog();
    assert.deepEqual(await p.dialogs(), c.after, c.name);
    assert.equal((await p.calls('stop_engine_now')).length, calls + c.calls, c.name);
    if (c.after.length) {
      await p.press('OK');
      await p.waitForNoDialog();
    }
    p.noPageErrors();
  }
});

// Sign-out: the engine releases the PC, or refuses and the operator may
// clear the activation locally.
test('Sign out releases the PC, or offers to clear it locally', async () => {
  const {engine, page: p} = await shared();
  const cases = [
    {name: 'refused at the first question', connected: true, answers: ['Cancel'], sent: [], screen: 'dashboard'},
    {name: 'released by DPZ', connected: true, answers: ['Sign out'], sent: [false], screen: 'activation'},
    {name: 'not released, not cleared', connected: false, answers: ['Sign out', 'Cancel'], sent: [false], screen: 'dashboard'},
    {name: 'not released, cleared locally', connected: false, answers: ['Sign out', 'Clear locally'], sent: [false, true], screen: 'activation'},
    {name: 'not released, clearing fails', connected: true, faultAll: 'Device store is read-only', answers: ['Sign out', 'Clear locally'], sent: [false, true], screen: 'dashboard',
      alert: {title: 'Could not clear this PC', body: 'Device store is read-only', buttons: ['OK (btn primary)'], icon: '?'}},
  ];
  for (const c of cases) {
    await p.show(engine, 'activated-1', {dpzConnected: c.connected});
    if (c.faultAll) await engine.fault({path: '/api/logout', status: 500, error: c.faultAll});
    await p.dashboard();
    await p.eval(() => {
      const banner = document.getElementById('updateBanner');
      banner.classList.remove('hidden');
      banner.textContent = 'Version 9 is available';
      document.querySelector('.summary').dataset.mark = 'old';
    });

    await p.page.click('#logoutBtn');
    await p.waitForDialog(SIGN_OUT.title);
    assert.deepEqual(await p.dialogs(), [SIGN_OUT], c.name);
    await p.press(c.answers[0]);
    if (c.answers.length > 1) {
      const refusal = c.faultAll || 'Could not reach DPZ to release this PC.';
      await p.waitForDialog('Could not release this PC');
      assert.deepEqual(await p.dialogs(), [{
        title: 'Could not release this PC',
        body: `${refusal}\n\nClear the local activation anyway? The old employer may still see this PC as active until they revoke it.`,
        buttons: ['Cancel (btn)', 'Clear locally (btn danger)'],
        icon: '!',
      }], c.name);
      await p.press(c.answers[1]);
    }
    if (c.alert) {
      await p.waitForDialog(c.alert.title);
      assert.deepEqual(await p.dialogs(), [c.alert], c.name);
    }
    if (c.screen === 'activation') {
      await p.activation();
      assert.deepEqual(await p.eval(() => ['refreshBtn', 'stopEngineBtn', 'logoutBtn', 'updateBtn'].map((id) => document.getElementById(id).classList.contains('hidden'))), [true, true, true, false], c.name);
      assert.equal(await p.eval(() => document.getElementById('updateBanner').className), 'update-banner hidden');
      assert.equal(await p.get('pageState.status.activated'), false);
    } else {
      await p.waitFor(async () => (await engine.requestsTo('/api/logout')).length === c.sent.length, 'the requests');
      if (!c.alert) await p.waitForNoDialog();
      assert.equal(await p.eval(() => document.querySelector('.summary').dataset.mark), 'old', c.name);
      assert.equal(await p.get('pageState.status.activated'), true);
    }
    const sent = await engine.requestsTo('/api/logout');
    assert.deepEqual(sent.map((r) => JSON.parse(r.body).force), c.sent, c.name);
    if (c.alert) {
      await p.press('OK');
      await p.waitForNoDialog();
    }
    p.noPageErrors();
  }
});
