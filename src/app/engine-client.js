// The engine client: discovery of the engine's port and the JSON request wrapper.
function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function probeHealth(port) {
  const controller = new AbortController();
  const abort = setTimeout(() => controller.abort(), 700);
  try {
    const res = await fetch(`http://127.0.0.1:${port}/api/health`, {cache: 'no-store', signal: controller.signal});
    return res.ok;
  } catch (_) {
    return false;
  } finally {
    clearTimeout(abort);
  }
}

async function discoverEngine() {
  if (bridge()) {
    for (let round = 1; round <= 20; round += 1) {
      let port = 0;
      try {
        port = Number(await callClient('engine_port'));
      } catch (_) {
        // A failed call counts as no port yet.
      }
      if (port > 0) {
        pageState.engineBase = `http://127.0.0.1:${port}`;
        return true;
      }
      if (round < 20) await sleep(250);
    }
    return false;
  }
  for (const port of ENGINE_PORTS) {
    if (await probeHealth(port)) {
      pageState.engineBase = `http://127.0.0.1:${port}`;
      return true;
    }
  }
  return false;
}

async function apiRequest(path, options = {}) {
  // Never from the browser's cache: besides being stale, a cached GET makes
  // a second request for the same address wait for the first one.
  const res = await fetch(pageState.engineBase + path, {
    method: options.method || 'GET',
    headers: {'Content-Type': 'application/json'},
    body: options.body,
    cache: 'no-store',
  });
  let payload = {};
  try {
    const parsed = await res.json();
    if (parsed && typeof parsed === 'object') payload = parsed;
  } catch (err) {
    if (err instanceof TypeError) throw err; // the body was cut off: a network failure
  }
  if (!res.ok) {
    const err = new Error(payload.error ? String(payload.error) : `Request failed (${res.status}).`);
    err.status = res.status;
    throw err;
  }
  return payload.data;
}

function isNetworkError(err) {
  if (err instanceof TypeError) return true;
  const message = String((err && err.message) || '').toLowerCase();
  return message.includes('failed to fetch') || message.includes('networkerror') || message.includes('load failed');
}

async function api(path, options = {}) {
  try {
    return await apiRequest(path, options);
  } catch (first) {
    if (!isNetworkError(first)) throw first;
    if (!(await discoverEngine())) throw first;
  }
  try {
    return await apiRequest(path, options);
  } catch (again) {
    if (!isNetworkError(again)) throw again;
    const err = new Error('Local engine is restarting. Retrying…');
    err.network = true;
    throw err;
  }
}

// The engine path of a camera, with `suffix` after its id.
function cameraPath(camera, suffix = '') {
  return `/api/cameras/${encodeURIComponent(asText(camera.cameraId))}${suffix}`;
}
