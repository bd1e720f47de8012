// The manual enrolment dialog: the checks at open, its markup and state, drawing it, and closing it.
const ENROLL_PREVIEW_MS = 1500;
const ENROLL_WARN = '--deep-orange';
const ENROLL_OK = '--green';

function enrollPath(cameraId, action) {
  return cameraPath({cameraId}, `/manual-enroll/${action}`);
}

// A look-alike warning's confidence as text; empty when it is missing, 0 or
// no number.
function confidenceText(value) {
  const confidence = figure(value);
  return confidence ? String(confidence) : '';
}

// Who a warning or a match names: its name, else its worker id.
function matchedName(match) {
  return shownOr(match.name, '') || shownOr(match.dpzWorkerId, '');
}

// Approved cameras with a stream on one of the worker's sites, in the status's order.
function enrollCameras(worker) {
  const sites = list(worker.siteIds).map(Number).filter(Number.isFinite);
  return pageState.status.cameras.filter((c) => c.approvalStatus === 'APPROVED'
    && c.rtspConfigured === true && sites.includes(Number(c.siteId)));
}

async function openManualEnrollment(workerId) {
  if (modalOpen('enrolment')) return;
  const worker = pageState.status.gallery.status
    .find((w) => w.dpzWorkerId !== undefined && w.dpzWorkerId !== null && String(w.dpzWorkerId) === String(workerId));
  if (!worker) {
    await showAlert('Worker not found', 'Refresh the client and try again.');
    return;
  }
  if (!pageState.status.dpzConnected) {
    await showAlert('DPZ connection required', 'Manual enrollment must be saved to DPZ. Reconnect and try again.');
    return;
  }
  const cameras = enrollCameras(worker);
  if (!cameras.length) {
    await showAlert('No camera available', 'This worker has no approved camera on their site. Add or approve a camera first.');
    return;
  }
  runEnrollmentDialog(worker, cameras);
}

function enrollmentMarkup(worker, cameras) {
  const id = worker.dpzWorkerId;
  return `
    <div class="dialog enroll-dialog" role="dialog" aria-modal="true" aria-labelledby="manualEnrollTitle">
      <div class="enroll-head">
        <div>
          <h3 id="manualEnrollTitle">Manual enrollment</h3>
          <div class="muted">${esc(worker.name || id)} · ${esc(id)}</div>
        </div>
        <span class="pill warn">1 photo · one person</span>
      </div>
      <div class="enroll-body">
        <label for="manualEnrollCamera">Camera</label>
        <select id="manualEnrollCamera">
          ${cameras.map((c, i) => `<option value="${esc(c.cameraId)}"${i === 0 ? ' selected' : ''}>${esc(c.label)} · ${esc(c.siteName || siteNameFor(c.siteId))}</option>`).join('')}
        </select>
        <div class="enroll-frame"><img id="manualEnrollPreview" alt="Selected camera preview"></div>
        <div id="manualEnrollMsg" class="note enroll-msg">Starting camera preview…</div>
        <div id="manualEnrollWarning"></div>
        <div id="manualEnrollSlots" class="enroll-slots"></div>
      </div>
      <div class="dialog-actions">
        <button type="button" class="btn" id="manualEnrollCancel">Cancel</button>
        <button type="button" class="btn primary" id="manualEnrollCapture" disabled>Take photo</button>
        <button type="button" class="btn primary" id="manualEnrollConfirm" disabled>Confirm &amp; sync</button>
      </div>
    </div>`;
}

// The dialog's state is one object, `run`, that the parts below and the
// actions (enroll-actions.js) share; nothing of it lives in a closure.
function runEnrollmentDialog(worker, cameras) {
  const backdrop = document.createElement('div');
  backdrop.className = 'dialog-backdrop enroll-backdrop';
  backdrop.innerHTML = enrollmentMarkup(worker, cameras);
  const find = (id) => backdrop.querySelector(`#${id}`);
  const run = {
    worker,
    cameras,
    workerName: worker.name || worker.dpzWorkerId,
    backdrop,
    select: find('manualEnrollCamera'),
    preview: find('manualEnrollPreview'),
    msg: find('manualEnrollMsg'),
    warningArea: find('manualEnrollWarning'),
    slots: find('manualEnrollSlots'),
    captureBtn: find('manualEnrollCapture'),
    confirmBtn: find('manualEnrollConfirm'),
    // The camera's id as the status gives it (a number, or text kept as it is).
    cameraId: cameras[0].cameraId,
    captureId: '',
    photo: null, // {preview, warning}
    slotPhoto: undefined, // the photo the slot shows (see drawEnrollSlots)
    busy: false,
    previewBusy: false,
    faceCount: 0,
    faceReady: false,
    closed: false,
    // A failure on show stays until the operator's next action: the preview
    // goes on, but does not write over it.
    failureShown: false,
    // Whether the engine still knows the session (see enroll-actions.js):
    // the engine address it was started on, previews in a row that say it
    // can take no photo, a new session due, one started by itself since the
    // last ready preview, and previews that leave the line to the note
    // saying so.
    sessionBase: '',
    staleTicks: 0,
    sessionLost: false,
    renewedSinceReady: false,
    notice: 0,
    timer: null,
    modal: null,
  };
  run.timer = setInterval(() => enrollTick(run), ENROLL_PREVIEW_MS);
  wireEnrollment(run);
  document.body.appendChild(backdrop);
  run.modal = holdModal(backdrop.firstElementChild, {kind: 'enrolment'});
  drawEnrollSlots(run);
  startEnrollSession(run);
}

function wireEnrollment(run) {
  run.backdrop.querySelector('#manualEnrollCancel').addEventListener('click', () => closeEnrollment(run, true));
  run.backdrop.addEventListener('click', (event) => {
    if (event.target === run.backdrop) closeEnrollment(run, true);
  });
  run.captureBtn.addEventListener('click', () => takeEnrollPhoto(run));
  run.confirmBtn.addEventListener('click', () => confirmEnrollment(run));
  run.select.addEventListener('change', () => changeEnrollCamera(run));
  // The slot is drawn again with each photo: its Retake button acts through the slots' box.
  run.slots.addEventListener('click', (event) => {
    const button = event.target.closest('[data-retake]');
    if (button && !button.disabled) retakeEnrollPhoto(run, Number(button.dataset.retake));
  });
}

function closeEnrollment(run, withCancel) {
  if (run.closed) return;
  run.closed = true;
  clearInterval(run.timer);
  if (withCancel && run.captureId) cancelEnrollCapture(run.cameraId, run.captureId);
  run.backdrop.remove();
  releaseModal(run.modal);
}

// colour: a colour token, null for the note's own, undefined to keep the current one.
function setEnrollMessage(run, text, colour) {
  run.msg.textContent = text;
  if (colour !== undefined) run.msg.style.color = tokenColour(colour);
}

function showEnrollFailure(run, text, colour) {
  setEnrollMessage(run, text, colour);
  run.failureShown = true;
}


// The operator acts: what is shown from now on is the answer to that.
function enrollOperatorActs(run) {
  run.failureShown = false;
}

function drawEnrollWarning(run, warning) {
  if (!warning) {
    run.warningArea.innerHTML = '';
    return;
  }
  run.warningArea.innerHTML = `<div class="note blocked enroll-warning">The face looks like <b>${esc(matchedName(warning))}</b> (${esc(confidenceText(warning.confidence))}% match), not the selected worker. Check before confirming.</div>`;
  // In a low window the dialog's middle scrolls: the warning is brought into view.
  const middle = run.warningArea.closest('.enroll-body');
  const below = run.warningArea.getBoundingClientRect().bottom - middle.getBoundingClientRect().bottom;
  if (below > 0) middle.scrollTop += below;
}

// The slot is drawn again only when its photo changes, not on every preview.
function drawEnrollSlots(run) {
  const {photo, slots} = run;
  if (photo !== run.slotPhoto) {
    run.slotPhoto = photo;
    if (photo) {
      slots.innerHTML = '<div class="enroll-slot filled"><img alt="Photo 1"><button type="button" class="btn enroll-retake" data-retake="1">Retake</button></div>';
      setImageSource(slots.querySelector('img'), photo.preview);
    } else {
      slots.innerHTML = '<div class="enroll-slot empty"><span class="note">Photo 1</span></div>';
    }
  }
  run.captureBtn.textContent = photo ? 'Photo captured' : 'Take photo';
  run.captureBtn.disabled = run.busy || !run.faceReady || !!photo;
  run.confirmBtn.disabled = run.busy || !photo;
  run.select.disabled = run.busy;
}

function setEnrollBusy(run, value) {
  run.busy = value;
  drawEnrollSlots(run);
}

function drawFaceStatus(run) {
  const {faceCount} = run;
  if (faceCount <= 0) setEnrollMessage(run, 'No face detected — position the worker inside the frame.', ENROLL_WARN);
  else if (faceCount > 1) setEnrollMessage(run, `${faceCount} people detected — only one person is allowed. Move others out of the frame.`, ENROLL_WARN);
  else if (run.photo) setEnrollMessage(run, 'Photo captured — review and confirm, or retake it.', ENROLL_OK);
  // "ready" only beside a "Take photo" that can be pressed.
  else if (run.faceReady) setEnrollMessage(run, '1 person detected — ready. Take photo.', ENROLL_OK);
  else setEnrollMessage(run, '1 person detected — not ready yet. Hold still.', ENROLL_WARN);
}
