'use strict';
// The dashboard: the summary card, the overview, the local event log and
// the tabs.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

function summary(p) {
  return p.eval(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      title: text('summaryTitle'),
      line: text('summaryLine'),
      deviceId: text('summaryDeviceId'),
      contact: text('heartbeatAt'),
      contactTitle: document.getElementById('heartbeatAt').title,
      device: text('deviceHeartbeatAt'),
      deviceTitle: document.getElementById('deviceHeartbeatAt').title,
      outbox: text('summaryOutbox'),
      cameras: text('summaryCameras'),
      version: text('summaryVersion'),
      logPill: document.querySelector('#eventLogCard .card-head .pill').textContent,
      logPillClass: document.querySelector('#eventLogCard .card-head .pill').className,
    };
  });
}

test('the summary card tells the device, its employer and its figures', async () => {
  const {engine, page: p} = await shared();
  const at = '2026-03-01T17:30:00Z';
  const cases = [
    {scenario: 'activated-0', patch: {}, expect: {title: 'Site server', line: 'Harbour Works Ltd · 0 sites', cameras: '0', outbox: '0', logPill: 'All events synced', logPillClass: 'pill ok'}},
    {scenario: 'activated-1', patch: {outbox: 3}, expect: {line: 'Harbour Works Ltd · 1 site', cameras: '2', outbox: '3', logPill: '3 waiting to sync', logPillClass: 'pill warn'}},
    {scenario: 'activated-2', patch: {outbox: null}, expect: {line: 'Harbour Works Ltd · 2 sites', cameras: '3', outbox: '0', logPill: 'All events synced'}},
    {scenario: 'activated-1', patch: {deviceName: '', employerName: ''}, expect: {title: 'Attendance device', line: 'Employer · 1 site'}},
    {scenario: 'activated-1', patch: {deviceName: null, employerName: 'Lakeside Mills'}, expect: {title: 'Lakeside Mills', line: 'Lakeside Mills · 1 site'}},
    {scenario: 'activated-1', patch: {deviceId: '', version: ''}, expect: {deviceId: '—', version: '—'}},
    {scenario: 'activated-1', patch: {deviceId: 'dev-42', version: '2.9.1'}, expect: {deviceId: 'dev-42', version: '2.9.1'}},
    {scenario: 'activated-1', patch: {lastDeviceHeartbeatAt: '', lastDeviceHeartbeatError: 'HTTP 503'}, expect: {device: 'Failed', deviceTitle: 'HTTP 503'}},
    {scenario: 'activated-1', patch: {lastDeviceHeartbeatAt: null, lastDeviceHeartbeatError: null, lastHeartbeatAt: 'not a date', lastHeartbeatSource: null}, expect: {device: 'Never', deviceTitle: '', contact: 'Never', contactTitle: ''}},
    {scenario: 'activated-1', patch: {lastDeviceHeartbeatAt: at, lastHeartbeatAt: at, lastHeartbeatSource: 'camera event'}, expect: {device: 'WHEN', contact: 'WHEN', contactTitle: 'camera event'}},
    {scenario: 'activated-1', patch: {deviceName: '<img src=x onerror="window.__owned=1">', employerName: 'A & B "Works"'}, expect: {title: '<img src=x onerror="window.__owned=1">', line: 'A & B "Works" · 1 site'}},
  ];
  for (const c of cases) {
    await p.show(engine, c.scenario, c.patch);
    await p.dashboard();
    const seen = await summary(p);
    const whenText = await p.eval((value) => when(value), at);
    for (const [key, value] of Object.entries(c.expect)) {
      assert.equal(seen[key], value === 'WHEN' ? whenText : value, `${JSON.stringify(c.patch)}: ${key}`);
    }
    assert.equal(await p.get('window.__owned'), undefined);
    assert.deepEqual(await p.eval(() => ['refreshBtn', 'stopEngineBtn', 'logoutBtn'].map((id) => document.getElementById(id).classList.contains('hidden'))), [false, false, false]);
    p.noPageErrors();
  }
});

async function overview(p) {
  const rows = await p.panelRows('#overviewCard');
  return p.eval((found) => {
    const table = [...document.querySelectorAll('#overviewCard tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent.trim() + (td.querySelector('.pill') ? ` [${td.querySelector('.pill').className}]` : '')));
    const empty = document.querySelector('#overviewCard .manual-panel > .muted');
    return {rows: found, table, empty: empty ? empty.textContent : null};
  }, rows);
}

test('the overview counts workers, cameras and the GPU', async () => {
  const {engine, page: p} = await shared();
  const workers = [
    {dpzWorkerId: 'W-1', name: 'Asha <Verma>', hasFaceData: true, manualCount: 4, selfCount: 2, matchSource: 'MANUAL'},
    {dpzWorkerId: 'W-2', name: '', hasFaceData: true, manualCount: 2, selfCount: 0, matchSource: 'SELF'},
    {dpzWorkerId: 'W-3', name: 'No Source', hasFaceData: false, manualCount: 1},
    {dpzWorkerId: 'W-4', name: 'Self Only', hasFaceData: true, selfCount: 3, matchSource: 'OTHER'},
  ];
  const gpuCases = [
    {patch: {resources: {gpu: {detected: false, message: 'No GPU', provider: 'CPU'}}}, expect: ['No GPU', 'CPU', 'No']},
    {patch: {resources: {gpu: {detected: true, message: '', state: 'active', provider: 'DirectML'}}}, expect: ['active', 'DirectML', 'Yes']},
    {patch: {resources: {gpu: null}, gpu: {state: 'initializing'}}, expect: ['initializing', 'CPU', 'Unknown']},
    {patch: {resources: {gpu: null}}, expect: ['Not initialized', 'CPU', 'Unknown']},
  ];
  for (const [i, g] of gpuCases.entries()) {
    await p.show(engine, 'activated-1', {gallery: {status: workers}, outbox: 5, ...g.patch});
    await p.dashboard();
    const seen = await overview(p);
    assert.deepEqual([seen.rows['GPU: Status'], seen.rows['GPU: Provider'], seen.rows['GPU: Detected']], g.expect);
    if (i > 0) continue;
    assert.deepEqual(seen.rows, {
      'Workers: Bound workers': '4',
      'Workers: Face data ready': '3 / 4',
      'Workers: Manual camera data': '3',
      'Workers: Self-enrolled data': '2',
      'Workers: Active source · Manual': '1',
      'Workers: Active source · Self': '3',
      'Workers: Manual stored but inactive': '2 (warn)',
      'Cameras: Configured': '2',
      'Cameras: Sending attendance': '1',
      'Cameras: Pending events': '5',
      'GPU: Status': 'No GPU',
      'GPU: Provider': 'CPU',
      'GPU: Detected': 'No',
    });
    assert.deepEqual(seen.table, [
      ['Asha <Verma>', 'W-1', '4', '2', 'MANUAL [pill ok]'],
      ['W-2', 'W-2', '2', '0', 'SELF [pill warn]'],
      ['No Source', 'W-3', '1', '0', 'SELF [pill warn]'],
    ]);
    assert.equal(seen.empty, null);
  }

  await p.show(engine, 'activated-1', {gallery: {status: [workers[3]]}});
  await p.dashboard();
  const seen = await overview(p);
  assert.equal(seen.rows['Workers: Manual stored but inactive'], '0');
  assert.deepEqual(seen.table, []);
  assert.equal(seen.empty, 'No worker has manual camera embeddings yet.');
});

test('the local event log names each event\'s camera and its sync state', async () => {
  const {engine, page: p} = await shared();
  const at = '2026-03-01T06:10:00Z';
  await p.show(engine, 'activated-2', {
    localEvents: [
      {eventId: 1, cameraId: 1, occurredAt: at, syncStatus: 'SYNCED'},
      {eventId: 2, cameraId: '3', occurredAt: at, syncStatus: 'REJECTED'},
      {eventId: 3, cameraId: 9, occurredAt: '', syncStatus: 'PENDING'},
      {eventId: 4, cameraId: 2, occurredAt: at, syncStatus: 'QUEUED'},
      {eventId: 5, cameraId: 1, occurredAt: at},
    ],
    cameras: [
      {cameraId: 1, label: 'Main <Gate>', siteId: 1},
      {cameraId: 2, label: '', siteId: 1},
      {cameraId: 3, label: 'Loading Bay', siteId: 2},
    ],
  });
  await p.dashboard();
  const whenText = await p.eval((value) => when(value), at);
  const rows = await p.eval(() => [...document.querySelectorAll('#eventLogCard .event-row')].map((row) => [
    row.querySelector('b').textContent,
    row.querySelector('.muted').textContent,
    row.querySelector('.pill').textContent,
    row.querySelector('.pill').className,
  ]));
  assert.deepEqual(rows, [
    ['Main <Gate>', whenText, 'Synced to DPZ', 'pill ok'],
    ['Loading Bay', whenText, 'Rejected by DPZ', 'pill bad'],
    ['Camera 9', 'Never', 'Saved locally · waiting to sync', 'pill warn'],
    ['Camera 2', whenText, 'Saved locally · waiting to sync', 'pill warn'],
    ['Main <Gate>', whenText, 'Saved locally · waiting to sync', 'pill warn'],
  ]);
  assert.equal(await p.text('#eventLogCard > p.muted'), 'Events are stored on this machine when the internet is down and sync automatically when DPZ is reachable.');

  await engine.patch({localEvents: null});
  await p.tick(10000);
  await p.waitForText('#eventLogCard', /No local events yet\. Events are saved here even when the internet is down\./);
  p.noPageErrors();
});

test('tabs switch panels without a request and survive a redraw', async () => {
  const {engine, page: p} = await shared();
  await p.show(engine, 'activated-1');
  await p.dashboard();
  const shown = () => p.eval(() => ({
    tabs: [...document.querySelectorAll('nav[aria-label="Client sections"] .tabbtn')].map((b) => b.textContent + (b.classList.contains('active') ? '*' : '')),
    panels: [...document.querySelectorAll('[data-panel]')].filter((el) => !el.classList.contains('hidden')).map((el) => el.dataset.panel),
    summary: !document.querySelector('.summary').classList.contains('hidden'),
  }));
  assert.deepEqual(await shown(), {tabs: ['Overview*', 'Cameras', 'Workers', 'Resources', 'Data & backup'], panels: ['overview', 'overview'], summary: true});

  const requests = (await engine.requests()).length;
  // The Cameras tab: the add-camera card and the one site's section.
  const cases = [
    ['Workers', ['workers']],
    ['Data & backup', ['storage']],
    ['Cameras', ['cameras', 'cameras']],
    ['Resources', ['resources']],
  ];
  for (const [label, panels] of cases) {
    await p.page.getByRole('button', {name: label, exact: true}).click();
    const seen = await shown();
    assert.deepEqual(seen.panels, panels);
    assert.equal(seen.tabs.filter((t) => t.endsWith('*')).join(), `${label}*`);
    assert.equal(seen.summary, true);
  }
  assert.equal((await engine.requests()).length, requests);

  // A redraw by the poll and one by Refresh keep the chosen tab.
  await engine.patch({outbox: 9});
  await p.tick(10000);
  await p.waitForText('#summaryOutbox', '9');
  assert.deepEqual((await shown()).panels, ['resources']);
  await p.page.click('#refreshBtn');
  await engine.waitForRequest('/api/config/refresh');
  await p.eval(() => { pageState.activeTab = 'nonsense'; applyActiveTab(); });
  assert.deepEqual((await shown()).panels, ['overview', 'overview']);
  assert.equal(await p.get('siteNameFor(1)'), 'North Gate Yard');
  assert.equal(await p.get('siteNameFor("1")'), 'North Gate Yard');
  assert.equal(await p.get('siteNameFor(5)'), 'Site 5');
  p.noPageErrors();
});

test('the dashboard column holds the tabs\' cards in its order, the empty-sites notice below them', async () => {
  const {engine, page: p} = await shared();
  const column = () => p.eval(() => [...document.querySelector('.dashboard').children].map((el) => el.dataset.panel || el.className));
  const top = ['card summary', 'tabs', 'overview', 'workers', 'resources', 'storage', 'cameras', 'overview'];
  const cases = [
    {scenario: 'activated-1', patch: {}, tail: ['cameras']},
    {scenario: 'activated-0', patch: {cameras: []}, tail: ['card empty']},
  ];
  for (const c of cases) {
    await p.show(engine, c.scenario, c.patch);
    await p.dashboard();
    assert.deepEqual(await column(), [...top, ...c.tail], c.scenario);
  }
  p.noPageErrors();
});

test('sync states named like built-in members draw the dashboard as waiting events', async () => {
  const {engine, page: p} = await shared();
  const names = ['toString', 'constructor', '__proto__', 'hasOwnProperty', 'valueOf'];
  await p.show(engine, 'activated-1', {
    localEvents: names.map((syncStatus, i) => ({eventId: 900 + i, cameraId: 1, occurredAt: '', syncStatus})),
  });
  await p.dashboard();
  const pills = await p.eval(() => [...document.querySelectorAll('#eventLogCard .event-row .pill')].map((pill) => `${pill.textContent} (${pill.className})`));
  assert.deepEqual(pills, names.map(() => 'Saved locally · waiting to sync (pill warn)'));

  // A later poll that brings the same names redraws without a fault.
  await engine.patch({outbox: 4});
  await p.tick(10000);
  await p.waitForText('#summaryOutbox', '4');
  assert.equal(await p.get('pageState.engineAttempts'), 0);
  p.noPageErrors();
});

test('a fault while drawing the screen is shown, not retried in silence', async () => {
  const engine = await env.engine();
  await engine.reset('activated-1', {moving: false});
  await engine.fault({path: '/api/status', hold: true, times: 1});
  const p = await env.open({engine});
  await engine.waitForHeld();
  await p.page.evaluate(() => {
    // A screen part that fails, as one reading a value it did not expect would.
    window.summaryCard = () => { throw new Error('Cannot read the summary'); };
  });
  await engine.release();
  await p.waitForText('#renderFailure', /This screen could not be shown\s+Cannot read the summary/);
  const statusRequests = (await engine.requestsTo('/api/status')).length;
  await p.tick(2500);
  assert.equal(await p.get('pageState.engineAttempts'), 0);
  assert.equal((await engine.requestsTo('/api/status')).length, statusRequests, 'no start-up retry');
  assert.equal(await p.visible('#renderFailure'), true);
  p.noPageErrors();
});
