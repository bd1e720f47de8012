// Start-up (first status, retries, engine log) and the ten-second status poll.
async function loadAppVersion() {
  if (!bridge()) return;
  try {
    appVersion = String((await callClient('app_version')) ?? '');
  } catch (_) {
    // The version is only shown; a client that does not answer leaves it empty.
  }
}

function scheduleRefresh() {
  clearTimeout(refreshRetry);
  refreshRetry = setTimeout(() => {
    refreshRetry = null;
    refresh();
  }, 2000);
}

async function refresh() {
  clearTimeout(refreshRetry);
  refreshRetry = null;
  if (await enforceDataFolder()) return;
  try {
    await discoverEngine();
    adoptStatus(await fetchStatus());
    engineAttempts = 0;
    render();
    startPolling();
  } catch (_) {
    engineAttempts += 1;
    setConn('Starting local engine…', 'warn');
    if (engineAttempts >= 8 && !startupLogText && !startupLogLoading && bridge()) {
      startupLogLoading = true;
      try {
        startupLogText = String((await callClient('read_engine_log')) ?? '');
      } catch (_) {
        startupLogText = 'Could not read the engine log.';
      }
      startupLogLoading = false;
    }
    if (byId('app') && (!state || !state.activated)) renderStartupCard();
    scheduleRefresh();
  }
}

function renderStartupCard() {
  const failed = engineAttempts >= 8;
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
      ${startupLogText ? `<pre class="engine-log">${esc(startupLogText)}</pre>` : ''}
    </section>`;
}

function startPolling() {
  if (timer) clearInterval(timer);
  timer = setInterval(pollStatus, 10000);
}

async function pollStatus() {
  try {
    const answer = await fetchStatusInOrder();
    if (answer.stale) return;
    const changed = statusShape(state) !== statusShape(answer.next);
    state = answer.next;
    if (changed) {
      render();
    } else {
      showConnectionState(state);
      updateStatusLive(state);
      updateTabsLive(state);
    }
  } catch (_) {
    try {
      if (!(await discoverEngine())) return;
      const answer = await fetchStatusInOrder();
      if (answer.stale) return;
      state = answer.next;
      render();
    } catch (_) {
      // Silent: the next tick tries again.
    }
  }
}
