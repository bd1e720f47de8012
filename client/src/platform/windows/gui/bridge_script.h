// The script injected into every document before its own script runs.
#pragma once

namespace dpz::win {

// The same page API as the Linux client's: `window.__DPZ_SHELL__.invoke`
// and `.operation` return promises of the answer; `alert` returns at once
// and `confirm` returns a promise of the OK/Cancel answer. Calls go out as
// `{id, kind, ..., token}` and answers come back as `{id, ok, value|error}`.
// `__TOKEN__` stands for this load's token, written in as a JSON string.
// The view runs the script in child frames too: there it does nothing, so
// the token stays with the top frame.
inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  const token = __TOKEN__;
  const webview = window.chrome.webview;
  const post = webview.postMessage.bind(webview);
  const pending = new Map();
  let last = 0;
  webview.addEventListener('message', (event) => {
    const answer = event.data;
    if (!answer || typeof answer.id !== 'number') return;
    const settle = pending.get(answer.id);
    if (!settle) return;
    pending.delete(answer.id);
    settle(answer);
  });
  const send = (message) =>
    new Promise((resolve, reject) => {
      const id = ++last;
      pending.set(id, (answer) => (answer.ok ? resolve(answer.value) : reject(answer.error)));
      post({ ...message, id, token });
    });
  const invoke = (name, args) =>
    send({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args });
  const operation = (family, command, args) =>
    send({ kind: 'operation', family: String(family), command: String(command), args: args === undefined ? {} : args });
  Object.defineProperty(window, '__DPZ_SHELL__', {
    value: Object.freeze({ invoke, operation }),
    writable: false,
    configurable: false,
  });
  const message = (text, confirm) =>
    operation('dialog', 'message', { message: text === undefined ? '' : String(text), confirm });
  window.alert = (text) => {
    message(text, false).catch(() => undefined);
  };
  window.confirm = (text) => message(text, true).then((value) => value === true, () => false);
})();)JS";

}  // namespace dpz::win
