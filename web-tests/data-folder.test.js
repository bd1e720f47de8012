'use strict';
// The data folder on the page: the first-run gate and set-up card, the Data
// folder card's change of folder and backup export, through the client's
// commands (a scripted bridge here; the real client in the window tests).

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

const DEFAULT_DIR = '/home/operator/.dpz-attendance';
const FIRST_RUN = {value: {path: DEFAULT_DIR, configured: false, hasData: false}};

function setupCard(p) {
  return p.eval(() => {
    const card = document.querySelector('#app .data-setup');
    if (!card) return null;
    return {
      label: card.querySelector('.section-label').textContent,
      heading: card.querySelector('h2').textContent,
      text: card.querySelector('p.muted').textContent,
      row: [...card.querySelectorAll('.data-path span, .data-path b')].map((el) => el.textContent),
      button: document.getElementById('mandatoryDataFolderBtn').textContent,
      note: document.getElementById('dataSetupMsg').textContent,
    };
  });
}

async function openStorageTab(p, engine, patch = {}) {
  await p.show(engine, 'activated-1', patch);
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Data & backup', exact: true}).click();
  await p.waitForVisible('#dataFolderCard');
}

// Presses a button of the dialog titled `title` once it shows, and answers
// the dialog as it was; the next dialog may open at once.
async function answerDialog(p, title, button) {
  await p.waitForDialog(title);
  const dialogs = await p.dialogs();
  await p.press(button);
  const titled = async () => (await p.dialogs()).filter((d) => d.title === title).length;
  await p.waitFor(async () => (await titled()) < dialogs.filter((d) => d.title === title).length, `the dialog "${title}" to close`);
  return dialogs[dialogs.length - 1];
}

test('the first-run gate shows the set-up card only when no folder is stored and none holds data', async () => {
  const engine = await env.engine();
  const cases = [
    {name: 'no folder, no data', bridge: true, info: FIRST_RUN, card: DEFAULT_DIR},
    {name: 'no answer at all', bridge: true, info: {value: null}, card: ''},
    {name: 'a stored folder', bridge: true, info: {value: {path: DEFAULT_DIR, configured: true, hasData: false}}, card: null},
    {name: 'data in the default folder', bridge: true, info: {value: {path: DEFAULT_DIR, configured: false, hasData: true}}, card: null},
    {name: 'data_dir_info fails', bridge: true, info: {reject: 'Could not read settings.json'}, card: null},
    {name: 'no bridge', bridge: false, info: FIRST_RUN, card: null},
  ];
  for (const c of cases) {
    await engine.reset('not-activated');
    const p = await env.open({engine, bridge: c.bridge, answers: {data_dir_info: c.info}});
    if (c.card !== null) {
      await p.waitForVisible('#mandatoryDataFolderBtn');
      assert.deepEqual(await setupCard(p), {
        label: 'First-time setup',
        heading: 'Choose the attendance data folder',
        text: 'DPZ Attendance must store activation, the local event database, worker gallery, and model cache in a folder you choose before the engine can start.',
        row: ['Suggested default', c.card],
        button: 'Choose folder',
        note: 'The folder is required. The engine will start after you select it.',
      }, c.name);
      // A minute on the page's clock and another refresh: no engine request,
      // no discovery, no retry, and the client asked once.
      await p.tick(60000);
      await p.eval(() => refresh());
      await p.tick(10000);
      assert.deepEqual(await engine.requests(), [], c.name);
      // The update banner's silent check is a client command, not an engine request.
      const calls = (await p.calls()).map((call) => call.name).filter((name) => name !== 'check_update');
      assert.deepEqual(calls, ['app_version', 'data_dir_info'], c.name);
      assert.equal(await p.get('pageState.refreshRetry'), null, c.name);
      assert.equal(await p.get('pageState.pollTimer'), null, c.name);
    } else if (c.bridge) {
      await p.activation();
      assert.equal(await setupCard(p), null, c.name);
      assert.equal((await p.calls('data_dir_info')).length, 1, c.name);
    } else {
      // Outside the client the page goes straight to looking for the engine.
      await p.waitFor(async () => (await p.get('pageState.engineAttempts')) > 0 || (await p.get('pageState.status')) !== null, 'the normal start-up');
      assert.equal(await setupCard(p), null, c.name);
      assert.deepEqual(await p.eval(() => [pageState.dataSetupChecked, pageState.dataSetupRequired]), [true, false], c.name);
    }
    p.noPageErrors();
    await p.context.close();
  }
});

test('a cancelled folder dialog leaves the set-up card; a chosen folder starts the engine without asking', async () => {
  const engine = await env.engine();
  await engine.reset('not-activated');
  const p = await env.open({engine, answers: {data_dir_info: FIRST_RUN, choose_data_dir: [{value: null}, {value: ''}, {value: '/data/dpz'}]}});
  await p.waitForVisible('#mandatoryDataFolderBtn');
  for (let round = 1; round <= 2; round += 1) {
    await p.page.click('#mandatoryDataFolderBtn');
    await p.waitFor(async () => (await p.calls('choose_data_dir')).length === round, `choose_data_dir ${round}`);
    assert.equal(await p.text('#dataSetupMsg'), 'Selecting folder…');
    assert.deepEqual(await p.dialogs(), []);
    assert.deepEqual(await p.calls('set_data_dir'), []);
    assert.notEqual(await setupCard(p), null);
  }
  assert.deepEqual(await engine.requests(), []);

  await p.page.click('#mandatoryDataFolderBtn');
  await p.activation();
  assert.deepEqual((await p.calls('set_data_dir')).map((c) => c.args), [{path: '/data/dpz', copyExisting: true}]);
  assert.deepEqual(await p.dialogs(), []);
  assert.deepEqual(await p.eval(() => [pageState.dataSetupChecked, pageState.dataSetupRequired]), [true, false]);
  assert.ok((await engine.requestsTo('/api/status')).length >= 1);
  p.noPageErrors();
});

test('a folder that already holds data is used as it is after "Use existing data"', async () => {
  const engine = await env.engine();
  const cases = [
    {rejection: {reject: 'TARGET_HAS_DATA'}, choice: 'Use existing data'},
    {rejection: {rejectError: 'Could not change data folder: TARGET_HAS_DATA'}, choice: 'Use existing data'},
    {rejection: {reject: 'TARGET_HAS_DATA'}, choice: 'Cancel'},
  ];
  for (const c of cases) {
    await engine.reset('not-activated');
    const p = await env.open({engine, answers: {
      data_dir_info: FIRST_RUN,
      choose_data_dir: {value: '/srv/dpz-old'},
      set_data_dir: [c.rejection, {value: null}],
    }});
    await p.waitForVisible('#mandatoryDataFolderBtn');
    await p.page.click('#mandatoryDataFolderBtn');
    const dialog = await answerDialog(p, 'Folder already contains DPZ data', c.choice);
    assert.deepEqual(dialog, {
      title: 'Folder already contains DPZ data',
      body: 'This folder already has DPZ Attendance data. Use that data, or choose a different folder. The current folder will not be changed.',
      buttons: ['Cancel (btn)', 'Use existing data (btn primary)'],
      icon: '?',
    });
    const sent = () => p.calls('set_data_dir').then((calls) => calls.map((call) => call.args));
    if (c.choice === 'Cancel') {
      assert.deepEqual(await sent(), [{path: '/srv/dpz-old', copyExisting: true}]);
      assert.equal(await p.text('#dataSetupMsg'), 'Selecting folder…');
      assert.deepEqual(await engine.requests(), []);
    } else {
      await p.activation();
      assert.deepEqual(await sent(), [{path: '/srv/dpz-old', copyExisting: true}, {path: '/srv/dpz-old', copyExisting: false}]);
    }
    p.noPageErrors();
    await p.context.close();
  }
});

test('the Data folder card shows the engine\'s folder and changes it after confirmation', async () => {
  const {engine, page: p} = await shared();
  await openStorageTab(p, engine, {dataDir: '/srv/dpz/<data>'});
  assert.deepEqual(await p.eval(() => {
    const card = document.getElementById('dataFolderCard');
    return {
      title: card.querySelector('.cam-title h3').textContent,
      pill: card.querySelector('.cam-title .pill').className + ': ' + card.querySelector('.cam-title .pill').textContent,
      text: card.querySelector('p.muted').textContent,
      row: [...card.querySelectorAll('.data-path span, .data-path b')].map((el) => el.textContent),
      buttons: [...card.querySelectorAll('.row button')].map((b) => `${b.id}: ${b.textContent} (${b.className})`),
      note: document.getElementById('dataDirMsg').textContent,
    };
  }), {
    title: 'Data folder',
    pill: 'pill muted: Local only',
    text: 'Activation, the local event database, worker gallery, and model cache are stored here. Changing the folder safely copies the current data and keeps the old folder as a backup.',
    row: ['Current folder', '/srv/dpz/<data>'],
    buttons: ['changeDataDirBtn: Change folder (btn)', 'backupDbBtn: Export database backup (btn)'],
    note: '',
  });
  for (const missing of [null, '']) {
    await openStorageTab(p, engine, {dataDir: missing});
    assert.equal(await p.text('#dataFolderCard .data-path b'), '—');
  }

  await p.answer('choose_data_dir', {value: '/mnt/usb/dpz'});
  await p.answer('set_data_dir', {value: null});
  const before = (await p.calls('set_data_dir')).length;
  await p.page.click('#changeDataDirBtn');
  const asked = await answerDialog(p, 'Change data folder?', 'Cancel');
  assert.deepEqual(asked, {
    title: 'Change data folder?',
    body: 'The current activation, local event database, and worker gallery will be copied to:\n\n/mnt/usb/dpz\n\nThe old folder will be kept as a backup, then the engine will restart.',
    buttons: ['Cancel (btn)', 'Copy and restart (btn primary)'],
    icon: '?',
  });
  assert.equal((await p.calls('set_data_dir')).length, before);
  assert.equal(await p.text('#dataDirMsg'), '');

  await p.page.click('#changeDataDirBtn');
  await answerDialog(p, 'Change data folder?', 'Copy and restart');
  await p.waitForText('#dataDirMsg', 'Data folder changed. Engine restarted.');
  assert.equal(await p.eval(() => document.getElementById('dataDirMsg').className), 'msg ok');
  assert.deepEqual((await p.calls('set_data_dir')).slice(before).map((c) => c.args), [{path: '/mnt/usb/dpz', copyExisting: true}]);

  // Into a folder with data, from the card: the progress note stays after a
  // cancel; "Use existing data" ends with its own message.
  await p.answer('set_data_dir', [{reject: 'TARGET_HAS_DATA'}, {value: null}]);
  await p.page.click('#changeDataDirBtn');
  await answerDialog(p, 'Change data folder?', 'Copy and restart');
  await answerDialog(p, 'Folder already contains DPZ data', 'Cancel');
  assert.equal(await p.text('#dataDirMsg'), 'Stopping engine and copying data…');
  await p.answer('set_data_dir', [{reject: 'TARGET_HAS_DATA'}, {value: null}]);
  await p.page.click('#changeDataDirBtn');
  await answerDialog(p, 'Change data folder?', 'Copy and restart');
  await answerDialog(p, 'Folder already contains DPZ data', 'Use existing data');
  await p.waitForText('#dataDirMsg', 'Using the existing data folder.');
  p.noPageErrors();
});

test('failures of the folder and backup commands show their text, plain or as an error object', async () => {
  const {engine, page: p} = await shared();
  const flows = [
    {name: 'folder picker', answers: {choose_data_dir: 'FAIL'}, button: '#changeDataDirBtn', title: 'Could not open folder picker'},
    {name: 'change', answers: {choose_data_dir: {value: '/x'}, set_data_dir: 'FAIL'}, button: '#changeDataDirBtn', confirm: 'Change data folder?', title: 'Could not change data folder'},
    {name: 'switch', answers: {choose_data_dir: {value: '/x'}, set_data_dir: ['TARGET', 'FAIL']}, button: '#changeDataDirBtn', confirm: 'Change data folder?', existing: true, title: 'Could not switch data folder'},
    {name: 'backup file', answers: {choose_backup_file: 'FAIL'}, button: '#backupDbBtn', title: 'Backup failed'},
    {name: 'export', answers: {choose_backup_file: {value: '/x/b.zip'}, export_data_backup: 'FAIL'}, button: '#backupDbBtn', title: 'Backup failed'},
  ];
  const rejections = [
    (text) => ({reject: text}),
    (text) => ({rejectError: text}),
  ];
  await openStorageTab(p, engine);
  for (const flow of flows) {
    for (const [i, rejection] of rejections.entries()) {
      const text = `No local DPZ data was found to export. <${flow.name} ${i}>`;
      const spec = (value) => (value === 'FAIL' ? rejection(text) : value === 'TARGET' ? {reject: 'TARGET_HAS_DATA'} : value);
      for (const [name, value] of Object.entries(flow.answers)) {
        await p.answer(name, Array.isArray(value) ? value.map(spec) : spec(value));
      }
      await p.page.click(flow.button);
      if (flow.confirm) await answerDialog(p, flow.confirm, 'Copy and restart');
      if (flow.existing) await answerDialog(p, 'Folder already contains DPZ data', 'Use existing data');
      const alert = await answerDialog(p, flow.title, 'OK');
      assert.deepEqual(alert, {title: flow.title, body: text, buttons: ['OK (btn primary)'], icon: '?'}, `${flow.name} ${i}`);
    }
  }

  // A saved backup names the file the user chose; a cancelled one does nothing.
  await p.answer('choose_backup_file', [{value: null}, {value: '/media/backup/dpz-attendance-backup-1.zip'}]);
  await p.answer('export_data_backup', {value: {path: 'ignored'}});
  const exports = (await p.calls('export_data_backup')).length;
  await p.page.click('#backupDbBtn');
  await p.waitFor(async () => (await p.calls('choose_backup_file')).length >= 1, 'the file dialog');
  assert.deepEqual(await p.dialogs(), []);
  assert.equal((await p.calls('export_data_backup')).length, exports);
  await p.page.click('#backupDbBtn');
  const saved = await answerDialog(p, 'Backup saved', 'OK');
  assert.equal(saved.body, '/media/backup/dpz-attendance-backup-1.zip');
  assert.deepEqual((await p.calls('export_data_backup')).slice(exports).map((c) => c.args), [{path: '/media/backup/dpz-attendance-backup-1.zip'}]);
  p.noPageErrors();
});

test('outside the client both actions end in an alert', async () => {
  const p = await env.open({bridge: false});
  for (const [action, title, body] of [
    ['chooseDataFolder(false)', 'Data folder unavailable', 'Run the installed desktop client to choose a data folder.'],
    ['chooseDataFolder(true)', 'Data folder unavailable', 'Run the installed desktop client to choose a data folder.'],
    ['exportDatabaseBackup()', 'Backup unavailable', 'Run the installed desktop client to export a database backup.'],
  ]) {
    await p.eval((code) => { (0, eval)(code); }, action);
    const alert = await answerDialog(p, title, 'OK');
    assert.equal(alert.body, body, action);
  }
  p.noPageErrors();
});
