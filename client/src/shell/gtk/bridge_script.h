// The script injected into the page before its own script runs.
#pragma once

#include <string>

#include "core/page_script.h"

namespace dpz::gtk {

// The transport of the page's calls (core/page_script.h offers them to the
// page): WebKit's script message handler, whose reply is the answer's JSON
// text. `__CHANNEL__` stands for the message channel's name and `__TOKEN__`
// for the token of this load, written in as JSON strings by the bridge.
inline constexpr const char* kBridgeTransport = R"JS((() => {
  'use strict';
  const token = __TOKEN__;
  const channel = window.webkit.messageHandlers[__CHANNEL__];
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const send = (message) => post(message).then(parse);
)JS";

inline std::string bridge_script() { return std::string(kBridgeTransport) + kPageApiScript; }

}  // namespace dpz::gtk
