'use strict';
// The Cameras tab: site sections and their slots, the add-camera form, the
// camera rows' pills and actions.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

// Shows `scenario` (patched) on the Cameras tab.
async function camerasTab(p, engine, scenario, patch = {}) {
  await p.show(engine, scenario, patch);
  await p.dashboard();
  await p.page.click('[data-tab="cameras"]');
}

function sections(p) {
  return p.eval(() => [...document.querySelectorAll('.site-group')].map((group) => ({
    name: group.querySelector('h3').textContent,
    line: group.querySelector('.site-head p').textContent,
    pill: `${group.querySelector('.site-meta .pill').textContent} [${group.querySelector('.site-meta .pill').className}]`,
    cameras: [...group.querySelectorAll('tbody tr')].map((tr) => tr.cells[0].querySelector('b').textContent),
    ...(group.querySelector('.card.empty') ? {empty: group.querySelector('.card.empty').textContent} : {}),
  })));
}

function addCard(p) {
  return p.eval(() => ({
    options: [...document.querySelectorAll('#newCameraSite option')].map((o) => `${o.value}: ${o.textContent}${o.disabled ? ' (disabled)' : ''}${o.selected ? ' (selected)' : ''}`),
    testEnabled: !document.getElementById('testCameraBtn').disabled,
    saveEnabled: !document.getElementById('addCameraBtn').disabled,
    blocked: [...document.querySelectorAll('#addCameraCard .note.blocked')].map((n) => n.textContent),
  }));
}

const site = (id, dpzId, name, cameraLimit) => ({id, dpzId, name, ...(cameraLimit === undefined ? {} : {cameraLimit})});
const cam = (cameraId, fields = {}) => ({cameraId, label: `Cam ${cameraId}`, status: 'ONLINE', approvalStatus: 'APPROVED', rtspConfigured: true, canRemove: true, ...fields});

test('cameras are grouped by site, with slots counted by the site limit', async () => {
  const {engine, page: p} = await shared();
  const CONNECTED = 'DPZ server connection required to save a camera.';
  const cases = [
    {name: 'every slot rule and a camera under two sites', scenario: 'cameras', patch: {},
      sections: [
        {name: 'North Gate Yard', line: 'S-1001 · 4 / 5 camera slots used · 1 remaining', pill: '1 slots left [pill ok]', cameras: ['Main Gate', 'Tool Store', 'Yard Overflow', 'Shared Lane']},
        {name: 'Dock 4 Warehouse', line: 'S-1002 · 2 / 2 camera slots used · 0 remaining', pill: 'Camera slots full [pill warn]', cameras: ['Loading Bay', 'Dock Door']},
        {name: 'East Fence', line: 'S-1003 · 4 / 5 camera slots used · 1 remaining', pill: '1 slots left [pill ok]', cameras: ['Fence North', 'Back Gate', 'Canteen', 'Shared Lane']},
        {name: 'Pump House', line: 'S-1004 · 0 / 1 camera slots used · 1 remaining', pill: '1 slots left [pill ok]', cameras: [], empty: 'No cameras added for this site yet.'},
        {name: 'Unassigned cameras', line: 'No DPZ site ID · 1 / 5 camera slots used · 4 remaining', pill: '4 slots left [pill ok]', cameras: ['Old Entrance']},
      ],
      card: {options: ['S-1001: North Gate Yard — 4/5 used (1 left) (selected)', 'S-1002: Dock 4 Warehouse — 2/2 used (0 left) (disabled)', 'S-1003: East Fence — 4/5 used (1 left)', 'S-1004: Pump House — 0/1 used (1 left)'], testEnabled: true, saveEnabled: false, blocked: []}},
    {name: 'no sites but cameras', scenario: 'activated-1', patch: {sites: [], dpzConnected: false},
      sections: [{name: 'Unassigned cameras', line: 'No DPZ site ID · 2 / 5 camera slots used · 3 remaining', pill: '3 slots left [pill ok]', cameras: ['Main Gate', 'Tool Store']}],
      card: {options: [], testEnabled: false, saveEnabled: false, blocked: [CONNECTED, 'The employer must create a site before you can add a camera.']}},
    {name: 'all sites full', scenario: 'activated-1', patch: {sites: [site(1, 'A-1', 'Alpha', 1), site(2, 'B-2', 'Beta', -3)], cameras: [cam(1, {siteDpzId: 'A-1'}), cam(2, {siteId: 2})]},
      sections: [
        {name: 'Alpha', line: 'A-1 · 1 / 1 camera slots used · 0 remaining', pill: 'Camera slots full [pill warn]', cameras: ['Cam 1']},
        {name: 'Beta', line: 'B-2 · 1 / 1 camera slots used · 0 remaining', pill: 'Camera slots full [pill warn]', cameras: ['Cam 2']},
      ],
      card: {options: ['A-1: Alpha — 1/1 used (0 left) (disabled)', 'B-2: Beta — 1/1 used (0 left) (disabled)'], testEnabled: false, saveEnabled: false,
        blocked: ['All sites have reached their camera limit. Remove a camera or ask DPZ admin to raise the limit.']}},
    {name: 'missing, null, empty and zero limits give five slots', scenario: 'activated-1',
      patch: {sites: [site(1, 'A', 'No limit'), site(2, 'B', 'Null', null), site(3, 'C', 'Empty', ''), site(4, 'D', 'Zero', 0)],
        cameras: [1, 2, 3, 4, 5].map((n) => cam(n, {siteDpzId: 'A'}))},
      sections: [
        {name: 'No limit', line: 'A · 5 / 5 camera slots used · 0 remaining', pill: 'Camera slots full [pill warn]', cameras: ['Cam 1', 'Cam 2', 'Cam 3', 'Cam 4', 'Cam 5']},
        {name: 'Null', line: 'B · 0 / 5 camera slots used · 5 remaining', pill: '5 slots left [pill ok]', cameras: [], empty: 'No cameras added for this site yet.'},
        {name: 'Empty', line: 'C · 0 / 5 camera slots used · 5 remaining', pill: '5 slots left [pill ok]', cameras: [], empty: 'No cameras added for this site yet.'},
        {name: 'Zero', line: 'D · 0 / 5 camera slots used · 5 remaining', pill: '5 slots left [pill ok]', cameras: [], empty: 'No cameras added for this site yet.'},
      ],
      card: {options: ['A: No limit — 5/5 used (0 left) (disabled)', 'B: Null — 0/5 used (5 left) (selected)', 'C: Empty — 0/5 used (5 left)', 'D: Zero — 0/5 used (5 left)'], testEnabled: true, saveEnabled: false, blocked: []}},
    {name: 'a site without a DPZ id collects the cameras without one; ids compare as numbers', scenario: 'activated-1',
      patch: {sites: [{id: 7, name: ''}, site(8, 'H-8', 'Hall')], cameras: [cam(1), cam(2, {siteDpzId: 'X-9', siteId: '8'}), cam(3, {siteDpzId: 'X-9'})]},
      sections: [
        {name: 'Employer site', line: 'No DPZ site ID · 1 / 5 camera slots used · 4 remaining', pill: '4 slots left [pill ok]', cameras: ['Cam 1']},
        {name: 'Hall', line: 'H-8 · 1 / 5 camera slots used · 4 remaining', pill: '4 slots left [pill ok]', cameras: ['Cam 2']},
        {name: 'Unassigned cameras', line: 'No DPZ site ID · 1 / 5 camera slots used · 4 remaining', pill: '4 slots left [pill ok]', cameras: ['Cam 3']},
      ],
      card: {options: ['7: Employer site — 1/5 used (4 left) (selected)', 'H-8: Hall — 1/5 used (4 left)'], testEnabled: true, saveEnabled: false, blocked: []}},
  ];
  for (const c of cases) {
    await camerasTab(p, engine, c.scenario, c.patch);
    assert.deepEqual(await sections(p), c.sections, c.name);
    assert.deepEqual(await addCard(p), c.card, c.name);
    assert.equal(await p.eval(() => document.querySelectorAll('#app > .dashboard > .card.empty').length), 0, c.name);
    p.noPageErrors();
  }

  // No sites and no cameras: the notice shows on every tab.
  await camerasTab(p, engine, 'activated-0');
  const notice = 'No employer sites are available for this client yet. Ask the employer to create a site.';
  for (const tab of ['cameras', 'overview', 'workers']) {
    await p.page.click(`[data-tab="${tab}"]`);
    assert.equal(await p.text('.dashboard > .card.empty'), notice, tab);
    assert.equal(await p.visible('.dashboard > .card.empty'), true, tab);
  }
  assert.deepEqual(await sections(p), []);
});

test('a camera under two sites has working controls in both rows and no id twice', async () => {
  const {engine, page: p} = await shared();
  await camerasTab(p, engine, 'cameras');
  const ids = await p.eval(() => [...document.querySelectorAll('[id]')].map((el) => el.id));
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), []);
  for (const prefix of ['live', 'calib', 'tune', 'pause', 'remove']) {
    assert.equal(await p.eval((id) => document.querySelectorAll(`[id="${id}"]`).length, `${prefix}-10`), 1, prefix);
  }
  // The second listing (under East Fence) pauses the camera and opens its live view.
  const second = p.page.locator('.site-group').nth(2).locator('tr', {has: p.page.locator('td b', {hasText: 'Shared Lane'})});
  assert.equal(await second.locator('button[data-camera-action="pause"]').getAttribute('id'), null);
  await second.locator('button[data-camera-action="pause"]').click();
  await engine.waitForRequest('/api/cameras/10/pause');
  await p.waitForText('#pause-10', 'Resume events');
  await p.page.click('[data-tab="cameras"]');
  await second.locator('button[data-camera-action="live"]').click();
  await p.waitForText('#liveTitle', 'Shared Lane');
  await p.page.keyboard.press('Escape');
  assert.equal(await p.eval(() => document.querySelectorAll('.live-dialog').length), 0);
  p.noPageErrors();
});

// [stream pill, state pill, cutoff, owner, actions] of one row.
function rowOf(p, cameraId) {
  return p.eval((id) => {
    const select = document.querySelector(`select[data-attendance-mode="${CSS.escape(id)}"]`);
    const tr = select.closest('tr');
    const pills = [...tr.cells[1].querySelectorAll('.pill')].map((pill) => `${pill.textContent} [${pill.className}]`);
    const actions = [...tr.cells[7].querySelectorAll('button, .note')].map((el) => `${el.textContent}${el.disabled ? ' (disabled)' : ''}`);
    return {
      pills,
      uid: tr.cells[0].querySelector('.table-sub').textContent,
      owner: tr.cells[2].textContent,
      ip: tr.cells[3].textContent,
      rtsp: tr.cells[4].textContent,
      mode: `${select.value}${select.disabled ? ' (disabled)' : ''}`,
      cutoff: tr.cells[6].querySelector('.table-sub').textContent,
      actions,
    };
  }, String(cameraId));
}

test('each row shows the stream and camera state, cutoff, owner and the actions it allows', async () => {
  const {engine, page: p} = await shared();
  const live = ['See live', 'Calibrate', 'Tune'];
  const off = live.map((a) => `${a} (disabled)`);
  const cases = [
    [{status: 'ONLINE', cameraOnline: true, ipWhitelisted: true}, ['Live [pill ok]', 'Active · online [pill ok]'], [...live, 'Pause events', 'Remove']],
    [{status: 'ONLINE', cameraOnline: false, ipWhitelisted: true}, ['Live [pill ok]', 'Active · offline [pill muted]']],
    [{status: 'ONLINE', paused: true, ipWhitelisted: true}, ['Events paused [pill warn]', 'Events paused locally [pill warn]'], [...live, 'Resume events', 'Remove']],
    [{status: 'NO_RTSP', paused: true, rtspConfigured: false}, ['No RTSP [pill warn]', 'Events paused locally [pill warn]'], [...off, 'Remove']],
    [{status: 'GPU_INITIALIZING', ipWhitelisted: false}, ['GPU initializing [pill warn]', 'IP whitelisting pending [pill warn]']],
    [{status: 'GPU_REQUIRED_UNAVAILABLE', ipWhitelisted: true}, ['GPU unavailable [pill bad]', 'Active · offline [pill muted]']],
    [{status: 'AUTH_FAILED', ipWhitelisted: true, cameraOnline: true}, ['Reconnect needed [pill bad]', 'Active · online [pill ok]']],
    [{status: 'RECONNECTING'}, ['RECONNECTING [pill warn]', 'IP whitelisting pending [pill warn]']],
    [{status: 'WARMING <UP>'}, ['WARMING <UP> [pill muted]', 'IP whitelisting pending [pill warn]']],
    [{status: null, approvalStatus: 'REVOKED', paused: true}, ['Events paused [pill warn]', 'Removed by employer [pill muted]']],
    [{status: '', approvalStatus: 'PENDING', ipWhitelisted: true}, ['Unknown [pill muted]', 'Removed by employer [pill muted]']],
    [{approvalStatus: null, ipWhitelisted: true, cameraOnline: true}, ['Live [pill ok]', 'Removed by employer [pill muted]']],
    [{canRemove: false, sourceDeviceName: 'Gatehouse PC'}, undefined, [...live, 'Owned by Gatehouse PC']],
    [{canRemove: false, sourceDeviceName: ''}, undefined, [...live, 'Owned by another device']],
  ];
  const cameras = cases.map(([fields], i) => cam(i + 1, {siteDpzId: 'S-1001', ...fields}));
  await camerasTab(p, engine, 'activated-1', {cameras, sites: [site(1, 'S-1001', 'North Gate Yard', 20)]});
  for (const [i, [fields, pills, actions]] of cases.entries()) {
    const row = await rowOf(p, i + 1);
    if (pills) assert.deepEqual(row.pills, pills, JSON.stringify(fields));
    if (actions) assert.deepEqual(row.actions, actions, JSON.stringify(fields));
  }

  const details = [
    [{cutoff: {threshold: 58.6, calibrated: true, source: 'manual'}}, {cutoff: 'Cutoff 59% · tuned'}],
    [{cutoff: {threshold: 58.6, calibrated: false, source: 'manual'}}, {cutoff: 'Cutoff 59% · default'}],
    [{cutoff: {threshold: 62, calibrated: true, source: 'auto', calibratedAt: '2026-03-01T10:00:00Z'}}, {cutoff: 'Cutoff 62% · calibrated WHEN'}],
    [{}, {cutoff: 'Cutoff —', uid: '—', ip: '—', owner: 'Site server', rtsp: 'Configured', mode: 'BOTH'}],
    [{uid: 'CAM-7', allowedIp: '198.51.100.7', sourceDeviceName: 'Gate PC', rtspConfigured: false, attendanceMode: 'QR'}, {uid: 'CAM-7', ip: '198.51.100.7', owner: 'Gate PC', rtsp: 'No RTSP', mode: 'QR'}],
    [{attendanceMode: 'FACE'}, {mode: 'FACE'}],
    [{attendanceMode: 'LASER'}, {mode: 'FACE'}],
  ];
  const whenText = await p.eval(() => when('2026-03-01T10:00:00Z'));
  await camerasTab(p, engine, 'activated-1', {cameras: details.map(([fields], i) => cam(i + 1, {siteDpzId: 'S-1001', ...fields}))});
  for (const [i, [fields, expect]] of details.entries()) {
    const row = await rowOf(p, i + 1);
    for (const [key, value] of Object.entries(expect)) assert.equal(row[key], value.replace('WHEN', whenText), `${JSON.stringify(fields)}: ${key}`);
  }
  // Without a DPZ connection, and with no device name anywhere.
  await camerasTab(p, engine, 'activated-1', {dpzConnected: false, deviceName: null, cameras: [cam(1, {siteDpzId: 'S-1001'})]});
  const row = await rowOf(p, 1);
  assert.equal(row.mode, 'BOTH (disabled)');
  assert.equal(row.owner, 'This device');
  p.noPageErrors();
});

test('engine values are escaped in markup, attributes, selectors and paths', async () => {
  const {engine, page: p} = await shared();
  const evil = '1"><img src=x onerror="window.__owned=1">/x?y';
  await camerasTab(p, engine, 'activated-1', {
    sites: [{id: 1, dpzId: '"><b id=inj>', name: '<i>Site</i>', cameraLimit: 5}],
    cameras: [cam(evil, {siteDpzId: '"><b id=inj>', label: '<script>window.__owned=2</script>', uid: '<u>', sourceDeviceName: '<em>x</em>'})],
  });
  assert.equal(await p.get('window.__owned'), undefined);
  assert.equal(await p.eval(() => document.getElementById('inj')), null);
  assert.equal(await p.text('.site-group h3'), '<i>Site</i>');
  assert.equal(await p.eval((id) => document.getElementById(`pause-${id}`).textContent, evil), 'Pause events');
  await engine.fault({path: '/api/cameras/1"><img src=x onerror="window.__owned=1">/x?y/pause', status: 409, error: 'Refused <b>'});
  await p.eval((id) => document.getElementById(`pause-${id}`).click(), evil);
  await p.waitForDialog('Could not pause events');
  assert.deepEqual((await p.dialogs()).map((d) => d.body), ['Refused <b>']);
  await p.press('OK');
  p.noPageErrors();
});
