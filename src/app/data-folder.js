// The data folder: the first-run gate and set-up card, and the change of folder through the client.

// Asked once per page load, as the first step of refresh: true while the
// set-up card is in force, and then the caller must not look for the engine.
async function enforceDataFolder() {
  if (pageState.dataSetupChecked) return pageState.dataSetupRequired;
  pageState.dataSetupChecked = true;
  if (!bridge()) return false;
  try {
    const info = record(await callClient('data_dir_info'));
    if (info.configured !== true && info.hasData !== true) {
      pageState.dataSetupRequired = true;
      renderDataFolderSetup(info);
      return true;
    }
  } catch (_) {
    // The client could not tell: the normal start-up goes on.
  }
  pageState.dataSetupRequired = false;
  return false;
}

function renderDataFolderSetup(info) {
  const suggested = info && info.path != null ? info.path : '';
  byId('app').innerHTML = `
    <div class="dashboard">
      <section class="card data-setup">
        <p class="section-label">First-time setup</p>
        <h2>Choose the attendance data folder</h2>
        <p class="muted">DPZ Attendance must store activation, the local event database, worker gallery, and model cache in a folder you choose before the engine can start.</p>
        <div class="res-list data-path"><div><span>Suggested default</span><b>${esc(suggested)}</b></div></div>
        <button type="button" id="mandatoryDataFolderBtn" class="btn primary" data-action="choose-first-data-folder">Choose folder</button>
        <p id="dataSetupMsg" class="note">The folder is required. The engine will start after you select it.</p>
      </section>
    </div>`;
}

onActions({
  'choose-first-data-folder': {
    click() {
      setText('dataSetupMsg', 'Selecting folder…');
      chooseDataFolder(true);
    },
  },
});

// After a successful change: the gate is passed for this page load, the
// page starts again on the new folder, then the card says so.
async function dataFolderChanged(message) {
  pageState.dataSetupRequired = false;
  pageState.dataSetupChecked = true;
  await refresh();
  showMessage('dataDirMsg', message, true);
}

async function chooseDataFolder(skipConfirm = false) {
  if (!bridge()) {
    await showAlert('Data folder unavailable', 'Run the installed desktop client to choose a data folder.');
    return;
  }
  let path;
  try {
    path = await callClient('choose_data_dir');
  } catch (err) {
    await showAlert('Could not open folder picker', errorText(err));
    return;
  }
  if (!path) return;
  if (!skipConfirm) {
    const confirmed = await showDialog({
      title: 'Change data folder?',
      body: `The current activation, local event database, and worker gallery will be copied to:\n\n${path}\n\nThe old folder will be kept as a backup, then the engine will restart.`,
      confirmLabel: 'Copy and restart',
    });
    if (!confirmed) return;
  }
  setText('dataDirMsg', 'Stopping engine and copying data…');
  try {
    await callClient('set_data_dir', {path, copyExisting: true});
  } catch (err) {
    const text = errorText(err);
    if (text.includes('TARGET_HAS_DATA')) {
      await useExistingData(path);
    } else {
      await showAlert('Could not change data folder', text);
    }
    return;
  }
  await dataFolderChanged('Data folder changed. Engine restarted.');
}

async function useExistingData(path) {
  const confirmed = await showDialog({
    title: 'Folder already contains DPZ data',
    body: 'This folder already has DPZ Attendance data. Use that data, or choose a different folder. The current folder will not be changed.',
    confirmLabel: 'Use existing data',
  });
  if (!confirmed) return;
  try {
    await callClient('set_data_dir', {path, copyExisting: false});
  } catch (err) {
    await showAlert('Could not switch data folder', errorText(err));
    return;
  }
  await dataFolderChanged('Using the existing data folder.');
}
