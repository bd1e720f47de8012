// Start: the top bar's handlers, then the first start-up and the silent update check.
byId('refreshBtn').addEventListener('click', refreshConfig);
byId('stopEngineBtn').addEventListener('click', stopEngine);
byId('logoutBtn').addEventListener('click', signOut);
byId('updateBtn').addEventListener('click', () => checkForUpdates(true));

loadAppVersion().then(() => {
  refresh();
  setTimeout(() => checkForUpdates(false), 3000);
});
