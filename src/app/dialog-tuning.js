// The tuning dialog of one camera: five settings, reloads every 3 s, save and defaults, with a live preview.
const TUNING_RELOAD_MS = 3000;

const TUNING_FIELDS = [
  {key: 'threshold', title: 'Match cutoff', slider: 1,
    help: 'How similar a face must be to a worker\'s enrolment. <b>Lower</b> = recognises more workers on a hard camera, but a stranger is more likely to get a name. <b>Higher</b> = safer, more "Unknown". Lower it in small steps (2–3%) and stop as soon as workers are recognised.'},
  {key: 'lead', title: 'Lead over the next worker', slider: 1,
    help: 'The best worker must beat the second-best by this much. Keep 15% unless calibration shows look-alike workers being blocked; never go below 10% at a busy site.'},
  {key: 'confirmFrames', title: 'Frames to confirm',
    options: [['1', '1 — fastest (walk-through gates)'], ['2', '2 — balanced (default)'], ['3', '3 — safest (crowded areas)']],
    help: 'How many frames of the same face must agree before attendance is marked. 1 frame names a walker in about half a second; use it only with a cutoff at or above the default.'},
  {key: 'minFace', title: 'Smallest face', slider: 2,
    help: 'Faces narrower than this are ignored. Lower it if far-away people get no box at all; raise it to ignore background faces and save CPU.'},
  {key: 'detail', title: 'Detection detail',
    options: [['standard', 'Full resolution (recommended)'], ['fast', 'Fast — 1600 px, for weak PCs or many cameras'], ['high', 'High — 1.5× zoom, finds the farthest faces (most CPU)']],
    help: 'Full resolution looks for faces in the camera\'s full picture, so far faces keep every pixel. Choose Fast only if the PC cannot keep up (far faces are then missed). Choose High when far people still get no box; it costs about 2× detection time.'},
];

const TUNING_TIP = 'Tip: run <b>Calibrate</b> first — its answers let this screen show how many wrong names a setting would let through. '
  + 'Changes are previewed below on the faces this camera saw recently and only take effect when you press Save.';

function tuningFieldHtml(field) {
  const control = field.slider
    ? `<input type="range" step="${field.slider}" data-k="${field.key}">`
    : `<select data-k="${field.key}">${field.options.map(([value, text]) => `<option value="${esc(value)}">${esc(text)}</option>`).join('')}</select>`;
  return `
    <label class="tune-field">
      <span class="tune-title"><span>${esc(field.title)}</span>${field.slider ? `<span data-out="${field.key}"></span>` : ''}</span>
      ${control}
      <small>${field.help}</small>
    </label>`;
}

function openTuning(camera) {
  if (modalOpen('tuning')) return;
  const cam = record(camera);
  const run = {camera: cam, tuning: null, dirty: false, timer: null};
  run.dialog = openCameraDialog({
    kind: 'tuning',
    titleId: 'tuneTitle',
    title: `Tune ${cam.label ?? ''}`,
    subtitle: `${cam.siteName ?? ''} · these settings apply to this camera only`,
    closeMarker: 'data-tune-close',
    closeLabel: 'Close tuning',
    body: `
      <p class="note" data-tune-msg></p>
      <p class="note">${TUNING_TIP}</p>
      <div class="tune-grid">${TUNING_FIELDS.map(tuningFieldHtml).join('')}</div>
      <div class="tune-preview" data-tune-preview><p class="note">Loading…</p></div>`,
    // Saving before the camera's settings have arrived would send the form's
    // initial values, so the button waits for the first tuning object.
    actions: `
      <button type="button" class="btn" data-tune-reset>Use defaults</button>
      <button type="button" class="btn primary" data-tune-save disabled>Save for this camera</button>`,
    onClose: () => clearTimeout(run.timer),
  });

  run.dialog.box.querySelectorAll('[data-k]').forEach((control) => {
    control.addEventListener('input', () => {
      run.dirty = true;
      setTuneMessage(run, '');
      drawTuningPreview(run);
    });
  });
  run.dialog.find('data-tune-save').addEventListener('click', () => {
    sendTuning(run, '', JSON.stringify(tuningValues(run)),
      'Saved. This camera uses the new settings from the next frame. You can now close this window.');
  });
  run.dialog.find('data-tune-reset').addEventListener('click', () => {
    sendTuning(run, '/reset', '{}', 'Saved. This camera now uses the default settings. You can now close this window.');
  });
  loadTuning(run);
}

function tuningControl(run, key) {
  return run.dialog.box.querySelector(`[data-k="${key}"]`);
}

// The fields' values, in the order the engine takes them.
function tuningValues(run) {
  const value = (key) => tuningControl(run, key).value;
  return {
    threshold: Number(value('threshold')),
    lead: Number(value('lead')),
    confirmFrames: Number(value('confirmFrames')),
    minFace: Number(value('minFace')),
    detail: value('detail'),
  };
}

// A tuning object the dialog can use, or an error saying what it lacks.
function usableTuning(data) {
  const tuning = record(data);
  const missing = ['current', 'limits', 'defaults'].filter((key) => tuning[key] !== record(tuning[key]));
  if (missing.length) throw new Error(`The engine's tuning answer has no ${missing.join(' or ')}.`);
  return tuning;
}

// Bounds first, so that each slider takes its value within them.
function fillTuning(run, tuning) {
  TUNING_FIELDS.forEach(({key, slider}) => {
    const control = tuningControl(run, key);
    const bounds = tuning.limits[key];
    if (slider && Array.isArray(bounds) && bounds.length === 2) {
      control.min = String(bounds[0]);
      control.max = String(bounds[1]);
    }
    control.value = String(tuning.current[key] ?? '');
  });
}

function holdTuning(run, tuning) {
  run.tuning = tuning;
  run.dialog.find('data-tune-save').disabled = false;
}

async function loadTuning(run) {
  try {
    const tuning = usableTuning(await api(cameraPath(run.camera, '/tuning')));
    if (run.dialog.closed) return;
    if (!run.tuning || !run.dirty) fillTuning(run, tuning);
    holdTuning(run, tuning);
    drawTuningPreview(run);
    // A failure on show is over once the engine answers again; a
    // confirmation stays until the operator changes a field.
    if (run.dialog.find('data-tune-msg').classList.contains('tune-error')) setTuneMessage(run, '');
  } catch (err) {
    if (run.dialog.closed) return;
    setTuneMessage(run, errorText(err), false);
  }
  if (!run.dialog.closed) run.timer = setTimeout(() => loadTuning(run), TUNING_RELOAD_MS);
}

// Save and "Use defaults": the answer becomes the fields; a failure keeps
// the operator's values (and dirty, so reloads still leave them alone).
async function sendTuning(run, suffix, body, savedText) {
  try {
    const tuning = usableTuning(await api(cameraPath(run.camera, `/tuning${suffix}`), {method: 'POST', body}));
    if (run.dialog.closed) return;
    holdTuning(run, tuning);
    run.dirty = false;
    fillTuning(run, tuning);
    drawTuningPreview(run);
    setTuneMessage(run, savedText, true);
  } catch (err) {
    if (!run.dialog.closed) setTuneMessage(run, errorText(err), false);
  }
}

function setTuneMessage(run, text, ok = true) {
  const line = run.dialog.find('data-tune-msg');
  line.textContent = text;
  line.classList.toggle('tune-ok', ok);
  line.classList.toggle('tune-error', !ok);
}

function drawTuningPreview(run) {
  if (!run.tuning) return;
  const values = tuningValues(run);
  run.dialog.box.querySelector('[data-out="threshold"]').textContent = `${values.threshold}%`;
  run.dialog.box.querySelector('[data-out="lead"]').textContent = `${values.lead}%`;
  run.dialog.box.querySelector('[data-out="minFace"]').textContent = `${values.minFace} px`;
  run.dialog.find('data-tune-preview').innerHTML = tuningPreviewHtml(values, run.tuning);
}
