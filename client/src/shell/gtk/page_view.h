// The page's view in the GTK shell: a WebKitWebView with a web context of
// its own, the page served from a scheme of its own out of what the page
// host answers, the page's calls over a script message handler, and every
// frame kept on the client's own page.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/page_view.h"
#include "shell/gtk/gobject_ptr.h"

namespace dpz::gtk {

// The page's origin: its own scheme, which the view serves.
inline constexpr const char* kPageOrigin = "app://main";

// Who the view says it is to a WebDriver session.
struct AutomationInfo {
  std::string name;
  std::string version;
};

class WebKitPageView : public PageView {
 public:
  // Makes the view; with `automation` (test runs alone) a WebDriver session
  // may drive it.
  WebKitPageView(PageViewEvents events, std::optional<AutomationInfo> automation);
  ~WebKitPageView() override;
  WebKitPageView(const WebKitPageView&) = delete;
  WebKitPageView& operator=(const WebKitPageView&) = delete;

  // The view's widget, for the window to hold (the window then owns it).
  GtkWidget* widget() const { return GTK_WIDGET(view_); }

  std::string transport_script() const override;
  void set_document_script(const std::string& script, std::function<void(Status)> ready) override;
  void navigate(const std::string& uri) override;
  void evaluate(const std::string& script) override;

  struct Call;

 private:
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void connect(gpointer object, const char* signal, GCallback callback);

  PageViewEvents events_;
  std::optional<AutomationInfo> automation_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by the window once added to it
  std::vector<std::unique_ptr<SignalConnection>> connections_;
};

}  // namespace dpz::gtk
