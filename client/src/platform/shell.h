// What the core asks of the window system: the main thread, the window, the
// exit and the file dialogs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/dialogs.h"

namespace dpz {

// What the shell reports. The shell is constructed with them, calls each on
// the main thread, and leaves what follows to the core.
struct ShellEvents {
  // The first launch's window exists and its page is loading.
  std::function<void()> first_activation;
  // An item of the tray's menu was chosen: "open" or "quit".
  std::function<void(std::string_view item)> tray_item;
  // The first launch's event loop ended after an exit request with `code`.
  std::function<void(int code)> loop_ended;
  // A line for the client's log, from the shell itself: what a windowed
  // program has no standard error to say.
  std::function<void(std::string_view line)> log;
  // The system asked the first launch to end (on Linux SIGTERM, SIGINT or
  // SIGHUP: a logout, a shutdown, a kill, a closed terminal).
  std::function<void()> end_requested;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `fn` on the main thread, after the current event has been handled.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Asks the event loop to end; the process then ends with `code`.
  virtual void request_exit(int code) = 0;

  // Delivers an event to every page of the client as a DOM event on its
  // window, named `name`, with the JSON value `payload_json` as its detail.
  // May be called from any thread.
  virtual void emit_event(std::string_view name, const std::string& payload_json) = 0;

  // Builds the tray icon with its menu, whose items it reports as tray_item.
  virtual Status create_tray() = 0;

  // Shows, unminimises and focuses window "main", each error ignored.
  virtual void show_main_window() = 0;

  // The system's folder picker and save dialog. Called from a worker
  // thread, never the main one: the dialog runs on the main thread, which
  // stays free meanwhile, and the caller waits until the user closes it.
  virtual DialogAnswer choose_folder(const FolderDialogRequest& request) = 0;
  virtual DialogAnswer choose_save_file(const SaveDialogRequest& request) = 0;
};

}  // namespace dpz
