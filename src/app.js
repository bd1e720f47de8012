'use strict';

// ---- shared state ------------------------------------------------------------
let BASE = 'http://127.0.0.1:8765';
const ENGINE_PORTS = Array.from({length: 20}, (_, i) => 8765 + i);
let engineAttempts = 0;
let startupLogText = '';
let startupLogLoading = false;
let timer = null;
let appVersion = '';
let state = null;
let activeTab = 'overview';
let updateBusy = false;
let activationToken = '';
let activationPhone = '';
let otpCountdown = null;
let otpSeconds = 0;
let dataSetupChecked = false;
let dataSetupRequired = false;

// Status answers can overtake each other: every status request takes a
// ticket when it starts, and an answer older than the status in force is
// dropped. Actions that answer with a status always win (see adoptStatus).
let statusTicket = 0;
let appliedTicket = 0;
// The one pending start-up retry, so that calls from several places never
// grow into parallel chains of attempts.
let refreshRetry = null;

const TABS = [
  {id: 'overview', label: 'Overview'},
  {id: 'cameras', label: 'Cameras'},
  {id: 'workers', label: 'Workers'},
  {id: 'resources', label: 'Resources'},
  {id: 'storage', label: 'Data & backup'},
];

const LOGO_SRC = 'dpz-original-logo.png';
const LOGO_ALT = 'Dunoth Pravik Zorvat';

// ---- helpers -----------------------------------------------------------------
function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function qs(id) {
  return document.getElementById(id) || null;
}

function when(value) {
  if (!value) return 'Never';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return 'Never';
  return date.toLocaleString();
}

function showMessage(id, text, ok = false) {
  const el = qs(id);
  if (!el) return;
  el.textContent = text;
  el.className = ok ? 'msg ok' : 'msg error';
}

function hideMessage(id) {
  const el = qs(id);
  if (el) el.className = 'msg';
}

function setText(id, text) {
  const el = qs(id);
  if (el) el.textContent = text;
}

// The text to show for a failure: an Error's message, or a client command's
// plain-text rejection as it is.
function errorText(err) {
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return String(err);
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function setConn(text, kind) {
  const pill = qs('conn');
  if (!pill) return;
  pill.textContent = text;
  pill.className = `pill ${kind}`;
}

function showConnectionState(status) {
  if (status && status.dpzConnected) setConn('DPZ connected', 'ok');
  else setConn('Connecting to DPZ…', 'warn');
}

function setHidden(id, hidden) {
  const el = qs(id);
  if (el) el.classList.toggle('hidden', hidden);
}

// Modal dialog: resolves true when confirmed, false when cancelled. Enter
// confirms and Escape cancels whatever has the focus; each open dialog
// listens on its own, so one Escape closes every open dialog.
function showDialog({title, body, confirmLabel = 'Confirm', cancelLabel = 'Cancel', danger = false}) {
  return new Promise((resolve) => {
    const titleId = qs('dialogTitle') ? `dialogTitle-${document.querySelectorAll('.dialog').length + 1}` : 'dialogTitle';
    const backdrop = document.createElement('div');
    backdrop.className = 'dialog-backdrop';
    backdrop.innerHTML = `
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="${esc(titleId)}">
        <div class="dialog-icon${danger ? ' danger' : ''}" aria-hidden="true">${danger ? '!' : '?'}</div>
        <h3 id="${esc(titleId)}">${esc(title)}</h3>
        <p>${esc(body)}</p>
        <div class="dialog-actions">
          ${cancelLabel ? `<button type="button" class="btn" data-dialog="cancel">${esc(cancelLabel)}</button>` : ''}
          <button type="button" class="btn ${danger ? 'danger' : 'primary'}" data-dialog="confirm">${esc(confirmLabel)}</button>
        </div>
      </div>`;

    let closed = false;
    const close = (value) => {
      if (closed) return;
      closed = true;
      document.removeEventListener('keydown', onKey);
      backdrop.remove();
      resolve(value);
    };
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close(false);
      } else if (event.key === 'Enter') {
        event.preventDefault();
        close(true);
      }
    };
    document.addEventListener('keydown', onKey);
    backdrop.addEventListener('click', (event) => {
      if (event.target === backdrop) close(false);
    });
    const cancel = backdrop.querySelector('[data-dialog="cancel"]');
    if (cancel) cancel.addEventListener('click', () => close(false));
    const confirm = backdrop.querySelector('[data-dialog="confirm"]');
    confirm.addEventListener('click', () => close(true));

    document.body.appendChild(backdrop);
    requestAnimationFrame(() => confirm.focus());
  });
}

async function showAlert(title, body) {
  await showDialog({title, body, confirmLabel: 'OK', cancelLabel: ''});
}

// ---- shell bridge ------------------------------------------------------------
// The desktop client injects `window.__DPZ_SHELL__` before this script runs.
// Its `invoke(name, args)` resolves with the command's JSON value or rejects
// with the client's message as a plain string (not an Error object).
function bridge() {
  const shell = window.__DPZ_SHELL__;
  if (shell && typeof shell.invoke === 'function') return shell;
  return null;
}

function callClient(name, args) {
  const shell = bridge();
  if (!shell) return Promise.reject('Run the installed desktop client to use this action.');
  return args === undefined ? shell.invoke(name) : shell.invoke(name, args);
}

// ---- engine client -----------------------------------------------------------
function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function probeHealth(port) {
  const controller = new AbortController();
  const abort = setTimeout(() => controller.abort(), 700);
  try {
    const res = await fetch(`http://127.0.0.1:${port}/api/health`, {cache: 'no-store', signal: controller.signal});
    return res.ok;
  } catch (_) {
    return false;
  } finally {
    clearTimeout(abort);
  }
}

async function discoverEngine() {
  if (bridge()) {
    for (let round = 1; round <= 20; round += 1) {
      let port = 0;
      try {
        port = Number(await callClient('engine_port'));
      } catch (_) {
        port = 0;
      }
      if (port > 0) {
        BASE = `http://127.0.0.1:${port}`;
        return true;
      }
      if (round < 20) await sleep(250);
    }
    return false;
  }
  for (const port of ENGINE_PORTS) {
    if (await probeHealth(port)) {
      BASE = `http://127.0.0.1:${port}`;
      return true;
    }
  }
  return false;
}

async function apiRequest(path, options = {}) {
  // Never from the browser's cache: besides being stale, a cached GET makes
  // a second request for the same address wait for the first one.
  const res = await fetch(BASE + path, {
    method: options.method || 'GET',
    headers: {'Content-Type': 'application/json'},
    body: options.body,
    cache: 'no-store',
  });
  let payload = {};
  try {
    const parsed = await res.json();
    if (parsed && typeof parsed === 'object') payload = parsed;
  } catch (err) {
    if (err instanceof TypeError) throw err; // the body was cut off: a network failure
  }
  if (!res.ok) {
    throw new Error(payload.error ? String(payload.error) : `Request failed (${res.status}).`);
  }
  return payload.data;
}

function isNetworkError(err) {
  if (err instanceof TypeError) return true;
  const message = String((err && err.message) || '').toLowerCase();
  return message.includes('failed to fetch') || message.includes('networkerror') || message.includes('load failed');
}

async function api(path, options = {}) {
  try {
    return await apiRequest(path, options);
  } catch (first) {
    if (!isNetworkError(first)) throw first;
    if (!(await discoverEngine())) throw first;
  }
  try {
    return await apiRequest(path, options);
  } catch (again) {
    if (!isNetworkError(again)) throw again;
    const err = new Error('Local engine is restarting. Retrying…');
    err.network = true;
    throw err;
  }
}

// ---- status in force ---------------------------------------------------------
// A status answered by an action is the newest there is: it replaces `state`
// and makes every status request still under way stale.
function adoptStatus(next) {
  statusTicket += 1;
  appliedTicket = statusTicket;
  state = next;
}

async function fetchStatusInOrder() {
  const ticket = ++statusTicket;
  const next = await api('/api/status');
  if (ticket < appliedTicket) return {stale: true};
  appliedTicket = ticket;
  return {stale: false, next};
}

// What a status answer must change for the poll to redraw the whole screen.
function statusShape(status) {
  const s = status || {};
  const gallery = s.gallery || {};
  return JSON.stringify([
    s.activated,
    list(s.sites).map((x) => [x && x.id, x && x.dpzId, x && x.name]),
    list(s.cameras).map((c) => {
      const cam = c || {};
      return [cam.cameraId, cam.approvalStatus, cam.status, cam.rtspConfigured, cam.sendAllowed,
        cam.cameraOnline, cam.ipWhitelisted, cam.canRemove, cam.sourceDeviceName];
    }),
    s.outbox,
    list(gallery.status).map((w) => {
      const worker = w || {};
      return [worker.dpzWorkerId, worker.matchSource, worker.manualCount, worker.selfCount,
        worker.embeddingCount, worker.lastManualCaptureAt];
    }),
    list(s.localEvents).map((e) => [e && e.eventId, e && e.syncStatus]),
  ]);
}

// ---- start-up and poll -------------------------------------------------------
async function loadAppVersion() {
  if (!bridge()) return;
  try {
    appVersion = String((await callClient('app_version')) ?? '');
  } catch (_) {
    // The version is only shown; a client that does not answer leaves it empty.
  }
}

function scheduleRefresh() {
  clearTimeout(refreshRetry);
  refreshRetry = setTimeout(() => {
    refreshRetry = null;
    refresh();
  }, 2000);
}

async function refresh() {
  clearTimeout(refreshRetry);
  refreshRetry = null;
  if (await enforceDataFolder()) return;
  try {
    await discoverEngine();
    const next = await api('/api/status');
    adoptStatus(next);
    engineAttempts = 0;
    render();
    startPolling();
  } catch (_) {
    engineAttempts += 1;
    setConn('Starting local engine…', 'warn');
    if (engineAttempts >= 8 && !startupLogText && !startupLogLoading && bridge()) {
      startupLogLoading = true;
      try {
        startupLogText = String((await callClient('read_engine_log')) ?? '');
      } catch (_) {
        startupLogText = 'Could not read the engine log.';
      }
      startupLogLoading = false;
    }
    if (qs('app') && (!state || !state.activated)) renderStartupCard();
    scheduleRefresh();
  }
}

function renderStartupCard() {
  const failed = engineAttempts >= 8;
  const message = failed
    ? 'The local engine did not start. The app will keep retrying. If it still fails, send the engine log below to DPZ support.'
    : 'Please wait…';
  qs('app').innerHTML = `
    <section class="card activation">
      <div class="activation-head">
        <img class="activation-logo" src="${LOGO_SRC}" alt="${esc(LOGO_ALT)}">
        <div>
          <h2>Starting local attendance engine…</h2>
          <p class="muted">This can take a few seconds on first launch.</p>
        </div>
      </div>
      <div id="startupMsg" class="${failed ? 'msg error' : 'msg'}">${esc(message)}</div>
      ${startupLogText ? `<pre class="engine-log">${esc(startupLogText)}</pre>` : ''}
    </section>`;
}

function startPolling() {
  if (timer) clearInterval(timer);
  timer = setInterval(pollStatus, 10000);
}

async function pollStatus() {
  try {
    const answer = await fetchStatusInOrder();
    if (answer.stale) return;
    const changed = statusShape(state) !== statusShape(answer.next);
    state = answer.next;
    if (changed) {
      render();
    } else {
      showConnectionState(state);
      updateStatusLive(state);
      updateResourceLive((state && state.resources) || {});
    }
  } catch (_) {
    try {
      if (!(await discoverEngine())) return;
      const answer = await fetchStatusInOrder();
      if (answer.stale) return;
      state = answer.next;
      render();
    } catch (_) {
      // Silent: the next tick tries again.
    }
  }
}

// ---- screen choice -------------------------------------------------------------
function render() {
  if (!state || !state.activated) {
    renderActivation();
    return;
  }
  setHidden('logoutBtn', false);
  setHidden('refreshBtn', false);
  setHidden('stopEngineBtn', false);
  showConnectionState(state);
  renderDashboard();
}

// ---- data folder gate (first run) ----------------------------------------------
// Placeholder until the first-run data folder gate is built: never holds
// start-up back.
async function enforceDataFolder() {
  return false;
}

// ---- activation ----------------------------------------------------------------
function renderActivation() {
  clearOtpTimer();
  setHidden('logoutBtn', true);
  setHidden('refreshBtn', true);
  setHidden('stopEngineBtn', true);
  qs('app').innerHTML = `
    <section class="card activation">
      <div class="activation-head">
        <img class="activation-logo" src="${LOGO_SRC}" alt="${esc(LOGO_ALT)}">
        <div>
          <h2>Activate this client</h2>
          <p class="muted">Sign in with the employer owner's mobile. This device will be able to run cameras for every site of that employer.</p>
        </div>
      </div>
      <div class="step-pills">
        <span id="stepPill1" class="step-pill">1 · Mobile</span>
        <span id="stepPill2" class="step-pill">2 · OTP</span>
        <span id="stepPill3" class="step-pill">3 · Device</span>
      </div>
      <div id="phoneStep" class="step">
        <div class="step-title"><span class="step-num">1</span>Employer mobile number</div>
        <label>Employer owner mobile
          <input id="phone" inputmode="numeric" maxlength="10" autocomplete="tel" placeholder="10-digit mobile">
        </label>
        <div class="row"><button type="button" id="sendOtpBtn" class="btn primary">Send OTP</button></div>
      </div>
      <div id="otpStep" class="step hidden">
        <div class="step-title"><span class="step-num">2</span>Verify OTP</div>
        <label>One-time password
          <input id="otp" inputmode="numeric" maxlength="6" autocomplete="one-time-code" placeholder="6-digit OTP">
        </label>
        <div class="row">
          <button type="button" id="verifyOtpBtn" class="btn primary">Verify OTP</button>
          <button type="button" id="resendOtpBtn" class="btn">Resend OTP</button>
          <button type="button" id="changePhoneBtn" class="btn ghost">Change number</button>
        </div>
        <div class="otp-meta">
          <span id="otpSentTo" class="note"></span>
          <span id="resendNote" class="note"></span>
        </div>
      </div>
      <div id="deviceStep" class="step hidden">
        <div class="step-title"><span class="step-num">3</span>Name this device</div>
        <label>Device name
          <input id="deviceName" maxlength="120" placeholder="Site server">
        </label>
        <p class="note">Use a name your team will recognise. No site selection is needed.</p>
        <div class="row"><button type="button" id="activateBtn" class="btn orange">Activate device</button></div>
      </div>
      <div id="activationMsg" class="msg"></div>
    </section>`;
  setStep(1);

  qs('sendOtpBtn').addEventListener('click', sendOtp);
  qs('verifyOtpBtn').addEventListener('click', verifyOtp);
  qs('resendOtpBtn').addEventListener('click', resendOtp);
  qs('changePhoneBtn').addEventListener('click', changePhone);
  qs('activateBtn').addEventListener('click', activateDevice);
  const enterClicks = (inputId, buttonId) => {
    qs(inputId).addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      qs(buttonId).click(); // a disabled button ignores it
    });
  };
  enterClicks('phone', 'sendOtpBtn');
  enterClicks('otp', 'verifyOtpBtn');
  enterClicks('deviceName', 'activateBtn');
}

function setStep(n) {
  ['phoneStep', 'otpStep', 'deviceStep'].forEach((id, i) => setHidden(id, i + 1 !== n));
  [1, 2, 3].forEach((step) => {
    const pill = qs(`stepPill${step}`);
    if (!pill) return;
    pill.classList.toggle('active', step === n);
    pill.classList.toggle('done', step < n);
  });
}

function otpTick() {
  const button = qs('resendOtpBtn');
  if (otpSeconds > 0) {
    if (button) button.disabled = true;
    setText('resendNote', `Resend available in ${otpSeconds}s`);
    otpSeconds -= 1;
  } else {
    if (button) button.disabled = false;
    setText('resendNote', 'You can resend the OTP now.');
    clearOtpTimer();
  }
}

function startOtpTimer() {
  clearOtpTimer();
  otpSeconds = 60;
  otpTick();
  if (otpSeconds > 0) otpCountdown = setInterval(otpTick, 1000);
}

function clearOtpTimer() {
  if (otpCountdown) clearInterval(otpCountdown);
  otpCountdown = null;
}

// Runs `work` with `button` disabled and showing `busyLabel`; the button
// gets its label back and is enabled again afterwards, whatever happened.
async function withBusyButton(button, busyLabel, work) {
  const label = button.textContent;
  button.disabled = true;
  button.textContent = busyLabel;
  try {
    await work();
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

async function sendOtp() {
  const digits = String(qs('phone').value || '').replace(/\D/g, '');
  if (digits.length !== 10) {
    showMessage('activationMsg', 'Enter a valid 10-digit employer mobile number.');
    return;
  }
  await withBusyButton(qs('sendOtpBtn'), 'Sending OTP…', async () => {
    try {
      await api('/api/activate/request-otp', {method: 'POST', body: JSON.stringify({phone: digits})});
      activationPhone = digits;
      setText('otpSentTo', `OTP sent to ${digits.slice(0, 2)}••••••${digits.slice(-2)}`);
      hideMessage('activationMsg');
      setStep(2);
      startOtpTimer();
      const otp = qs('otp');
      if (otp) otp.focus();
    } catch (err) {
      showMessage('activationMsg', errorText(err));
    }
  });
}

async function verifyOtp() {
  const otp = String(qs('otp').value || '').trim();
  if (!/^\d{4,8}$/.test(otp)) {
    showMessage('activationMsg', 'Enter the OTP sent to the employer mobile.');
    return;
  }
  await withBusyButton(qs('verifyOtpBtn'), 'Verifying…', async () => {
    try {
      const answer = await api('/api/activate/verify-otp', {method: 'POST', body: JSON.stringify({phone: activationPhone, otp})});
      activationToken = String((answer && answer.activationToken) ?? '');
      clearOtpTimer();
      setStep(3);
      hideMessage('activationMsg');
      const name = qs('deviceName');
      if (name) name.focus();
    } catch (err) {
      showMessage('activationMsg', errorText(err));
    }
  });
}

async function resendOtp() {
  const button = qs('resendOtpBtn');
  button.disabled = true;
  try {
    await api('/api/activate/request-otp', {method: 'POST', body: JSON.stringify({phone: activationPhone})});
    startOtpTimer();
    showMessage('activationMsg', 'A new OTP has been sent.', true);
  } catch (err) {
    showMessage('activationMsg', errorText(err));
    button.disabled = false;
  }
}

function changePhone() {
  clearOtpTimer();
  activationToken = '';
  activationPhone = '';
  qs('phone').value = '';
  qs('otp').value = '';
  hideMessage('activationMsg');
  setStep(1);
  qs('phone').focus();
}

async function activateDevice() {
  const deviceName = String(qs('deviceName').value || '').trim();
  if (!deviceName) {
    showMessage('activationMsg', 'Enter a device name.');
    return;
  }
  await withBusyButton(qs('activateBtn'), 'Activating…', async () => {
    try {
      const status = await api('/api/activate/complete', {method: 'POST', body: JSON.stringify({activationToken, deviceName})});
      adoptStatus(status);
      render();
      startPolling();
      checkForUpdates(false);
    } catch (err) {
      showMessage('activationMsg', errorText(err));
    }
  });
}

// ---- dashboard -----------------------------------------------------------------
function renderDashboard() {
  const sections = laterPanels();
  qs('app').innerHTML = `
    <div class="dashboard">
      ${summaryCard()}
      ${tabBar()}
      ${overviewPanel()}
      ${sections.workers}
      ${sections.resources}
      ${sections.storage}
      ${sections.cameras}
      ${localEventCard()}
      ${sections.sites}
    </div>`;
  document.querySelectorAll('[data-tab]').forEach((button) => {
    button.addEventListener('click', () => {
      activeTab = button.dataset.tab || 'overview';
      applyActiveTab();
    });
  });
  applyActiveTab();
  wireLaterPanels();
}

function summaryCard() {
  const s = state || {};
  const sites = list(s.sites).length;
  const heading = s.deviceName || s.employerName || 'Attendance device';
  return `
    <section class="card summary">
      <div class="summary-main">
        <div class="eyebrow">Dunoth Pravik Zorvat · Attendance Client</div>
        <h2 id="summaryTitle">${esc(heading)}</h2>
        <div id="summaryLine" class="muted">${esc(s.employerName || 'Employer')} · ${sites} ${sites === 1 ? 'site' : 'sites'}</div>
      </div>
      <dl class="summary-facts">
        <div><dt>Device ID</dt><dd id="summaryDeviceId" class="device-id">${esc(s.deviceId || '—')}</dd></div>
        <div><dt>Last DPZ contact</dt><dd id="heartbeatAt" title="${esc(s.lastHeartbeatSource || '')}">${esc(when(s.lastHeartbeatAt))}</dd></div>
        <div><dt>Device heartbeat</dt><dd id="deviceHeartbeatAt" title="${esc(s.lastDeviceHeartbeatError || '')}">${esc(deviceHeartbeatText(s))}</dd></div>
        <div><dt>Pending events</dt><dd id="summaryOutbox">${esc(count(s.outbox))}</dd></div>
        <div><dt>Cameras</dt><dd id="summaryCameras">${list(s.cameras).length}</dd></div>
        <div><dt>Client version</dt><dd id="summaryVersion">${esc(s.version || '—')}</dd></div>
      </dl>
    </section>`;
}

function deviceHeartbeatText(status) {
  const s = status || {};
  if (s.lastDeviceHeartbeatAt) return when(s.lastDeviceHeartbeatAt);
  if (s.lastDeviceHeartbeatError) return 'Failed';
  return 'Never';
}

function updateStatusLive(status) {
  const s = status || {};
  const contact = qs('heartbeatAt');
  if (contact) {
    contact.textContent = when(s.lastHeartbeatAt);
    contact.title = s.lastHeartbeatSource || '';
  }
  const device = qs('deviceHeartbeatAt');
  if (device) {
    device.textContent = deviceHeartbeatText(s);
    device.title = s.lastDeviceHeartbeatError || '';
  }
}

function tabBar() {
  return `
    <nav class="tabs" aria-label="Client sections">
      ${TABS.map((tab) => `<button type="button" class="tabbtn${tab.id === activeTab ? ' active' : ''}" data-tab="${esc(tab.id)}">${esc(tab.label)}</button>`).join('')}
    </nav>`;
}

function applyActiveTab() {
  if (!TABS.some((tab) => tab.id === activeTab)) activeTab = 'overview';
  document.querySelectorAll('[data-panel]').forEach((el) => {
    el.classList.toggle('hidden', el.dataset.panel !== activeTab);
  });
  document.querySelectorAll('[data-tab]').forEach((el) => {
    el.classList.toggle('active', el.dataset.tab === activeTab);
  });
}

function overviewPanel() {
  const s = state || {};
  const workers = list(s.gallery && s.gallery.status).map((w) => w || {});
  const cameras = list(s.cameras).map((c) => c || {});
  const gpu = (s.resources && s.resources.gpu) || s.gpu || {};
  const manual = workers.filter((w) => count(w.manualCount) > 0);
  const manualActive = workers.filter((w) => w.matchSource === 'MANUAL').length;
  const inactive = manual.filter((w) => w.matchSource !== 'MANUAL').length;
  const detected = gpu.detected === true ? 'Yes' : gpu.detected === false ? 'No' : 'Unknown';
  const row = (label, value, extra = '') => `<div><span>${esc(label)}</span><b${extra}>${esc(value)}</b></div>`;
  const manualTable = manual.length ? `
      <div class="table-wrap">
        <table class="data-table">
          <thead><tr><th>Worker</th><th>DPZ ID</th><th>Manual</th><th>Self</th><th>Active source</th></tr></thead>
          <tbody>${manual.map((w) => {
            const source = w.matchSource || 'SELF';
            return `<tr>
              <td><b>${esc(w.name || w.dpzWorkerId)}</b></td>
              <td>${esc(w.dpzWorkerId || '—')}</td>
              <td>${esc(count(w.manualCount))}</td>
              <td>${esc(count(w.selfCount))}</td>
              <td><span class="pill ${source === 'MANUAL' ? 'ok' : 'warn'}">${esc(source)}</span></td>
            </tr>`;
          }).join('')}</tbody>
        </table>
      </div>`
    : '<p class="muted">No worker has manual camera embeddings yet.</p>';

  return `
    <section class="card" data-panel="overview" id="overviewCard">
      <div class="card-head"><h2>Overview</h2><span class="pill muted">Live status</span></div>
      <div class="res-grid">
        <div class="res-panel">
          <h4>Workers</h4>
          <div class="res-list">
            ${row('Bound workers', workers.length)}
            ${row('Face data ready', `${workers.filter((w) => w.hasFaceData).length} / ${workers.length}`)}
            ${row('Manual camera data', manual.length)}
            ${row('Self-enrolled data', workers.filter((w) => count(w.selfCount) > 0).length)}
            ${row('Active source · Manual', manualActive)}
            ${row('Active source · Self', workers.length - manualActive)}
            ${row('Manual stored but inactive', inactive, inactive ? ' class="res-warn"' : '')}
          </div>
        </div>
        <div class="res-panel">
          <h4>Cameras</h4>
          <div class="res-list">
            ${row('Configured', cameras.length)}
            ${row('Sending attendance', cameras.filter((c) => c.sendAllowed).length)}
            ${row('Pending events', count(s.outbox))}
          </div>
        </div>
        <div class="res-panel">
          <h4>GPU</h4>
          <div class="res-list">
            ${row('Status', gpu.message || gpu.state || 'Not initialized')}
            ${row('Provider', gpu.provider || 'CPU')}
            ${row('Detected', detected)}
          </div>
        </div>
      </div>
      <div class="res-panel manual-panel">
        <h4>Workers with manual camera embeddings</h4>
        ${manualTable}
      </div>
    </section>`;
}

function localEventCard() {
  const s = state || {};
  const outbox = count(s.outbox);
  const pill = outbox
    ? `<span class="pill warn">${esc(outbox)} waiting to sync</span>`
    : '<span class="pill ok">All events synced</span>';
  return `
    <section class="card" data-panel="overview" id="eventLogCard">
      <div class="card-head"><h2>Local event log</h2>${pill}</div>
      <p class="muted">Events are stored on this machine when the internet is down and sync automatically when DPZ is reachable.</p>
      ${localEventRows(list(s.localEvents), list(s.cameras))}
    </section>`;
}

function localEventRows(events, cameras) {
  if (!events.length) {
    return '<p class="muted">No local events yet. Events are saved here even when the internet is down.</p>';
  }
  const sync = {
    SYNCED: ['ok', 'Synced to DPZ'],
    REJECTED: ['bad', 'Rejected by DPZ'],
  };
  return `<div class="event-rows">${events.map((e) => {
    const event = e || {};
    const camera = cameras.find((c) => c && Number(c.cameraId) === Number(event.cameraId));
    const label = (camera && camera.label) || `Camera ${event.cameraId ?? ''}`;
    const [kind, text] = sync[event.syncStatus] || ['warn', 'Saved locally · waiting to sync'];
    return `<div class="event-row">
      <div><b>${esc(label)}</b><div class="muted">${esc(when(event.occurredAt))}</div></div>
      <span class="pill ${kind}">${esc(text)}</span>
    </div>`;
  }).join('')}</div>`;
}

function siteNameFor(id) {
  const site = list(state && state.sites).find((s) => s && Number(s.id) === Number(id));
  return (site && site.name) || `Site ${id}`;
}

// ---- cameras, workers, resources and data folder tabs --------------------------
// Placeholders until these tabs are built: an empty panel per tab, nothing
// to wire, no live figures.
function laterPanels() {
  const slot = (panel) => `<section class="tab-slot" data-panel="${esc(panel)}"></section>`;
  return {
    workers: slot('workers'),
    resources: slot('resources'),
    storage: slot('storage'),
    cameras: slot('cameras'),
    sites: '',
  };
}

function wireLaterPanels() {}

function updateResourceLive(_resources) {}

// ---- update banner -------------------------------------------------------------
// Placeholders until updates are built: no check runs, and the banner can
// only be hidden.
async function checkForUpdates(_manual = false) {}

function renderUpdateBanner(message) {
  const banner = qs('updateBanner');
  if (!banner || message) return;
  banner.classList.add('hidden');
  banner.innerHTML = '';
}

// ---- top bar -------------------------------------------------------------------
async function refreshConfig() {
  try {
    const status = await api('/api/config/refresh', {method: 'POST', body: '{}'});
    adoptStatus(status);
    render();
  } catch (err) {
    window.alert(errorText(err));
  }
}

async function stopEngine() {
  const confirmed = await showDialog({
    title: 'Stop the local engine?',
    body: 'Camera processing, heartbeats and offline syncing will stop, and the app will close. Sign out keeps the engine running; this does not.',
    confirmLabel: 'Stop engine',
    cancelLabel: 'Cancel',
    danger: true,
  });
  if (!confirmed) return;
  if (!bridge()) {
    await showAlert('Stop engine unavailable', 'Run the installed desktop client to use this action.');
    return;
  }
  try {
    await callClient('stop_engine_now');
  } catch (err) {
    await showAlert('Could not stop engine', errorText(err));
  }
}

async function signOut() {
  const confirmed = await showDialog({
    title: 'Sign out and release this PC?',
    body: 'Attendance will stop, this PC will be released from the current employer, and its camera claims will be removed. You can then activate it with another employer phone.',
    confirmLabel: 'Sign out',
    cancelLabel: 'Cancel',
    danger: true,
  });
  if (!confirmed) return;
  try {
    signedOut(await api('/api/logout', {method: 'POST', body: JSON.stringify({force: false})}));
    return;
  } catch (err) {
    const clearAnyway = await showDialog({
      title: 'Could not release this PC',
      body: `${errorText(err)}\n\nClear the local activation anyway? The old employer may still see this PC as active until they revoke it.`,
      confirmLabel: 'Clear locally',
      cancelLabel: 'Cancel',
      danger: true,
    });
    if (!clearAnyway) return;
  }
  try {
    signedOut(await api('/api/logout', {method: 'POST', body: JSON.stringify({force: true})}));
  } catch (err) {
    await showAlert('Could not clear this PC', errorText(err));
  }
}

function signedOut(status) {
  adoptStatus(status);
  renderUpdateBanner(null);
  render();
}

// ---- start ---------------------------------------------------------------------
qs('refreshBtn').addEventListener('click', refreshConfig);
qs('stopEngineBtn').addEventListener('click', stopEngine);
qs('logoutBtn').addEventListener('click', signOut);
qs('updateBtn').addEventListener('click', () => checkForUpdates(true));

loadAppVersion().then(() => {
  refresh();
  setTimeout(() => checkForUpdates(false), 3000);
});
