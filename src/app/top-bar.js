// The top bar's actions: refresh the configuration, stop the engine, sign out, check for updates; which of them a signed-in device shows.

// Refresh, Stop engine and Sign out act on an activated device: shown on
// the dashboard, hidden on activation.
function showSignedInActions(shown) {
  ['logoutBtn', 'refreshBtn', 'stopEngineBtn'].forEach((id) => setHidden(id, !shown));
}

async function refreshConfig() {
  try {
    await adoptAnswer(await api('/api/config/refresh', {method: 'POST', body: '{}'}));
  } catch (err) {
    window.alert(errorText(err));
  }
}

async function stopEngine() {
  const confirmed = await showDialog({
    title: 'Stop the local engine?',
    body: 'Camera processing, heartbeats and offline syncing will stop, and the app will close. Sign out keeps the engine running; this does not.',
    confirmLabel: 'Stop engine',
    cancelLabel: 'Cancel',
    danger: true,
  });
  if (!confirmed) return;
  if (!bridge()) {
    await showAlert('Stop engine unavailable', 'Run the installed desktop client to use this action.');
    return;
  }
  try {
    await callClient('stop_engine_now');
  } catch (err) {
    await showAlert('Could not stop engine', errorText(err));
  }
}

async function signOut() {
  const confirmed = await showDialog({
    title: 'Sign out and release this PC?',
    body: 'Attendance will stop, this PC will be released from the current employer, and its camera claims will be removed. You can then activate it with another employer phone.',
    confirmLabel: 'Sign out',
    cancelLabel: 'Cancel',
    danger: true,
  });
  if (!confirmed) return;
  try {
    await signedOut(await api('/api/logout', {method: 'POST', body: JSON.stringify({force: false})}));
    return;
  } catch (err) {
    const clearAnyway = await showDialog({
      title: 'Could not release this PC',
      body: `${errorText(err)}\n\nClear the local activation anyway? The old employer may still see this PC as active until they revoke it.`,
      confirmLabel: 'Clear locally',
      cancelLabel: 'Cancel',
      danger: true,
    });
    if (!clearAnyway) return;
  }
  try {
    await signedOut(await api('/api/logout', {method: 'POST', body: JSON.stringify({force: true})}));
  } catch (err) {
    await showAlert('Could not clear this PC', errorText(err));
  }
}

async function signedOut(status) {
  renderUpdateBanner(null);
  await adoptAnswer(status);
}

onActions({
  'refresh-config': {click: refreshConfig},
  'stop-engine': {click: stopEngine},
  'sign-out': {click: signOut},
  'check-updates': {click: () => checkForUpdates(true)},
});
