// The Data & backup tab (placeholder until it is built: an empty panel).
registerTab({
  id: 'storage',
  label: 'Data & backup',
  place: 50,
  cards: [{at: 60, html: () => '<section class="tab-slot" data-panel="storage"></section>'}],
});
