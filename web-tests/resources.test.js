'use strict';
// The Resources tab: the live panels and their formatters, the GPU badge,
// the settings form and its body, and the GPU and learned-template actions,
// against the stand-in's resource and GPU situations.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

async function openResources(p, engine, patch = {}, options = {}) {
  await p.show(engine, 'activated-1', patch, options);
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Resources', exact: true}).click();
  await p.waitForVisible('#resourceCard');
}

function livePanels(p) {
  return p.panelRows('#resourceLive');
}

function gpuPanel(p) {
  return p.eval(() => {
    const panel = [...document.querySelectorAll('#resourceLive .res-panel')].find((el) => el.querySelector('h4').textContent === 'GPU');
    const badge = panel.querySelector('.res-badge .pill');
    return {
      badge: `${badge.textContent} (${badge.className})`,
      lines: [...panel.querySelectorAll('.res-sub, .res-gpu-name')].map((el) => el.textContent + (el.classList.contains('res-warn') ? ' (warn)' : '')),
      retry: !!document.getElementById('retryGpuBtn'),
      fallback: !!document.getElementById('useCpuFallbackBtn'),
    };
  });
}

async function lastBody(engine, route) {
  const requests = await engine.requestsTo(route, 'POST');
  return requests[requests.length - 1].body;
}

test('the formatters count sizes by 1,024, rates by 1,000 and show a dash for what is no number', async () => {
  const {page: p} = await shared();
  const cases = [
    ['resourceMb', 1023.6, '1024 MB'], ['resourceMb', 1024, '1.0 GB'], ['resourceMb', 1536, '1.5 GB'],
    ['resourceMb', -2048, '-2.0 GB'], ['resourceMb', '512', '512 MB'], ['resourceMb', 0, '0 MB'],
    ['resourceGb', 512, '0.5 GB'], ['resourceGb', 0, '0.0 GB'],
    ['resourcePercent', 12.34, '12.3%'], ['resourcePercent', 0, '0.0%'],
    ['resourceBitRate', 125, '1.0 Kbps'], ['resourceBitRate', 100, '800 bps'], ['resourceBitRate', 200000, '1.6 Mbps'], ['resourceBitRate', 125e6, '1.0 Gbps'],
    ['resourceDataRate', 999, '999 B/s'], ['resourceDataRate', 1000, '1.0 KB/s'], ['resourceDataRate', 2.5e6, '2.5 MB/s'], ['resourceDataRate', 3e9, '3.0 GB/s'],
    ['resourceDuration', 0, '0s'], ['resourceDuration', 59, '59s'], ['resourceDuration', 125, '2m'], ['resourceDuration', 3600, '1h 0m'],
    ['resourceDuration', 86400 + 3600 + 60 + 1, '1d 1h'], ['resourceDuration', -5, '0s'], ['resourceDuration', 59.6, '1m'],
  ];
  const notNumbers = [null, undefined, '', 'abc', 'Infinity', NaN, {}];
  for (const name of ['resourceMb', 'resourceGb', 'resourcePercent', 'resourceBitRate', 'resourceDataRate', 'resourceDuration']) {
    for (const value of notNumbers) cases.push([name, value, '—']);
  }
  const seen = await p.eval((list) => list.map(([name, value]) => (0, eval)(name)(value)), cases);
  assert.deepEqual(seen, cases.map((c) => c[2]));
  assert.deepEqual(await p.eval(() => [figure(null), figure(''), figure('7'), figure(0), figure(' '), figure([5]), figure(true), figure({})]),
    [undefined, undefined, 7, 0, undefined, undefined, undefined, undefined]);
  assert.deepEqual(await p.eval(() => [orDash(null), orDash(''), orDash('x'), orDash(0), orDash(false), orDash({n: 1}), orDash([2])]),
    ['—', '—', 'x', 0, false, '—', '—']);
});

test('the live panels show the machine, the allocation, the engine and the workload', async () => {
  const {engine, page: p} = await shared();
  await openResources(p, engine);
  const seen = await livePanels(p);
  assert.deepEqual(seen, {
    'System: CPU': '8 logical · 4 physical',
    'System: CPU load': '12.5% · 0.84 load',
    'System: RAM': '5.2 GB / 16.0 GB · 32.5%',
    'System: Swap': '0 MB / 2.0 GB',
    'System: Disk': '177.7 GB / 464.8 GB · 38.2%',
    'System: Disk free': '287.1 GB',
    'System: Disk I/O': '0 B/s read · 41.0 KB/s write',
    'System: Network': '1.4 Mbps ↓ · 96.0 Kbps ↑',
    'Allocated to engine: CPU': 'Automatic · 6 of 8 cores',
    'Allocated to engine: AI workers': '4',
    'Allocated to engine: AI frame interval': '0.5s',
    'Allocated to engine: Face match threshold': '62%',
    'Allocated to engine: GPU memory target': 'No target',
    'Allocated to engine: RAM': 'No cap',
    'Allocated to engine: Disk': 'No cap',
    'Engine usage: CPU': '48.0% · 0.48 cores',
    'Engine usage: Threads': '23',
    'Engine usage: RAM': '612 MB · 3.7%',
    'Engine usage: Disk data': '318 MB (22 MB data + 296 MB models)',
    'Engine usage: Disk I/O': '0 B/s read · 8.2 KB/s write',
    'Engine usage: Uptime': '0s',
    'Workload: Cameras': '2',
    'Workload: Active workers': '0 / 4',
    'Workload: Processing now': 'false',
    'Workload: FPS': '0',
    'Workload: Faces now': '0',
    'Workload: Frames processed': '0',
  });

  // A manual allocation, and a status without any resources at all.
  await openResources(p, engine, {resources: {allocation: {cpuCoresAutomatic: false, cpuCores: 0, cpuCoresConfigured: 3, cpuCoresEffective: null, gpuMemoryMb: 2048}}});
  const manual = await livePanels(p);
  assert.equal(manual['Allocated to engine: CPU'], '3 of 8 cores · 8 effective');
  assert.equal(manual['Allocated to engine: GPU memory target'], '2.0 GB');
  await openResources(p, engine, {resources: null, vision: null});
  const empty = await livePanels(p);
  assert.equal(empty['System: CPU'], '1 logical');
  assert.equal(empty['System: RAM'], '— / — · —');
  assert.equal(empty['System: Network'], '— ↓ · — ↑');
  assert.equal(empty['Allocated to engine: CPU'], '0 of 1 cores · 1 effective');
  assert.equal(empty['Allocated to engine: GPU memory target'], 'No target');
  assert.deepEqual(Object.entries(empty).filter(([k]) => k.startsWith('Workload')).map(([, v]) => v), ['—', '— / —', '—', '—', '—', '—']);
  assert.deepEqual(await gpuPanel(p), {badge: 'GPU detection unavailable (pill muted)', lines: ['', 'Engine GPU memory unavailable'], retry: false, fallback: false});
  assert.equal(await p.eval(() => document.getElementById('clearLearnedBtn').disabled), true);
  p.noPageErrors();
});

test('the GPU panel and its buttons follow the GPU\'s state', async () => {
  const {engine, page: p} = await shared();
  const detectedCard = ['Vantor RX 3060', '2.2 GB / 12.0 GB · 37.0% util · 61.0°C · 92.4 W', '2.2 GB / 12.0 GB · 37.0% util'];
  const cases = [
    {gpu: 'not-detected', badge: 'No GPU detected (pill muted)', lines: ['No GPU found; running on CPU', 'Engine GPU memory unavailable', 'ORT providers: CPU', 'Requested: auto']},
    {gpu: 'no-gpu', badge: 'GPU detection unavailable (pill muted)', lines: ['', 'Engine GPU memory unavailable']},
    {gpu: 'active', badge: 'GPU detected · active (pill ok)', lines: [
      'Vantor RX 3060', '2.2 GB / 12.0 GB · 37.0% util · 61.0°C · 92.4 W', 'GPU 1', '640 MB / 4.0 GB · 8.0% util · 48.0°C · 21.0 W',
      '2.8 GB / 16.0 GB · 22.5% util', 'Engine 1.4 GB · no target', 'Driver 550.54 · GpuExecutionProvider',
      'ORT providers: GpuExecutionProvider, CPUExecutionProvider', 'Requested: auto']},
    {gpu: 'active', patch: {resources: {allocation: {gpuMemoryMb: 2048}, gpu: {engineProcessMemoryMb: 3000}}}, badge: 'GPU detected · active (pill ok)',
      line: 'Engine 2.9 GB · configured target 2.0 GB (target exceeded) (warn)'},
    {gpu: 'active', patch: {resources: {allocation: {gpuMemoryMb: 2048}, gpu: {engineProcessMemoryMb: 1000}}}, badge: 'GPU detected · active (pill ok)',
      line: 'Engine 1000 MB · configured target 2.0 GB'},
    {gpu: 'telemetry-unavailable', badge: 'GPU detected · active (pill ok)', lines: [
      'Detailed GPU telemetry is unavailable for this provider.', 'Engine GPU memory unavailable',
      'ORT providers: DmlExecutionProvider, CPUExecutionProvider', 'Requested: DmlExecutionProvider', 'DirectML.dll: found']},
    {gpu: 'detected-disabled', badge: 'GPU detected · disabled (pill warn)', lines: [
      ...detectedCard, 'Engine GPU memory unavailable', 'Driver 550.54 · CPUExecutionProvider', 'ORT providers: CPUExecutionProvider', 'Requested: auto']},
    {gpu: 'provider-error', badge: 'GPU detected · unavailable (pill warn)', line: 'GpuExecutionProvider could not be loaded: libgpu-runtime.so.9 is missing (warn)'},
    {gpu: 'required-unavailable', badge: 'GPU required · unavailable (pill bad)', fallback: true},
    {gpu: 'initializing', badge: 'GPU initializing (pill warn)', line: 'Initializing GPU backend… this can take a few seconds on Windows.'},
    {gpu: 'failed', badge: 'GPU detected · unavailable (pill warn)', retry: true, line: 'Last GPU initialization took 42s · retry in 120s (warn)'},
    {gpu: 'failed', patch: {resources: {gpu: {retryInSeconds: 0, initElapsedSeconds: null}}}, badge: 'GPU detected · unavailable (pill warn)', retry: true, line: 'Last GPU initialization took 0s (warn)'},
    {gpu: 'active', patch: {resources: {gpu: {state: 'exploded'}}}, badge: 'GPU detection unavailable (pill muted)'},
    {gpu: 'active', patch: {resources: {gpu: {state: ''}}}, badge: 'GPU detected · active (pill ok)'},
    {gpu: 'provider-error', patch: {resources: {gpu: {state: null}}}, badge: 'GPU detected · unavailable (pill warn)'},
    {gpu: 'active', patch: {resources: {gpu: {hardware: [{index: 3, name: '<b>x</b>'}], telemetryAvailable: false}}}, badge: 'GPU detected · active (pill ok)',
      lines: ['<b>x</b>', 'VRAM unavailable', '2.8 GB / 16.0 GB · 22.5% util', 'Engine 1.4 GB · no target', 'Driver 550.54 · GpuExecutionProvider',
        'ORT providers: GpuExecutionProvider, CPUExecutionProvider', 'Requested: auto', 'Detailed GPU telemetry is unavailable for this provider.']},
  ];
  for (const c of cases) {
    await openResources(p, engine, c.patch || {}, {gpu: c.gpu});
    const seen = await gpuPanel(p);
    const name = `${c.gpu} ${JSON.stringify(c.patch || {})}`;
    assert.equal(seen.badge, c.badge, name);
    assert.equal(seen.retry, !!c.retry, name);
    assert.equal(seen.fallback, !!c.fallback, name);
    if (c.lines) assert.deepEqual(seen.lines, c.lines, name);
    if (c.line) assert.ok(seen.lines.includes(c.line), `${name}: ${JSON.stringify(seen.lines)}`);
  }
  await openResources(p, engine, {}, {gpu: 'required-unavailable'});
  assert.equal(await p.text('.gpu-actions .note'), 'GPU is required but unavailable. Switch to Automatic to keep face processing running on CPU.');
  p.noPageErrors();
});

test('the settings form shows the engine\'s settings and sends all twelve in order, empty fields as defaults', async () => {
  const {engine, page: p} = await shared();
  await openResources(p, engine);
  const form = () => p.eval(() => [...document.querySelectorAll('.resource-form label')].map((label) => {
    const input = label.querySelector('input, select');
    const value = input.type === 'checkbox' ? input.checked : input.value;
    return `${input.id}=${value}`;
  }));
  assert.deepEqual(await form(), [
    'resourceCores=0', 'resourceWorkers=4', 'resourceAiInterval=0.5', 'resourceMatchThreshold=62', 'resourceDetector=auto',
    'resourceDetectSize=640', 'resourceMinFace=40', 'resourceSelfLearning=true', 'resourceMotionGate=true', 'resourceFlipTta=true',
    'resourceGpuMode=auto', 'resourceGpuMemory=0',
  ]);
  assert.equal(await p.text('#resourceCores + .note'), '0 = Automatic — uses all 8 available cores');
  assert.equal(await p.eval(() => document.getElementById('resourceCores').max), '8');

  const keys = ['cpuCores', 'maxCameraWorkers', 'aiInterval', 'matchThreshold', 'gpuMode', 'gpuMemoryMb', 'detector', 'detectSize', 'minFaceSize', 'selfLearning', 'motionGate', 'flipTta'];
  const numberIds = ['resourceCores', 'resourceWorkers', 'resourceAiInterval', 'resourceMatchThreshold', 'resourceDetectSize', 'resourceMinFace', 'resourceGpuMemory'];
  const cases = [
    {name: 'every number field empty', typed: {}, expect: [0, 0, 0.5, 62, 'auto', 0, 'auto', 0, 24, true, true, true]},
    {name: 'zeros and values out of range as typed', typed: {resourceCores: '3', resourceWorkers: '70', resourceAiInterval: '0', resourceMatchThreshold: '99', resourceDetectSize: '100', resourceMinFace: '8', resourceGpuMemory: '512'},
      detector: 'yunet', gpuMode: 'off', untick: ['resourceFlipTta', 'resourceMotionGate'], expect: [3, 70, 0, 99, 'off', 512, 'yunet', 100, 8, true, false, false]},
  ];
  for (const c of cases) {
    await openResources(p, engine);
    for (const id of numberIds) await p.page.fill(`#${id}`, c.typed[id] ?? '');
    if (c.detector) await p.page.selectOption('#resourceDetector', c.detector);
    if (c.gpuMode) await p.page.selectOption('#resourceGpuMode', c.gpuMode);
    for (const id of c.untick || []) await p.page.uncheck(`#${id}`);
    await p.page.click('#saveResourcesBtn');
    await p.waitForText('#resourceMsg', 'Resource settings saved.');
    assert.equal(await p.eval(() => document.getElementById('resourceMsg').className), 'msg ok');
    const body = JSON.parse(await lastBody(engine, '/api/resources'));
    assert.deepEqual(Object.keys(body), keys, c.name);
    assert.deepEqual(Object.values(body), c.expect, c.name);
    // The stand-in keeps them: the redrawn form and the next status show them.
    const saved = await p.eval(() => pageState.status.resources.settings);
    keys.forEach((key, i) => assert.equal(saved[key], c.expect[i], `${c.name}: ${key}`));
  }
  await p.tick(10000);
  assert.equal(await p.eval(() => document.getElementById('resourceWorkers').value), '70');

  // Settings the form does not know fall back to its first option.
  await openResources(p, engine, {resources: {settings: {detector: 'blazeface', gpuMode: 'turbo', selfLearning: false, minFaceSize: null}}});
  assert.deepEqual((await form()).filter((f) => /Detector|GpuMode|SelfLearning|MinFace/.test(f)),
    ['resourceDetector=auto', 'resourceMinFace=24', 'resourceSelfLearning=false', 'resourceGpuMode=auto']);
  p.noPageErrors();
});

test('a poll redraws the live panels only: typed values and the focus stay', async () => {
  const engine = await env.engine();
  await engine.reset('activated-1', {moving: true});
  const p = await env.open({engine});
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Resources', exact: true}).click();
  await p.page.fill('#resourceAiInterval', '1.5');
  await p.page.fill('#resourceCores', '5');
  await p.eval(() => { document.querySelector('.resource-form').dataset.before = '1'; });
  const before = await p.eval(() => document.getElementById('resourceLive').innerHTML);
  await p.tick(10000);
  await p.waitFor(async () => (await p.eval(() => document.getElementById('resourceLive').innerHTML)) !== before, 'the live panels to change');
  assert.deepEqual(await p.eval(() => [
    document.getElementById('resourceCores').value,
    document.getElementById('resourceAiInterval').value,
    document.activeElement.id,
    document.querySelector('.resource-form').dataset.before,
  ]), ['5', '1.5', 'resourceCores', '1']);
  p.noPageErrors();
});

test('Retry GPU moves through initializing to the outcome; a failure is written in red', async () => {
  const {engine, page: p} = await shared();
  for (const [outcome, badge] of [['active', 'GPU detected · active (pill ok)'], ['failed', 'GPU detected · unavailable (pill warn)']]) {
    await openResources(p, engine, {}, {gpu: 'failed', gpuRetry: outcome});
    await p.page.click('#retryGpuBtn');
    await p.waitFor(async () => (await gpuPanel(p)).badge === 'GPU initializing (pill warn)', 'the initializing badge');
    const retries = await engine.requestsTo('/api/gpu/retry', 'POST');
    assert.deepEqual(retries.map((r) => r.body), ['']);
    assert.equal((await gpuPanel(p)).retry, false);
    await p.tick(10000);
    await p.waitFor(async () => (await gpuPanel(p)).badge === badge, `the ${outcome} badge`);
  }

  await openResources(p, engine, {}, {gpu: 'failed'});
  await engine.fault({path: '/api/gpu/retry', status: 503, error: 'GPU back end is busy'});
  await p.page.click('#retryGpuBtn');
  await p.waitForText('#resourceMsg', 'GPU back end is busy');
  assert.deepEqual(await p.eval(() => [document.getElementById('resourceMsg').className, getComputedStyle(document.getElementById('resourceMsg')).color]), ['note', 'rgb(220, 38, 38)']);
  p.noPageErrors();
});

test('Use CPU fallback saves Automatic with the unsaved edits; a rejected save keeps what was typed', async () => {
  const {engine, page: p} = await shared();
  await openResources(p, engine, {}, {gpu: 'required-unavailable'});
  await p.page.fill('#resourceWorkers', '7');
  await p.page.click('#useCpuFallbackBtn');
  await p.waitForText('#resourceMsg', 'Resource settings saved.');
  const body = JSON.parse(await lastBody(engine, '/api/resources'));
  assert.deepEqual([body.gpuMode, body.maxCameraWorkers], ['auto', 7]);
  const after = await gpuPanel(p);
  assert.deepEqual([after.badge, after.fallback], ['GPU detected · unavailable (pill warn)', false]);

  await engine.fault({path: '/api/resources', status: 409, error: 'Settings are <locked>'});
  await p.page.fill('#resourceMinFace', '33');
  await p.page.click('#saveResourcesBtn');
  await p.waitForText('#resourceMsg', 'Settings are <locked>');
  assert.deepEqual(await p.eval(() => [document.getElementById('resourceMsg').className, getComputedStyle(document.getElementById('resourceMsg')).color, document.getElementById('resourceMinFace').value]), ['note', 'rgb(220, 38, 38)', '33']);
  p.noPageErrors();
});

test('Reset learned templates waits for the answer of confirm and sends nothing when cancelled', async () => {
  const engine = await env.engine();
  for (const answer of [false, true]) {
    await engine.reset('activated-1', {moving: false});
    const p = await env.open({engine, confirm: answer});
    await p.dashboard();
    await p.page.getByRole('button', {name: 'Resources', exact: true}).click();
    assert.equal(await p.text('.vision-panel .res-list > div:last-child b'), '18 for 3 workers');
    await p.page.click('#clearLearnedBtn');
    await p.waitFor(async () => (await p.confirms()).length === 1, 'the confirmation');
    assert.deepEqual(await p.confirms(), ['Forget all self-learned CCTV templates on this PC? Recognition falls back to enrolment selfies until workers are seen again.']);
    if (!answer) {
      // Give a wrongly sent request time to arrive: a status poll goes first.
      await p.tick(10000);
      await engine.waitForRequest('/api/status', {count: 2});
      assert.deepEqual(await engine.requestsTo('/api/vision/learned/clear'), []);
      assert.equal(await p.eval(() => document.getElementById('clearLearnedBtn').disabled), false);
    } else {
      await p.waitForText('#resourceMsg', 'Learned CCTV templates cleared.');
      assert.deepEqual((await engine.requestsTo('/api/vision/learned/clear')).map((r) => r.body), ['{}']);
      assert.equal(await p.eval(() => document.getElementById('clearLearnedBtn').disabled), true);
      assert.equal(await p.text('.vision-panel .res-list > div:last-child b'), '0 for 0 workers');
    }
    p.noPageErrors();
    await p.context.close();
  }
});

test('the vision panel tells the detector, the timings and the track policy', async () => {
  const {engine, page: p} = await shared();
  const rows = () => p.eval(() => [...document.querySelectorAll('.vision-panel .res-list > div')].map((row) => `${row.querySelector('span').textContent}: ${row.querySelector('b').textContent}`));
  await openResources(p, engine);
  assert.deepEqual(await rows(), [
    'Detector: yunet @ 640px', 'Inference threads: 4', 'Last detect / embed: 14.2 ms / 9.8 ms', 'Live face tracks: 2',
    'Frames skipped (no motion): 0', 'Track threshold / margin: 62% / 6%', 'Self-learned CCTV templates: 18 for 3 workers',
  ]);
  await openResources(p, engine, {vision: {detector: null, detectSize: 0, threads: null, timings: null, tracks: null, policy: {threshold: null}, learnedTemplates: null, learnedWorkers: null}});
  assert.deepEqual(await rows(), [
    'Detector: — @ full resolution', 'Inference threads: auto', 'Last detect / embed: — / —', 'Live face tracks: 0',
    'Frames skipped (no motion): 0', 'Track threshold / margin: —', 'Self-learned CCTV templates: 0 for 0 workers',
  ]);
  assert.equal(await p.eval(() => document.getElementById('clearLearnedBtn').disabled), true);
  p.noPageErrors();
});
