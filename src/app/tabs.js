// The tab registry: the dashboard's tabs, their cards, wiring, live updates, poll shape and stop.
//
// A tab is one part file that calls `registerTab` once when the script loads
// (add the file to order.txt after this one and before start.js) and places
// its cards in DASHBOARD_COLUMN below. The tab bar shows the tabs in the
// order they register, so in the order file's; it, the dashboard, the poll's
// shape and its in-place updates all loop over the registry.
//
//   registerTab({
//     id: 'storage',               // the tab button's data-tab and its cards' data-panel
//     label: 'Data & backup',      // the tab button's text
//     cards: {dataFolder: dataFolderCard},
//                                  // the tab's cards by name, each placed in
//                                  // DASHBOARD_COLUMN as "<id>/<name>";
//                                  // `card(status)` answers the card's markup, every
//                                  // outside text through esc, marked data-panel="<id>"
//     wire() {},                   // what needs the cards in the document, after each
//                                  // render (controls act through onActions, actions.js)
//     live(status) {},             // in-place update when a poll does not redraw
//     shape(status) { return []; },// JSON-able fields whose change makes the poll redraw
//     stop() {},                   // ends the tab's timers and requests in flight; runs
//                                  // before a render replaces the dashboard
//   });
//
// Every member but id and label is optional. Dialogs with request
// loops of their own hang on the body and outlive a render: they stop
// themselves when they close, not here.
const TABS = [];

// The dashboard column below the summary card and the tab bar, top to
// bottom. The site sections come last: when there are none, their notice
// shows on every tab, below that tab's cards.
const DASHBOARD_COLUMN = [
  'overview/overview',
  'workers/workers',
  'resources/resources',
  'storage/dataFolder',
  'cameras/addCamera',
  'overview/events',
  'cameras/sites',
];

function registerTab(tab) {
  const entry = {
    cards: {},
    wire() {},
    live() {},
    shape() { return null; },
    stop() {},
    ...tab,
  };
  if (TABS.some((other) => other.id === entry.id)) throw new Error(`Tab ${entry.id} is registered twice.`);
  const unplaced = Object.keys(entry.cards).map((name) => `${entry.id}/${name}`).filter((slot) => !DASHBOARD_COLUMN.includes(slot));
  if (unplaced.length) throw new Error(`${unplaced.join(', ')} has no place in the dashboard column.`);
  TABS.push(entry);
}

function tabBar() {
  return `
    <nav class="tabs" aria-label="Client sections">
      ${TABS.map((tab) => `<button type="button" class="tabbtn${tab.id === pageState.activeTab ? ' active' : ''}" data-action="show-tab" data-tab="${esc(tab.id)}">${esc(tab.label)}</button>`).join('')}
    </nav>`;
}

onActions({
  'show-tab': {
    click(button) {
      pageState.activeTab = button.dataset.tab || 'overview';
      applyActiveTab();
    },
  },
});

function applyActiveTab() {
  if (!TABS.some((tab) => tab.id === pageState.activeTab)) pageState.activeTab = 'overview';
  document.querySelectorAll('[data-panel]').forEach((el) => {
    el.classList.toggle('hidden', el.dataset.panel !== pageState.activeTab);
  });
  document.querySelectorAll('[data-tab]').forEach((el) => {
    el.classList.toggle('active', el.dataset.tab === pageState.activeTab);
  });
}

// Every tab's cards, in the order of the dashboard column.
function tabCardsHtml(status) {
  return DASHBOARD_COLUMN.map((slot) => {
    const [id, name] = slot.split('/');
    const tab = TABS.find((t) => t.id === id);
    if (!tab || !Object.hasOwn(tab.cards, name)) throw new Error(`The dashboard column names ${slot}, which no tab registers.`);
    return tab.cards[name](status);
  }).join('');
}

function wireTabs() {
  TABS.forEach((tab) => tab.wire());
}

function updateTabsLive(status) {
  TABS.forEach((tab) => tab.live(status));
}

function stopTabs() {
  TABS.forEach((tab) => tab.stop());
}
