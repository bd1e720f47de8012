// Start: the top bar's handlers, then the first start-up and the silent update check.
qs('refreshBtn').addEventListener('click', refreshConfig);
qs('stopEngineBtn').addEventListener('click', stopEngine);
qs('logoutBtn').addEventListener('click', signOut);
qs('updateBtn').addEventListener('click', () => checkForUpdates(true));

loadAppVersion().then(() => {
  refresh();
  setTimeout(() => checkForUpdates(false), 3000);
});
