'use strict';
// Activation: the mobile number, the one-time password with its resend
// countdown, the device name, and the way to the dashboard.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();
const TEST_OTP = '123456'; // the stand-in accepts this code for every number

function screen(p) {
  return p.eval(() => {
    const shown = (id) => !document.getElementById(id).classList.contains('hidden');
    const msg = document.getElementById('activationMsg');
    return {
      step: ['phoneStep', 'otpStep', 'deviceStep'].findIndex(shown) + 1,
      pills: [1, 2, 3].map((n) => document.getElementById(`stepPill${n}`).className),
      message: msg.className === 'msg' ? null : [msg.className, msg.textContent],
      sentTo: document.getElementById('otpSentTo').textContent,
      resendNote: document.getElementById('resendNote').textContent,
      resendDisabled: document.getElementById('resendOtpBtn').disabled,
      focus: document.activeElement && document.activeElement.id,
    };
  });
}

// The activation screen drawn afresh, on an engine that is not activated.
async function freshActivation() {
  const {engine, page} = await shared();
  await page.show(engine, 'not-activated');
  await page.activation();
  return {engine, p: page};
}

async function sendOtp(p, engine, phone = '0123456789') {
  await p.page.fill('#phone', phone);
  await p.page.click('#sendOtpBtn');
  await p.waitFor(async () => (await screen(p)).step === 2, 'the OTP step');
}

test('the activation screen starts at the mobile number with the top bar trimmed', async () => {
  const {engine, p} = await freshActivation();
  assert.deepEqual(await screen(p), {step: 1, pills: ['step-pill active', 'step-pill', 'step-pill'], message: null, sentTo: '', resendNote: '', resendDisabled: false, focus: ''});
  assert.deepEqual(await p.eval(() => ['refreshBtn', 'stopEngineBtn', 'logoutBtn', 'updateBtn'].map((id) => document.getElementById(id).classList.contains('hidden'))), [true, true, true, false]);
  assert.deepEqual(await p.eval(() => [document.getElementById('conn').textContent, document.getElementById('conn').className]), ['Connecting to DPZ…', 'pill muted']);
  const fields = await p.eval(() => ['phone', 'otp', 'deviceName'].map((id) => {
    const input = document.getElementById(id);
    return [input.closest('label').firstChild.textContent.trim(), input.getAttribute('inputmode'), input.maxLength, input.getAttribute('autocomplete'), input.placeholder, input.value];
  }));
  assert.deepEqual(fields, [
    ['Employer owner mobile', 'numeric', 10, 'tel', '10-digit mobile', ''],
    ['One-time password', 'numeric', 6, 'one-time-code', '6-digit OTP', ''],
    ['Device name', null, 120, null, 'Site server', ''],
  ]);
  assert.equal(await p.text('#app h2'), 'Activate this client');
  p.noPageErrors();
});

test('the mobile number must be exactly ten digits', async () => {
  const {engine, p} = await freshActivation();
  const refused = ['12345 67890', 'abcdefghij', '012-345-67', '', '98765'];
  for (const typed of refused) {
    await p.page.fill('#phone', '');
    await p.page.locator('#phone').pressSequentially(typed);
    await p.page.click('#sendOtpBtn');
    assert.deepEqual((await screen(p)).message, ['msg error', 'Enter a valid 10-digit employer mobile number.'], typed);
  }
  assert.equal(await p.eval(() => document.getElementById('phone').value), '98765');
  assert.deepEqual(await engine.requestsTo('/api/activate/request-otp'), []);

  await p.page.fill('#phone', '0123456789');
  await p.page.press('#phone', 'Enter');
  await p.waitFor(async () => (await screen(p)).step === 2, 'the OTP step');
  const seen = await screen(p);
  assert.deepEqual(seen, {step: 2, pills: ['step-pill done', 'step-pill active', 'step-pill'], message: null, sentTo: 'OTP sent to 01••••••89', resendNote: 'Resend available in 60s', resendDisabled: true, focus: 'otp'});
  assert.deepEqual((await engine.requestsTo('/api/activate/request-otp')).map((r) => JSON.parse(r.body)), [{phone: '0123456789'}]);
  assert.equal(await p.get('pageState.activation.phone'), '0123456789');
  p.noPageErrors();
});

test('a refused number from the engine shows its message and keeps the step', async () => {
  const {engine, p} = await freshActivation();
  await engine.fault({path: '/api/activate/request-otp', status: 404, error: 'No employer owner with this mobile number.', times: 1});
  await p.page.fill('#phone', '0123456789');
  await p.page.click('#sendOtpBtn');
  await p.waitFor(async () => (await screen(p)).message, 'the message');
  assert.deepEqual((await screen(p)).message, ['msg error', 'No employer owner with this mobile number.']);
  assert.equal((await screen(p)).step, 1);
  assert.deepEqual(await p.eval(() => [document.getElementById('sendOtpBtn').textContent, document.getElementById('sendOtpBtn').disabled]), ['Send OTP', false]);
  p.noPageErrors();
});

test('the one-time password must be four to eight digits; the field takes six', async () => {
  const {engine, p} = await freshActivation();
  await sendOtp(p, engine);
  const cases = [
    {typed: '123', sent: false},
    {typed: 'abcd', sent: false},
    {typed: '', sent: false},
    {typed: '12 34', sent: false},
    {typed: '1234', sent: true, engineSays: 'Invalid OTP. Check the code and try again.'},
    {typed: '12345', sent: true, engineSays: 'Invalid OTP. Check the code and try again.'},
    {typed: '12345678', field: '123456', sent: true, step: 3},
  ];
  for (const c of cases) {
    const before = (await engine.requestsTo('/api/activate/verify-otp')).length;
    await p.page.fill('#otp', '');
    await p.page.locator('#otp').pressSequentially(c.typed);
    assert.equal(await p.eval(() => document.getElementById('otp').value), c.field ?? c.typed);
    await p.page.click('#verifyOtpBtn');
    if (!c.sent) {
      assert.deepEqual((await screen(p)).message, ['msg error', 'Enter the OTP sent to the employer mobile.'], c.typed);
      assert.equal((await engine.requestsTo('/api/activate/verify-otp')).length, before, c.typed);
      continue;
    }
    await engine.waitForRequest('/api/activate/verify-otp', {count: before + 1});
    const sent = (await engine.requestsTo('/api/activate/verify-otp'))[before];
    assert.deepEqual(JSON.parse(sent.body), {phone: '0123456789', otp: c.field ?? c.typed});
    if (c.engineSays) {
      await p.waitFor(async () => (await screen(p)).message?.[1] === c.engineSays, 'the engine\'s message');
      assert.equal((await screen(p)).step, 2);
    } else {
      await p.waitFor(async () => (await screen(p)).step === 3, 'the device step');
    }
  }
  const seen = await screen(p);
  assert.deepEqual([seen.pills, seen.message, seen.focus], [['step-pill done', 'step-pill done', 'step-pill active'], null, 'deviceName']);
  assert.match(await p.get('pageState.activation.token'), /^act-/);
  p.noPageErrors();
});

test('Resend OTP waits sixty seconds, then sends to the same number', async () => {
  const {engine, p} = await freshActivation();
  await sendOtp(p, engine);
  const notes = [];
  for (let second = 0; second <= 60; second += 1) {
    if (second) await p.tick(1000);
    const seen = await screen(p);
    notes.push(`${seen.resendNote}${seen.resendDisabled ? '' : ' (enabled)'}`);
  }
  assert.deepEqual(notes, [...Array.from({length: 60}, (_, i) => `Resend available in ${60 - i}s`), 'You can resend the OTP now. (enabled)']);
  assert.equal(await p.get('pageState.activation.countdown'), null);

  // A failed resend leaves the button free for another try.
  await engine.fault({path: '/api/activate/request-otp', status: 429, error: 'Too many OTP requests. Try later.', times: 1});
  await p.page.click('#resendOtpBtn');
  await p.waitFor(async () => (await screen(p)).message, 'the failure');
  assert.deepEqual((await screen(p)).message, ['msg error', 'Too many OTP requests. Try later.']);
  assert.equal((await screen(p)).resendDisabled, false);

  await p.page.click('#resendOtpBtn');
  await p.waitFor(async () => (await screen(p)).message?.[0] === 'msg ok', 'the success');
  const seen = await screen(p);
  assert.deepEqual([seen.message, seen.resendNote, seen.resendDisabled, seen.step], [['msg ok', 'A new OTP has been sent.'], 'Resend available in 60s', true, 2]);
  assert.deepEqual((await engine.requestsTo('/api/activate/request-otp')).map((r) => JSON.parse(r.body).phone), ['0123456789', '0123456789', '0123456789']);
  p.noPageErrors();
});

test('Change number goes back to the mobile number without a request', async () => {
  const {engine, p} = await freshActivation();
  await sendOtp(p, engine);
  await p.page.fill('#otp', '9999');
  const requests = (await engine.requests()).length;
  await p.page.click('#changePhoneBtn');
  const seen = await screen(p);
  assert.deepEqual([seen.step, seen.pills, seen.message, seen.focus], [1, ['step-pill active', 'step-pill', 'step-pill'], null, 'phone']);
  assert.deepEqual(await p.eval(() => [document.getElementById('phone').value, document.getElementById('otp').value, pageState.activation.phone, pageState.activation.token, pageState.activation.countdown]), ['', '', '', '', null]);
  // The countdown stopped where it was.
  await p.tick(5000);
  assert.equal((await screen(p)).resendNote, 'Resend available in 60s');
  assert.equal((await engine.requests()).length, requests);
  p.noPageErrors();
});

test('Enter in a field while its request runs sends nothing more', async () => {
  const {engine, p} = await freshActivation();
  await engine.fault({path: '/api/activate/request-otp', hold: true, times: 1});
  await p.page.fill('#phone', '0123456789');
  await p.page.press('#phone', 'Enter');
  await engine.waitForHeld(1);
  assert.deepEqual(await p.eval(() => [document.getElementById('sendOtpBtn').textContent, document.getElementById('sendOtpBtn').disabled]), ['Sending OTP…', true]);
  await p.page.press('#phone', 'Enter');
  await p.page.press('#phone', 'Enter');
  await engine.release();
  await p.waitFor(async () => (await screen(p)).step === 2, 'the OTP step');
  assert.equal((await engine.requestsTo('/api/activate/request-otp')).length, 1);
  assert.deepEqual(await p.eval(() => [document.getElementById('sendOtpBtn').textContent, document.getElementById('sendOtpBtn').disabled]), ['Send OTP', false]);
  p.noPageErrors();
});

test('the whole way from the mobile number to the dashboard, on the tab last chosen', async () => {
  const {engine, page: p} = await shared();
  await p.show(engine, 'activated-1', {}, {sitesAfterActivation: 2});
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  // Sign out (the engine reaches DPZ and releases the PC).
  await p.page.click('#logoutBtn');
  await p.press('Sign out');
  await p.activation();

  await p.page.fill('#phone', '9876543210');
  await p.page.click('#sendOtpBtn');
  await p.waitFor(async () => (await screen(p)).step === 2, 'the OTP step');
  assert.equal((await screen(p)).sentTo, 'OTP sent to 98••••••10');
  await p.page.fill('#otp', TEST_OTP);
  await p.page.press('#otp', 'Enter');
  await p.waitFor(async () => (await screen(p)).step === 3, 'the device step');
  // The countdown stopped with the verified code.
  const note = (await screen(p)).resendNote;
  await p.tick(3000);
  assert.equal((await screen(p)).resendNote, note);

  await p.page.fill('#deviceName', '   ');
  await p.page.click('#activateBtn');
  assert.deepEqual((await screen(p)).message, ['msg error', 'Enter a device name.']);
  assert.deepEqual(await engine.requestsTo('/api/activate/complete'), []);

  await p.page.fill('#deviceName', '  Gatehouse PC  ');
  await p.page.press('#deviceName', 'Enter');
  await p.dashboard();
  assert.equal(await p.text('#summaryTitle'), 'Gatehouse PC');
  assert.equal(await p.text('#summaryLine'), 'Harbour Works Ltd · 2 sites');
  const complete = await engine.requestsTo('/api/activate/complete');
  assert.deepEqual(JSON.parse(complete[0].body), {activationToken: await p.get('pageState.activation.token'), deviceName: 'Gatehouse PC'});
  assert.deepEqual(await p.eval(() => [...document.querySelectorAll('[data-panel]')].filter((el) => !el.classList.contains('hidden')).map((el) => el.dataset.panel)), ['workers']);
  assert.deepEqual(await p.eval(() => ['refreshBtn', 'stopEngineBtn', 'logoutBtn'].map((id) => document.getElementById(id).classList.contains('hidden'))), [false, false, false]);

  // The poll runs again, every ten seconds from the activation.
  const before = (await engine.requestsTo('/api/status')).length;
  await p.tick(10000);
  await engine.waitForRequest('/api/status', {count: before + 1});
  p.noPageErrors();
});
