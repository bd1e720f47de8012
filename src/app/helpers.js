// Small helpers used by every part: escaping, elements by id, messages, dates, the busy button.
function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function byId(id) {
  return document.getElementById(id) || null;
}

// The formatter that toLocaleString() makes afresh on every call, made once:
// a large site's table formats thousands of dates in one render.
const WHEN_FORMAT = new Intl.DateTimeFormat(undefined, {
  year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
});

function when(value) {
  if (!value) return 'Never';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return 'Never';
  return WHEN_FORMAT.format(date);
}

function showMessage(id, text, ok = false) {
  const el = byId(id);
  if (!el) return;
  el.textContent = text;
  el.className = ok ? 'msg ok' : 'msg error';
}

function hideMessage(id) {
  const el = byId(id);
  if (el) el.className = 'msg';
}

function setText(id, text) {
  const el = byId(id);
  if (el) el.textContent = text;
}

// The text to show for a failure: an Error's message, or a client command's
// plain-text rejection as it is.
function errorText(err) {
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return String(err);
}

// A JSON object as a record to read fields from; anything else reads as an
// empty one.
function record(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

// An engine value as text, a missing or null one as the empty text.
function asText(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The engine's picture values go into the DOM as image sources only: a data
// URL of an image, a blob or a web address. Anything else gives ''.
function imageSource(value) {
  const text = typeof value === 'string' ? value.trim() : '';
  return /^(data:image\/[a-z0-9.+-]+[;,]|blob:|https?:\/\/)/i.test(text) ? text : '';
}

function setImageSource(img, value) {
  const src = imageSource(value);
  if (src) img.src = src;
  else img.removeAttribute('src');
}

// An engine figure: a number, or text that reads as one; undefined for
// anything else (missing, empty, a flag, an object or a list).
function figure(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value !== 'string' || value.trim() === '') return undefined;
  const n = Number(value);
  return Number.isFinite(n) ? n : undefined;
}

// An engine value shown as it comes: text, a number or a flag; `missing`
// when it is absent or empty, and for an object or a list, which have no text.
function shownOr(value, missing) {
  if (value === undefined || value === null || value === '' || typeof value === 'object') return missing;
  if (typeof value === 'number' && !Number.isFinite(value)) return missing;
  return value;
}

function orDash(value) {
  return shownOr(value, '—');
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

// Writes a property only when it differs: writing the same text again still
// replaces the element's text node, which costs a layout and a repaint of
// the window on every poll.
function setIfChanged(el, key, value) {
  if (el[key] !== value) el[key] = value;
}

// The whole text, on hover, of a pill or a select whose text may be cut
// with an ellipsis: it becomes the element's title while it is cut.
document.addEventListener('mouseover', (event) => {
  const el = event.target instanceof Element ? event.target.closest('.pill, select') : null;
  if (!el) return;
  const shown = el instanceof HTMLSelectElement ? (el.selectedOptions.length ? el.selectedOptions[0].textContent : '') : el.textContent;
  const cut = el instanceof HTMLSelectElement || el.scrollWidth > el.clientWidth;
  setIfChanged(el, 'title', cut ? shown.trim() : '');
});

function setConn(text, kind) {
  const pill = byId('conn');
  if (!pill) return;
  setIfChanged(pill, 'textContent', text);
  setIfChanged(pill, 'className', `pill ${kind}`);
}

function showConnectionState(status) {
  if (status && status.dpzConnected) setConn('DPZ connected', 'ok');
  else setConn('Connecting to DPZ…', 'warn');
}

function setHidden(id, hidden) {
  const el = byId(id);
  if (el) el.classList.toggle('hidden', hidden);
}

// Runs `work` with `button` disabled and showing `busyLabel`; the button
// gets its label back and is enabled again afterwards, whatever happened.
async function withBusyButton(button, busyLabel, work) {
  const label = button.textContent;
  button.disabled = true;
  button.textContent = busyLabel;
  try {
    await work();
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

// One form action, the shape every form of the page shares: `button` is
// busy with `busyLabel` while `work` runs, and a failure of `work` shows its
// text in the message element `messageId`. Answers true when `work`
// finished without throwing. Success messages are `work`'s own business.
async function submitForm({button, busyLabel, messageId}, work) {
  let done = false;
  await withBusyButton(button, busyLabel, async () => {
    try {
      await work();
      done = true;
    } catch (err) {
      showMessage(messageId, errorText(err));
    }
  });
  return done;
}

// The value of one of the style sheet's colour tokens (`--red`, …) for a
// colour that script sets inline, so that the tokens stay the one place a
// colour is written; empty (no inline colour) for no token.
function tokenColour(token) {
  if (!token) return '';
  return getComputedStyle(document.documentElement).getPropertyValue(token).trim();
}
