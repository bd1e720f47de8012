// The page's calls as both shells receive them: a parsed message from the
// injected script, the per-load token that proves it comes from that script
// in the top frame, the guard in front of the built-in operations, the
// command table behind "invoke", and the answer's JSON. The shells only
// carry the messages and show the message dialog.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/commands.h"

namespace dpz {

// A fresh token of 128 random bits, as hex text.
std::string new_page_token();

// The tokens of the page on show and of the load in progress. A load that
// starts gets a fresh token; the page on show keeps its own until the new
// one commits, and a load that never commits leaves it in force.
class PageTokens {
 public:
  PageTokens() : page_(new_page_token()), loading_(page_) {}

  // The token the next document's script must carry.
  const std::string& loading() const { return loading_; }
  void load_started() { loading_ = new_page_token(); }
  void load_committed() { page_ = loading_; }
  // Whether `message` carries the token of the page on show or of the load.
  bool carried_by(const Json& message) const;

 private:
  std::string page_;
  std::string loading_;
};

// Writes `value` as JSON text (ASCII only, so U+2028 and "</script>" pass)
// in place of `placeholder` in `script`.
std::string fill_script(std::string script, std::string_view placeholder, const Json& value);

// The answer the injected script reads: {"ok": true, "value": ...} or
// {"ok": false, "error": "..."}.
Json answer_json(const Result<Json>& result);

// The shell's message dialog behind the page's alert and confirm. `answered`
// is empty for an alert (it is answered before the dialog shows); for a
// confirm it takes whether OK was chosen.
using MessageDialog =
    std::function<void(const std::string& text, bool confirm, std::function<void(bool)> answered)>;

class PageCalls {
 public:
  PageCalls(const AppConfig& config, CommandTable& commands, MessageDialog dialog)
      : config_(config), commands_(commands), dialog_(std::move(dialog)) {}

  // Handles one message of the page, answering through `reply` exactly once
  // (perhaps later, on the main thread). `origin` is local only for the top
  // frame of the client's own page in window "main" whose message carries a
  // token of its load; `window` is the label of the window that shows the
  // sender, empty when none does.
  void handle(const Json& message, CallOrigin origin, std::string_view window, Reply reply);

 private:
  void operation(const Json& message, CallOrigin origin, std::string_view window, Reply reply);

  const AppConfig& config_;
  CommandTable& commands_;
  MessageDialog dialog_;
};

}  // namespace dpz
