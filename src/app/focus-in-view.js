// A control that takes the focus while partly cut off (by the window's edge, the sticky top bar or a scrolling box) is brought wholly into view.

// The window's part where the page shows: below the sticky top bar, unless
// the element is in a dialog, which lies over the bar.
function pageViewFor(el) {
  const bar = el.closest('.dialog-backdrop') ? null : document.querySelector('.topbar');
  const top = bar ? Math.max(0, bar.getBoundingClientRect().bottom) : 0;
  return {top, left: 0, bottom: window.innerHeight, right: document.documentElement.clientWidth};
}

// What of the window the element can show in: the page's view cut by every
// box around it that clips or scrolls its content.
function visibleRoomOf(el) {
  const room = pageViewFor(el);
  for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
    const style = getComputedStyle(box);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    const r = box.getBoundingClientRect();
    const left = r.left + box.clientLeft;
    const top = r.top + box.clientTop;
    room.left = Math.max(room.left, left);
    room.top = Math.max(room.top, top);
    room.right = Math.min(room.right, left + box.clientWidth);
    room.bottom = Math.min(room.bottom, top + box.clientHeight);
  }
  return room;
}

// Partly in view and partly not. A control wholly out of sight is left to
// the browser (focus scrolls to it unless its caller asked otherwise).
function cutOff(el) {
  const r = el.getBoundingClientRect();
  const room = visibleRoomOf(el);
  const overlaps = r.right > room.left && r.left < room.right && r.bottom > room.top && r.top < room.bottom;
  const whole = r.left >= room.left - 0.5 && r.right <= room.right + 0.5 && r.top >= room.top - 0.5 && r.bottom <= room.bottom + 0.5;
  return overlaps && !whole;
}

function revealFocused(el) {
  el.scrollIntoView({block: 'nearest', inline: 'nearest'});
  // The top bar lies over the page's top: what is under it moves below it.
  const covered = pageViewFor(el).top - el.getBoundingClientRect().top;
  if (covered > 0) window.scrollBy(0, -Math.ceil(covered) - 8);
}

document.addEventListener('focusin', (event) => {
  const el = event.target;
  if (!(el instanceof Element) || el.matches('.dialog, [tabindex="-1"]') || el.getClientRects().length === 0) return;
  if (cutOff(el)) revealFocused(el);
});
