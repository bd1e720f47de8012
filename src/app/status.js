// The status in force: ordering of status answers, what counts as one, and the shape that decides a redraw.

// A status document is an object that says whether the device is activated.
// A route that answers something else (nothing, an empty object, a list)
// has no status to give, however it succeeded.
function isStatusDocument(value) {
  return !!value && typeof value === 'object' && !Array.isArray(value) && typeof value.activated === 'boolean';
}

// A status answered by an action is the newest there is: it replaces the status in force
// and makes every status request still under way stale.
function adoptStatus(next) {
  pageState.statusTicket += 1;
  pageState.appliedTicket = pageState.statusTicket;
  pageState.status = next;
}

// GET /api/status; an answer that is no status document fails like a lost
// request, so that it never replaces the status in force.
async function fetchStatus() {
  const next = await api('/api/status');
  if (!isStatusDocument(next)) throw new Error('The local engine answered without its status.');
  return next;
}

// After a change the page made: the engine's status now, drawn at once.
async function reloadStatus() {
  adoptStatus(await fetchStatus());
  render();
}

// The answer of an action that changed the engine: adopted and drawn when it
// is a status document, else the status is asked for afresh. The action has
// succeeded either way, so a failed reload is left to the next poll.
async function adoptAnswer(answer) {
  if (isStatusDocument(answer)) {
    adoptStatus(answer);
    render();
    return;
  }
  try {
    await reloadStatus();
  } catch (_) {
    // the next poll brings the status
  }
}

async function fetchStatusInOrder() {
  const ticket = ++pageState.statusTicket;
  const next = await fetchStatus();
  if (ticket < pageState.appliedTicket) return {stale: true};
  pageState.appliedTicket = ticket;
  return {stale: false, next};
}

// What a status answer must change for the poll to redraw the whole screen.
// The last shape worked out is kept with the status it belongs to: the poll
// compares the status in force, whose shape it worked out one poll earlier,
// with the next; on a large site a shape runs to thousands of rows. Statuses
// are replaced, never changed in place, so the same object has the same shape.
function statusShape(status) {
  if (status && pageState.knownShape.status === status) return pageState.knownShape.shape;
  const s = status || {};
  const shape = JSON.stringify([
    s.activated,
    list(s.sites).map((x) => [x && x.id, x && x.dpzId, x && x.name]),
    ...TABS.map((tab) => tab.shape(s)),
  ]);
  if (status) pageState.knownShape = {status, shape};
  return shape;
}
