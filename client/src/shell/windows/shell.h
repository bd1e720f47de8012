// The Windows application: window "main" with the page's view (each a unit
// of its own, the page itself hosted by the core), the notification-area
// icon, single instance, the file dialogs, the main thread's posting and
// the exit.
#pragma once

#include <memory>

#include "config/app_config.h"
#include "core/commands.h"
#include "platform/shell.h"

namespace dpz::win {

class WinShell : public Shell {
 public:
  // The page's calls go to `commands`; `events` says what the shell's
  // events do. Neither is used before run.
  WinShell(const AppConfig& config, ShellEvents events, CommandTable& commands);
  ~WinShell() override;

  // Runs the message loop; for the first launch it then reports
  // loop_ended, which ends the process. Returns when the client could not
  // be built (101), or for a later launch: 0 once it has handed over to the
  // running client, 1 when that client cannot be reached.
  int run();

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

}  // namespace dpz::win
