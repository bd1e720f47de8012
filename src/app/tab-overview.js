// The Overview tab: workers, cameras and GPU at a glance, and the local event log.
// Keyed by the engine's sync state; a Map, so that no engine value can find
// a built-in member (a plain object would answer "toString").
const EVENT_SYNC_PILLS = new Map([
  ['SYNCED', ['ok', 'Synced to DPZ']],
  ['REJECTED', ['bad', 'Rejected by DPZ']],
]);

function overviewPanel() {
  const s = pageState.status;
  const workers = s.gallery.status;
  const cameras = s.cameras;
  const gpu = record(s.resources.gpu || s.gpu);
  const manual = workers.filter((w) => count(w.manualCount) > 0);
  const manualActive = workers.filter((w) => w.matchSource === 'MANUAL').length;
  const inactive = manual.filter((w) => w.matchSource !== 'MANUAL').length;
  const detected = gpu.detected === true ? 'Yes' : gpu.detected === false ? 'No' : 'Unknown';
  const row = (label, value, extra = '') => `<div><span>${esc(label)}</span><b${extra}>${esc(value)}</b></div>`;
  const manualTable = manual.length ? `
      <div class="table-wrap">
        <table class="data-table">
          <thead><tr><th>Worker</th><th>DPZ ID</th><th>Manual</th><th>Self</th><th>Active source</th></tr></thead>
          <tbody id="manualRows">${deferredRowsHtml('manualRows', manual, () => '<tr', (w) => {
            const source = w.matchSource || 'SELF';
            return `<td><b>${esc(w.name || w.dpzWorkerId)}</b></td>`
              + `<td>${esc(w.dpzWorkerId || '—')}</td>`
              + `<td>${esc(count(w.manualCount))}</td>`
              + `<td>${esc(count(w.selfCount))}</td>`
              + `<td><span class="pill ${source === 'MANUAL' ? 'ok' : 'warn'}">${esc(source)}</span></td>`;
          })}</tbody>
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
  const s = pageState.status;
  const outbox = count(s.outbox);
  const pill = outbox
    ? `<span class="pill warn">${esc(outbox)} waiting to sync</span>`
    : '<span class="pill ok">All events synced</span>';
  return `
    <section class="card" data-panel="overview" id="eventLogCard">
      <div class="card-head"><h2>Local event log</h2>${pill}</div>
      <p class="muted">Events are stored on this machine when the internet is down and sync automatically when DPZ is reachable.</p>
      ${localEventRows(s.localEvents, s.cameras)}
    </section>`;
}

function localEventRows(events, cameras) {
  if (!events.length) {
    return '<p class="muted">No local events yet. Events are saved here even when the internet is down.</p>';
  }
  return `<div class="event-rows">${events.map((event) => {
    const camera = cameras.find((c) => Number(c.cameraId) === Number(event.cameraId));
    const label = (camera && camera.label) || `Camera ${event.cameraId ?? ''}`;
    const [kind, text] = EVENT_SYNC_PILLS.get(event.syncStatus) || ['warn', 'Saved locally · waiting to sync'];
    return `<div class="event-row">
      <div><b>${esc(label)}</b><div class="muted">${esc(when(event.occurredAt))}</div></div>
      <span class="pill ${kind}">${esc(text)}</span>
    </div>`;
  }).join('')}</div>`;
}

registerTab({
  id: 'overview',
  label: 'Overview',
  cards: {overview: overviewPanel, events: localEventCard},
  wire: () => watchDeferredRows('manualRows'),
  shape: (s) => [s.outbox, s.localEvents.map((e) => [e.eventId, e.syncStatus])],
});
