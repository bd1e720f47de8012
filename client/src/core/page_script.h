// The page's side of the calls, the same in both shells: what the script
// injected at document start offers the page once the shell's own part of
// it has set up the transport.
#pragma once

namespace dpz {

// `window.__DPZ_SHELL__.invoke(name, args)` returns a promise of the
// command's value; a rejection carries the client's plain-text message.
// `window.__DPZ_SHELL__.operation(family, command, args)` calls one of the
// shell's built-in operations, which the permission table admits or refuses.
// `alert` shows a message dialog and returns at once; `confirm` returns a
// promise of the OK/Cancel answer.
// Arguments travel as JSON data. A call whose arguments are not (a function
// or a Symbol inside, nesting deeper than any command needs, a cycle) is
// rejected at once with "Malformed call": a web view would drop such a
// message, or refuse it, and leave the promise pending for ever.
// The shell's part, before this one inside the same closure, defines
// `token` (this load's token, which stays inside the closure: it proves
// that a message comes from this script in the top frame) and
// `send(message)`, which posts a call and returns a promise of its answer
// object, {ok, value} or {ok: false, error}. The closure ends after it.
inline constexpr const char* kPageApiScript = R"JS(
  const isArray = Array.isArray;
  const keysOf = Object.keys;
  const protoOf = Object.getPrototypeOf;
  const objectProto = Object.prototype;
  const reject = Promise.reject.bind(Promise);
  const MAX_DEPTH = 64;
  const UNPASSABLE = {};
  // A fresh copy of `value` made of JSON data only, read once (getters and
  // proxies included), or UNPASSABLE.
  const copyOf = (value, depth) => {
    const type = typeof value;
    if (value === null || type === 'string' || type === 'number' || type === 'boolean' || type === 'undefined') {
      return value;
    }
    if (type !== 'object' || depth >= MAX_DEPTH) return UNPASSABLE;
    if (isArray(value)) {
      const copy = [];
      for (let i = 0; i < value.length; i += 1) {
        const item = copyOf(value[i], depth + 1);
        if (item === UNPASSABLE) return UNPASSABLE;
        copy.push(item);
      }
      return copy;
    }
    const proto = protoOf(value);
    if (proto !== objectProto && proto !== null) return UNPASSABLE;
    const copy = {};
    for (const key of keysOf(value)) {
      const item = copyOf(value[key], depth + 1);
      if (item === UNPASSABLE) return UNPASSABLE;
      copy[key] = item;
    }
    return copy;
  };
  const answerOf = (answer) => {
    if (answer && answer.ok) return answer.value;
    throw answer ? answer.error : 'No answer from the client';
  };
  // Every call answers through its promise: arguments that are not JSON
  // data, a getter or proxy that throws, or a name whose conversion to text
  // throws, reject at once.
  const call = (describe, args) => {
    try {
      const data = args === undefined ? {} : copyOf(args, 0);
      if (data === UNPASSABLE) return reject('Malformed call');
      return send({ ...describe(), args: data, token }).then(answerOf);
    } catch (_) {
      return reject('Malformed call');
    }
  };
  const invoke = (name, args) => call(() => ({ kind: 'invoke', name: String(name) }), args);
  const operation = (family, command, args) =>
    call(() => ({ kind: 'operation', family: String(family), command: String(command) }), args);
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

}  // namespace dpz
