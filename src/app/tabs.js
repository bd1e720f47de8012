// The tab registry: the dashboard's tabs, their cards, wiring, live updates, poll shape and stop.
//
// A tab is one part file that calls `registerTab` once when the script loads
// (add the file to order.txt after this one and before start.js). Nothing
// else needs editing: the tab bar, the dashboard, the poll's shape and its
// in-place updates all loop over the registry.
//
//   registerTab({
//     id: 'storage',               // the tab button's data-tab and its cards' data-panel
//     label: 'Data & backup',      // the tab button's text
//     place: 50,                   // position in the tab bar, lowest first
//     cards: [{at: 60, html: dataFolderCard}],
//                                  // the tab's cards; `at` orders every card in the
//                                  // dashboard column (see the column below);
//                                  // `html(status)` answers the card's markup, every
//                                  // outside text through esc, marked data-panel="<id>"
//     wire() {},                   // hooks up the cards' handlers after each render
//     live(status) {},             // in-place update when a poll does not redraw
//     shape(status) { return []; },// JSON-able fields whose change makes the poll redraw
//     stop() {},                   // ends the tab's timers and requests in flight; runs
//                                  // before a render replaces the dashboard
//   });
//
// Every member but id, label and place is optional. Dialogs with request
// loops of their own hang on the body and outlive a render: they stop
// themselves when they close, not here.
//
// The dashboard column, top to bottom: the summary card and the tab bar
// (every tab), then the cards by `at`: 30 Overview, 40 Workers, 50 System
// resources, 60 Data folder, 70 Add camera, 80 Local event log, 90 the site
// sections.
const TABS = [];

function registerTab(tab) {
  const entry = {
    cards: [],
    wire() {},
    live() {},
    shape() { return null; },
    stop() {},
    ...tab,
  };
  if (TABS.some((other) => other.id === entry.id)) throw new Error(`Tab ${entry.id} is registered twice.`);
  TABS.push(entry);
  TABS.sort((a, b) => a.place - b.place);
}

function tabBar() {
  return `
    <nav class="tabs" aria-label="Client sections">
      ${TABS.map((tab) => `<button type="button" class="tabbtn${tab.id === activeTab ? ' active' : ''}" data-tab="${esc(tab.id)}">${esc(tab.label)}</button>`).join('')}
    </nav>`;
}

function applyActiveTab() {
  if (!TABS.some((tab) => tab.id === activeTab)) activeTab = 'overview';
  document.querySelectorAll('[data-panel]').forEach((el) => {
    el.classList.toggle('hidden', el.dataset.panel !== activeTab);
  });
  document.querySelectorAll('[data-tab]').forEach((el) => {
    el.classList.toggle('active', el.dataset.tab === activeTab);
  });
}

// Every tab's cards, in the order of the dashboard column.
function tabCardsHtml(status) {
  return TABS.flatMap((tab) => tab.cards)
    .sort((a, b) => a.at - b.at)
    .map((card) => card.html(status))
    .join('');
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
