// Long tables whose rows are laid out only when they come near the view.
// A large site has thousands of workers: building and laying out every
// row's pills, selects and buttons at each render costs seconds, while the
// window shows a few dozen. Every row of such a table is rendered as its own
// `tr`, with the attributes that find, filter and count it, but past the
// first few it has no cells, only a row's height, until it scrolls near
// the view or a search leaves few rows shown; the row element itself is never
// replaced, so a search or a tab switch still works on the rows in place.

// Rows built whole at render: more than a tall window shows.
const ROWS_BUILT_AT_ONCE = 30;
// A search that leaves at most this many rows builds all of them at once.
const FEW_ROWS_SHOWN = 200;
// How far beyond the view a row is built before it scrolls in.
const ROWS_AHEAD = '800px 0px';

// The deferred tables of the current render, by the id of their `tbody`.
const deferredTables = new Map();

// The markup of a deferred table's rows. `open(item)` answers the row's
// opening tag without its `>` (`<tr` and the row's attributes) and
// `cells(item)` its cells.
function deferredRowsHtml(bodyId, items, open, cells) {
  deferredTables.set(bodyId, {items, cells, observer: null, sizer: null, width: 0, unscrolled: 0});
  return items.map((item, i) => (i < ROWS_BUILT_AT_ONCE
    ? `${open(item)}>${cells(item)}</tr>`
    : `${open(item)} data-deferred-row="${i}"></tr>`)).join('');
}

// Builds a placeholder row's cells; a row already built is left as it is.
function buildDeferredRow(table, row) {
  if (row.dataset.deferredRow === undefined) return;
  const index = Number(row.dataset.deferredRow);
  delete row.dataset.deferredRow;
  if (table.observer) table.observer.unobserve(row);
  row.innerHTML = table.cells(table.items[index]);
}

// Builds the row at `index` of the table body `bodyId` when it is still a
// placeholder.
function buildDeferredRowAt(bodyId, index) {
  const table = deferredTables.get(bodyId);
  const body = byId(bodyId);
  const row = body && body.rows[index];
  if (table && row) buildDeferredRow(table, row);
}

// Called once the rows are in the document: builds each placeholder row
// when it comes near the view.
function watchDeferredRows(bodyId) {
  const table = deferredTables.get(bodyId);
  const body = byId(bodyId);
  if (!table || !body) return;
  const rows = body.querySelectorAll('[data-deferred-row]');
  if (!rows.length) return;
  // Shown (a tab switch) or of another width (a resize): the rows to come
  // take the height the built ones have now.
  table.sizer = new ResizeObserver(() => sizePlaceholders(table, body));
  table.sizer.observe(body);
  // The page keeps the view still when rows are built (keepViewStill); an
  // engine that anchored scrolling on these rows too would move it twice.
  body.style.overflowAnchor = 'none';
  table.observer = new IntersectionObserver((entries) => {
    const near = entries.filter((entry) => entry.isIntersecting).map((entry) => entry.target);
    keepViewStill(table, near, () => near.forEach((row) => buildDeferredRow(table, row)));
  }, {rootMargin: ROWS_AHEAD});
  rows.forEach((row) => table.observer.observe(row));
}

// Runs `change`, which may alter the height of `rows`, and scrolls by what
// the rows above the view's top grew, so that what the operator looks at
// stays where it is. A placeholder's height is only an estimate: a worker
// whose face data needs a note, or a name that wraps, makes a taller row,
// and rows are built well before they scroll in, above the view too when
// scrolling up. Scroll positions are whole or device pixels: the rest of a
// scroll is kept for the next one, so that rounding errors do not add up.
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

// A placeholder has the height of a built row at the table's width: the
// middle one of the built rows in view, so that one odd row does not count.
// A row built while it scrolls in then takes about the room it already had;
// what a row of another shape adds above the view, keepViewStill makes up.
function sizePlaceholders(table, body) {
  const width = body.getBoundingClientRect().width;
  if (!width || width === table.width) return;
  const heights = [];
  for (const row of body.rows) {
    if (heights.length >= ROWS_BUILT_AT_ONCE) break;
    if (row.dataset.deferredRow !== undefined || !row.cells.length) continue;
    const height = row.getBoundingClientRect().height;
    if (height > 0 && !row.id) heights.push(height);
  }
  if (!heights.length) return;
  table.width = width;
  heights.sort((a, b) => a - b);
  body.style.setProperty('--deferred-row-height', `${heights[Math.floor(heights.length / 2)]}px`);
}

// After a filter: the shown rows are built at once when they are few, else
// the first of them, so that what the view shows next is whole.
function buildShownRows(bodyId, shownRows) {
  const table = deferredTables.get(bodyId);
  if (!table) return;
  const wanted = shownRows.length <= FEW_ROWS_SHOWN ? shownRows : shownRows.slice(0, ROWS_BUILT_AT_ONCE);
  wanted.forEach((row) => buildDeferredRow(table, row));
}

// Before a render replaces the tables.
function forgetDeferredRows() {
  deferredTables.forEach((table) => {
    if (table.observer) table.observer.disconnect();
    if (table.sizer) table.sizer.disconnect();
  });
  deferredTables.clear();
}
