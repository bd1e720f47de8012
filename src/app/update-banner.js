// The update banner (placeholder until updates are built).
let updateBusy = false;

// Placeholders until updates are built: no check runs, and the banner can
// only be hidden.
async function checkForUpdates(_manual = false) {}

function renderUpdateBanner(message) {
  const banner = qs('updateBanner');
  if (!banner || message) return;
  banner.classList.add('hidden');
  banner.innerHTML = '';
}
