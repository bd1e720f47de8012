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
// A light row this close to the view gets built before it scrolls in...
const BUILD_AHEAD_PX = 800;
// ...with every light row up to this far in the direction of a scroll, while
// the built rows further than this go light: rows change a batch at a time,
// so that most frames of a scroll change nothing and cost only the scroll.
const BUILD_BATCH_PX = 2400;
// No built row stays further than this from the view (a row scrolled a
// little back and forth in between is not built again at each move).
const KEEP_BUILT_PX = 4000;

// The deferred tables of the current render, by the id of their `tbody`.
const deferredTables = new Map();

// The markup of a deferred table's rows. `open(item)` answers the row's
// opening tag without its `>` (`<tr` and the row's attributes) and
// `cells(item)` its cells.
function deferredRowsHtml(bodyId, items, open, cells) {
  deferredTables.set(bodyId, {items, cells, body: null, rows: [], shown: [], index: new Map(), built: new Set(),
    shownOnScreen: false, lastScrollY: 0, width: 0, unscrolled: 0, listening: null, sizer: null});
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
// operator looks at where it is. Reads every box first and writes after, so
// that the browser lays the table out once.
function settleDeferredRows(table, scrolling = false) {
  if (!table.shownOnScreen || !table.body.isConnected) return;
  const shown = table.shown;
  const view = window.innerHeight;
  const down = window.scrollY >= table.lastScrollY;
  table.lastScrollY = window.scrollY;
  // A search or a tab switch builds only what is near: it is one frame.
  const batch = scrolling ? BUILD_BATCH_PX : BUILD_AHEAD_PX;
  const from = -(down ? BUILD_AHEAD_PX : batch);
  const to = view + (down ? batch : BUILD_AHEAD_PX);
  let first = 0;
  let last = shown.length;
  while (first < last) {
    const middle = (first + last) >> 1;
    if (shown[middle].getBoundingClientRect().bottom > from) last = middle;
    else first = middle + 1;
  }
  let near = [];
  let due = false;
  for (let i = first; i < shown.length; i += 1) {
    const box = shown[i].getBoundingClientRect();
    if (box.top >= to) break;
    if (shown[i].dataset.deferredRow === undefined) continue;
    near.push(shown[i]);
    due ||= box.bottom > -BUILD_AHEAD_PX && box.top < view + BUILD_AHEAD_PX;
  }
  if (!due) near = [];
  const beyond = [];
  let tooFar = false;
  table.built.forEach((row) => {
    const box = row.getBoundingClientRect();
    const away = box.height === 0 ? Infinity : Math.max(-box.bottom, box.top - view);
    if (away <= BUILD_BATCH_PX || rowHoldsState(row)) return;
    beyond.push([row, box.height]);
    tooFar ||= away > KEEP_BUILT_PX;
  });
  const far = tooFar || near.length ? beyond : [];
  if (!near.length && !far.length) return;
  keepViewStill(table, [...near, ...far.map(([row]) => row)], () => {
    far.forEach(([row, height]) => lightenDeferredRow(table, row, height));
    near.forEach((row) => buildDeferredRow(table, row));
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
    if (table.sizer) table.sizer.disconnect();
  });
  deferredTables.clear();
}
