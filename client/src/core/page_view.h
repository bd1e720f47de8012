// The seam between the page host and the web view that shows the page: only
// what the host needs of it. Each shell's page view implements it (WebKitGTK,
// WebView2, and the Windows test view), and the core's tests drive the host
// through a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace dpz {

// A response for a request of the page's own origin.
struct PageResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::string body;
};

// Where the answer to one message of the page goes, as JSON text. Called at
// most once; a view answers a message whose answer never comes itself.
using PageAnswer = std::function<void(const std::string& json)>;

// What the view reports. Every callback runs on the main thread. A view
// whose document script is added asynchronously reports navigation_starting,
// so that every load is prepared before it starts; one that replaces it at
// once reports load_started instead, and the script is replaced then.
struct PageViewEvents {
  // A message from the page's top frame: the URI of the document that sent
  // it, the message as JSON text, and where its answer goes.
  std::function<void(const std::string& source, const std::string& json, PageAnswer answer)>
      message;
  // A request of the page's own origin; nullopt answers 404.
  std::function<std::optional<PageResponse>(const std::string& uri)> request;
  // Whether a frame of the view may show `uri`: the client's own page only.
  std::function<bool(const std::string& uri)> may_show;
  // A top-level navigation is about to start; false cancels it.
  std::function<bool(const std::string& uri)> navigation_starting;
  // A top-level load has started.
  std::function<void()> load_started;
  // The load's document has committed.
  std::function<void()> content_loading;
};

class PageView {
 public:
  virtual ~PageView() = default;

  // The view's own part of the script every document gets: the transport of
  // the page's calls (see core/page_script.h), with `__TOKEN__` standing for
  // the load's token.
  virtual std::string transport_script() const = 0;
  // Adds the script that runs in every new top-level document before the
  // page's own, in place of the one added before. `ready` runs once it is
  // in place (or could not be added): at once, or later where the view adds
  // it asynchronously; then only a navigation started after that runs it,
  // and a script added again before this one was in place supersedes it
  // (its `ready` never runs).
  virtual void set_document_script(const std::string& script,
                                   std::function<void(Status)> ready) = 0;
  // Starts a top-level navigation; it is reported as the page's own are.
  virtual void navigate(const std::string& uri) = 0;
  // Runs a script in the page's top frame, its result unused.
  virtual void evaluate(const std::string& script) = 0;
};

}  // namespace dpz
