// The live view: a camera's latest frames, about once a second, with the faces and QR codes the engine finds.
const LIVE_TICK_PAUSE_MS = 800;
const LIVE_TICK_LIMIT_MS = 5000;

function renderLiveDetections(container, rows) {
  if (!container) return;
  if (!Array.isArray(rows) || !rows.length) {
    container.innerHTML = '<p class="note">No faces or QR codes detected in the current frame.</p>';
    return;
  }
  const present = (value) => value !== null && value !== undefined;
  const whole = (value) => (present(value) && Number.isFinite(Number(value)) ? Math.round(Number(value)) : '—');
  container.innerHTML = rows.map((r) => {
    const row = r && typeof r === 'object' ? r : {};
    const pending = row.pending === true;
    const matched = row.matched === true;
    const workerId = shownOr(row.dpzWorkerId, '');
    const name = pending ? 'Checking…' : shownOr(row.name, '') || (matched && workerId) || 'Unknown';
    const matchScore = figure(row.matchScore);
    let score = matchScore === undefined ? '' : `${matchScore.toFixed(1)}% match`;
    if (!matched) {
      if (present(row.bestScore)) {
        score = `best ${whole(row.bestScore)}% / need ${whole(row.needScore)}%, lead ${whole(row.bestLead)}/${whole(row.needLead)}`;
      } else if (row.compared === false) {
        score = 'No enrolled worker for this site';
      }
    }
    if (!score) score = pending ? 'Processing' : 'Unknown';
    const kind = matched ? 'ok' : pending ? 'warn' : 'muted';
    return `<div class="live-detection ${kind}">
      <div><b>${esc(name)}</b><span>${esc(workerId || 'Unmatched face')}</span></div>
      <strong>${esc(score)}</strong>
    </div>`;
  }).join('');
}

// The view's state is one object; the functions below share it.
function openLiveView(camera) {
  if (modalOpen('live')) return;
  const c = record(camera);
  const backdrop = document.createElement('div');
  backdrop.className = 'dialog-backdrop';
  backdrop.innerHTML = liveViewMarkup(c);
  const find = (marker) => backdrop.querySelector(`[${marker}]`);
  const view = {
    id: encodeURIComponent(asText(c.cameraId)),
    backdrop,
    image: find('data-live-image'),
    overlay: find('data-live-empty'),
    detections: find('data-live-detections'),
    status: find('data-live-status'),
    timer: null,
    objectUrl: '',
    closed: false,
    tickBusy: false,
    tickController: null,
    onKey: null,
    modal: null,
  };
  view.onKey = (event) => {
    if (pressedKey(event) === 'Escape') closeLiveView(view);
  };
  document.addEventListener('keydown', view.onKey);
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) closeLiveView(view);
  });
  find('data-live-close').addEventListener('click', () => closeLiveView(view));
  document.body.appendChild(backdrop);
  view.modal = holdModal(backdrop.firstElementChild, {kind: 'live'});
  liveTick(view);
}

function liveViewMarkup(c) {
  return `
    <div class="dialog live-dialog" role="dialog" aria-modal="true" aria-labelledby="liveTitle">
      ${cameraDialogHead({titleId: 'liveTitle', title: c.label, subtitle: `${c.siteName || 'Local camera'} · ${shownOr(c.status, 'CONNECTING')}`, closeMarker: 'data-live-close', closeLabel: 'Close live view'})}
      <div class="live-body">
        <div class="live-frame">
          <img data-live-image alt="${esc(`${c.label ?? ''} live view`)}">
          <div class="live-empty" data-live-empty>Connecting to the camera…</div>
        </div>
        <div class="live-detections" data-live-detections><p class="note">Waiting for face or QR detection…</p></div>
        <div class="live-foot">
          <p class="note">Local RTSP preview from this laptop. Attendance upload starts automatically after the employer whitelists this device's public IP.</p>
          <div class="live-meta">
            <span>Allowed IP <b>${esc(c.allowedIp || 'Waiting for employer')}</b></span>
            <span>Whitelisted <b>${c.ipWhitelisted === true ? 'Yes' : 'No'}</b></span>
          </div>
          <p class="note" data-live-status></p>
        </div>
      </div>
    </div>`;
}

function closeLiveView(view) {
  if (view.closed) return;
  view.closed = true;
  clearTimeout(view.timer);
  if (view.tickController) view.tickController.abort();
  if (view.objectUrl) URL.revokeObjectURL(view.objectUrl);
  view.objectUrl = '';
  document.removeEventListener('keydown', view.onKey);
  view.backdrop.remove();
  releaseModal(view.modal);
}

function showLiveFailure(view, text) {
  view.image.style.display = 'none';
  view.overlay.style.display = 'grid';
  view.overlay.textContent = text;
  view.status.textContent = 'Retrying automatically…';
}

function showLiveFrame(view, bytes) {
  if (view.objectUrl) URL.revokeObjectURL(view.objectUrl);
  view.objectUrl = URL.createObjectURL(bytes);
  view.image.src = view.objectUrl;
  view.image.style.display = 'block';
  view.overlay.style.display = 'none';
  view.status.textContent = '';
}

// The detections answer, when it is a JSON one; otherwise the list stays
// as it was and the frames go on.
async function showLiveDetections(view, found) {
  if (found.status !== 'fulfilled' || !found.value.ok) return;
  try {
    const payload = await found.value.json();
    if (!view.closed) renderLiveDetections(view.detections, (payload && payload.data) || []);
  } catch (_) {
    // not JSON
  }
}

// One frame and its detections, fetched side by side under one time limit;
// the next tick follows a pause after this one ends, while the view is open.
async function liveTick(view) {
  if (view.closed || view.tickBusy) return;
  view.tickBusy = true;
  const controller = new AbortController();
  view.tickController = controller;
  let timedOut = false;
  const limit = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, LIVE_TICK_LIMIT_MS);
  const direct = {cache: 'no-store', signal: controller.signal};
  try {
    const [frame, found] = await Promise.allSettled([
      fetch(`${pageState.engineBase}/snapshot/${view.id}?t=${Date.now()}&w=960`, direct),
      fetch(`${pageState.engineBase}/api/detections/${view.id}?t=${Date.now()}`, direct),
    ]);
    if (frame.status === 'rejected') throw frame.reason;
    const answer = frame.value;
    if (!answer.ok) {
      throw new Error(answer.status === 503 ? 'Waiting for the first camera frame…' : `Camera preview failed (${answer.status}).`);
    }
    const bytes = await answer.blob();
    if (view.closed) return;
    showLiveFrame(view, bytes);
    await showLiveDetections(view, found);
  } catch (err) {
    if (!view.closed) showLiveFailure(view, timedOut ? 'Camera preview is taking too long…' : errorText(err));
  } finally {
    clearTimeout(limit);
    if (view.tickController === controller) view.tickController = null;
    view.tickBusy = false;
    if (!view.closed) view.timer = setTimeout(() => liveTick(view), LIVE_TICK_PAUSE_MS);
  }
}
