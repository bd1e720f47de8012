// The page bridge: the page's command calls, handed to the command table and
// answered once on the main thread, and the page's alert and confirm.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "config/app_config.h"
#include "platform/linux/gui/gobject_ptr.h"

namespace dpz {
class CommandTable;
}  // namespace dpz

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
  void set_view(WebKitWebView* view) { view_ = view; }

  struct Call;

 private:
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void show_dialog(const std::string& message, bool confirm, std::shared_ptr<Call> call);

  const AppConfig& config_;
  CommandTable& commands_;
  GtkWindow* window_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<SignalConnection> messages_;
};

}  // namespace dpz::gtk
