// The page in the Windows shell: its files served on the client's own
// origin, its bridge script injected at the start of every document, its
// calls handed to the shared call handling and answered by call id, and
// the client's events delivered to it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/page_calls.h"
#include "platform/windows/gui/page_view.h"

namespace dpz::win {

// The plain-http form of the client's own scheme: the page's origin.
inline constexpr std::string_view kPageOrigin = "http://app.localhost";
inline constexpr const char* kPageUri = "http://app.localhost/index.html";

// Whether `uri` lies on the client's own origin.
bool is_own_page(std::string_view uri);

class PageHost {
 public:
  PageHost(const AppConfig& config, CommandTable& commands, MessageDialog dialog);

  // What the view must report to this host.
  PageViewEvents events();
  // Sets the bridge script in `view` and opens the page; the view must
  // outlive the host's use of it (`detach` ends that use).
  void open(PageView& view);
  void detach() { view_ = nullptr; }

  // Delivers `name` with the JSON `payload_json` as a DOM event on the
  // page's window. Main thread only.
  void emit_event(std::string_view name, const std::string& payload_json);

 private:
  void on_message(const std::string& source, const std::string& json);
  std::optional<PageResponse> on_request(const std::string& uri) const;
  bool on_navigation_starting(const std::string& uri);
  std::string script() const;

  const AppConfig& config_;
  PageCalls calls_;
  PageTokens tokens_;
  PageView* view_ = nullptr;
  // Answers of calls still running when the view is replaced go nowhere:
  // each view gets its own generation.
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace dpz::win
