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

// Closes what a failed test may have left open.
async function closeDialogs(p) {
  await p.eval(() => {
    document.getElementById('manualEnrollCancel')?.click();
    document.querySelectorAll('.dialog-backdrop').forEach((el) => el.remove());
  });
}

// Names as the engine may send them: one word too long for any column, and
// a right-to-left text of the same length with spaces.
const NAMES = [
  {kind: '110 characters with no space', name: LONG},
  {kind: 'right-to-left with spaces', name: 'بوابة التحميل الشمالية '.repeat(5).trim()},
];

// activated-2 with the camera, site, owner and worker names made `name`.
async function withNames(engine, p, name) {
  await engine.reset('activated-2', {moving: false});
  const doc = (await engine.control('GET', 'state')).document;
  doc.cameras[0].label = name;
  doc.cameras[0].status = `STREAM_${name}`;
  doc.cameras[1].sourceDeviceName = name;
  doc.sites[0].name = name;
  doc.cameras.filter((c) => c.siteId === doc.sites[0].id).forEach((c) => { c.siteName = name; });
  doc.gallery.status.forEach((worker, i) => { worker.name = `${name} ${i}`; });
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

// What sticks out sideways in the open dialog on top: parts that scroll
// sideways, and buttons not wholly between the dialog's left and right edges.
function sideways(p) {
  return p.eval(() => {
    const box = [...document.querySelectorAll('.dialog')].pop();
    const edge = box.getBoundingClientRect();
    const named = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} ${el.textContent.trim().slice(0, 20)}`;
    return [
      ...[box, ...box.querySelectorAll('*')].filter((el) => el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible')
        .map((el) => `${named(el)} scrolls sideways`),
      ...[...box.querySelectorAll('button')].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.width > 0 && (r.left < edge.left - 0.5 || r.right > edge.right + 0.5);
      }).map((b) => `${named(b)} sticks out`),
      ...(document.documentElement.scrollWidth > innerWidth ? ['the page scrolls sideways'] : []),
    ];
  });
}

const CALIBRATION = '/api/cameras/1/calibration';

for (const {kind, name} of NAMES) {
  test(`names ${kind} wrap or end in an ellipsis in tables and dialogs, and the whole text shows on hover`, async () => {
    const {engine, p} = await smallest();
    await withNames(engine, p, name);

    await p.page.getByRole('button', {name: 'Cameras', exact: true}).click();
    assert.deepEqual(await p.eval(() => [...document.querySelectorAll('.site-group .table-wrap')].map((w) => w.scrollWidth <= w.clientWidth)),
      [true, true], 'the camera tables fit their frames');
    assert.deepEqual(await placed(p, '.site-group', ['.site-head h3', '.site-group .data-table tbody tr:first-child td:last-child .btn.danger']),
      ['.site-head h3: inside', '.site-group .data-table tbody tr:first-child td:last-child .btn.danger: inside']);

    // Cut texts: the pill of the raw stream state and the site choice.
    const pill = p.page.locator('#live-1').locator('xpath=ancestor::tr').locator('.table-status .pill').first();
    const cut = [
      {name: 'stream pill', el: pill, text: `STREAM_${name}`},
      {name: 'site choice', el: p.page.locator('#newCameraSite'), text: `${name} — 2/5 used (3 left)`},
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

    // Dialog titles and calibration's candidates wrap; the close control
    // and every button stay inside, nothing scrolls sideways.
    await engine.fault({path: CALIBRATION, method: 'GET', status: 200, contentType: 'application/json', body: JSON.stringify({data: {
      active: true,
      cutoff: {threshold: 62, calibrated: false},
      summary: {},
      questions: [1, 2].map((n) => ({id: `q-${n}`, image: '', candidates: [{workerId: `W-${name}`, name}, {workerId: 'W-2002', name: 'Ravi Kulkarni'}]})),
    }})});
    const dialogs = [
      {open: 'openCalibration', box: '.calib-dialog', parts: ['#calibTitle', '[data-calib-close]', '[data-calib-apply]'], drawn: '[data-answer="skip"]'},
      {open: 'openTuning', box: '.calib-dialog', parts: ['#tuneTitle', '[data-tune-close]', '[data-tune-save]']},
      {open: 'openLiveView', box: '.live-dialog', parts: ['#liveTitle', '[data-live-close]']},
    ];
    for (const d of dialogs) {
      await p.eval((fn) => window[fn](pageState.status.cameras[0]), d.open);
      if (d.drawn) await p.waitForVisible(d.drawn);
      assert.deepEqual(await placed(p, d.box, d.parts), d.parts.map((s) => `${s}: inside`), d.open);
      assert.deepEqual(await sideways(p), [], d.open);
      await p.page.keyboard.press('Escape');
    }
    await engine.clearFaults();

    // The enrolment dialog: the worker's name and a look-alike's wrap, the
    // camera choice is cut.
    await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
    assert.equal(await p.eval(() => document.querySelector('#workersCard .table-wrap').scrollWidth <= document.querySelector('#workersCard .table-wrap').clientWidth), true);
    await engine.enrolment({warning: {name, dpzWorkerId: 'W-2001', confidence: 71}});
    await p.eval(() => { openManualEnrollment('W-2002'); });
    await p.waitForVisible('#manualEnrollCamera');
    assert.deepEqual(await placed(p, '.enroll-dialog', ['.enroll-head .muted', '#manualEnrollCamera', '.enroll-head .pill', '#manualEnrollConfirm']),
      ['.enroll-head .muted: inside', '#manualEnrollCamera: inside', '.enroll-head .pill: inside', '#manualEnrollConfirm: inside']);
    await p.page.locator('#manualEnrollCamera').hover();
    assert.equal(await p.eval(() => document.getElementById('manualEnrollCamera').title), `${name} · ${name}`);
    await p.waitFor(() => p.eval(() => !document.getElementById('manualEnrollCapture').disabled), 'the camera ready');
    await p.page.click('#manualEnrollCapture');
    await p.waitForVisible('#manualEnrollWarning .enroll-warning');
    assert.deepEqual(await sideways(p), [], 'enrolment with a look-alike warning');
    await p.page.click('#manualEnrollCancel');
    await engine.enrolment({warning: null});
    p.noPageErrors();
  });
}

// Words of the texts in `selector` that the layout split over two lines.
function splitWords(p, selector) {
  return p.eval((sel) => {
    const split = [];
    for (const root of document.querySelectorAll(sel)) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.parentElement.closest('select, option')) continue;
        for (const word of node.data.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(node, word.index);
          range.setEnd(node, word.index + word[0].length);
          const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
          if (lines.size > 1) split.push(word[0]);
        }
      }
    }
    return split;
  }, selector);
}

// The selects in `selector` whose choice does not show whole (the room
// left of the arrow is narrower than its text) and whose title does not
// hold it either.
const ARROW_ROOM = 24;
function cutChoices(p, selector) {
  return p.eval(([sel, arrow]) => {
    const context = document.createElement('canvas').getContext('2d');
    return [...document.querySelectorAll(sel)].filter((select) => {
      const style = getComputedStyle(select);
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const text = select.selectedOptions[0].textContent;
      const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - arrow;
      return context.measureText(text).width > room && select.title !== text;
    }).map((select) => select.selectedOptions[0].textContent);
  }, [selector, ARROW_ROOM]);
}

test('at the smallest width ordinary names and addresses keep their words whole, and every select shows its choice', async () => {
  const {engine, p} = await smallest();
  await p.page.setViewportSize(SMALLEST);
  await p.show(engine, 'activated-2');
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Cameras', exact: true}).click();
  assert.deepEqual(await p.eval(() => ['Loading Bay', '203.0.113.24'].filter((t) => !document.querySelector('.site-group').parentElement.textContent.includes(t))), []);
  assert.deepEqual(await splitWords(p, '.site-group'), []);
  assert.deepEqual(await cutChoices(p, '.site-group select'), []);
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  assert.deepEqual(await splitWords(p, '#workersCard'), []);
  assert.deepEqual(await cutChoices(p, '#workersCard select'), []);
  p.noPageErrors();
});

// Whether the element lies wholly inside the part of the window that shows
// it: the window below the top bar, and every box around it that scrolls
// or clips.
function wholeInView(p, selector) {
  return p.eval((sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    // The sticky top bar covers the page's top, not the dialogs.
    const bar = el.closest('.dialog-backdrop') ? null : document.querySelector('.topbar');
    const boxes = [{left: 0, top: bar ? bar.getBoundingClientRect().bottom : 0, right: innerWidth, bottom: innerHeight}];
    for (let box = el.parentElement; box; box = box.parentElement) {
      const style = getComputedStyle(box);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const b = box.getBoundingClientRect();
      boxes.push({left: b.left + box.clientLeft, top: b.top + box.clientTop, right: b.left + box.clientLeft + box.clientWidth, bottom: b.top + box.clientTop + box.clientHeight});
    }
    const out = boxes.find((b) => r.left < b.left - 0.5 || r.top < b.top - 0.5 || r.right > b.right + 0.5 || r.bottom > b.bottom + 0.5);
    return out ? `${sel} ${JSON.stringify([r.top, r.bottom])} outside ${JSON.stringify([out.top, out.bottom])}` : 'in view';
  }, selector);
}

test('the enrolment dialog\'s status line is wholly in view at the smallest window in every state, wherever its middle is scrolled', async () => {
  const {engine, p} = await smallest();
  await closeDialogs(p);
  await p.page.setViewportSize(SMALLEST);
  await withNames(engine, p, LONG);
  await engine.fault({path: '/api/cameras/1/manual-enroll/start', method: 'POST', hold: true, times: 1});
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  await p.eval(() => { openManualEnrollment('W-2002'); });
  await engine.waitForHeld();
  const preview = '/api/cameras/1/manual-enroll/preview';
  const previewFails = async (rule) => {
    await engine.clearFaults();
    await engine.fault({path: preview, ...rule});
  };
  const states = [
    {state: 'starting', msg: 'Starting camera preview…'},
    {state: 'ready', act: () => engine.release(), msg: '1 person detected — ready. Take photo.'},
    {state: 'no face', act: () => engine.enrolment({faces: 0}), msg: 'No face detected — position the worker inside the frame.'},
    {state: 'error', act: () => previewFails({status: 503, error: 'Camera stream lost.'}), msg: 'Camera stream lost.'},
    {state: 'engine restarting', act: () => previewFails({drop: true}), msg: 'Local engine is restarting. Retrying…'},
    {state: 'look-alike warning', msg: 'Photo captured — review and confirm, or retake it.', act: async () => {
      await engine.clearFaults();
      await engine.enrolment({faces: 1, warning: {name: LONG, dpzWorkerId: 'W-2001', confidence: 71}});
      await p.tickUntil(1500, () => p.eval(() => !document.getElementById('manualEnrollCapture').disabled), 'the camera ready');
      await p.page.click('#manualEnrollCapture');
      await p.waitForVisible('#manualEnrollWarning .enroll-warning');
    }},
  ];
  for (const c of states) {
    if (c.act) await c.act();
    await p.tickUntil(1500, async () => (await p.eval(() => document.getElementById('manualEnrollMsg').textContent)) === c.msg, c.msg);
    // As the dialog left it, then with its middle scrolled to the top and to the bottom.
    for (const scroll of [null, 0, 1e6]) {
      if (scroll !== null) await p.eval((y) => { document.querySelector('.enroll-body').scrollTop = y; }, scroll);
      assert.equal(await wholeInView(p, '#manualEnrollMsg'), 'in view', `${c.state}, scrolled to ${scroll}`);
    }
  }
  assert.equal(await wholeInView(p, '#manualEnrollWarning .enroll-warning'), 'in view', 'the warning at the bottom');
  await p.page.click('#manualEnrollCancel');
  p.noPageErrors();
});

// The focus ring as the style sheet draws it.
function ringOf(p, selector) {
  return p.eval((sel) => {
    const el = document.querySelector(sel);
    el.focus({preventScroll: true});
    const style = getComputedStyle(el);
    return document.activeElement === el ? `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}` : `${sel} took no focus`;
  }, selector);
}

test('every control the keyboard reaches shows the buttons\' focus ring, and one that takes the focus cut off comes wholly into view', async () => {
  const {engine, p} = await smallest();
  await closeDialogs(p);
  await p.page.setViewportSize(SMALLEST);
  await p.show(engine, 'activated-2');
  await p.dashboard();
  // The keyboard was used last: the browser shows the ring as for Tab.
  await p.page.getByRole('button', {name: 'Resources', exact: true}).click();
  await p.page.keyboard.press('Shift');
  const button = await ringOf(p, '#saveResourcesBtn');
  assert.match(button, /^solid [2-9]px rgb\(/);
  const controls = [
    {tab: 'Cameras', selector: '.site-group select'},
    {tab: 'Workers', selector: '#workerSearch'},
    {tab: 'Workers', selector: '#workersRows select'},
    {tab: 'Resources', selector: '#resourceSelfLearning'},
    {tab: 'Resources', selector: '#resourceCores'},
  ];
  for (const c of controls) {
    await p.page.getByRole('button', {name: c.tab, exact: true}).click();
    await p.page.keyboard.press('Shift');
    assert.equal(await ringOf(p, c.selector), button, c.selector);
  }

  // A field cut off by the window's bottom edge and one under the sticky
  // top bar; the browser is told not to scroll (as WebKit does not for a
  // control partly in view).
  const field = '#resourceCores';
  for (const edge of ['bottom edge', 'top bar']) {
    await p.eval(() => document.activeElement.blur());
    await p.eval(([sel, at]) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      const line = at === 'top bar' ? document.querySelector('.topbar').getBoundingClientRect().bottom : innerHeight;
      scrollBy(0, r.top + r.height / 2 - line);
    }, [field, edge]);
    assert.notEqual(await wholeInView(p, field), 'in view', `${edge}: cut off before`);
    await p.eval((sel) => document.querySelector(sel).focus({preventScroll: true}), field);
    assert.equal(await wholeInView(p, field), 'in view', edge);
  }

  // A field cut off by the bottom of a dialog's scrolling middle.
  await p.eval(() => document.activeElement.blur());
  await p.eval(() => openTuning(pageState.status.cameras[0]));
  await p.waitForVisible('[data-k="detail"]');
  await p.page.keyboard.press('Shift');
  assert.equal(await ringOf(p, '[data-k="threshold"]'), button, 'a slider');
  await p.eval(() => document.activeElement.blur());
  await p.eval(() => {
    const body = document.querySelector('.calib-body');
    const field = document.querySelector('[data-k="detail"]').getBoundingClientRect();
    body.scrollTop += field.top + field.height / 2 - body.getBoundingClientRect().bottom;
  });
  assert.notEqual(await wholeInView(p, '[data-k="detail"]'), 'in view', 'cut off before');
  await p.eval(() => document.querySelector('[data-k="detail"]').focus({preventScroll: true}));
  assert.equal(await wholeInView(p, '[data-k="detail"]'), 'in view', 'in the tuning dialog');
  await p.page.keyboard.press('Escape');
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
