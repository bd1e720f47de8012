// The Resources tab (placeholder until it is built: an empty panel, no live figures).
function updateResourceLive(_resources) {}

registerTab({
  id: 'resources',
  label: 'Resources',
  place: 40,
  cards: [{at: 50, html: () => '<section class="tab-slot" data-panel="resources"></section>'}],
  live: (s) => updateResourceLive(s.resources || {}),
});
