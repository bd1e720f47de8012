// The bridge to the desktop client: its commands, or a refusal outside the client.
// The desktop client injects `window.__DPZ_SHELL__` before this script runs.
// Its `invoke(name, args)` resolves with the command's JSON value or rejects
// with the client's message as a plain string (not an Error object).
function bridge() {
  const shell = window.__DPZ_SHELL__;
  if (shell && typeof shell.invoke === 'function') return shell;
  return null;
}

function callClient(name, args) {
  const shell = bridge();
  if (!shell) return Promise.reject('Run the installed desktop client to use this action.');
  return args === undefined ? shell.invoke(name) : shell.invoke(name, args);
}
