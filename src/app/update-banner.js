// The update banner: the silent and the manual update check, and the install.

// Shows `message` ({title, body, action, onAction}) in the one banner, or
// hides the banner when there is none. A button without an action of its
// own hides the banner.
function renderUpdateBanner(message) {
  const banner = byId('updateBanner');
  if (!banner) return;
  pageState.updateMessage = message;
  if (!message) {
    banner.classList.add('hidden');
    banner.innerHTML = '';
    return;
  }
  banner.classList.remove('hidden');
  banner.innerHTML = `
    <div class="update-banner-row">
      <div class="update-banner-text">
        <div class="update-banner-title">${esc(message.title)}</div>
        <div class="update-banner-body">${esc(message.body || '')}</div>
      </div>
      <button type="button" id="updateActionBtn" class="btn" data-action="update-banner">${esc(message.action || 'OK')}</button>
    </div>`;
}

onActions({
  'update-banner': {
    click() {
      const message = pageState.updateMessage;
      if (message && message.onAction) message.onAction();
      else renderUpdateBanner(null);
    },
  },
});

function upToDateText() {
  const engineVersion = pageState.status && pageState.status.version ? String(pageState.status.version) : '';
  let text = `Installed version: ${pageState.appVersion || 'unknown'}`;
  if (pageState.appVersion && engineVersion && engineVersion !== pageState.appVersion) text += ` · Engine: ${engineVersion}`;
  return `${text}.`;
}

// One update check. A silent one (at start, after activation) only ever
// shows an offered update; a manual one also says when there is none or
// why the check failed.
async function checkForUpdates(manual = false) {
  if (!bridge()) {
    if (manual) {
      renderUpdateBanner({title: 'Update check unavailable', body: 'Run the installed desktop client to check for updates.', action: 'Close'});
    }
    return;
  }
  const button = byId('updateBtn');
  if (manual && button) {
    button.disabled = true;
    button.textContent = 'Checking…';
  }
  try {
    const update = await callClient('check_update');
    if (update) {
      renderUpdateBanner({
        title: `Update available: ${update.version}`,
        body: `Installed: ${update.currentVersion} · Available: ${update.version}. Download and install, then the app will restart.`,
        action: 'Download & install',
        onAction: installUpdate,
      });
    } else if (manual) {
      renderUpdateBanner({title: 'You are up to date', body: upToDateText(), action: 'Close'});
    }
  } catch (err) {
    if (manual) renderUpdateBanner({title: 'Update check failed', body: errorText(err), action: 'Close'});
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = 'Check for updates';
    }
  }
}

// Downloads and installs the offered update; the client stops the engine
// and exits for the installer, so only a failure comes back here.
async function installUpdate() {
  if (pageState.updateBusy || !bridge()) return;
  pageState.updateBusy = true;
  renderUpdateBanner({title: 'Installing update…', body: 'Downloading the signed update. The app will restart automatically.', action: 'Installing…'});
  try {
    await callClient('install_update');
  } catch (err) {
    pageState.updateBusy = false;
    renderUpdateBanner({title: 'Update failed', body: errorText(err), action: 'Close'});
  }
}
