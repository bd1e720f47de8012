'use strict';
// The update banner: silent and manual checks, the install, and the page outside the client.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

const OFFER = {version: '1.5.28', currentVersion: '1.5.27'};
const AVAILABLE = {
  title: 'Update available: 1.5.28',
  body: 'Installed: 1.5.27 · Available: 1.5.28. Download and install, then the app will restart.',
  button: 'Download & install',
};

async function banner(p) {
  return p.eval(() => {
    const el = document.getElementById('updateBanner');
    if (el.classList.contains('hidden')) return null;
    const text = (selector) => el.querySelector(selector).textContent;
    return {title: text('.update-banner-title'), body: text('.update-banner-body'), button: text('#updateActionBtn')};
  });
}

async function updateButton(p) {
  return p.eval(() => {
    const b = document.getElementById('updateBtn');
    return {text: b.textContent, disabled: b.disabled};
  });
}

async function manualCheck(p, answer) {
  await p.answer('check_update', answer);
  await p.page.click('#updateBtn');
  await p.waitFor(async () => !(await updateButton(p)).disabled, 'the check to end');
}

test('A manual check that finds nothing names the installed version, and the engine\'s when it differs', async () => {
  const {engine, page: p} = await shared();
  const cases = [
    {name: 'same engine version', app: '1.5.27', engine: '1.5.27', body: 'Installed version: 1.5.27.'},
    {name: 'no engine version', app: '1.5.27', engine: '', body: 'Installed version: 1.5.27.'},
    {name: 'another engine version', app: '1.5.27', engine: '1.5.26', body: 'Installed version: 1.5.27 · Engine: 1.5.26.'},
    {name: 'no client version', app: '', engine: '1.5.26', body: 'Installed version: unknown.'},
    {name: 'markup in a version', app: '1.5.27', engine: '<b>2</b>', body: 'Installed version: 1.5.27 · Engine: <b>2</b>.'},
  ];
  for (const c of cases) {
    await p.show(engine, 'activated-1', {version: c.engine});
    await p.eval((v) => { pageState.appVersion = v; }, c.app);
    await manualCheck(p, {value: null});
    assert.deepEqual(await banner(p), {title: 'You are up to date', body: c.body, button: 'Close'}, c.name);
    assert.deepEqual(await updateButton(p), {text: 'Check for updates', disabled: false}, c.name);
    await p.page.click('#updateActionBtn');
    assert.equal(await banner(p), null, c.name);
  }
  await p.eval(() => { pageState.appVersion = '1.5.27'; });
  p.noPageErrors();
});

test('A manual check shows the offer or the failure, and says "Checking…" while it runs', async () => {
  const {page: p} = await shared();
  await manualCheck(p, {value: OFFER});
  assert.deepEqual(await banner(p), AVAILABLE);

  await manualCheck(p, {reject: 'Could not fetch a valid release JSON from the remote: the server answered with status 500'});
  assert.deepEqual(await banner(p), {
    title: 'Update check failed',
    body: 'Could not fetch a valid release JSON from the remote: the server answered with status 500',
    button: 'Close',
  });
  await p.page.click('#updateActionBtn');
  assert.equal(await banner(p), null);

  // While the client has not answered, the button says so.
  const before = (await p.calls('check_update')).length;
  await p.eval(() => {
    const pending = new Promise((resolve) => { window.__resolveCheck = resolve; });
    window.__realCallClient = callClient;
    callClient = (name, args) => (name === 'check_update' ? pending : window.__realCallClient(name, args));
  });
  await p.page.click('#updateBtn');
  assert.deepEqual(await updateButton(p), {text: 'Checking…', disabled: true});
  await p.eval(() => window.__resolveCheck(null));
  await p.waitFor(async () => !(await updateButton(p)).disabled, 'the check to end');
  await p.eval(() => { callClient = window.__realCallClient; });
  assert.equal((await banner(p)).title, 'You are up to date');
  assert.equal((await p.calls('check_update')).length, before);
  p.noPageErrors();
});

test('A silent check shows only an offer and leaves an offer in place when it fails or finds nothing', async () => {
  const {page: p} = await shared();
  await p.eval(() => renderUpdateBanner(null));
  for (const answer of [{value: null}, {reject: 'offline'}]) {
    await p.answer('check_update', answer);
    await p.eval(() => checkForUpdates(false));
    assert.equal(await banner(p), null, JSON.stringify(answer));
  }
  await p.answer('check_update', {value: OFFER});
  await p.eval(() => checkForUpdates());
  assert.deepEqual(await banner(p), AVAILABLE);

  for (const answer of [{value: null}, {reject: 'offline'}]) {
    // As if a manual check were still running: the silent one resets the button all the same.
    await p.eval(() => {
      const b = document.getElementById('updateBtn');
      b.disabled = true;
      b.textContent = 'Checking…';
    });
    await p.answer('check_update', answer);
    await p.eval(() => checkForUpdates(false));
    assert.deepEqual(await banner(p), AVAILABLE, JSON.stringify(answer));
    assert.deepEqual(await updateButton(p), {text: 'Check for updates', disabled: false});
  }
  p.noPageErrors();
});

test('Download & install runs once; a failure says why and allows another try', async () => {
  const {page: p} = await shared();
  const installing = {title: 'Installing update…', body: 'Downloading the signed update. The app will restart automatically.', button: 'Installing…'};
  await p.eval(() => { pageState.updateBusy = false; });
  const before = (await p.calls('install_update')).length;

  await p.answer('install_update', {reject: 'Update download failed: the update\'s signature does not match its content'});
  await p.answer('check_update', {value: OFFER});
  await p.eval(() => checkForUpdates(false));
  await p.page.click('#updateActionBtn');
  await p.waitFor(async () => (await banner(p)).title === 'Update failed', 'the failure');
  assert.deepEqual(await banner(p), {title: 'Update failed', body: 'Update download failed: the update\'s signature does not match its content', button: 'Close'});
  assert.equal(await p.get('pageState.updateBusy'), false);

  // The client goes ahead (and would exit): the banner stays, a second start does nothing.
  await p.answer('install_update', {value: null});
  await p.eval(() => checkForUpdates(false));
  await p.page.click('#updateActionBtn');
  assert.deepEqual(await banner(p), installing);
  await p.eval(() => checkForUpdates(false));
  assert.deepEqual(await banner(p), AVAILABLE);
  await p.page.click('#updateActionBtn');
  await p.eval(() => installUpdate());
  assert.equal((await p.calls('install_update')).length, before + 2);
  assert.equal(await p.get('pageState.updateBusy'), true);

  // "Installing…" only hides the banner.
  await p.eval(() => renderUpdateBanner({title: 'Installing update…', body: 'x', action: 'Installing…'}));
  await p.page.click('#updateActionBtn');
  assert.equal(await banner(p), null);
  assert.equal((await p.calls('install_update')).length, before + 2);
  await p.eval(() => { pageState.updateBusy = false; });
  p.noPageErrors();
});

test('The first silent check runs 3 seconds after the client\'s version is read', async () => {
  const engine = await env.engine();
  const p = await env.open({engine, answers: {check_update: {value: OFFER}}});
  await p.activation();
  assert.equal((await p.calls('check_update')).length, 0);
  await p.tick(3000);
  await p.waitFor(async () => (await banner(p)) !== null, 'the banner');
  assert.deepEqual(await banner(p), AVAILABLE);
  assert.equal((await p.calls('check_update')).length, 1);
  p.noPageErrors();
});

test('Without the client a manual check says so, a silent one and the install do nothing', async () => {
  const engine = await env.engine();
  const p = await env.open({engine, bridge: false});
  await p.tick(3000);
  await p.eval(() => checkForUpdates(false));
  assert.equal(await banner(p), null);
  await p.eval(() => installUpdate());
  assert.equal(await banner(p), null);
  await p.page.click('#updateBtn');
  assert.deepEqual(await banner(p), {title: 'Update check unavailable', body: 'Run the installed desktop client to check for updates.', button: 'Close'});
  await p.page.click('#updateActionBtn');
  assert.equal(await banner(p), null);
  p.noPageErrors();
});
