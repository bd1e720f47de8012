// The page in the Windows shell: its files served on the client's own
// origin, its bridge script injected at the start of every document, its
// calls handed to the shared call handling and answered by call id, and
// the client's events delivered to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/page_calls.h"
#include "shell/windows/page_view.h"

namespace dpz::win {

// The plain-http form of the client's own scheme: the page's origin.
inline constexpr std::string_view kPageOrigin = "http://app.localhost";
inline constexpr const char* kPageUri = "http://app.localhost/index.html";

// Whether `uri` lies on the client's own origin.
bool is_own_page(std::string_view uri);

class PageHost {
 public:
  PageHost(const AppConfig& config, CommandTable& commands, MessageDialog dialog);

  // What the view must report to this host (all but process_failed, which
  // is the shell's).
  PageViewEvents events();
  // Opens the page in `view`; the view must outlive the host's use of it
  // (`detach` ends that use).
  void open(PageView& view);
  void detach();
  // Loads the page again, as after its renderer failed.
  void reload();
  // A line for the client's log: what went wrong with the page's bridge.
  void on_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // Delivers `name` with the JSON `payload_json` as a DOM event on the
  // page's window. Main thread only.
  void emit_event(std::string_view name, const std::string& payload_json);

 private:
  void on_message(const std::string& source, const std::string& json);
  std::optional<PageResponse> on_request(const std::string& uri) const;
  bool on_navigation_starting(const std::string& uri);
  void load(std::string uri);
  std::string script() const;

  const AppConfig& config_;
  PageCalls calls_;
  PageTokens tokens_;
  PageView* view_ = nullptr;
  // Every load of the page is prepared here: its script (with the load's
  // token) is in place before the navigation starts. `prepared_` counts
  // the preparations, so that one superseded by a later one never
  // navigates; `armed_`: the next navigation to start is the prepared one.
  std::uint64_t prepared_ = 0;
  bool armed_ = false;
  std::string page_uri_ = kPageUri;
  std::function<void(const std::string&)> log_;
  // Answers of calls still running when the view is replaced go nowhere:
  // each view gets its own generation.
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace dpz::win
