// The calibration dialog of one camera: start, the 1.5-second poll, answers, apply, stop and default cutoff.
const CALIBRATION_POLL_MS = 1500;

const CALIBRATION_NOTE = 'Ask 5–10 enrolled workers to stand, sit and walk normally in front of this camera. '
  + 'For each face, tap the right worker\'s name — or search for them under "Someone else" — or tap "None of these". '
  + 'Attendance keeps running while you calibrate.';

function openCalibration(camera) {
  if (modalOpen('calibration')) return;
  const cam = record(camera);
  const run = {
    camera: cam,
    listId: `calibWorkers-${cam.cameraId ?? ''}`,
    timer: null,
    polling: false,
    drawn: null, // the question list on screen (see drawQuestions); null: not drawn
    workers: new Map(), // suggestion label -> worker id
  };
  run.dialog = openCameraDialog({
    kind: 'calibration',
    titleId: 'calibTitle',
    title: `Calibrate ${cam.label ?? ''}`,
    subtitle: `${cam.siteName ?? ''} · sets the match cutoff for this camera only`,
    closeMarker: 'data-calib-close',
    closeLabel: 'Close calibration',
    body: `
      <p>${esc(CALIBRATION_NOTE)}</p>
      <datalist id="${esc(run.listId)}"></datalist>
      <div class="calib-progress" data-calib-progress></div>
      <div class="calib-questions" data-calib-questions><p class="note">Starting…</p></div>
      <div class="calib-result" data-calib-result></div>
      <p class="note" data-calib-msg></p>`,
    actions: `
      <button type="button" class="btn hidden" data-calib-reset>Use default cutoff</button>
      <button type="button" class="btn" data-calib-stop>Stop</button>
      <button type="button" class="btn primary" data-calib-apply disabled>Apply cutoff</button>`,
    onClose: () => clearTimeout(run.timer),
  });
  wireCalibration(run);
  loadCalibrationWorkers(run);
  calibrationCall(run, '/start', {}).then(() => {
    run.drawn = null;
    pollCalibration(run);
  });
}

function wireCalibration(run) {
  const {find} = run.dialog;
  const area = find('data-calib-questions');
  area.addEventListener('click', (event) => {
    const button = event.target.closest('[data-answer]');
    const card = button && button.closest('[data-q]');
    if (!card || !area.contains(card)) return;
    answerQuestion(run, card, button);
  });

  const apply = find('data-calib-apply');
  apply.addEventListener('click', async () => {
    apply.disabled = true;
    const answer = await calibrationCall(run, '/apply', {});
    if (answer) {
      const threshold = record(record(answer.data).cutoff).threshold;
      setCalibrationMessage(run, `Cutoff for this camera set to ${percentText(threshold)}.`);
    }
  });
  find('data-calib-stop').addEventListener('click', async () => {
    await calibrationCall(run, '/stop', {});
    run.drawn = null;
  });
  find('data-calib-reset').addEventListener('click', async () => {
    if (await calibrationCall(run, '/reset', {})) {
      setCalibrationMessage(run, 'This camera now uses the default cutoff.');
    }
  });
}

// The suggestions under "Someone else", asked for once. Without them a
// worker id typed in plain still works, so a failure is left unsaid.
async function loadCalibrationWorkers(run) {
  let workers;
  try {
    workers = list(await api(cameraPath(run.camera, '/calibration/workers')));
  } catch (_) {
    return;
  }
  if (run.dialog.closed) return;
  const options = run.dialog.box.querySelector('datalist');
  workers.forEach((entry) => {
    const worker = record(entry);
    const label = `${worker.name ?? ''} (${worker.workerId ?? ''})`;
    run.workers.set(label, String(worker.workerId ?? ''));
    const option = document.createElement('option');
    option.value = label;
    options.appendChild(option);
  });
}

// Every calibration request but the worker list. GET without a body, POST
// with one. A success is drawn and answered as {data}; a failure shows its
// message and answers null. Once the dialog is closed nothing is shown.
async function calibrationCall(run, suffix, body) {
  const path = cameraPath(run.camera, `/calibration${suffix}`);
  try {
    const data = await api(path, body === undefined ? {} : {method: 'POST', body: JSON.stringify(body)});
    if (run.dialog.closed) return null;
    setCalibrationMessage(run, '');
    drawCalibration(run, data);
    return {data};
  } catch (err) {
    if (!run.dialog.closed) setCalibrationMessage(run, errorText(err));
    return null;
  }
}

// Polls follow each other 1.5 s after the end of the last one, for as long
// as the dialog is open; there is only ever one timer.
async function pollCalibration(run) {
  if (run.dialog.closed) return;
  if (!run.polling) {
    run.polling = true;
    await calibrationCall(run, '');
    run.polling = false;
  }
  if (run.dialog.closed) return;
  clearTimeout(run.timer);
  run.timer = setTimeout(() => pollCalibration(run), CALIBRATION_POLL_MS);
}

// The worker id for a "Someone else" text: the id of exactly that
// suggestion, else the text itself in upper case when it is a plain id
// (letters, digits, "_" and "-"), else ''.
function someoneElseId(labels, typed) {
  const text = String(typed ?? '').trim();
  if (labels.has(text)) return labels.get(text);
  return /^[A-Za-z0-9_-]+$/.test(text) ? text.toUpperCase() : '';
}

async function answerQuestion(run, card, button) {
  let answer = button.dataset.answer;
  let workerId = button.dataset.worker || '';
  if (answer === 'other') {
    workerId = someoneElseId(run.workers, card.querySelector('[data-other]').value);
    if (!workerId) {
      setCalibrationMessage(run, 'Pick the worker from the list.');
      return;
    }
    answer = 'yes';
  }
  const buttons = [...card.querySelectorAll('button')];
  buttons.forEach((b) => { b.disabled = true; });
  run.drawn = null;
  const body = {questionId: card.dataset.q, answer};
  if (workerId) body.workerId = workerId;
  if (!(await calibrationCall(run, '/answer', body))) {
    buttons.forEach((b) => { b.disabled = false; });
  }
}

function setCalibrationMessage(run, text) {
  run.dialog.find('data-calib-msg').textContent = text;
}
