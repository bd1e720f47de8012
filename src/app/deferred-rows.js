// Long tables whose rows are laid out only while they are near the view.
// A large site has thousands of workers: building and laying out every
// row's pills, selects and buttons costs seconds at each render, search or
// tab switch, while the window shows a few dozen. Every row of such a table
// is rendered as its own `tr`, with the attributes that find, filter and
// count it, but only the rows near the view have cells: a row is built as
// it comes near and goes back to its light form, an empty row of its
// height, once it is far again. The row element itself is never replaced,
// so a search or a tab switch still works on the rows in place.

// Rows built whole at render: more than a tall window shows.
const ROWS_BUILT_AT_ONCE = 30;
// A light row this close to the view is built before the frame that could
// show it is painted: at a scroll, in the scroll's own handler.
const BUILD_AHEAD_PX = 800;
// Further on, in the direction of a scroll and up to this far, light rows are
// built while the page is idle, a few at a time, and the built rows further
// than this go light the same way: a frame of a scroll at a wheel's pace
// then finds its rows built already and costs little more than the scroll.
const BUILD_BATCH_PX = 2400;
// No built row stays further than this from the view (a row scrolled a
// little back and forth in between is not built again at each move): these
// go light at once, whatever the idle work has done.
const KEEP_BUILT_PX = 4000;
// The idle work starts building once the nearest light row ahead is closer
// than this, and then builds up to BUILD_BATCH_PX: a refill every dozen
// frames or so of a wheel's pace, not a row or two at every frame (each
// change lays the whole table out again, whatever its size).
const REFILL_AT_PX = 1200;
// Rows built, or taken light, by one piece of idle work: small enough that
// a frame due meanwhile waits for it only a few milliseconds.
const ROWS_PER_IDLE_STEP = 24;

// The deferred tables of the current render, by the id of their `tbody`.
const deferredTables = new Map();

// The markup of a deferred table's rows. `open(item)` answers the row's
// opening tag without its `>` (`<tr` and the row's attributes) and
// `cells(item)` its cells.
function deferredRowsHtml(bodyId, items, open, cells) {
  deferredTables.set(bodyId, {items, cells, body: null, rows: [], shown: [], index: new Map(), built: new Set(),
    shownOnScreen: false, lastScrollY: 0, down: true, width: 0, unscrolled: 0, listening: null, sizer: null,
    idle: null, refilling: false});
  return items.map((item, i) => (i < ROWS_BUILT_AT_ONCE
    ? `${open(item)}>${cells(item)}</tr>`
    : `${open(item)} data-deferred-row="${i}"></tr>`)).join('');
}

// Builds a light row's cells from the data of the current render; a row
// already built is left as it is.
function buildDeferredRow(table, row) {
  if (row.dataset.deferredRow === undefined) return;
  const index = Number(row.dataset.deferredRow);
  delete row.dataset.deferredRow;
  row.style.removeProperty('height');
  if (!row.style.length) row.removeAttribute('style');
  row.innerHTML = table.cells(table.items[index]);
  table.built.add(row);
}

// Takes a built row back to its light form. `height` keeps the room it had,
// so nothing around it moves; a hidden row has none to keep.
function lightenDeferredRow(table, row, height) {
  row.textContent = '';
  row.dataset.deferredRow = String(table.index.get(row));
  if (height > 0) row.style.height = `${height}px`;
  table.built.delete(row);
}

// Builds the row at `index` of the table body `bodyId` when it is light.
function buildDeferredRowAt(bodyId, index) {
  const table = deferredTables.get(bodyId);
  const row = table && table.rows[index];
  if (row) buildDeferredRow(table, row);
}

// A row that would lose something by going light: the focus (an open
// select has it), a value picked or typed and not saved yet, or the control
// an open dialog gives the focus back to.
function rowHoldsState(row) {
  if (row.contains(document.activeElement)) return true;
  if (openNow().some((modal) => modal.opener && row.contains(modal.opener))) return true;
  return [...row.querySelectorAll('input, select, textarea')].some((field) => typedValue(field) !== null);
}

// Called once the rows are in the document. The rows near the view are
// worked out at each scroll and resize, before the frame is painted, so that
// a fling or a jump shows built rows, not empty ones; and when the table is
// shown or changes width (its header's size).
function watchDeferredRows(bodyId) {
  const table = deferredTables.get(bodyId);
  const body = byId(bodyId);
  if (!table || !body) return;
  table.body = body;
  table.rows = Array.prototype.slice.call(body.rows, 0, table.items.length);
  table.rows.forEach((row, i) => {
    table.index.set(row, i);
    if (row.dataset.deferredRow === undefined) table.built.add(row);
  });
  table.shown = table.rows.filter((row) => !row.classList.contains('hidden'));
  if (table.rows.length <= ROWS_BUILT_AT_ONCE) return;
  // The page keeps the view still when rows change (keepViewStill); an
  // engine that anchored scrolling on these rows too would move it twice.
  body.style.overflowAnchor = 'none';
  table.listening = new AbortController();
  const settle = () => settleDeferredRows(table, true);
  window.addEventListener('scroll', settle, {passive: true, signal: table.listening.signal});
  window.addEventListener('resize', settle, {passive: true, signal: table.listening.signal});
  // The header's size changes when the table is shown (a tab switch) or
  // takes another width, and not when rows are built: what is done here
  // never calls the observer again in the same frame.
  const head = body.parentElement && body.parentElement.tHead;
  table.sizer = new ResizeObserver(([entry]) => {
    table.shownOnScreen = entry.contentRect.width > 0;
    if (!table.shownOnScreen) return;
    sizePlaceholders(table);
    settleDeferredRows(table);
  });
  table.sizer.observe(head || body);
}

// Builds the shown rows near the view and takes the built rows far from it
// (or hidden by a search) back to their light form, keeping what the
// operator looks at where it is; at a scroll, leaves the rows further ahead
// and those between BUILD_BATCH_PX and KEEP_BUILT_PX to the idle work.
// Reads every box first and writes after, so that the browser lays the
// table out once.
function settleDeferredRows(table, scrolling = false) {
  if (!table.shownOnScreen || !table.body.isConnected) return;
  const view = window.innerHeight;
  if (window.scrollY !== table.lastScrollY) table.down = window.scrollY > table.lastScrollY;
  table.lastScrollY = window.scrollY;
  const near = lightRowsWithin(table, -BUILD_AHEAD_PX, view + BUILD_AHEAD_PX);
  // A search or a tab switch lets no row further than the batch stay built.
  const far = builtRowsBeyond(table, scrolling ? KEEP_BUILT_PX : BUILD_BATCH_PX, Infinity);
  if (near.length || far.length) changeDeferredRows(table, near.map(([row]) => row), far);
  if (scrolling) workAheadWhenIdle(table);
}

// The shown light rows whose box lies (in part) between `from` and `to`, in
// px from the top of the view, with their distance from the view, in order.
function lightRowsWithin(table, from, to) {
  const shown = table.shown;
  const view = window.innerHeight;
  let first = 0;
  let last = shown.length;
  while (first < last) {
    const middle = (first + last) >> 1;
    if (shown[middle].getBoundingClientRect().bottom > from) last = middle;
    else first = middle + 1;
  }
  const light = [];
  for (let i = first; i < shown.length; i += 1) {
    const box = shown[i].getBoundingClientRect();
    if (box.top >= to) break;
    if (shown[i].dataset.deferredRow !== undefined) light.push([shown[i], Math.max(-box.bottom, box.top - view, 0)]);
  }
  return light;
}

// The built rows further from the view than `keep` (a hidden row is at an
// infinite distance) that lose nothing by going light, with their height;
// at most `most` of them, the furthest first.
function builtRowsBeyond(table, keep, most) {
  const view = window.innerHeight;
  const beyond = [];
  table.built.forEach((row) => {
    const box = row.getBoundingClientRect();
    const away = box.height === 0 ? Infinity : Math.max(-box.bottom, box.top - view);
    if (away > keep) beyond.push([row, box.height, away]);
  });
  if (beyond.length > most) beyond.sort((a, b) => b[2] - a[2]);
  const free = [];
  for (const entry of beyond) {
    if (free.length >= most) break;
    if (!rowHoldsState(entry[0])) free.push(entry);
  }
  return free;
}

// Takes `far` ([row, height]) light and builds `near`, the view kept still.
function changeDeferredRows(table, near, far) {
  keepViewStill(table, [...near, ...far.map(([row]) => row)], () => {
    far.forEach(([row, height]) => lightenDeferredRow(table, row, height));
    near.forEach((row) => buildDeferredRow(table, row));
  });
}

// While scrolling: builds the light rows up to BUILD_BATCH_PX ahead, the
// nearest first, and takes the built rows further than that light, a few
// at a time when the page is idle, until none is left; each step lays the
// table out itself, so that the next frame finds the layout done. The view
// may have moved between two steps: each works from where it is then.
function workAheadWhenIdle(table) {
  if (table.idle) return;
  // No idle callback in every engine: a task queued now runs between frames.
  const whenIdle = window.requestIdleCallback || ((step) => setTimeout(step, 0));
  table.idle = whenIdle(() => {
    table.idle = null;
    if (deferredTables.get(table.body.id) !== table || !table.shownOnScreen || !table.body.isConnected) return;
    const view = window.innerHeight;
    const ahead = lightRowsWithin(table, table.down ? -BUILD_AHEAD_PX : -BUILD_BATCH_PX,
      view + (table.down ? BUILD_BATCH_PX : BUILD_AHEAD_PX)).sort((a, b) => a[1] - b[1]);
    table.refilling = ahead.length > 0 && (table.refilling || ahead[0][1] < REFILL_AT_PX);
    const near = table.refilling ? ahead.slice(0, ROWS_PER_IDLE_STEP).map(([row]) => row) : [];
    let far = builtRowsBeyond(table, BUILD_BATCH_PX, ROWS_PER_IDLE_STEP);
    if (!near.length && far.length < ROWS_PER_IDLE_STEP) far = [];
    if (!near.length && !far.length) return;
    changeDeferredRows(table, near, far);
    void table.body.offsetHeight;
    workAheadWhenIdle(table);
  });
}

// Runs `change`, which may alter the height of `rows`, and scrolls by what
// the rows above the view's top grew, so that what the operator looks at
// stays where it is. A light row's height is only an estimate until the
// row has been seen: a worker whose face data needs a note, or a name that
// wraps, makes a taller row, and rows are built well before they scroll in,
// above the view too when scrolling up. Scroll positions are whole or
// device pixels: the rest of a scroll is kept for the next one, so that
// rounding errors do not add up.
function keepViewStill(table, rows, change) {
  let lowest = null;
  let top = -Infinity;
  rows.forEach((row) => {
    const box = row.getBoundingClientRect();
    if (box.top < 0 && box.top > top) [lowest, top] = [row, box.top];
  });
  const before = lowest && lowest.getBoundingClientRect().bottom;
  change();
  if (!lowest) return;
  const wanted = lowest.getBoundingClientRect().bottom - before + table.unscrolled;
  const from = window.scrollY;
  if (Math.abs(wanted) >= 0.5) window.scrollBy(0, wanted);
  const rest = wanted - (window.scrollY - from);
  table.unscrolled = Math.abs(rest) < 1 ? rest : 0;
  // This scroll keeps the view still: it says nothing of the way the
  // operator scrolls.
  table.lastScrollY = window.scrollY;
}

// A light row not seen yet has the height of a built row at the table's
// width: the middle one of the built rows, so that one odd row does not
// count. A row built while it scrolls in then takes about the room it
// already had; what a row of another shape adds above the view,
// keepViewStill makes up. At another width the heights kept by rows that
// went light no longer hold: they take the estimate too.
function sizePlaceholders(table) {
  const width = table.body.getBoundingClientRect().width;
  if (!width || width === table.width) return;
  const heights = [];
  for (const row of table.built) {
    if (heights.length >= ROWS_BUILT_AT_ONCE) break;
    const height = row.getBoundingClientRect().height;
    if (height > 0) heights.push(height);
  }
  if (!heights.length) return;
  if (table.width) {
    table.rows.forEach((row) => {
      if (row.dataset.deferredRow !== undefined && row.style.height) {
        row.style.removeProperty('height');
        if (!row.style.length) row.removeAttribute('style');
      }
    });
  }
  table.width = width;
  heights.sort((a, b) => a - b);
  table.body.style.setProperty('--deferred-row-height', `${heights[Math.floor(heights.length / 2)]}px`);
}

// After a filter: the rows it shows, in order; those near the view are
// built at once, so that what the view shows next is whole, and those it
// hid go light.
function buildShownRows(bodyId, shownRows) {
  const table = deferredTables.get(bodyId);
  if (!table) return;
  table.shown = shownRows;
  if (!table.body || !table.listening) return;
  // The header's observer may not have reported the table shown yet.
  table.shownOnScreen = table.body.getClientRects().length > 0;
  settleDeferredRows(table);
}

// Before a render replaces the tables.
function forgetDeferredRows() {
  deferredTables.forEach((table) => {
    if (table.listening) table.listening.abort();
    if (table.idle) (window.cancelIdleCallback || clearTimeout)(table.idle);
    if (table.sizer) table.sizer.disconnect();
  });
  deferredTables.clear();
}
