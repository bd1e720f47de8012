// The page in either shell: its files served on the client's own origin,
// the bridge script (with a fresh token for every load) in place before
// each document's own script, its calls handed to the shared call handling
// and answered, and the client's events delivered to it. The web view sits
// behind the narrow seam of core/page_view.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/page_calls.h"
#include "core/page_view.h"

namespace dpz {

// Whether `uri` lies on `origin` (a scheme and host, no slash after them).
bool is_on_origin(std::string_view uri, std::string_view origin);

class PageHost {
 public:
  // Runs a function on the main thread, after the current event.
  using PostToMain = std::function<void(std::function<void()>)>;

  // The page is served on `origin`, the view's own (e.g. "app://main").
  PageHost(const AppConfig& config, CommandTable& commands, MessageDialog dialog,
           std::string origin, PostToMain post);

  // The page's address: the window's page on the origin.
  const std::string& page_uri() const { return page_uri_; }
  // Whether `uri` lies on the client's own origin.
  bool is_own_page(std::string_view uri) const { return is_on_origin(uri, origin_); }

  // What the view must report to this host.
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
  // page's window. From any thread: the page gets it on the main thread.
  void emit_event(std::string_view name, const std::string& payload_json);

 private:
  void on_message(const std::string& source, const std::string& json, PageAnswer answer);
  std::optional<PageResponse> on_request(const std::string& uri) const;
  bool on_navigation_starting(const std::string& uri);
  void on_load_started();
  void load(std::string uri);
  std::string script() const;
  void script_added(const Status& added);

  const AppConfig& config_;
  const std::string origin_;
  const std::string page_uri_;
  PageCalls calls_;
  PostToMain post_;
  PageTokens tokens_;
  PageView* view_ = nullptr;
  // Every load the host starts is prepared here: its script (with the
  // load's token) is in place before the navigation starts. `prepared_`
  // counts the preparations, so that one superseded by a later one never
  // navigates; `armed_`: the next navigation to start is the prepared one.
  std::uint64_t prepared_ = 0;
  bool armed_ = false;
  std::string loading_uri_;
  std::function<void(const std::string&)> log_;
  // Answers of calls still running when the view is replaced go nowhere:
  // each view gets its own generation.
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace dpz
