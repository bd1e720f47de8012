// The Data & backup tab: the data folder card and the database backup export.
function dataFolderCard(current) {
  const folder = current.dataDir || '—';
  return `
    <section class="card" data-panel="storage" id="dataFolderCard">
      <div class="cam-title"><h3>Data folder</h3><span class="pill muted">Local only</span></div>
      <p class="muted">Activation, the local event database, worker gallery, and model cache are stored here. Changing the folder safely copies the current data and keeps the old folder as a backup.</p>
      <div class="res-list data-path"><div><span>Current folder</span><b>${esc(folder)}</b></div></div>
      <div class="row">
        <button type="button" id="changeDataDirBtn" class="btn" data-action="change-data-folder">Change folder</button>
        <button type="button" id="backupDbBtn" class="btn" data-action="export-backup">Export database backup</button>
      </div>
      <p id="dataDirMsg" class="note"></p>
    </section>`;
}

async function exportDatabaseBackup() {
  if (!bridge()) {
    await showAlert('Backup unavailable', 'Run the installed desktop client to export a database backup.');
    return;
  }
  try {
    const path = await callClient('choose_backup_file');
    if (!path) return;
    await callClient('export_data_backup', {path});
    await showAlert('Backup saved', String(path));
  } catch (err) {
    await showAlert('Backup failed', errorText(err));
  }
}

onActions({
  'change-data-folder': {click: () => chooseDataFolder(false)},
  'export-backup': {click: exportDatabaseBackup},
});

registerTab({
  id: 'storage',
  label: 'Data & backup',
  cards: {dataFolder: dataFolderCard},
});
