'use strict';
// The live view: frames and detections fetched in ticks 800 ms apart on the
// page's clock, its overlay texts, the frames' object URLs, and closing.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

const WAITING = 'Waiting for the first camera frame…';
const RETRYING = 'Retrying automatically…';

function live(p) {
  return p.eval(() => {
    const dialog = document.querySelector('.live-dialog');
    if (!dialog) return null;
    const image = dialog.querySelector('[data-live-image]');
    const overlay = dialog.querySelector('[data-live-empty]');
    return {
      overlay: getComputedStyle(overlay).display === 'none' ? null : overlay.textContent,
      image: getComputedStyle(image).display === 'none' ? null : 'shown',
      status: dialog.querySelector('[data-live-status]').textContent,
      detections: [...dialog.querySelectorAll('[data-live-detections] > *')].map((el) => (el.classList.contains('live-detection')
        ? `${el.querySelector('b').textContent} | ${el.querySelector('span').textContent} | ${el.querySelector('strong').textContent} [${el.className}]`
        : el.textContent)),
    };
  });
}

// Opens camera `id`'s live view on a fresh Cameras tab with `faults` set,
// recording the frames' object URLs, the ticks that ended (each schedules
// the next one 800 ms later) and the page's requests.
async function openLive(p, engine, id, faults = []) {
  await p.show(engine, 'cameras');
  await p.dashboard();
  await p.page.click('[data-tab="cameras"]');
  for (const rule of faults) await engine.fault(rule);
  await p.eval(() => {
    window.__ticks = 0;
    window.__urls = {made: [], revoked: []};
    if (window.__watching) return;
    window.__watching = true;
    const schedule = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => {
      if (ms === 800) window.__ticks += 1;
      return schedule(fn, ms, ...rest);
    };
    const made = URL.createObjectURL;
    const revoke = URL.revokeObjectURL;
    URL.createObjectURL = (blob) => {
      const url = made(blob);
      window.__urls.made.push(url);
      return url;
    };
    URL.revokeObjectURL = (url) => {
      window.__urls.revoked.push(url);
      revoke(url);
    };
  });
  const sent = [];
  const record = (request) => {
    if (/\/(snapshot|api\/detections)\//.test(request.url())) sent.push({url: request.url(), headers: request.headers()});
  };
  const failed = [];
  const recordFailure = (request) => failed.push(`${new URL(request.url()).pathname} ${request.failure().errorText}`);
  p.page.on('request', record);
  p.page.on('requestfailed', recordFailure);
  await p.page.click(`#live-${id}`);
  return {sent, failed, stop: () => {
    p.page.off('request', record);
    p.page.off('requestfailed', recordFailure);
  }};
}

const snapshots = async (engine, id) => (await engine.requestsTo(`/snapshot/${id}`)).length;

// Waits until `n` ticks have ended.
function ended(p, n) {
  return p.waitFor(async () => (await p.get('window.__ticks')) >= n, `tick ${n} to end`);
}

test('the live view waits through 503s, then shows frames and detections, one tick 800 ms after another', async () => {
  const {engine, page: p} = await shared();
  const {sent, stop} = await openLive(p, engine, 1, [{path: '/snapshot/1', status: 503, error: 'No frame yet', times: 3}]);
  assert.deepEqual(await p.eval(() => {
    const d = document.querySelector('.live-dialog');
    return [d.getAttribute('aria-labelledby'), d.querySelector('#liveTitle').textContent, d.querySelector('.live-head p').textContent,
      d.querySelector('[data-live-close]').getAttribute('aria-label'), d.querySelector('[data-live-image]').alt,
      d.querySelector('.live-meta').textContent.replace(/\s+/g, ' ').trim()];
  }), ['liveTitle', 'Main Gate', 'North Gate Yard · ONLINE', 'Close live view', 'Main Gate live view', 'Allowed IP 203.0.113.24 Whitelisted Yes']);

  for (let n = 1; n <= 3; n += 1) {
    await ended(p, n);
    assert.deepEqual(await live(p), {overlay: WAITING, image: null, status: RETRYING, detections: ['Waiting for face or QR detection…']});
    await p.tick(799);
    assert.equal(await snapshots(engine, 1), n, 'no tick before 800 ms');
    await p.tick(1);
  }
  await ended(p, 4);
  await p.waitFor(() => p.eval(() => document.querySelector('[data-live-image]').naturalWidth === 960), 'the frame drawn 960 pixels wide');
  assert.deepEqual(await live(p), {overlay: null, image: 'shown', status: '', detections: [
    'Asha Verma | W-2001 | 91.3% match [live-detection ok]',
    'W-2002 | W-2002 | 84.0% match [live-detection ok]',
    'Checking… | Unmatched face | Processing [live-detection warn]',
    'Unknown | Unmatched face | best 55% / need 62%, lead 3/10 [live-detection muted]',
    'Unknown | Unmatched face | No enrolled worker for this site [live-detection muted]',
    'Unknown | Unmatched face | 40.5% match [live-detection muted]',
    'Unknown | Unmatched face | Unknown [live-detection muted]',
  ]});

  // Every request is direct: no headers of the page's own, cache bypassed by the time stamp.
  const at = await p.eval(() => Date.now());
  assert.equal(sent.length, 8);
  for (const request of sent) {
    const url = new URL(request.url);
    assert.match(url.pathname, /^\/(snapshot|api\/detections)\/1$/);
    assert.equal(url.searchParams.get('w'), url.pathname.startsWith('/snapshot') ? '960' : null);
    assert.ok(Number(url.searchParams.get('t')) > 0 && Number(url.searchParams.get('t')) <= at);
    assert.equal(request.headers['content-type'], undefined);
  }

  // Each new frame replaces the last one's object URL, and closing releases the one on show.
  await p.tick(800);
  await ended(p, 5);
  let urls = await p.get('window.__urls');
  assert.deepEqual(urls.revoked, [urls.made[0]]);
  await p.page.click('[data-live-close]');
  urls = await p.get('window.__urls');
  assert.deepEqual(urls.revoked, urls.made);
  assert.equal(await live(p), null);
  stop();
  p.noPageErrors();
});

test('a failed or slow tick shows why and retries; detections that fail keep the list', async () => {
  const {engine, page: p} = await shared();
  const {stop} = await openLive(p, engine, 1);
  let ticks = 1;
  await ended(p, ticks);
  assert.equal((await live(p)).detections.length, 7);

  const cases = [
    {name: 'another status', faults: [{path: '/snapshot/1', status: 500, error: 'Decoder crashed', times: 1}], overlay: 'Camera preview failed (500).'},
    {name: 'no answer within five seconds', faults: [{path: '/snapshot/1', hold: true, times: 1}], hold: true, overlay: 'Camera preview is taking too long…'},
    {name: 'engine out of reach', unreachable: true, overlay: /Failed to fetch/},
  ];
  for (const c of cases) {
    for (const rule of c.faults || []) await engine.fault(rule);
    const before = await snapshots(engine, 1);
    // Each tick takes the engine address in force when it starts.
    const base = await p.get('pageState.engineBase');
    if (c.unreachable) await p.eval(() => { pageState.engineBase = 'http://127.0.0.1:9'; });
    await p.tick(800);
    if (c.hold) {
      await engine.waitForHeld();
      await p.tick(4999);
      assert.equal((await live(p)).status, '', `${c.name}: still waiting`);
      await p.tick(1);
    }
    await ended(p, ++ticks);
    const seen = await live(p);
    if (c.overlay instanceof RegExp) assert.match(seen.overlay, c.overlay, c.name);
    else assert.equal(seen.overlay, c.overlay, c.name);
    assert.equal(seen.image, null, c.name);
    assert.equal(seen.status, RETRYING, c.name);
    if (c.hold) await engine.release();
    assert.equal(await snapshots(engine, 1), before + (c.unreachable ? 0 : 1), c.name);
    await p.eval((address) => { pageState.engineBase = address; }, base);
    await p.tick(800);
    await ended(p, ++ticks);
    assert.deepEqual([(await live(p)).image, (await live(p)).status], ['shown', ''], `${c.name}: the frame again`);
  }

  // Detections: a failure or a body that is not JSON keeps the list; an empty list says so.
  const detectionCases = [
    [{status: 500, error: 'Detector busy'}, 7],
    [{status: 200, body: 'not json', contentType: 'application/json'}, 7],
    [{status: 200, body: '{"data":[]}', contentType: 'application/json'}, ['No faces or QR codes detected in the current frame.']],
    [{status: 200, body: '{"data":[{"matched":true,"name":"<b>Ravi</b>","dpzWorkerId":"W-9","matchScore":70}]}', contentType: 'application/json'}, ['<b>Ravi</b> | W-9 | 70.0% match [live-detection ok]']],
    [{status: 200, body: '{}', contentType: 'application/json'}, ['No faces or QR codes detected in the current frame.']],
  ];
  for (const [rule, expected] of detectionCases) {
    await engine.fault({path: '/api/detections/1', times: 1, ...rule});
    await p.tick(800);
    await ended(p, ++ticks);
    const seen = await live(p);
    if (typeof expected === 'number') assert.equal(seen.detections.length, expected, JSON.stringify(rule));
    else assert.deepEqual(seen.detections, expected, JSON.stringify(rule));
    assert.deepEqual([seen.image, seen.status], ['shown', ''], JSON.stringify(rule));
    assert.equal((await engine.requestsTo('/api/detections/1')).filter((r) => r.fault).length, 1, JSON.stringify(rule));
    await engine.clearFaults();
    await engine.control('DELETE', 'requests');
  }
  await p.page.keyboard.press('Escape');
  stop();
  p.noPageErrors();
});

test('closing aborts the tick in flight and sends nothing more', async () => {
  const {engine, page: p} = await shared();
  const closers = [
    ['Escape', (q) => q.page.keyboard.press('Escape')],
    ['the close button', (q) => q.page.click('[data-live-close]')],
    ['the backdrop', (q) => q.page.mouse.click(5, 5)],
  ];
  for (const [name, close] of closers) {
    const {stop, failed} = await openLive(p, engine, 1, [{path: '/snapshot/1', hold: true}]);
    await engine.waitForHeld();
    await close(p);
    assert.equal(await live(p), null, name);
    await p.waitFor(() => failed.includes('/snapshot/1 net::ERR_ABORTED'), 'the frame request aborted');
    assert.deepEqual(failed.filter((f) => !f.endsWith('net::ERR_ABORTED')), [], name);
    await engine.release();
    await engine.clearFaults();
    await p.tick(10000);
    assert.equal(await p.get('window.__ticks'), 0, `${name}: no tick is scheduled`);
    assert.equal(await snapshots(engine, 1), 1, name);
    assert.deepEqual(await p.dialogs(), [], name);
    assert.deepEqual(await p.get('window.__urls.made'), [], name);
    stop();
    p.noPageErrors();
  }

  // A click inside the dialog does not close it.
  const {stop} = await openLive(p, engine, 1);
  await ended(p, 1);
  await p.page.click('.live-foot');
  assert.notEqual(await live(p), null);
  await p.page.keyboard.press('Escape');
  stop();
});
