// The Workers tab: the bound workers, their search, the matching source and the enrol button.

const WORKER_SOURCES = [['MANUAL', 'Manual'], ['SELF', 'Self']];

function workerSource(worker) {
  return worker && worker.matchSource === 'MANUAL' ? 'MANUAL' : 'SELF';
}

function workerSiteText(worker) {
  const ids = list(worker.siteIds);
  return ids.length ? ids.map((id) => siteNameFor(id)).join(', ') : '—';
}

function workerCountPill(label, value) {
  const n = count(value);
  return n > 0
    ? `<span class="pill ok">${esc(label)} · ${esc(n)}</span>`
    : `<span class="pill muted">${esc(label)} · —</span>`;
}

function workerFaceData(worker) {
  const source = workerSource(worker);
  const word = source === 'MANUAL' ? 'manual' : 'self';
  const active = count(source === 'MANUAL' ? worker.manualCount : worker.selfCount);
  if (active > 0) return `<span class="pill ok">Ready · ${esc(active)} ${word}</span>`;
  return `<span class="pill bad">No ${word} vectors</span><div class="note blocked">No ${word} vectors</div>`;
}

function workerSearchText(worker) {
  return [worker.name, worker.dpzWorkerId ?? '', workerSiteText(worker)]
    .filter((part) => part !== undefined && part !== null && String(part) !== '')
    .map((part) => String(part)).join(' ').toLowerCase();
}

function workerRowOpen(worker) {
  return `<tr data-worker-row data-search="${esc(workerSearchText(worker))}"`;
}

// A row's cells as one string with nothing between the tags: a large site's
// table is parsed in one pass, without thousands of blank text nodes.
function workerCells(worker, connected) {
  const id = worker.dpzWorkerId ?? '';
  const source = workerSource(worker);
  const options = WORKER_SOURCES.map(([value, label]) => `<option value="${value}"${value === source ? ' selected' : ''}>${label}</option>`).join('');
  return `<td><b>${esc(worker.name || id)}</b></td>`
    + `<td class="mono">${esc(id === '' ? '—' : id)}</td>`
    + `<td>${esc(workerSiteText(worker))}</td>`
    + `<td>${workerCountPill('Manual', worker.manualCount)}</td>`
    + `<td>${workerCountPill('Self', worker.selfCount)}</td>`
    + `<td>${workerFaceData(worker)}</td>`
    + `<td><select class="source-select" data-worker-source="${esc(id)}" data-previous-source="${esc(source)}">${options}</select></td>`
    + `<td class="muted">${esc(worker.lastManualCaptureAt ? when(worker.lastManualCaptureAt) : '—')}</td>`
    + `<td><button type="button" class="btn" data-manual-enroll="${esc(id)}"${connected ? '' : ' disabled'}>Manual enroll</button></td>`;
}

function workerPanel() {
  const s = pageState.status;
  const workers = s.gallery.status;
  const withFace = workers.filter((w) => w.hasFaceData === true).length;
  const allReady = workers.length > 0 && withFace === workers.length;
  const body = workers.length ? `
      <div class="worker-search">
        <input id="workerSearch" data-action="worker-search" type="search" placeholder="Search workers by name, DPZ ID or site" value="${esc(pageState.workerSearchQuery)}" autocomplete="off">
        <span id="workerSearchCount" class="note"></span>
      </div>
      <div class="table-wrap">
        <table class="data-table workers-table" id="workersTable" data-action="workers-table">
          <colgroup><col class="w-name"><col class="w-id"><col class="w-site"><col class="w-count"><col class="w-count"><col class="w-face"><col class="w-source"><col class="w-last"><col class="w-action"></colgroup>
          <thead><tr><th>Worker</th><th>DPZ ID</th><th>Site</th><th>Manual</th><th>Self</th><th>Face data</th><th>Matching source</th><th>Last manual</th><th>Action</th></tr></thead>
          <tbody id="workersRows">
            ${deferredRowsHtml('workersRows', workers, workerRowOpen, (w) => workerCells(w, !!s.dpzConnected))}
            <tr id="workerSearchEmpty" class="hidden"><td colspan="9" class="muted">No workers match your search.</td></tr>
          </tbody>
        </table>
      </div>`
    : '<p class="empty">No bound workers found for this employer yet.</p>';
  return `
    <section class="card" data-panel="workers" id="workersCard">
      <div class="cam-title">
        <h3>Workers</h3>
        <span class="pill ${allReady ? 'ok' : 'warn'}">${esc(withFace)} / ${esc(workers.length)} with face data</span>
      </div>
      <p class="muted">Manual embeddings come from this site camera and are preferred when selected. Self embeddings come from the worker profile in DPZ. Only the selected source is used for matching.</p>
      ${body}
    </section>`;
}

// Shows and hides the rendered rows in place: no request, no redraw. Every
// row's match is found first and only the rows whose state changes are
// written, all in one batch, so that the browser works out styles once.
function applyWorkerSearch() {
  const field = byId('workerSearch');
  if (!field) return;
  pageState.workerSearchQuery = field.value.trim();
  const needle = pageState.workerSearchQuery.toLowerCase();
  const rows = document.querySelectorAll('[data-worker-row]');
  const matches = Array.from(rows, (row) => !needle || (row.dataset.search || '').includes(needle));
  const shown = [];
  rows.forEach((row, i) => {
    if (matches[i]) shown.push(row);
    if (row.classList.contains('hidden') === matches[i]) row.classList.toggle('hidden', !matches[i]);
  });
  buildShownRows('workersRows', shown);
  setText('workerSearchCount', `${shown.length} of ${rows.length} shown`);
  setHidden('workerSearchEmpty', shown.length > 0);
}

async function changeWorkerSource(select) {
  const workerId = select.dataset.workerSource || '';
  const source = select.value;
  const previous = select.dataset.previousSource || 'SELF';
  if (!pageState.status.dpzConnected) {
    select.value = previous;
    await showAlert('DPZ connection required', 'Matching source changes must be saved to DPZ.');
    return;
  }
  select.disabled = true;
  let answer;
  try {
    answer = await api(`/api/workers/${encodeURIComponent(workerId)}/face-source`, {
      method: 'POST',
      body: JSON.stringify({source}),
    });
  } catch (err) {
    select.value = previous;
    select.disabled = false;
    await showAlert('Could not change matching source', errorText(err));
    return;
  }
  // The change is saved: a failed reload only leaves the table to the next poll.
  try {
    await reloadStatus();
  } catch (_) {
    select.dataset.previousSource = source;
    select.disabled = false;
  }
  const a = record(answer);
  const active = count(source === 'MANUAL' ? a.manualCount : a.selfCount);
  if (active === 0) {
    await showAlert('No vectors for this source',
      `${workerId} has no ${source === 'MANUAL' ? 'manual' : 'self'} embeddings. The worker will not match until vectors are enrolled or the other source is selected.`);
  }
}

// The table acts as one control for its thousands of selects and buttons:
// the event's own target says which.
onActions({
  'worker-search': {input: applyWorkerSearch},
  'workers-table': {
    change: (table, event) => {
      const select = event.target.closest('[data-worker-source]');
      if (select) changeWorkerSource(select);
    },
    click: (table, event) => {
      const button = event.target.closest('[data-manual-enroll]');
      if (button && !button.disabled) openManualEnrollment(button.dataset.manualEnroll || '');
    },
  },
});

function wireWorkers() {
  watchDeferredRows('workersRows');
  if (byId('workerSearch')) applyWorkerSearch();
}

registerTab({
  id: 'workers',
  label: 'Workers',
  cards: {workers: workerPanel},
  wire: wireWorkers,
  shape: (s) => s.gallery.status.map((worker) => {
    return [worker.dpzWorkerId, worker.matchSource, worker.manualCount, worker.selfCount,
      worker.embeddingCount, worker.lastManualCaptureAt];
  }),
});
