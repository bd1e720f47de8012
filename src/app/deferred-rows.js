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
  deferredTables.set(bodyId, {items, cells, observer: null});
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

// Called once the rows are in the document: builds each placeholder row
// when it comes near the view.
function watchDeferredRows(bodyId) {
  const table = deferredTables.get(bodyId);
  const body = qs(bodyId);
  if (!table || !body) return;
  const rows = body.querySelectorAll('[data-deferred-row]');
  if (!rows.length) return;
  table.observer = new IntersectionObserver((entries) => {
    entries.forEach((entry) => {
      if (entry.isIntersecting) buildDeferredRow(table, entry.target);
    });
  }, {rootMargin: ROWS_AHEAD});
  rows.forEach((row) => table.observer.observe(row));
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
  deferredTables.forEach((table) => { if (table.observer) table.observer.disconnect(); });
  deferredTables.clear();
}
