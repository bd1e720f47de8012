// The keyboard and open dialogs: focus into a dialog, kept there while it is open, given back when it closes; one dialog of a kind.

// The keys the page acts on, by the name the keyboard rules use: 'Tab',
// 'Enter', 'Escape', or '' for any other key. Webviews differ in what they
// report: WebKitGTK gives Shift+Tab (the keysym ISO_Left_Tab) as the key
// "Unidentified" with the code "Tab", the keypad's Enter has the code
// "NumpadEnter", and older engines say "Esc". A key pressed while an input
// method composes text belongs to that text.
function pressedKey(event) {
  if (event.isComposing) return '';
  const {key, code, keyCode} = event;
  if (key === 'Tab' || code === 'Tab' || keyCode === 9) return 'Tab';
  if (key === 'Enter' || code === 'Enter' || code === 'NumpadEnter' || keyCode === 13) return 'Enter';
  if (key === 'Escape' || key === 'Esc' || code === 'Escape' || keyCode === 27) return 'Escape';
  return '';
}

// The open dialogs, oldest first: {box, kind, opener, openerKeys}. The one
// on top holds the keyboard.
const openModals = [];

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

// A dialog that left the document by any way is no longer open.
function openNow() {
  for (let i = openModals.length - 1; i >= 0; i -= 1) {
    if (!openModals[i].box.isConnected) openModals.splice(i, 1);
  }
  return openModals;
}

function topModal() {
  const open = openNow();
  return open[open.length - 1] || null;
}

function modalOpen(kind) {
  return openNow().some((modal) => modal.kind === kind);
}

function canTakeFocus(el) {
  return !!el && el.isConnected && !el.disabled && el.getClientRects().length > 0 && !el.closest('.hidden, [inert]');
}

function focusables(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter(canTakeFocus);
}

// How to find an element again once a render has replaced it: its id, else
// the data attributes that name what it acts on (a worker's enrol button, a
// camera's action). Attributes that change with the data are left out.
const CHANGING_DATA = new Set(['data-previous-source', 'data-deferred-row']);

function elementKey(el) {
  if (!el || el === document.body || el === document.documentElement) return '';
  if (el.id) return `#${CSS.escape(el.id)}`;
  const marks = [...el.attributes]
    .filter((a) => a.name.startsWith('data-') && !CHANGING_DATA.has(a.name))
    .map((a) => `[${a.name}="${CSS.escape(a.value)}"]`);
  return marks.length ? el.tagName.toLowerCase() + marks.join('') : '';
}

// The element itself, then the card or section around it that has an id:
// when a render has taken the element away, focus goes to the first control
// of what surrounded it (not of the whole screen).
function elementKeys(el) {
  const keys = [elementKey(el)];
  for (let up = el && el.parentElement; up && up.id !== 'app' && up !== document.body; up = up.parentElement) {
    if (up.id) keys.push(`#${CSS.escape(up.id)}`);
  }
  return keys.filter(Boolean);
}

function findByKeys(keys, within) {
  for (const [i, key] of keys.entries()) {
    const found = within.querySelector(key);
    if (!found) continue;
    if (i === 0 && canTakeFocus(found)) return found;
    const inside = focusables(found)[0];
    if (inside) return inside;
  }
  return null;
}

// `box` is the dialog element, in the document. Focus goes to `first` when
// it can take it, else to the dialog itself, so that a key pressed right
// after opening reaches no button by chance.
function holdModal(box, {kind = '', first = null} = {}) {
  const active = document.activeElement;
  const opener = active && active !== document.body ? active : null;
  const modal = {box, kind, opener, openerKeys: elementKeys(opener)};
  openModals.push(modal);
  focusIntoModal(modal, first);
  return modal;
}

function focusIntoModal(modal, preferred) {
  if (canTakeFocus(preferred)) {
    preferred.focus();
    return;
  }
  if (!modal.box.hasAttribute('tabindex')) modal.box.setAttribute('tabindex', '-1');
  modal.box.focus();
}

// After the dialog left the document: focus back to its opener, or to the
// control that a render put in its place, or to a neighbour; into the
// dialog below when one is still open.
function releaseModal(modal) {
  const index = openModals.indexOf(modal);
  if (index < 0) return;
  openModals.splice(index, 1);
  const above = openModals.slice(index).find((m) => m.box.isConnected);
  if (above) {
    // The dialog above was opened from this one: it goes back to where this one came from.
    if (modal.box.contains(above.opener)) Object.assign(above, {opener: modal.opener, openerKeys: modal.openerKeys});
    return;
  }
  const below = topModal();
  const scope = below ? below.box : document;
  let target = canTakeFocus(modal.opener) && (!below || below.box.contains(modal.opener))
    ? modal.opener
    : findByKeys(modal.openerKeys, scope);
  if (!target && !below) target = document.querySelector('.tabbtn.active');
  if (target) target.focus({preventScroll: true});
  else if (below) focusIntoModal(below, null);
}

// Tab and Shift+Tab go round the controls of the dialog on top. Every move
// is made here rather than left to the webview, so that it is the same
// whatever a webview does with the key it reports.
document.addEventListener('keydown', (event) => {
  const modal = topModal();
  if (!modal || pressedKey(event) !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  event.preventDefault();
  const items = focusables(modal.box);
  if (!items.length) {
    focusIntoModal(modal, null);
    return;
  }
  const at = items.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at < 0 ? (event.shiftKey ? items.length - 1 : 0) : (at + step + items.length) % items.length;
  items[next].focus();
}, true);

// Focus that lands behind the dialog on top (a script, a click that got
// through) is brought back into it.
document.addEventListener('focusin', (event) => {
  const modal = topModal();
  if (modal && !modal.box.contains(event.target)) focusIntoModal(modal, null);
});
