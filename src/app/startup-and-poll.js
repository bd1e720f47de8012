// Start-up (first status, retries, engine log) and the ten-second status poll.
async function loadAppVersion() {
  if (!bridge()) return;
  try {
    pageState.appVersion = String((await callClient('app_version')) ?? '');
  } catch (_) {
    // The version is only shown; a client that does not answer leaves it empty.
  }
}

function scheduleRefresh() {
  clearTimeout(pageState.refreshRetry);
  pageState.refreshRetry = setTimeout(() => {
    pageState.refreshRetry = null;
    refresh();
  }, 2000);
}

async function refresh() {
  clearTimeout(pageState.refreshRetry);
  pageState.refreshRetry = null;
  if (await enforceDataFolder()) return;
  try {
    await discoverEngine();
    adoptStatus(await fetchStatus());
    pageState.engineAttempts = 0;
    render();
    startPolling();
  } catch (_) {
    pageState.engineAttempts += 1;
    setConn('Starting local engine…', 'warn');
    if (pageState.engineAttempts >= 8 && !pageState.startupLogText && !pageState.startupLogLoading && bridge()) {
      pageState.startupLogLoading = true;
      try {
        pageState.startupLogText = String((await callClient('read_engine_log')) ?? '');
      } catch (_) {
        pageState.startupLogText = 'Could not read the engine log.';
      }
      pageState.startupLogLoading = false;
    }
    if (byId('app') && (!pageState.status || !pageState.status.activated)) renderStartupCard();
    scheduleRefresh();
  }
}

function renderStartupCard() {
  const failed = pageState.engineAttempts >= 8;
  const message = failed
    ? 'The local engine did not start. The app will keep retrying. If it still fails, send the engine log below to DPZ support.'
    : 'Please wait…';
  byId('app').innerHTML = `
    <section class="card activation">
      <div class="activation-head">
        <img class="activation-logo" src="${LOGO_SRC}" alt="${esc(LOGO_ALT)}">
        <div>
          <h2>Starting local attendance engine…</h2>
          <p class="muted">This can take a few seconds on first launch.</p>
        </div>
      </div>
      <div id="startupMsg" class="${failed ? 'msg error' : 'msg'}">${esc(message)}</div>
      ${pageState.startupLogText ? `<pre class="engine-log">${esc(pageState.startupLogText)}</pre>` : ''}
    </section>`;
}

function startPolling() {
  if (pageState.pollTimer) clearInterval(pageState.pollTimer);
  pageState.pollTimer = setInterval(pollStatus, 10000);
}

async function pollStatus() {
  try {
    const answer = await fetchStatusInOrder();
    if (answer.stale) return;
    const changed = statusShape(pageState.status) !== statusShape(answer.next);
    pageState.status = answer.next;
    if (changed) {
      render();
    } else {
      showConnectionState(pageState.status);
      updateStatusLive(pageState.status);
      updateTabsLive(pageState.status);
    }
  } catch (_) {
    try {
      if (!(await discoverEngine())) return;
      const answer = await fetchStatusInOrder();
      if (answer.stale) return;
      pageState.status = answer.next;
      render();
    } catch (_) {
      // Silent: the next tick tries again.
    }
  }
}
