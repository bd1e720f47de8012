// The page bridge: the page's command calls, handed to the command table and
// answered once on the main thread, and the page's calls of built-in
// operations (its alert and confirm among them), each let through only when
// the configuration's permission table admits it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "config/app_config.h"
#include "core/commands.h"
#include "core/page_calls.h"
#include "shell/gtk/gobject_ptr.h"

namespace dpz::gtk {

class PageBridge {
 public:
  // `window` parents the alert and confirm dialogs.
  PageBridge(const AppConfig& config, CommandTable& commands, GtkWindow* window);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Injects the bridge's script and opens its channel in `content`.
  void attach(WebKitUserContentManager* content);
  // The view whose page may call; calls from any other page are refused.
  void set_view(WebKitWebView* view);

  struct Call;

 private:
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  CallOrigin origin_of(const Json& message) const;
  void inject_script();
  void on_load_changed(WebKitLoadEvent event);
  void show_dialog(const std::string& message, bool confirm, std::function<void(bool)> answered);

  const AppConfig& config_;
  PageCalls calls_;
  GtkWindow* window_;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::unique_ptr<SignalConnection> messages_;
  std::unique_ptr<SignalConnection> loads_;
  // The proof that a message comes from the top frame's injected script,
  // since the message does not say which frame sent it.
  PageTokens tokens_;
};

}  // namespace dpz::gtk
