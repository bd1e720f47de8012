// The GTK application: window "main" with its webview, the page bridge, the
// tray, single instance, the file dialogs and the exit.
#pragma once

#include <memory>

#include "config/app_config.h"
#include "platform/shell.h"

namespace dpz {
struct App;
class CommandTable;
}  // namespace dpz

namespace dpz::gtk {

class GtkShell : public Shell {
 public:
  explicit GtkShell(const AppConfig& config);
  ~GtkShell() override;

  // Runs the event loop until an exit request; returns the exit code. A
  // second launch hands its command line to the first instance and returns 0.
  int run(App& app, CommandTable& commands, int argc, char** argv);

  void post_to_main(std::function<void()> fn) override;
  void request_exit(int code) override;
  void show_main_window() override;
  void emit_event(std::string_view name, const std::string& payload_json) override;
  DialogAnswer choose_folder(const FolderDialogRequest& request) override;
  DialogAnswer choose_save_file(const SaveDialogRequest& request) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Decodes PNG bytes with gdk-pixbuf.
std::optional<IconImage> decode_png(const std::string& png);

}  // namespace dpz::gtk
