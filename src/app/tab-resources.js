// The Resources tab: the System resources card, the engine's settings form, the vision panel and the GPU actions.
const VISION_DEFAULT_THRESHOLD = 62;

const DETECTOR_OPTIONS = [['auto', 'Automatic'], ['retinaface', 'RetinaFace (most accurate)'], ['yunet', 'YuNet (fast, low-end PCs)']];
const GPU_MODE_OPTIONS = [['auto', 'Automatic (GPU if available)'], ['off', 'CPU only'], ['required', 'Require GPU']];

// The number fields of the form, in the order the engine takes the settings
// in the body: [body key, input id, value sent for an empty field].
const RESOURCE_NUMBER_FIELDS = new Map([
  ['cpuCores', ['resourceCores', 0]],
  ['maxCameraWorkers', ['resourceWorkers', 0]],
  ['aiInterval', ['resourceAiInterval', 0.5]],
  ['matchThreshold', ['resourceMatchThreshold', VISION_DEFAULT_THRESHOLD]],
  ['gpuMemoryMb', ['resourceGpuMemory', 0]],
  ['detectSize', ['resourceDetectSize', 0]],
  ['minFaceSize', ['resourceMinFace', 24]],
]);

function numberField(label, id, attrs, value, note = '') {
  return `<label>${esc(label)}<input type="number" id="${esc(id)}" ${attrs} value="${esc(value)}">${note ? `<span class="note">${esc(note)}</span>` : ''}</label>`;
}

function selectField(label, id, options, chosen) {
  const known = options.some(([value]) => value === chosen);
  const selected = known ? chosen : options[0][0];
  return `<label>${esc(label)}<select id="${esc(id)}">${options.map(([value, text]) =>
    `<option value="${esc(value)}"${value === selected ? ' selected' : ''}>${esc(text)}</option>`).join('')}</select></label>`;
}

function checkField(label, id, checked) {
  return `<label class="check"><input type="checkbox" id="${esc(id)}"${checked ? ' checked' : ''}> ${esc(label)}</label>`;
}

function resourceForm(resources) {
  const r = record(resources);
  const s = record(r.settings);
  const cores = figure(record(r.detected).cpuCores) || 1;
  const gpuMode = s.gpuMode === 'off' || s.gpuMode === 'required' ? s.gpuMode : 'auto';
  return `
    <div class="resource-form">
      ${numberField('CPU cores to use', 'resourceCores', `min="0" max="${esc(cores)}"`, s.cpuCores ?? 0, `0 = Automatic — uses all ${cores} available cores`)}
      ${numberField('Cameras processed at once', 'resourceWorkers', 'min="0" max="64"', s.maxCameraWorkers ?? 0, "0 = auto (sized to this PC's cores and GPU)")}
      ${numberField('AI frame interval seconds', 'resourceAiInterval', 'min="0.2" max="5" step="0.1"', s.aiInterval ?? 0.5, 'Lower is faster, higher uses less CPU')}
      ${numberField('Face match threshold %', 'resourceMatchThreshold', 'min="30" max="95" step="1"', s.matchThreshold ?? VISION_DEFAULT_THRESHOLD, `Higher is stricter · default ${VISION_DEFAULT_THRESHOLD}% (multi-frame CCTV)`)}
      ${selectField('Face detector', 'resourceDetector', DETECTOR_OPTIONS, s.detector)}
      ${numberField('Detection size px', 'resourceDetectSize', 'min="0" max="2560" step="32"', s.detectSize ?? 0, '0 = auto (full camera resolution, recommended) · lower = faster, misses far faces')}
      ${numberField('Smallest face px', 'resourceMinFace', 'min="16" max="160"', s.minFaceSize ?? 24)}
      ${checkField('Self-learn CCTV appearance', 'resourceSelfLearning', s.selfLearning !== false)}
      ${checkField('Skip frames without motion', 'resourceMotionGate', s.motionGate !== false)}
      ${checkField('Flip test-time augmentation (recommended)', 'resourceFlipTta', s.flipTta !== false)}
      ${selectField('AI acceleration', 'resourceGpuMode', GPU_MODE_OPTIONS, gpuMode)}
      ${numberField('GPU memory limit MB', 'resourceGpuMemory', 'min="0" max="65536"', s.gpuMemoryMb ?? 0, '0 = grow as needed · minimum 1024 MB when set')}
      <button type="button" id="saveResourcesBtn" class="btn primary" data-action="save-resources">Save resources</button>
    </div>`;
}

// The body of POST /api/resources, its keys in the engine's order.
function resourceSettingsBody() {
  const number = (key) => {
    const [id, empty] = RESOURCE_NUMBER_FIELDS.get(key);
    const text = String(byId(id).value).trim();
    return text === '' ? empty : Number(text);
  };
  return {
    cpuCores: number('cpuCores'),
    maxCameraWorkers: number('maxCameraWorkers'),
    aiInterval: number('aiInterval'),
    matchThreshold: number('matchThreshold'),
    gpuMode: byId('resourceGpuMode').value,
    gpuMemoryMb: number('gpuMemoryMb'),
    detector: byId('resourceDetector').value,
    detectSize: number('detectSize'),
    minFaceSize: number('minFaceSize'),
    selfLearning: byId('resourceSelfLearning').checked,
    motionGate: byId('resourceMotionGate').checked,
    flipTta: byId('resourceFlipTta').checked,
  };
}

function visionPanelHtml(vision) {
  const v = record(vision);
  const timings = record(v.timings);
  const policy = record(v.policy);
  const size = figure(v.detectSize);
  const ms = (value) => (value === undefined || value === null || value === '' ? '—' : `${value} ms`);
  const threshold = figure(policy.threshold);
  const learned = count(v.learnedTemplates);
  return `
    <div class="res-panel vision-panel">
      <h4>CCTV vision pipeline</h4>
      <div class="res-list">
        ${resRow('Detector', `${orDash(v.detector)} @ ${size ? `${size}px` : 'full resolution'}`)}
        ${resRow('Inference threads', v.threads || 'auto')}
        ${resRow('Last detect / embed', `${ms(timings.detectMs)} / ${ms(timings.embedMs)}`)}
        ${resRow('Live face tracks', v.tracks || 0)}
        ${resRow('Frames skipped (no motion)', v.framesSkipped || 0)}
        ${resRow('Track threshold / margin', threshold === undefined ? '—' : `${Math.round(threshold * 100)}% / ${Math.round(count(policy.margin) * 100)}%`)}
        ${resRow('Self-learned CCTV templates', `${learned} for ${count(v.learnedWorkers)} workers`)}
      </div>
      <p class="note">Workers are recognised from their uploaded selfies. Each confident sighting (or QR scan with the face in view) teaches this PC how that worker looks on your cameras — no manual annotation needed.</p>
      <button type="button" id="clearLearnedBtn" class="btn" data-action="clear-learned"${learned ? '' : ' disabled'}>Reset learned templates</button>
    </div>`;
}

function resourceCard(resources) {
  const gpu = record(record(resources).gpu);
  return `
    <section class="card" data-panel="resources" id="resourceCard">
      <div class="cam-title"><h3>System resources</h3><span class="pill muted">Display only · 10s refresh</span></div>
      <p class="muted">System-wide usage and the engine's current share. CPU affinity and AI-worker concurrency apply immediately. GPU memory is a best-effort target; RAM and disk are uncapped.</p>
      <div id="resourceLive">${resourceLiveHtml(resources)}</div>
      ${resourceForm(resources)}
      <p id="resourceMsg" class="note"></p>
      ${visionPanelHtml(pageState.status.vision)}
      ${gpu.gpuState === 'failed' ? '<div class="gpu-actions"><button type="button" id="retryGpuBtn" class="btn" data-action="retry-gpu">Retry GPU</button></div>' : ''}
      ${gpu.state === 'required_unavailable' ? `<div class="gpu-actions">
        <button type="button" id="useCpuFallbackBtn" class="btn" data-action="use-cpu-fallback">Use CPU fallback</button>
        <span class="note">GPU is required but unavailable. Switch to Automatic to keep face processing running on CPU.</span>
      </div>` : ''}
    </section>`;
}

// A failure written in red into the message line that was on the page when
// the action started, as a plain note: a green box left by an earlier
// success must not frame an error.
function resourceFailure(line, err) {
  if (!line) return;
  line.textContent = errorText(err);
  line.className = 'note';
  line.style.color = tokenColour('--red');
}

async function saveResources() {
  const line = byId('resourceMsg');
  try {
    const answer = await api('/api/resources', {method: 'POST', body: JSON.stringify(resourceSettingsBody())});
    startFormAfresh('resourceCard'); // the form shows the settings the engine now holds
    await adoptAnswer(answer);
    showMessage('resourceMsg', 'Resource settings saved.', true);
  } catch (err) {
    resourceFailure(line, err);
  }
}

async function clearLearnedTemplates() {
  // Inside the client confirm answers later, through a promise.
  const confirmed = await window.confirm('Forget all self-learned CCTV templates on this PC? Recognition falls back to enrolment selfies until workers are seen again.');
  if (confirmed !== true) return;
  try {
    await api('/api/vision/learned/clear', {method: 'POST', body: '{}'});
    await reloadStatus();
    showMessage('resourceMsg', 'Learned CCTV templates cleared.', true);
  } catch (err) {
    showMessage('resourceMsg', errorText(err));
  }
}

async function retryGpu() {
  const line = byId('resourceMsg');
  try {
    await adoptAnswer(await api('/api/gpu/retry', {method: 'POST'}));
  } catch (err) {
    resourceFailure(line, err);
  }
}

function useCpuFallback() {
  byId('resourceGpuMode').value = 'auto';
  return saveResources();
}

onActions({
  'save-resources': {click: saveResources},
  'clear-learned': {click: clearLearnedTemplates},
  'retry-gpu': {click: retryGpu},
  'use-cpu-fallback': {click: useCpuFallback},
});

registerTab({
  id: 'resources',
  label: 'Resources',
  cards: {resources: (s) => resourceCard(s.resources)},
  live: (s) => updateResourceLive(s.resources),
});
