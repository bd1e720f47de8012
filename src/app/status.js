// The status in force: ordering of status answers, what counts as one, and the shape that decides a redraw.

// A status document is an object that says whether the device is activated.
// A route that answers something else (nothing, an empty object, a list)
// has no status to give, however it succeeded.
function isStatusDocument(value) {
  return !!value && typeof value === 'object' && !Array.isArray(value) && typeof value.activated === 'boolean';
}

// The status as the parts read it, made once where a status arrives: its
// lists are lists and their entries, like the objects the parts open, are
// records (see record), so that no part guards a field it reads. The values
// themselves stay as the engine gave them.
function normalStatus(status) {
  const gallery = record(status.gallery);
  return {
    ...status,
    sites: list(status.sites).map(record),
    cameras: list(status.cameras).map(record),
    gallery: {...gallery, status: list(gallery.status).map(record)},
    localEvents: list(status.localEvents).map(record),
    resources: record(status.resources),
    gpu: record(status.gpu),
    vision: record(status.vision),
  };
}

// An answer that is a status document, normalised; null for any other.
function statusFrom(answer) {
  return isStatusDocument(answer) ? normalStatus(answer) : null;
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
  const next = statusFrom(await api('/api/status'));
  if (!next) throw new Error('The local engine answered without its status.');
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
  const next = statusFrom(answer);
  if (next) {
    adoptStatus(next);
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
  if (pageState.knownShape.status === status) return pageState.knownShape.shape;
  const shape = JSON.stringify([
    status.activated,
    status.sites.map((x) => [x.id, x.dpzId, x.name]),
    ...TABS.map((tab) => tab.shape(status)),
  ]);
  pageState.knownShape = {status, shape};
  return shape;
}
