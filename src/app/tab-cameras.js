// The Cameras tab (placeholder until it is built: an empty panel).
registerTab({
  id: 'cameras',
  label: 'Cameras',
  place: 20,
  cards: [{at: 70, html: () => '<section class="tab-slot" data-panel="cameras"></section>'}],
  shape: (s) => list(s.cameras).map((c) => {
    const cam = c || {};
    return [cam.cameraId, cam.approvalStatus, cam.status, cam.rtspConfigured, cam.sendAllowed,
      cam.cameraOnline, cam.ipWhitelisted, cam.canRemove, cam.sourceDeviceName];
  }),
});
