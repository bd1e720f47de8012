// The script injected into the page before its own script runs.
#pragma once

namespace dpz::gtk {

// `window.__DPZ_SHELL__.invoke(name, args)` returns a promise of the
// command's value; a rejection carries the client's plain-text message.
// `alert` shows a message dialog and returns at once; `confirm` returns a
// promise of the OK/Cancel answer.
// `__CHANNEL__` stands for the message channel's name, written in as a JSON
// string by the bridge.
inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers[__CHANNEL__];
  const send = (message) => channel.postMessage(message);
  const invoke = (name, args) =>
    send({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args }).then((text) => {
      const answer = JSON.parse(text);
      if (answer && answer.ok) return answer.value;
      throw answer ? answer.error : 'No answer from the client';
    });
  Object.defineProperty(window, '__DPZ_SHELL__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
  window.alert = (message) => {
    send({ kind: 'alert', message: message === undefined ? '' : String(message) });
  };
  window.confirm = (message) =>
    send({ kind: 'confirm', message: message === undefined ? '' : String(message) }).then((text) => {
      const answer = JSON.parse(text);
      return Boolean(answer && answer.ok && answer.value === true);
    });
})();)JS";

}  // namespace dpz::gtk
