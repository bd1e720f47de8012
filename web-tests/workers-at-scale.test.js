'use strict';
// The Workers table of a large site once the operator has scrolled through
// it: rows far from the view go light again, and nothing the operator sees,
// picked or focused is lost by it.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

async function showLargeSite(p, engine) {
  await p.eval(() => { pageState.workerSearchQuery = ''; });
  await p.show(engine, 'large-site');
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  await p.eval(() => document.getElementById('workersTable').scrollIntoView({block: 'start'}));
}

// The workers rows as the page has them now: which are built, which built
// rows lie beyond what the page keeps built, and which shown rows in the
// view are still light. The page's animation frames run on a paused clock:
// the test polls from outside while the browser renders.
function rowsNow(keepBuiltPx) {
  const rows = [...document.getElementById('workersRows').rows].filter((tr) => tr.dataset.workerRow !== undefined);
  const keep = keepBuiltPx + 100;
  const built = rows.filter((tr) => tr.dataset.deferredRow === undefined);
  const boxes = new Map(rows.map((tr) => [tr, tr.getBoundingClientRect()]));
  const id = (tr) => tr.dataset.search.split(' ')[2];
  return {
    built: built.map(id),
    farBuilt: built.filter((tr) => {
      const box = boxes.get(tr);
      return box.height > 0 && (box.bottom < -keep || box.top > innerHeight + keep);
    }).map(id),
    nearLight: rows.filter((tr) => {
      const box = boxes.get(tr);
      return tr.dataset.deferredRow !== undefined && box.height > 0 && box.bottom > -780 && box.top < innerHeight + 780;
    }).map(id),
  };
}

async function settled(p) {
  const keep = await p.get('KEEP_BUILT_PX');
  return p.waitFor(async () => {
    const now = await p.eval(rowsNow, keep);
    return now.nearLight.length === 0 && now;
  }, 'the rows near the view built');
}

// The page answers a scroll in its scroll handler, which runs with the next
// frame: what the page holds is read once that handler has run.
async function scrollTo(p, y) {
  await p.eval((to) => new Promise((resolve) => {
    const from = window.scrollY;
    window.scrollTo(0, to);
    if (window.scrollY === from) resolve();
    else window.addEventListener('scroll', () => resolve(), {once: true});
  }), y);
  return settled(p);
}

function rowCells(p, id) {
  return p.eval((workerId) => {
    const tr = [...document.querySelectorAll('[data-worker-row]')].find((row) => row.dataset.search.split(' ')[2] === workerId);
    return tr.dataset.deferredRow === undefined ? [...tr.cells].slice(1, 7).map((td) => td.textContent) : 'light';
  }, id);
}

test('scrolled through, a large site keeps built only the rows near the view, and a row seen again shows the latest poll', async () => {
  const {engine, page: p} = await shared();
  await showLargeSite(p, engine);
  const everBuilt = new Set();
  let farBuilt = [];
  // Down a view at a time to the bottom, which moves as rows taller than
  // the estimate are built.
  for (let at = {y: await p.eval(() => scrollY), end: false}; !at.end;) {
    const now = await scrollTo(p, at.y);
    now.built.forEach((id) => everBuilt.add(id));
    farBuilt = farBuilt.concat(now.farBuilt);
    at = await p.eval(() => {
      const bottom = document.scrollingElement.scrollHeight - innerHeight;
      return {y: Math.min(scrollY + innerHeight - 100, bottom), end: scrollY >= bottom - 1};
    });
  }
  assert.equal(everBuilt.size, 2000, 'every row was built on the way');
  assert.deepEqual(farBuilt, [], 'no row far from the view stayed built');
  assert.deepEqual(await rowCells(p, 'l-0010'), 'light');

  // The poll changes worker 10 while its row is light; back at the top, the row shows it.
  const doc = (await engine.control('GET', 'state')).document;
  doc.gallery.status[9] = {...doc.gallery.status[9], manualCount: 7, matchSource: 'MANUAL'};
  await engine.patch({gallery: doc.gallery});
  await p.eval(() => { document.getElementById('workersCard').dataset.old = '1'; });
  await p.tick(10000);
  await p.waitFor(() => p.eval(() => !document.getElementById('workersCard').dataset.old), 'the redraw');
  await p.eval(() => document.getElementById('workersTable').scrollIntoView({block: 'start'}));
  await settled(p);
  assert.deepEqual(await rowCells(p, 'l-0010'), ['L-0010', 'Yard 11', 'Manual · 7', 'Self · —', 'Ready · 7 manual', 'ManualSelf']);
  assert.equal(await p.eval(() => document.querySelector('[data-worker-source="L-0010"]').value), 'MANUAL');

  // A search finds and counts rows that were never built in this render.
  await p.page.fill('#workerSearch', 'worker 1999');
  assert.equal(await p.text('#workerSearchCount'), '1 of 2000 shown');
  assert.deepEqual((await rowCells(p, 'l-1999')).slice(0, 2), ['L-1999', 'Yard 8']);
  await p.page.fill('#workerSearch', '');
  p.noPageErrors();
});

test('a row that holds the focus, a choice being saved or a dialog\'s way back stays built far from the view', async () => {
  const {engine, page: p} = await shared();
  const bottom = () => p.eval(() => document.scrollingElement.scrollHeight - innerHeight);
  const cases = [
    {
      name: 'the focused select',
      hold: () => p.eval(() => document.querySelector('[data-worker-source="L-0002"]').focus()),
      id: 'l-0002',
      check: async () => assert.equal(await p.eval(() => document.activeElement.dataset.workerSource), 'L-0002'),
    },
    {
      name: 'a source being saved, the focus gone elsewhere',
      hold: async () => {
        await engine.fault({path: '/api/workers/L-0005/face-source', hold: true, times: 1});
        await p.page.locator('[data-worker-source="L-0005"]').selectOption('MANUAL');
        await engine.waitForHeld();
        await p.page.focus('#workerSearch');
      },
      id: 'l-0005',
      check: async () => {
        assert.deepEqual(await p.eval(() => {
          const select = document.querySelector('[data-worker-source="L-0005"]');
          return [select.value, select.disabled];
        }), ['MANUAL', true]);
        await engine.release();
        await p.waitFor(() => p.eval(() => pageState.status.gallery.status[4].matchSource === 'MANUAL'), 'the saved source');
        await p.eval(() => document.getElementById('workersTable').scrollIntoView({block: 'start'}));
        await settled(p);
        assert.deepEqual(await p.eval(() => {
          const select = document.querySelector('[data-worker-source="L-0005"]');
          return [select.value, select.disabled];
        }), ['MANUAL', false]);
      },
    },
    {
      name: 'the enrol button an open dialog gives the focus back to',
      hold: async () => {
        await p.page.locator('[data-manual-enroll="L-0006"]').click();
        await p.waitForVisible('#manualEnrollCancel');
      },
      id: 'l-0006',
      check: async () => {
        await p.page.click('#manualEnrollCancel');
        await p.waitForNoDialog();
        assert.equal(await p.eval(() => document.activeElement.dataset.manualEnroll), 'L-0006');
      },
    },
  ];
  for (const c of cases) {
    await showLargeSite(p, engine);
    await settled(p);
    await c.hold();
    const far = await scrollTo(p, await bottom());
    assert.ok(far.built.includes(c.id), `${c.name}: kept built at the bottom`);
    assert.deepEqual(far.farBuilt, [c.id], `${c.name}: the only row kept far`);
    await c.check();
  }
  // Once the focus has left it, the row goes light at the next scroll.
  await showLargeSite(p, engine);
  await settled(p);
  await p.eval(() => document.querySelector('[data-worker-source="L-0002"]').focus());
  await scrollTo(p, await bottom());
  await p.eval(() => document.activeElement.blur());
  await p.eval(() => window.scrollBy(0, -200));
  assert.deepEqual((await settled(p)).farBuilt, []);
  await p.eval(() => window.scrollTo(0, 0));
  p.noPageErrors();
});
