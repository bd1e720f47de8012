// The Workers tab (placeholder until it is built: an empty panel).
registerTab({
  id: 'workers',
  label: 'Workers',
  place: 30,
  cards: [{at: 40, html: () => '<section class="tab-slot" data-panel="workers"></section>'}],
  shape: (s) => list((s.gallery || {}).status).map((w) => {
    const worker = w || {};
    return [worker.dpzWorkerId, worker.matchSource, worker.manualCount, worker.selfCount,
      worker.embeddingCount, worker.lastManualCaptureAt];
  }),
});
