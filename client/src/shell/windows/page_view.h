// The seam between the Windows shell and the web view that shows the page:
// only what the bridge and the window need of it. The WebView2 view sits
// behind it in the client; tests drive the same bridge through a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/windows/view_recovery.h"

namespace dpz::win {

// A response for a request of the page's own origin.
struct PageResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::string body;
};

// What the view reports. Every callback runs on the main thread.
struct PageViewEvents {
  // A message from the page: the URI of the document that sent it, and
  // the message as JSON text.
  std::function<void(const std::string& source, const std::string& json)> message;
  // A request of the page's own origin; nullopt answers 404.
  std::function<std::optional<PageResponse>(const std::string& uri)> request;
  // A top-level navigation is about to start; false cancels it.
  std::function<bool(const std::string& uri)> navigation_starting;
  // The navigation's document has committed.
  std::function<void()> content_loading;
  // A process of the view failed; `detail` says how, for the log. Called
  // inside the view's own event: a view is replaced only after it returns.
  std::function<void(ViewProcess process, const std::string& detail)> process_failed;
};

class PageView {
 public:
  virtual ~PageView() = default;

  // Adds the script that runs in every new document before the page's own,
  // in place of the one added before. The view adds it asynchronously:
  // `ready` runs once it is in place (or could not be added), and only a
  // navigation started after that runs it. A script added again before
  // this one was in place supersedes it: its `ready` never runs.
  virtual void set_document_script(const std::string& script,
                                   std::function<void(Status)> ready) = 0;
  // Starts a top-level navigation; it is reported later, as the page's own are.
  virtual void navigate(const std::string& uri) = 0;
  // Posts a JSON value to the page (its `message` event).
  virtual void post_json(const std::string& json) = 0;
  // Runs a script in the page's top frame, its result unused.
  virtual void evaluate(const std::string& script) = 0;
  // Follows the host window's client area, and takes the focus.
  virtual void fit() {}
  virtual void focus() {}
};

// Why a view could not be made: the text and the HRESULT.
struct ViewError {
  std::string reason;
  std::uint32_t code = 0;
};

// A view made, or why none was; views are made asynchronously.
using MadeView = std::expected<std::unique_ptr<PageView>, ViewError>;
using ViewMade = std::function<void(MadeView)>;

}  // namespace dpz::win
