'use strict';
// The Workers tab: the table, the search, and the matching source.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

const AT = '2026-03-01T08:30:00Z';
const WORKERS = [
  {dpzWorkerId: 'W-1', name: 'Asha <Verma>', hasFaceData: true, manualCount: 4, selfCount: 2, matchSource: 'MANUAL', siteIds: [1, 2], lastManualCaptureAt: AT},
  {dpzWorkerId: 'W-2', name: '', hasFaceData: true, manualCount: 3, selfCount: 0, matchSource: 'SELF', siteIds: [2]},
  {dpzWorkerId: 'KH/07 #3?', name: 'Farid Khan', hasFaceData: false, siteIds: [], lastManualCaptureAt: ''},
  {dpzWorkerId: 'W-4', name: 'Odd Source', hasFaceData: true, selfCount: 5, matchSource: 'manual', siteIds: ['1']},
];

function table(p) {
  return p.eval(() => ({
    pill: document.querySelector('#workersCard .cam-title .pill').textContent,
    pillClass: document.querySelector('#workersCard .cam-title .pill').className,
    headers: [...document.querySelectorAll('#workersCard thead th')].map((th) => th.textContent),
    rows: [...document.querySelectorAll('#workersCard [data-worker-row]')].map((tr) => ({
      cells: [...tr.cells].slice(0, 6).map((td) => [...td.querySelectorAll('.pill, .note')].map((el) => `${el.textContent} [${el.className}]`).join(' + ') || td.textContent.trim()),
      source: tr.querySelector('select').value,
      previous: tr.querySelector('select').dataset.previousSource,
      last: tr.cells[7].textContent.trim(),
      enrol: tr.querySelector('[data-manual-enroll]').disabled ? 'disabled' : 'enabled',
      search: tr.dataset.search,
      shown: !tr.classList.contains('hidden'),
    })),
  }));
}

async function showWorkers(p, engine, patch = {}) {
  await p.eval(() => { pageState.workerSearchQuery = ''; });
  await p.show(engine, 'activated-2', patch);
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
}

test('the workers table shows each worker\'s sites, counts and active source', async () => {
  const {engine, page: p} = await shared();
  await showWorkers(p, engine, {gallery: {status: WORKERS}});
  const last = await p.eval((at) => when(at), AT);
  const seen = await table(p);
  assert.equal(seen.pill, '3 / 4 with face data');
  assert.equal(seen.pillClass, 'pill warn');
  assert.deepEqual(seen.headers, ['Worker', 'DPZ ID', 'Site', 'Manual', 'Self', 'Face data', 'Matching source', 'Last manual', 'Action']);
  assert.deepEqual(seen.rows.map((r) => [...r.cells, r.source, r.previous, r.last, r.enrol]), [
    ['Asha <Verma>', 'W-1', 'North Gate Yard, Dock 4 Warehouse', 'Manual · 4 [pill ok]', 'Self · 2 [pill ok]', 'Ready · 4 manual [pill ok]', 'MANUAL', 'MANUAL', last, 'enabled'],
    ['W-2', 'W-2', 'Dock 4 Warehouse', 'Manual · 3 [pill ok]', 'Self · — [pill muted]', 'No self vectors [pill bad] + No self vectors [note blocked]', 'SELF', 'SELF', '—', 'enabled'],
    ['Farid Khan', 'KH/07 #3?', '—', 'Manual · — [pill muted]', 'Self · — [pill muted]', 'No self vectors [pill bad] + No self vectors [note blocked]', 'SELF', 'SELF', '—', 'enabled'],
    ['Odd Source', 'W-4', 'North Gate Yard', 'Manual · — [pill muted]', 'Self · 5 [pill ok]', 'Ready · 5 self [pill ok]', 'SELF', 'SELF', '—', 'enabled'],
  ]);
  assert.deepEqual(seen.rows.map((r) => r.search), [
    'asha <verma> w-1 north gate yard, dock 4 warehouse',
    'w-2 dock 4 warehouse',
    'farid khan kh/07 #3? —',
    'odd source w-4 north gate yard',
  ]);
  assert.equal(await p.text('#workersCard > p.muted'), 'Manual embeddings come from this site camera and are preferred when selected. Self embeddings come from the worker profile in DPZ. Only the selected source is used for matching.');

  // Everyone ready: a green pill. Not connected: no enrolment.
  await showWorkers(p, engine, {dpzConnected: false, gallery: {status: [WORKERS[0]]}});
  const alone = await table(p);
  assert.equal(alone.pill, '1 / 1 with face data');
  assert.equal(alone.pillClass, 'pill ok');
  assert.equal(alone.rows[0].enrol, 'disabled');

  // No workers: an orange 0 / 0, the empty text and no search or table.
  await showWorkers(p, engine, {gallery: {status: []}});
  assert.deepEqual(await p.eval(() => ({
    pill: document.querySelector('#workersCard .cam-title .pill').className + ' ' + document.querySelector('#workersCard .cam-title .pill').textContent,
    empty: document.querySelector('#workersCard p.empty').textContent,
    search: !!document.getElementById('workerSearch'),
    table: !!document.querySelector('#workersCard table'),
  })), {pill: 'pill warn 0 / 0 with face data', empty: 'No bound workers found for this employer yet.', search: false, table: false});
  p.noPageErrors();
});

test('the search filters the rows in place and survives a redraw', async () => {
  const {engine, page: p} = await shared();
  await showWorkers(p, engine, {gallery: {status: WORKERS}});
  assert.equal(await p.text('#workerSearchCount'), '4 of 4 shown');
  const before = (await engine.requests()).length;
  const cases = [
    {query: '  ATE Y ', shown: ['W-1', 'W-4'], count: '2 of 4 shown'},
    {query: 'k 4 ware', shown: ['W-1', 'W-2'], count: '2 of 4 shown'},
    {query: 'dock', shown: ['W-1', 'W-2'], count: '2 of 4 shown'},
    {query: 'kh/07 #3', shown: ['KH/07 #3?'], count: '1 of 4 shown'},
    {query: '—', shown: ['KH/07 #3?'], count: '1 of 4 shown'},
    {query: '<verma>', shown: ['W-1'], count: '1 of 4 shown'},
    {query: 'nobody here', shown: [], count: '0 of 4 shown'},
    {query: '   ', shown: ['W-1', 'W-2', 'KH/07 #3?', 'W-4'], count: '4 of 4 shown'},
  ];
  for (const c of cases) {
    await p.page.fill('#workerSearch', c.query);
    const seen = await p.eval(() => ({
      shown: [...document.querySelectorAll('[data-worker-row]')].filter((tr) => !tr.classList.contains('hidden')).map((tr) => tr.cells[1].textContent),
      count: document.getElementById('workerSearchCount').textContent,
      empty: !document.getElementById('workerSearchEmpty').classList.contains('hidden'),
      query: pageState.workerSearchQuery,
    }));
    assert.deepEqual(seen, {shown: c.shown, count: c.count, empty: c.shown.length === 0, query: c.query.trim()}, c.query);
  }
  assert.equal(await p.text('#workerSearchEmpty'), 'No workers match your search.');
  assert.equal(await p.visible('#workerSearchEmpty'), false);
  assert.equal((await engine.requests()).length, before, 'the search sends nothing');

  // A redraw by the poll (a worker's counts changed) keeps the filter and the text as typed.
  await p.page.fill('#workerSearch', ' Dock ');
  await p.eval(() => { document.getElementById('workersCard').dataset.old = '1'; });
  await engine.patch({gallery: {status: WORKERS.map((w) => (w.dpzWorkerId === 'W-2' ? {...w, manualCount: 5} : w))}});
  await p.tick(10000);
  await p.waitFor(() => p.eval(() => !document.getElementById('workersCard').dataset.old), 'the redraw');
  assert.deepEqual(await p.eval(() => ({
    value: document.getElementById('workerSearch').value,
    shown: [...document.querySelectorAll('[data-worker-row]')].filter((tr) => !tr.classList.contains('hidden')).map((tr) => tr.cells[1].textContent),
    count: document.getElementById('workerSearchCount').textContent,
  })), {value: ' Dock ', shown: ['W-1', 'W-2'], count: '2 of 4 shown'});
  assert.equal(await p.visible('#workerSearchEmpty'), false);
  p.noPageErrors();
});

async function pickSource(p, workerId, source) {
  await p.page.locator(`[data-worker-row] select[data-worker-source="${workerId}"]`).selectOption(source);
}

function selectState(p, workerId) {
  return p.eval((id) => {
    const select = [...document.querySelectorAll('[data-worker-source]')].find((s) => s.dataset.workerSource === id);
    return {value: select.value, disabled: select.disabled, previous: select.dataset.previousSource};
  }, workerId);
}

test('changing the source saves it under the encoded id and warns when it has no vectors', async () => {
  const {engine, page: p} = await shared();
  const route = '/api/workers/KH/07 #3?/face-source';
  await showWorkers(p, engine, {gallery: {status: WORKERS}});

  // Farid has nothing: the switch stands, the alert names him by id.
  await pickSource(p, 'KH/07 #3?', 'MANUAL');
  await p.waitForDialog('No vectors for this source');
  assert.deepEqual((await p.dialogs()).map((d) => d.body), ['KH/07 #3? has no manual embeddings. The worker will not match until vectors are enrolled or the other source is selected.']);
  await p.press('OK');
  const [post] = await engine.requestsTo(route, 'POST');
  assert.deepEqual(JSON.parse(post.body), {source: 'MANUAL'});
  assert.deepEqual(await selectState(p, 'KH/07 #3?'), {value: 'MANUAL', disabled: false, previous: 'MANUAL'});
  assert.equal((await engine.control('GET', 'state')).document.gallery.status[2].matchSource, 'MANUAL');

  // W-2 has manual vectors: no alert, the table is drawn from the new status.
  await engine.control('DELETE', 'requests');
  await pickSource(p, 'W-2', 'MANUAL');
  await p.waitForText('[data-worker-row]:nth-child(2) td:nth-child(6)', 'Ready · 3 manual');
  await engine.waitForRequest('/api/status');
  assert.deepEqual(await p.dialogs(), []);
  assert.deepEqual(await selectState(p, 'W-2'), {value: 'MANUAL', disabled: false, previous: 'MANUAL'});
  p.noPageErrors();
});

test('a source change that fails puts the select back, and one that is saved stays', async () => {
  const {engine, page: p} = await shared();
  const route = '/api/workers/W-1/face-source';
  const cases = [
    {name: 'not connected', patch: {dpzConnected: false}, alert: ['DPZ connection required', 'Matching source changes must be saved to DPZ.'], posts: 0, after: 'MANUAL'},
    {name: 'refused', fault: {path: route, status: 502, error: 'Could not reach DPZ to save the matching source.'}, alert: ['Could not change matching source', 'Could not reach DPZ to save the matching source.'], posts: 1, after: 'MANUAL'},
    {name: 'engine answers without a message', fault: {path: route, status: 500, body: '', contentType: 'text/plain'}, alert: ['Could not change matching source', 'Request failed (500).'], posts: 1, after: 'MANUAL'},
    // Saved, but the reload failed: nothing is reported, the new source stays.
    {name: 'status reload fails', fault: {path: '/api/status', status: 500, error: 'busy', times: 1}, alert: null, posts: 1, after: 'SELF', kept: true},
  ];
  for (const c of cases) {
    await showWorkers(p, engine, {gallery: {status: WORKERS}, ...(c.patch || {})});
    if (c.fault) await engine.fault(c.fault);
    await pickSource(p, 'W-1', 'SELF');
    if (c.alert) {
      await p.waitForDialog(c.alert[0]);
      assert.deepEqual((await p.dialogs()).map((d) => [d.title, d.body]), [c.alert], c.name);
      await p.press('OK');
      assert.deepEqual(await selectState(p, 'W-1'), {value: 'MANUAL', disabled: false, previous: 'MANUAL'}, c.name);
    } else {
      await p.waitFor(async () => !(await selectState(p, 'W-1')).disabled, 'the select to be free');
      assert.deepEqual(await selectState(p, 'W-1'), {value: 'SELF', disabled: false, previous: 'SELF'}, c.name);
      assert.deepEqual(await p.dialogs(), [], c.name);
    }
    assert.equal((await engine.requestsTo(route, 'POST')).length, c.posts, c.name);
    assert.equal((await engine.control('GET', 'state')).document.gallery.status[0].matchSource, c.after, c.name);
  }

  // The select is disabled while its change is under way; others stay usable.
  await showWorkers(p, engine, {gallery: {status: WORKERS}});
  await engine.fault({path: route, hold: true, times: 1});
  await pickSource(p, 'W-1', 'SELF');
  await engine.waitForHeld();
  assert.equal((await selectState(p, 'W-1')).disabled, true);
  assert.equal((await selectState(p, 'W-2')).disabled, false);
  await engine.release();
  await p.waitForText('[data-worker-row]:nth-child(1) td:nth-child(6)', 'Ready · 2 self');
  p.noPageErrors();
});

test('an enrol button pressed after the connection dropped refuses to open', async () => {
  const {engine, page: p} = await shared();
  await showWorkers(p, engine, {gallery: {status: WORKERS}});
  // The status in force says disconnected; the table was drawn connected.
  await p.eval(() => { pageState.status = {...pageState.status, dpzConnected: false}; });
  await p.page.locator('[data-manual-enroll="W-1"]').click();
  await p.waitForDialog('DPZ connection required');
  assert.deepEqual((await p.dialogs()).map((d) => d.body), ['Manual enrollment must be saved to DPZ. Reconnect and try again.']);
  await p.press('OK');
  assert.equal(await p.eval(() => !!document.getElementById('manualEnrollCamera')), false);
  p.noPageErrors();
});

test('on a large site the search filters and the tabs switch as on a small one, rebuilding nothing', async () => {
  const {engine, page: p} = await shared();
  await p.eval(() => { pageState.workerSearchQuery = ''; });
  await p.show(engine, 'large-site');
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  assert.equal(await p.text('#workerSearchCount'), '2000 of 2000 shown');
  // Every row and card carries a mark that a rebuild would lose.
  await p.eval(() => {
    document.querySelectorAll('[data-worker-row], [data-panel]').forEach((el) => { el.dataset.kept = '1'; });
  });
  const before = (await engine.requests()).length;
  const seen = () => p.eval(() => {
    const rows = [...document.querySelectorAll('[data-worker-row]')];
    return {
      rows: rows.length,
      kept: rows.every((tr) => tr.dataset.kept === '1') && [...document.querySelectorAll('[data-panel]')].every((el) => el.dataset.kept === '1'),
      // A row far from the view is still a placeholder: it has no cells yet.
      shown: rows.filter((tr) => !tr.classList.contains('hidden')).map((tr) => (tr.dataset.deferredRow === undefined ? tr.cells[1].textContent : 'deferred')),
      count: document.getElementById('workerSearchCount').textContent,
      empty: !document.getElementById('workerSearchEmpty').classList.contains('hidden'),
    };
  });
  // Worker n is on site n % 12 + 1, "Yard <site>".
  const cases = [
    {query: 'L-1999', shown: ['L-1999'], count: '1 of 2000 shown'},
    {query: ' worker 100', shown: ['L-0100', 'L-1000', 'L-1001', 'L-1002', 'L-1003', 'L-1004', 'L-1005', 'L-1006', 'L-1007', 'L-1008', 'L-1009'], count: '11 of 2000 shown'},
    {query: 'nobody here', shown: [], count: '0 of 2000 shown'},
  ];
  for (const c of cases) {
    await p.page.fill('#workerSearch', c.query);
    assert.deepEqual(await seen(), {rows: 2000, kept: true, shown: c.shown, count: c.count, empty: c.shown.length === 0}, c.query);
  }
  // A search that leaves many rows builds those near the view, not all.
  await p.page.fill('#workerSearch', 'yard 12');
  const site12 = await seen();
  const site12Built = site12.shown.filter((id) => id !== 'deferred');
  assert.equal(site12.count, `${site12.shown.length} of 2000 shown`);
  assert.ok(site12Built.length > 0 && site12Built.every((id) => Number(id.slice(2)) % 12 === 11), 'only site 12\'s workers');
  assert.ok(site12.shown.includes('deferred'), 'the far ones not built');
  await p.page.fill('#workerSearch', '');
  const all = await seen();
  assert.equal(all.count, '2000 of 2000 shown');
  assert.ok(all.shown.slice(0, 10).every((id) => id !== 'deferred') && all.shown.includes('deferred'), 'the first rows whole, the far ones not yet');

  // A row scrolled to is built in place: the same row element, now whole.
  await p.page.locator('[data-worker-row]:nth-child(1990)').scrollIntoViewIfNeeded();
  await p.page.locator('[data-manual-enroll="L-1990"]').waitFor();
  assert.deepEqual(await p.eval(() => {
    const tr = document.querySelector('[data-worker-row]:nth-child(1990)');
    return [tr.dataset.kept, tr.cells.length, tr.cells[1].textContent, tr.querySelector('select').dataset.workerSource];
  }), ['1', 9, 'L-1990', 'L-1990']);

  // Switching tabs shows and hides the cards built at render.
  for (const tab of ['Cameras', 'Overview', 'Workers']) {
    await p.page.getByRole('button', {name: tab, exact: true}).click();
    assert.equal((await seen()).kept, true, tab);
  }
  assert.equal(await p.visible('#workerSearch'), true);
  assert.equal((await engine.requests()).length, before, 'the search and the tabs send nothing');
  p.noPageErrors();
});
