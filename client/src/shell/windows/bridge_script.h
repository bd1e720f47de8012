// The script injected into every document before its own script runs.
#pragma once

#include <string>

#include "core/page_script.h"

namespace dpz::win {

// The transport of the page's calls (core/page_script.h offers them to the
// page, as in the Linux client): WebView2's web messages. Calls go out as
// `{id, kind, ..., token}` and answers come back as `{id, ok, value|error}`.
// `__TOKEN__` stands for this load's token, written in as a JSON string.
// The view runs the script in child frames too: there it does nothing, so
// the token stays with the top frame.
inline constexpr const char* kBridgeTransport = R"JS((() => {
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
    new Promise((resolve) => {
      const id = ++last;
      pending.set(id, resolve);
      post({ ...message, id });
    });
)JS";

inline std::string bridge_script() { return std::string(kBridgeTransport) + kPageApiScript; }

}  // namespace dpz::win
