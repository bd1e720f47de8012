// The status in force: ordering of status answers and the shape that decides a redraw.
// A status answered by an action is the newest there is: it replaces `state`
// and makes every status request still under way stale.
function adoptStatus(next) {
  statusTicket += 1;
  appliedTicket = statusTicket;
  state = next;
}

// After a change the page made: the engine's status now, drawn at once.
async function reloadStatus() {
  adoptStatus(await api('/api/status'));
  render();
}

async function fetchStatusInOrder() {
  const ticket = ++statusTicket;
  const next = await api('/api/status');
  if (ticket < appliedTicket) return {stale: true};
  appliedTicket = ticket;
  return {stale: false, next};
}

// What a status answer must change for the poll to redraw the whole screen.
function statusShape(status) {
  const s = status || {};
  return JSON.stringify([
    s.activated,
    list(s.sites).map((x) => [x && x.id, x && x.dpzId, x && x.name]),
    ...TABS.map((tab) => tab.shape(s)),
  ]);
}
