// The dashboard frame: the screen choice, the summary card and the column of tab cards.
// Draws the screen that suits the status in force. A fault while drawing shows its text
// in place of the screen: start-up and the poll carry on, and a later status
// draws again. Someone typing does not see it happen: what was typed, the
// focus and the caret stay (keep-typing.js).
function render() {
  const putBack = keepTyping();
  try {
    drawScreen();
  } catch (err) {
    showRenderFailure(err);
  }
  putBack();
}

function drawScreen() {
  stopTabs();
  forgetDeferredRows();
  if (!pageState.status || !pageState.status.activated) {
    renderActivation();
    return;
  }
  showSignedInActions(true);
  showConnectionState(pageState.status);
  renderDashboard();
}

function showRenderFailure(err) {
  const app = byId('app');
  if (app) {
    app.innerHTML = `
      <section class="card activation" id="renderFailure">
        <h2>This screen could not be shown</h2>
        <div class="msg error">${esc(errorText(err))}</div>
      </section>`;
  }
  console.error(err);
}

function renderDashboard() {
  byId('app').innerHTML = `
    <div class="dashboard">
      ${summaryCard()}
      ${tabBar()}
      ${tabCardsHtml(pageState.status)}
    </div>`;
  applyActiveTab();
  wireTabs();
}

function summaryCard() {
  const s = pageState.status;
  const sites = s.sites.length;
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
        <div><dt>Cameras</dt><dd id="summaryCameras">${s.cameras.length}</dd></div>
        <div><dt>Client version</dt><dd id="summaryVersion">${esc(s.version || '—')}</dd></div>
      </dl>
    </section>`;
}

function deviceHeartbeatText(s) {
  if (s.lastDeviceHeartbeatAt) return when(s.lastDeviceHeartbeatAt);
  if (s.lastDeviceHeartbeatError) return 'Failed';
  return 'Never';
}

function updateStatusLive(s) {
  const contact = byId('heartbeatAt');
  if (contact) {
    setIfChanged(contact, 'textContent', when(s.lastHeartbeatAt));
    setIfChanged(contact, 'title', s.lastHeartbeatSource || '');
  }
  const device = byId('deviceHeartbeatAt');
  if (device) {
    setIfChanged(device, 'textContent', deviceHeartbeatText(s));
    setIfChanged(device, 'title', s.lastDeviceHeartbeatError || '');
  }
}

function siteNameFor(id) {
  const site = pageState.status.sites.find((s) => Number(s.id) === Number(id));
  return (site && site.name) || `Site ${id}`;
}
