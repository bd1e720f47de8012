// Start: the first start-up and the silent update check.
loadAppVersion().then(() => {
  refresh();
  setTimeout(() => checkForUpdates(false), 3000);
});
