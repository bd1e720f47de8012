// The GTK application: window "main" with the page's view (each a unit of
// its own, the page itself hosted by the core), the tray, single instance,
// the file dialogs and the exit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "core/commands.h"
#include "platform/shell.h"

namespace dpz::gtk {

class GtkShell : public Shell {
 public:
  // The page's calls go to `commands`; `events` says what the shell's
  // events do. Neither is used before run.
  GtkShell(const AppConfig& config, ShellEvents events, CommandTable& commands);
  ~GtkShell() override;

  // Decodes the PNG bytes of an icon as this shell draws it.
  static std::optional<IconImage> decode_png(const std::string& png);

  // Called first in main: SIGINT, SIGTERM and SIGHUP are noted until run
  // takes them, so that one sent during start-up ends the client as one
  // sent later does.
  static void note_stop_signals();

  // Runs the event loop; for the first launch it then reports loop_ended,
  // which ends the process. Returns when the client could not be built
  // (101), or for a later launch: 0 once it has handed over to the running
  // client, non-zero when that client cannot be reached.
  int run(int argc, char** argv);

  void post_to_main(std::function<void()> fn) override;
  void request_exit(int code) override;
  Status create_tray() override;
  void show_main_window() override;
  void emit_event(std::string_view name, const std::string& payload_json) override;
  DialogAnswer choose_folder(const FolderDialogRequest& request) override;
  DialogAnswer choose_save_file(const SaveDialogRequest& request) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dpz::gtk
