'use strict';
// Layout at the window's smallest size and above: long names wrap or end in
// an ellipsis, the workers table fits its card, and rows not built yet have
// the height of built ones.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);

const LONG = `Gate${'X'.repeat(106)}`; // 110 characters, no space
const SMALLEST = {width: 980, height: 640};

let opened = null;
function smallest() {
  opened ||= (async () => {
    const engine = await env.engine();
    const p = await env.open({engine, viewport: SMALLEST});
    await p.activation();
    return {engine, p};
  })();
  return opened;
}

// activated-2 with every name of `what` made LONG.
async function withLongNames(engine, p) {
  await engine.reset('activated-2', {moving: false});
  const doc = (await engine.control('GET', 'state')).document;
  doc.cameras[0].label = LONG;
  doc.cameras[0].status = `STREAM_${LONG}`;
  doc.cameras[1].sourceDeviceName = LONG;
  doc.sites[0].name = LONG;
  doc.gallery.status[1].name = LONG;
  await engine.patch({cameras: doc.cameras, sites: doc.sites, gallery: doc.gallery});
  await p.rebuild();
  await p.dashboard();
}

// Rectangles of the elements, and whether each lies inside the box of `within`.
function placed(p, within, selectors) {
  return p.eval(([outer, list]) => {
    const box = document.querySelector(outer).getBoundingClientRect();
    return list.map((selector) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      return `${selector}: ${r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 ? 'inside' : `outside ${JSON.stringify([r.left, r.right, box.left, box.right])}`}`;
    });
  }, [within, selectors]);
}

test('a 110-character name wraps or ends in an ellipsis, and the whole text shows on hover', async () => {
  const {engine, p} = await smallest();
  await withLongNames(engine, p);

  await p.page.getByRole('button', {name: 'Cameras', exact: true}).click();
  assert.deepEqual(await p.eval(() => [...document.querySelectorAll('.site-group .table-wrap')].map((w) => w.scrollWidth <= w.clientWidth)),
    [true, true], 'the camera tables fit their frames');
  assert.deepEqual(await placed(p, '.site-group', ['.site-head h3', '.site-group .data-table tbody tr:first-child td:last-child .btn.danger']),
    ['.site-head h3: inside', '.site-group .data-table tbody tr:first-child td:last-child .btn.danger: inside']);

  // Cut texts: the pill of the raw stream state and the site choice.
  const pill = p.page.locator('#live-1').locator('xpath=ancestor::tr').locator('.table-status .pill').first();
  const cut = [
    {name: 'stream pill', el: pill, text: `STREAM_${LONG}`},
    {name: 'site choice', el: p.page.locator('#newCameraSite'), text: `${LONG} — 2/5 used (3 left)`},
  ];
  for (const c of cut) {
    await c.el.hover();
    const seen = await c.el.evaluate((el) => ({
      ellipsis: getComputedStyle(el).textOverflow,
      inside: el.getBoundingClientRect().right <= el.parentElement.closest('td, label').getBoundingClientRect().right + 0.5,
      title: el.title,
    }));
    assert.deepEqual(seen, {ellipsis: 'ellipsis', inside: true, title: c.text}, c.name);
  }

  // Dialog titles wrap; the close control and the buttons stay inside.
  const dialogs = [
    {open: 'openCalibration', box: '.calib-dialog', parts: ['#calibTitle', '[data-calib-close]', '[data-calib-apply]']},
    {open: 'openTuning', box: '.calib-dialog', parts: ['#tuneTitle', '[data-tune-close]', '[data-tune-save]']},
    {open: 'openLiveView', box: '.live-dialog', parts: ['#liveTitle', '[data-live-close]']},
  ];
  for (const d of dialogs) {
    await p.eval((fn) => window[fn](pageState.status.cameras[0]), d.open);
    assert.deepEqual(await placed(p, d.box, d.parts), d.parts.map((s) => `${s}: inside`), d.open);
    assert.equal(await p.eval(() => document.documentElement.scrollWidth <= window.innerWidth), true, d.open);
    await p.page.keyboard.press('Escape');
  }
  // The enrolment dialog: the worker's name wraps, the camera choice is cut.
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  assert.equal(await p.eval(() => document.querySelector('#workersCard .table-wrap').scrollWidth <= document.querySelector('#workersCard .table-wrap').clientWidth), true);
  await p.eval(() => { openManualEnrollment('W-2002'); });
  await p.waitForVisible('#manualEnrollCamera');
  assert.deepEqual(await placed(p, '.enroll-dialog', ['.enroll-head .muted', '#manualEnrollCamera', '.enroll-head .pill', '#manualEnrollConfirm']),
    ['.enroll-head .muted: inside', '#manualEnrollCamera: inside', '.enroll-head .pill: inside', '#manualEnrollConfirm: inside']);
  await p.page.locator('#manualEnrollCamera').hover();
  assert.equal(await p.eval(() => document.getElementById('manualEnrollCamera').title), `${LONG} · North Gate Yard`);
  await p.page.click('#manualEnrollCancel');
  p.noPageErrors();
});

test('the workers table fits its card at the smallest window and above, with no cut pill or button', async () => {
  const {engine, p} = await smallest();
  const cases = [
    {scenario: 'activated-2', width: 980},
    {scenario: 'activated-2', width: 1280},
    {scenario: 'large-site', width: 980},
    {scenario: 'large-site', width: 1600},
  ];
  for (const c of cases) {
    await p.page.setViewportSize({width: c.width, height: SMALLEST.height});
    await p.show(engine, c.scenario);
    await p.dashboard();
    await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
    const seen = await p.eval(() => {
      const wrap = document.querySelector('#workersCard .table-wrap');
      const card = document.getElementById('workersCard').getBoundingClientRect();
      const built = [...document.querySelectorAll('[data-worker-row]:not([data-deferred-row])')];
      return {
        scrolls: wrap.scrollWidth > wrap.clientWidth,
        lastColumnInside: built.every((tr) => tr.cells[8].getBoundingClientRect().right <= card.right),
        cut: built.flatMap((tr) => [...tr.querySelectorAll('.pill, .btn, select')])
          .filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent.trim()),
      };
    });
    assert.deepEqual(seen, {scrolls: false, lastColumnInside: true, cut: []}, `${c.scenario} at ${c.width}`);
  }
  await p.page.setViewportSize(SMALLEST);
  p.noPageErrors();
});

test('a row not built yet has the height of a built row, at every width and after a resize', async () => {
  const {engine, p} = await smallest();
  await p.page.setViewportSize(SMALLEST);
  await p.show(engine, 'large-site');
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  const heights = () => p.eval(() => {
    const rows = [...document.querySelectorAll('#workersRows [data-worker-row]')];
    const built = rows.filter((tr) => tr.dataset.deferredRow === undefined).slice(0, 30).map((tr) => tr.getBoundingClientRect().height).sort((a, b) => a - b);
    const waiting = rows.find((tr) => tr.dataset.deferredRow !== undefined);
    return {built: built[Math.floor(built.length / 2)], waiting: waiting.getBoundingClientRect().height};
  });
  const built = [];
  for (const width of [980, 1280, 1600, 1100]) {
    await p.page.setViewportSize({width, height: SMALLEST.height});
    // The placeholders follow once the browser has laid out the new width.
    const h = await p.waitFor(async () => {
      const now = await heights();
      return Math.abs(now.built - now.waiting) < 0.5 && now;
    }, `placeholders as high as built rows at ${width}`);
    built.push(h.built);
  }
  // Not only the stylesheet's figure for rows not yet measured.
  assert.ok(built.some((h) => Math.abs(h - 57) > 1), `built rows ${built}`);
  await p.page.setViewportSize(SMALLEST);
  p.noPageErrors();
});

// Whether a workers row near the view (within what the page builds ahead)
// is still to be built. The page's timers run on a paused clock, animation
// frames too: the test polls from outside while the browser renders.
function rowsNearViewWaiting() {
  return [...document.getElementById('workersRows').rows].some((tr) => {
    if (tr.dataset.deferredRow === undefined) return false;
    const r = tr.getBoundingClientRect();
    return r.height > 0 && r.bottom > -780 && r.top < innerHeight + 780;
  });
}

test('scrolling the workers table of a large site down and back up moves a row by the scroll and nothing else', async () => {
  const {engine, p} = await smallest();
  await p.page.setViewportSize(SMALLEST);
  await p.show(engine, 'large-site');
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  const settle = () => p.waitFor(async () => !(await p.eval(rowsNearViewWaiting)), 'the rows near the view built');
  const top = (index) => p.eval((i) => document.getElementById('workersRows').rows[i].getBoundingClientRect().top, index);
  await p.eval(() => document.getElementById('workersTable').scrollIntoView({block: 'start'}));
  await settle();
  // Down from the rows built at once, then far down and back up over rows
  // that were never near the view: rows with and without the face data
  // note are built above the view on the way up.
  const step = 240;
  const moves = [...Array(4).fill(-step), null, ...Array(8).fill(step)];
  const jumps = [];
  for (const shift of moves) {
    if (shift === null) {
      await p.eval(() => document.getElementById('workersRows').rows[1500].scrollIntoView({block: 'start'}));
      await settle();
      continue;
    }
    const seen = await p.eval(() => [...document.getElementById('workersRows').rows]
      .findIndex((tr) => tr.dataset.workerRow !== undefined && tr.getBoundingClientRect().top >= 240));
    const before = await top(seen);
    await p.eval((by) => scrollBy(0, by), -shift);
    await settle();
    jumps.push([shift < 0 ? 'down' : 'up', seen, Math.round((await top(seen) - (before + shift)) * 10) / 10]);
  }
  assert.deepEqual(jumps.filter(([, , jump]) => Math.abs(jump) > 2), [], JSON.stringify(jumps));
  await p.eval(() => scrollTo(0, 0));
  p.noPageErrors();
});
