'use strict';
// The page under odd engine answers: actions that succeed without answering
// a status, and values that are missing, of another type or no number. Each
// case scripts the engine's answer, does what the operator does and reads
// what the operator then sees.

const test = require('node:test');
const {setup, assert} = require('./support/harness');
const {answerWith, open, settle} = require('./support/camera-dialogs');

const env = setup(test);
const shared = env.shared();

const RELOADED = 'Reloaded Device';

// Waits until `check` holds, or gives up quietly: the assertion that follows
// then says what was seen instead.
function until(p, check, what) {
  return p.waitFor(check, what).catch(() => null);
}

function tab(p, id) {
  return p.page.click(`[data-tab="${id}"]`);
}

// The screen on show and how often the status was asked for since `since`.
async function screen(p, engine, since) {
  const title = await p.eval(() => {
    if (document.getElementById('phoneStep')) return 'activation';
    const summary = document.getElementById('summaryTitle');
    return summary ? summary.textContent : 'none';
  });
  const reloads = (await engine.requestsTo('/api/status', 'GET')).filter((r) => r.seq > since).length;
  return {title, reloaded: reloads > 0};
}

async function addCamera(p) {
  await tab(p, 'cameras');
  await p.page.fill('#newCameraLabel', 'Side Door');
  await p.page.fill('#newCameraRtsp', 'rtsp://side-door');
  await p.page.click('#testCameraBtn');
  await p.waitFor(() => p.eval(() => !document.getElementById('addCameraBtn').disabled), 'a passed stream test');
  await p.page.click('#addCameraBtn');
}

function liveDetections(p) {
  return p.waitFor(() => p.eval(() => {
    const rows = [...document.querySelectorAll('.live-detection')];
    return rows.length ? rows.map((el) => [...el.querySelectorAll('b, span, strong')].map((part) => part.textContent).join(' | ')) : null;
  }), 'the detections');
}

function tuningPreview(p) {
  return p.waitFor(() => p.eval(() => {
    const lines = [...document.querySelectorAll('[data-tune-preview] .calib-rec > div')].map((el) => el.textContent);
    return lines.length ? lines.filter((line) => /^(Camera picture|Typical time)/.test(line)) : null;
  }), 'the tuning preview');
}

function calibrationShown(p) {
  return p.waitFor(() => p.eval(() => {
    const area = document.querySelector('[data-calib-questions]');
    if (!area || area.textContent.includes('Starting…')) return null;
    return {
      cards: [...area.querySelectorAll('[data-q]')].map((card) => [card.dataset.q, ...[...card.querySelectorAll('[data-worker]')].map((b) => b.dataset.worker)]),
      hubs: document.querySelector('[data-calib-result] .calib-warn')?.textContent ?? null,
    };
  }), 'the calibration');
}

const TUNING = {current: {threshold: 62, lead: 15, confirmFrames: 2, minFace: 48, detail: 'standard'}, defaults: {threshold: 62}, limits: {}};

const ODD_CALIBRATION = {
  active: true,
  summary: {hubs: [null, {name: 'Asha Verma', times: 2}, {name: 'Ravi', times: {}}, {times: 3}]},
  questions: [null, {id: ''}, {id: {}}, {id: 'q-1', candidates: [null, {name: 'Nobody'}, {workerId: 'W-2001', name: 'Asha Verma'}]}],
};

const camera = (extra) => ({cameraId: 1, label: 'Main Gate', siteId: 1, siteDpzId: 'S-1001', siteName: 'North Gate Yard', approvalStatus: 'APPROVED',
  rtspConfigured: true, cameraOnline: true, ipWhitelisted: true, canRemove: true, ...extra});

// `answers`: [path, method, data] the engine answers instead of its own,
// set once the dashboard is on show; `act` does what the operator does;
// `read` answers what is then seen.
const CASES = [
  // Actions that succeed without a status: the dashboard stays and shows
  // the status asked for afresh.
  {name: 'a camera added, answered with nothing', scenario: 'cameras', answers: [['/api/cameras', 'POST', null]],
    act: addCamera, expect: {title: RELOADED, reloaded: true}},
  {name: 'a camera paused, answered with an empty object', scenario: 'cameras', answers: [['/api/cameras/1/pause', 'POST', {}]],
    act: async (p) => { await tab(p, 'cameras'); await p.page.click('#pause-1'); }, expect: {title: RELOADED, reloaded: true}},
  {name: 'a camera removed, answered with a list', scenario: 'cameras', answers: [['/api/cameras/1', 'DELETE', []]],
    act: async (p) => { await tab(p, 'cameras'); await p.page.click('#remove-1'); await p.press('Remove camera'); },
    expect: {title: RELOADED, reloaded: true}},
  {name: 'resources saved, answered with text', scenario: 'activated-1', answers: [['/api/resources', 'POST', 'saved']],
    act: async (p) => { await tab(p, 'resources'); await p.page.click('#saveResourcesBtn'); },
    read: async (p, engine, since) => {
      await until(p, async () => (await p.text('#resourceMsg')) !== '', 'the message');
      return {...(await screen(p, engine, since)), msg: await p.text('#resourceMsg')};
    },
    expect: {title: RELOADED, reloaded: true, msg: 'Resource settings saved.'}},
  {name: 'a GPU retry answered with an empty object', scenario: 'activated-1', options: {gpu: 'failed'}, answers: [['/api/gpu/retry', 'POST', {}]],
    act: async (p) => { await tab(p, 'resources'); await p.page.click('#retryGpuBtn'); }, expect: {title: RELOADED, reloaded: true}},
  {name: 'a configuration refresh answered with nothing', scenario: 'activated-1', answers: [['/api/config/refresh', 'POST', null]],
    act: (p) => p.page.click('#refreshBtn'), expect: {title: RELOADED, reloaded: true}},
  {name: 'a sign-out answered with an object without a status', scenario: 'activated-1', answers: [['/api/logout', 'POST', {released: true}]],
    act: async (p) => { await p.page.click('#logoutBtn'); await p.press('Sign out'); }, expect: {title: RELOADED, reloaded: true}},
  // A poll tick answered with no status (twice: it asks once more after a
  // failure) changes nothing; the next tick brings the status.
  {name: 'a poll answered with an empty object', scenario: 'activated-1', answers: [['/api/status', 'GET', {}, 2]],
    act: async (p, engine) => {
      await p.tickUntil(10000, async () => (await engine.requestsTo('/api/status', 'GET')).filter((r) => r.fault).length === 2, 'a failed poll');
      await settle();
    },
    read: async (p) => {
      const kept = {title: await p.text('#summaryTitle'), status: await p.get('[pageState.status.activated, pageState.status.deviceName]')};
      await p.tickUntil(10000, async () => (await p.get('pageState.status.deviceName')) === RELOADED, 'the next poll');
      return kept;
    },
    expect: {title: 'Site server', status: [true, 'Site server']}},

  // Texts built from missing or odd values: the piece is left out or reads "—".
  {name: 'a stream test that passes without a size', scenario: 'cameras', answers: [['/api/test-rtsp', 'POST', {ok: true, width: 'wide'}]],
    act: async (p) => {
      await tab(p, 'cameras');
      await p.page.fill('#newCameraLabel', 'Side Door');
      await p.page.fill('#newCameraRtsp', 'rtsp://side-door');
      await p.page.click('#testCameraBtn');
    },
    read: (p) => p.waitFor(async () => ((await p.text('#testCameraMsg')).startsWith('RTSP') ? p.text('#testCameraMsg') : null), 'the test'),
    expect: 'RTSP connected. You can save the camera.'},
  {name: 'a stream state that is an object', scenario: 'activated-1', patch: {cameras: [camera({status: {code: 'ONLINE'}})]},
    act: (p) => tab(p, 'cameras'),
    read: (p) => p.eval(() => document.querySelector('.table-status .pill').textContent), expect: 'Unknown'},
  {name: 'AI workers given as an object', scenario: 'activated-1', patch: {resources: {allocation: {maxCameraWorkers: {auto: 4}}}},
    act: (p) => tab(p, 'resources'),
    read: async (p) => (await p.panelRows('#resourceLive'))['Allocated to engine: AI workers'], expect: '—'},
  {name: 'a live score that is no number', scenario: 'activated-1',
    answers: [['/api/detections/1', 'GET', [{matched: true, name: 'Asha Verma', dpzWorkerId: {id: 7}, matchScore: 'high'}, {matched: false, matchScore: {}}]]],
    act: (p) => open(p, 'openLiveView'), read: liveDetections,
    expect: ['Asha Verma | Unmatched face | Unknown', 'Unknown | Unmatched face | Unknown']},
  {name: 'tuning figures that are no numbers', scenario: 'activated-1',
    answers: [['/api/cameras/1/tuning', 'GET', {...TUNING, load: {frameWidth: 1920, analysisEverySeconds: 'soon', analysisMs: 'slow'},
      detectMs: {ms: 38}, detectSize: 'auto', detector: {name: 'scrfd'}, device: ['GPU 0'], aiInterval: {}}]],
    act: (p) => open(p, 'openTuning'), read: tuningPreview,
    expect: ['Camera picture — · analysed every — (—) · video decoding software',
      'Typical time to recognise: — · detector — @ full resolution on CPU · analysing every  s']},
  {name: 'calibration hubs and questions with null entries', scenario: 'activated-1',
    answers: ['POST', 'GET'].map((method) => [`/api/cameras/1/calibration${method === 'POST' ? '/start' : ''}`, method, ODD_CALIBRATION]),
    act: (p) => open(p, 'openCalibration'), read: calibrationShown,
    expect: {cards: [['q-1', 'W-2001']], hubs: 'Asha Verma was suggested for 2 other people · Ravi was suggested for other people.'}},
];

test('the page under odd engine answers: no status adopted that is none, no text built from a missing value', async () => {
  const {engine, page: p} = await shared();
  for (const c of CASES) {
    await p.show(engine, c.scenario, c.patch, c.options);
    await p.dashboard();
    for (const [path, method, data, times = 0] of c.answers || []) await answerWith(engine, path, data, {method, times});
    // A status asked for from here on is a reload, and shows this name.
    await engine.patch({deviceName: RELOADED});
    const since = Math.max(0, ...(await engine.requests()).map((r) => r.seq));
    const before = (await screen(p, engine, since)).title;
    await c.act(p, engine);
    // By default: the screen once it has changed.
    const read = c.read || (async () => {
      await until(p, async () => {
        const now = await screen(p, engine, since);
        return now.reloaded && now.title !== before;
      }, `${c.name}: the screen after the reload`);
      return screen(p, engine, since);
    });
    assert.deepEqual(await read(p, engine, since), c.expect, c.name);
    assert.equal(await p.get('isStatusDocument(pageState.status)'), true, c.name);
    // The case's dialog closes (a camera dialog then refreshes the screen).
    await p.page.keyboard.press('Escape');
    await settle();
  }
  p.noPageErrors();
});
