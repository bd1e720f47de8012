// The script injected into the page before its own script runs.
#pragma once

namespace dpz::gtk {

// `window.__DPZ_SHELL__.invoke(name, args)` returns a promise of the
// command's value; a rejection carries the client's plain-text message.
// `window.__DPZ_SHELL__.operation(family, command, args)` calls one of the
// shell's built-in operations, which the permission table admits or refuses.
// `alert` shows a message dialog and returns at once; `confirm` returns a
// promise of the OK/Cancel answer.
// `__CHANNEL__` stands for the message channel's name and `__TOKEN__` for the
// token of this load, written in as JSON strings by the bridge. The token
// stays inside this closure: it proves that a message comes from this script
// in the top frame, not from another frame posting to the channel.
inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  const token = __TOKEN__;
  const channel = window.webkit.messageHandlers[__CHANNEL__];
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const send = (message) => post({ ...message, token });
  const answerOf = (text) => {
    const answer = parse(text);
    if (answer && answer.ok) return answer.value;
    throw answer ? answer.error : 'No answer from the client';
  };
  const invoke = (name, args) =>
    send({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args }).then(answerOf);
  const operation = (family, command, args) =>
    send({ kind: 'operation', family: String(family), command: String(command), args: args === undefined ? {} : args })
      .then(answerOf);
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

}  // namespace dpz::gtk
