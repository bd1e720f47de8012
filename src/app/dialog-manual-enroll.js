// The manual enrolment dialog: a capture session on a camera of the worker's site, one photo, the confirmed save.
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
  return list(state && state.cameras).filter((c) => c && c.approvalStatus === 'APPROVED'
    && c.rtspConfigured === true && sites.includes(Number(c.siteId)));
}

async function openManualEnrollment(workerId) {
  const worker = list(state && state.gallery && state.gallery.status)
    .find((w) => w && w.dpzWorkerId !== undefined && w.dpzWorkerId !== null && String(w.dpzWorkerId) === String(workerId));
  if (!worker) {
    await showAlert('Worker not found', 'Refresh the client and try again.');
    return;
  }
  if (!state.dpzConnected) {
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
      <label for="manualEnrollCamera">Camera</label>
      <select id="manualEnrollCamera">
        ${cameras.map((c, i) => `<option value="${esc(c.cameraId)}"${i === 0 ? ' selected' : ''}>${esc(c.label)} · ${esc(c.siteName || siteNameFor(c.siteId))}</option>`).join('')}
      </select>
      <div class="enroll-frame"><img id="manualEnrollPreview" alt="Selected camera preview"></div>
      <div id="manualEnrollMsg" class="note enroll-msg">Starting camera preview…</div>
      <div id="manualEnrollWarning"></div>
      <div id="manualEnrollSlots" class="enroll-slots"></div>
      <div class="dialog-actions">
        <button type="button" class="btn" id="manualEnrollCancel">Cancel</button>
        <button type="button" class="btn primary" id="manualEnrollCapture" disabled>Take photo</button>
        <button type="button" class="btn primary" id="manualEnrollConfirm" disabled>Confirm &amp; sync</button>
      </div>
    </div>`;
}

function runEnrollmentDialog(worker, cameras) {
  const backdrop = document.createElement('div');
  backdrop.className = 'dialog-backdrop enroll-backdrop';
  backdrop.innerHTML = enrollmentMarkup(worker, cameras);
  const find = (id) => backdrop.querySelector(`#${id}`);
  const select = find('manualEnrollCamera');
  const preview = find('manualEnrollPreview');
  const msg = find('manualEnrollMsg');
  const warningArea = find('manualEnrollWarning');
  const slots = find('manualEnrollSlots');
  const captureBtn = find('manualEnrollCapture');
  const confirmBtn = find('manualEnrollConfirm');
  const workerName = worker.name || worker.dpzWorkerId;

  // The camera's id as the status gives it (a number, or text kept as it is).
  let cameraId = cameras[0].cameraId;
  let captureId = '';
  let photo = null; // {preview, warning}
  let busy = false;
  let previewBusy = false;
  let faceCount = 0;
  let faceReady = false;
  let closed = false;
  // A failure on show stays until the operator's next action: the preview
  // goes on, but does not write over it.
  let failureShown = false;
  const post = (camera, action, body) => api(enrollPath(camera, action), {method: 'POST', body: JSON.stringify(body)});
  const cancelCapture = (camera, id) => post(camera, 'cancel', {captureId: id}).catch(() => {});

  // colour: a colour token, null for the note's own, undefined to keep the current one.
  const setMsg = (text, colour) => {
    msg.textContent = text;
    if (colour !== undefined) msg.style.color = tokenColour(colour);
  };

  const showFailure = (text, colour) => {
    setMsg(text, colour);
    failureShown = true;
  };
  // The operator acts: what is shown from now on is the answer to that.
  const operatorActs = () => {
    failureShown = false;
  };

  const renderWarning = (warning) => {
    if (!warning) {
      warningArea.innerHTML = '';
      return;
    }
    warningArea.innerHTML = `<div class="note blocked enroll-warning">The face looks like <b>${esc(matchedName(warning))}</b> (${esc(confidenceText(warning.confidence))}% match), not the selected worker. Check before confirming.</div>`;
  };

  // The slot is drawn again only when its photo changes, not on every preview.
  let slotPhoto;
  const renderSlots = () => {
    if (photo !== slotPhoto) {
      slotPhoto = photo;
      if (photo) {
        slots.innerHTML = '<div class="enroll-slot filled"><img alt="Photo 1"><button type="button" class="btn enroll-retake" data-retake="1">Retake</button></div>';
        setImageSource(slots.querySelector('img'), photo.preview);
        const button = slots.querySelector('[data-retake]');
        button.addEventListener('click', () => retake(Number(button.dataset.retake)));
      } else {
        slots.innerHTML = '<div class="enroll-slot empty"><span class="note">Photo 1</span></div>';
      }
    }
    captureBtn.textContent = photo ? 'Photo captured' : 'Take photo';
    captureBtn.disabled = busy || !faceReady || !!photo;
    confirmBtn.disabled = busy || !photo;
    select.disabled = busy;
  };

  const setBusy = (value) => {
    busy = value;
    renderSlots();
  };

  const updateFaceStatus = () => {
    if (faceCount <= 0) setMsg('No face detected — position the worker inside the frame.', ENROLL_WARN);
    else if (faceCount > 1) setMsg(`${faceCount} people detected — only one person is allowed. Move others out of the frame.`, ENROLL_WARN);
    else if (photo) setMsg('Photo captured — review and confirm, or retake it.', ENROLL_OK);
    else setMsg('1 person detected — ready. Take photo.', ENROLL_OK);
  };

  // No session, no preview: after a failed start the failure stays on show.
  async function refreshPreview() {
    if (closed || previewBusy || busy || !captureId) return;
    previewBusy = true;
    const camera = cameraId;
    try {
      const answer = (await api(enrollPath(camera, 'preview'))) || {};
      if (closed || camera !== cameraId) return;
      setImageSource(preview, answer.image);
      faceCount = Number(answer.count) || 0;
      faceReady = Boolean(answer.ready);
      if (!failureShown) updateFaceStatus();
    } catch (err) {
      if (closed || camera !== cameraId) return;
      faceReady = false;
      faceCount = 0;
      if (!failureShown) setMsg(err && (err.network || isNetworkError(err)) ? 'Local engine is restarting. Retrying…' : errorText(err), ENROLL_WARN);
    } finally {
      previewBusy = false;
      if (!closed) renderSlots();
    }
  }

  // Nothing seen on the camera before is known of this session: its picture
  // and faces come with its first preview.
  async function startSession() {
    captureId = '';
    photo = null;
    faceCount = 0;
    faceReady = false;
    setImageSource(preview, '');
    renderWarning(null);
    setBusy(true);
    const camera = cameraId;
    try {
      const answer = (await post(camera, 'start', {dpzWorkerId: worker.dpzWorkerId})) || {};
      const id = answer.captureId ?? '';
      // Closed while the start was under way: nobody holds this session now.
      if (closed) {
        if (id !== '') cancelCapture(camera, id);
        return;
      }
      captureId = id;
      setMsg('Camera ready. Position one worker inside the frame.', null);
    } catch (err) {
      if (closed) return;
      showFailure(errorText(err), ENROLL_WARN);
    }
    setBusy(false);
    refreshPreview();
  }

  async function takePhoto() {
    if (!captureId || photo || !faceReady || busy) return;
    operatorActs();
    setBusy(true);
    try {
      const answer = (await post(cameraId, 'capture-one', {captureId, slot: 1})) || {};
      const warning = answer.warning && typeof answer.warning === 'object' ? answer.warning : null;
      photo = {preview: answer.preview, warning};
      renderWarning(warning);
      setMsg('Photo captured. Review and confirm, or retake it.', ENROLL_OK);
    } catch (err) {
      showFailure(errorText(err), ENROLL_WARN);
    }
    setBusy(false);
  }

  async function retake(slot) {
    if (!captureId || busy) return;
    operatorActs();
    setBusy(true);
    try {
      await post(cameraId, 'retake', {captureId, slot});
      photo = null;
      renderWarning(null);
      setMsg(`Photo ${slot} cleared. Position the worker and capture it again.`);
    } catch (err) {
      showFailure(errorText(err), ENROLL_WARN);
    }
    setBusy(false);
  }

  const mismatchQuestion = (matches) => {
    const first = list(matches)[0];
    const match = first && typeof first === 'object'
      ? `${matchedName(first)} (${figure(first.confidence) ?? ''}%)`
      : 'another worker';
    return {
      title: 'Confirm the selected worker',
      body: `The captured face matches ${match}, not ${workerName}. Save these embeddings for the selected worker anyway?`,
      confirmLabel: 'Save anyway',
      cancelLabel: 'Go back',
      danger: true,
    };
  };

  async function confirm() {
    if (!captureId || !photo || busy) return;
    operatorActs();
    setBusy(true);
    setMsg('Saving manual embeddings to DPZ…');
    const camera = cameraId;
    const id = captureId;
    try {
      const answer = (await post(camera, 'confirm', {captureId: id, confirmMismatch: false})) || {};
      if (answer.requiresConfirmation === true) {
        if (!(await showDialog(mismatchQuestion(answer.matches)))) {
          showFailure('Not saved. Check the worker selection or retake the photos.');
          setBusy(false);
          return;
        }
        const again = (await post(camera, 'confirm', {captureId: id, confirmMismatch: true})) || {};
        // A success that still asks for agreement saved nothing.
        if (again.requiresConfirmation === true) {
          showFailure('Not saved: the engine still asks to confirm the worker. Try again.', ENROLL_WARN);
          setBusy(false);
          return;
        }
      }
    } catch (err) {
      showFailure(errorText(err), ENROLL_WARN);
      setBusy(false);
      return;
    }
    captureId = '';
    close(false);
    try {
      await reloadStatus();
    } catch (_) {
      return; // the next poll brings the new state
    }
    await showAlert('Manual enrollment saved', `${workerName} now has manual camera embeddings. The manual source is selected for this worker.`);
  }

  async function changeCamera() {
    operatorActs();
    const next = cameras.find((c) => asText(c.cameraId) === select.value).cameraId;
    if (captureId) {
      const old = captureId;
      captureId = '';
      // Busy until the old session has ended, so no second change or photo races it.
      setBusy(true);
      await cancelCapture(cameraId, old);
      if (closed) return;
    }
    cameraId = next;
    await startSession();
  }

  const timer = setInterval(refreshPreview, ENROLL_PREVIEW_MS);
  function close(withCancel) {
    if (closed) return;
    closed = true;
    clearInterval(timer);
    if (withCancel && captureId) cancelCapture(cameraId, captureId);
    backdrop.remove();
  }

  find('manualEnrollCancel').addEventListener('click', () => close(true));
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) close(true);
  });
  captureBtn.addEventListener('click', takePhoto);
  confirmBtn.addEventListener('click', confirm);
  select.addEventListener('change', changeCamera);
  document.body.appendChild(backdrop);
  renderSlots();
  startSession();
}
