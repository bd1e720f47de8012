// The manual enrolment dialog's actions: the capture session, the preview, the photo and its retake, the confirmed save, another camera.

function enrollPost(camera, action, body) {
  return api(enrollPath(camera, action), {method: 'POST', body: JSON.stringify(body)});
}

function cancelEnrollCapture(camera, id) {
  return enrollPost(camera, 'cancel', {captureId: id}).catch(() => {});
}

const ENGINE_LOST_TEXT = 'Local engine is restarting. Retrying…';
// Previews in a row that find one face but no photo to take, or no such
// session, before the session counts as lost; and previews that leave the
// status line to the note that a new session was started.
const ENROLL_STALE_PREVIEWS = 3;
const ENROLL_NOTICE_PREVIEWS = 2;

function engineLostError(err) {
  return !!err && (err.network === true || isNetworkError(err));
}

// Each tick of the preview timer: a session the engine no longer knows is
// started anew, on the same camera; otherwise the preview is asked for.
function enrollTick(run) {
  if (run.sessionLost) renewEnrollSession(run);
  else refreshEnrollPreview(run);
}

// A preview that says the session cannot take a photo although one face is
// in view (or that the engine has no such session) counts; a few in a row
// and the session is taken for lost. A session started that way is not
// renewed again for it until a preview has been ready: an engine that keeps
// saying not ready for its own reasons is not flooded with sessions.
function countStalePreview(run, stale) {
  run.staleTicks = stale ? run.staleTicks + 1 : 0;
  if (run.faceReady) run.renewedSinceReady = false;
  if (run.staleTicks >= ENROLL_STALE_PREVIEWS && !run.renewedSinceReady) run.sessionLost = true;
}

function showEnrollPreview(run, answer) {
  setImageSource(run.preview, answer.image);
  run.faceCount = Number(answer.count) || 0;
  run.faceReady = Boolean(answer.ready);
  countStalePreview(run, run.faceCount === 1 && !run.faceReady && !run.photo);
  if (run.notice > 0) run.notice -= 1;
  else if (!run.failureShown) drawFaceStatus(run);
}

// No session, no preview: after a failed start the failure stays on show.
async function refreshEnrollPreview(run) {
  if (run.closed || run.previewBusy || run.busy || !run.captureId) return;
  run.previewBusy = true;
  const camera = run.cameraId;
  try {
    const answer = record(await api(enrollPath(camera, 'preview')));
    if (run.closed || camera !== run.cameraId) return;
    // Another engine (a restarted one, on another port) holds no session of
    // ours. One back on the same port shows it in its previews.
    if (pageState.engineBase !== run.sessionBase) run.sessionLost = true;
    else showEnrollPreview(run, answer);
  } catch (err) {
    if (run.closed || camera !== run.cameraId) return;
    run.faceReady = false;
    run.faceCount = 0;
    // A lost engine is news at once, over a failure on show; once it is
    // back, the preview's own status follows again.
    const lost = engineLostError(err);
    if (lost) Object.assign(run, {failureShown: false, notice: 0});
    else countStalePreview(run, err.status === 404 || err.status === 409);
    if (!run.failureShown) setEnrollMessage(run, lost ? ENGINE_LOST_TEXT : errorText(err), ENROLL_WARN);
  } finally {
    run.previewBusy = false;
    if (!run.closed) drawEnrollSlots(run);
  }
  if (run.sessionLost) renewEnrollSession(run);
}

async function renewEnrollSession(run) {
  if (run.closed || run.busy) return;
  run.renewedSinceReady = true;
  await startEnrollSession(run, true);
}

// Nothing seen on the camera before is known of this session: its picture
// and faces come with its first preview. `renewing`: the engine lost the
// session held, and the dialog starts a new one by itself.
async function startEnrollSession(run, renewing = false) {
  const old = run.captureId;
  Object.assign(run, {captureId: '', photo: null, faceCount: 0, faceReady: false, sessionLost: false, staleTicks: 0, notice: 0});
  if (!renewing) run.renewedSinceReady = false;
  setImageSource(run.preview, '');
  drawEnrollWarning(run, null);
  setEnrollBusy(run, true);
  const camera = run.cameraId;
  if (renewing) {
    if (!run.failureShown) setEnrollMessage(run, 'Starting a new capture session…', null);
    // An engine that still holds the old session ends it; one that lost it
    // refuses, which changes nothing.
    if (old) await cancelEnrollCapture(camera, old);
  }
  try {
    const answer = record(await enrollPost(camera, 'start', {dpzWorkerId: run.worker.dpzWorkerId}));
    const id = answer.captureId ?? '';
    // Closed while the start was under way: nobody holds this session now.
    if (run.closed) {
      if (id !== '') cancelEnrollCapture(camera, id);
      return;
    }
    Object.assign(run, {captureId: id, sessionBase: pageState.engineBase});
    if (renewing) {
      Object.assign(run, {failureShown: false, notice: ENROLL_NOTICE_PREVIEWS});
      setEnrollMessage(run, 'A new capture session was started on this camera. Position one worker inside the frame.', null);
    } else {
      setEnrollMessage(run, 'Camera ready. Position one worker inside the frame.', null);
    }
  } catch (err) {
    if (run.closed) return;
    // A lost engine, and a session the dialog renews, are tried again on
    // the next tick; a refusal of the camera or worker stands.
    const lost = engineLostError(err);
    run.sessionLost = renewing || lost;
    showEnrollFailure(run, lost ? ENGINE_LOST_TEXT : errorText(err), ENROLL_WARN);
  }
  setEnrollBusy(run, false);
  refreshEnrollPreview(run);
}

async function takeEnrollPhoto(run) {
  if (!run.captureId || run.photo || !run.faceReady || run.busy) return;
  enrollOperatorActs(run);
  setEnrollBusy(run, true);
  try {
    const answer = record(await enrollPost(run.cameraId, 'capture-one', {captureId: run.captureId, slot: 1}));
    const warning = answer.warning && typeof answer.warning === 'object' ? answer.warning : null;
    run.photo = {preview: answer.preview, warning};
    drawEnrollWarning(run, warning);
    setEnrollMessage(run, 'Photo captured. Review and confirm, or retake it.', ENROLL_OK);
  } catch (err) {
    showEnrollFailure(run, errorText(err), ENROLL_WARN);
  }
  setEnrollBusy(run, false);
}

async function retakeEnrollPhoto(run, slot) {
  if (!run.captureId || run.busy) return;
  enrollOperatorActs(run);
  setEnrollBusy(run, true);
  try {
    await enrollPost(run.cameraId, 'retake', {captureId: run.captureId, slot});
    run.photo = null;
    drawEnrollWarning(run, null);
    setEnrollMessage(run, `Photo ${slot} cleared. Position the worker and capture it again.`);
  } catch (err) {
    showEnrollFailure(run, errorText(err), ENROLL_WARN);
  }
  setEnrollBusy(run, false);
}

function mismatchQuestion(run, matches) {
  const first = list(matches)[0];
  const match = first && typeof first === 'object'
    ? `${matchedName(first)} (${figure(first.confidence) ?? ''}%)`
    : 'another worker';
  return {
    title: 'Confirm the selected worker',
    body: `The captured face matches ${match}, not ${run.workerName}. Save these embeddings for the selected worker anyway?`,
    confirmLabel: 'Save anyway',
    cancelLabel: 'Go back',
    danger: true,
  };
}

// Saves the session; answers whether it was saved. A face that matches
// someone else is saved only once the operator agrees.
async function saveEnrollment(run, camera, id) {
  try {
    const answer = record(await enrollPost(camera, 'confirm', {captureId: id, confirmMismatch: false}));
    if (answer.requiresConfirmation !== true) return true;
    if (!(await showDialog(mismatchQuestion(run, answer.matches)))) {
      showEnrollFailure(run, 'Not saved. Check the worker selection or retake the photos.');
      return false;
    }
    const again = record(await enrollPost(camera, 'confirm', {captureId: id, confirmMismatch: true}));
    // A success that still asks for agreement saved nothing.
    if (again.requiresConfirmation === true) {
      showEnrollFailure(run, 'Not saved: the engine still asks to confirm the worker. Try again.', ENROLL_WARN);
      return false;
    }
    return true;
  } catch (err) {
    showEnrollFailure(run, errorText(err), ENROLL_WARN);
    return false;
  }
}

async function confirmEnrollment(run) {
  if (!run.captureId || !run.photo || run.busy) return;
  enrollOperatorActs(run);
  setEnrollBusy(run, true);
  setEnrollMessage(run, 'Saving manual embeddings to DPZ…');
  if (!(await saveEnrollment(run, run.cameraId, run.captureId))) {
    setEnrollBusy(run, false);
    return;
  }
  run.captureId = '';
  closeEnrollment(run, false);
  try {
    await reloadStatus();
  } catch (_) {
    return; // the next poll brings the new state
  }
  await showAlert('Manual enrollment saved', `${run.workerName} now has manual camera embeddings. The manual source is selected for this worker.`);
}

async function changeEnrollCamera(run) {
  enrollOperatorActs(run);
  const next = run.cameras.find((c) => asText(c.cameraId) === run.select.value).cameraId;
  if (run.captureId) {
    const old = run.captureId;
    run.captureId = '';
    // Busy until the old session has ended, so no second change or photo races it.
    setEnrollBusy(run, true);
    await cancelEnrollCapture(run.cameraId, old);
    if (run.closed) return;
  }
  run.cameraId = next;
  await startEnrollSession(run);
}
