// What the core asks of the window system: the main thread, the window, the exit.
#pragma once

#include <functional>

namespace dpz {

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `fn` on the main thread, after the current event has been handled.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Asks the event loop to end; the process then ends with `code`.
  virtual void request_exit(int code) = 0;

  // Shows, unminimises and focuses window "main", each error ignored.
  virtual void show_main_window() = 0;
};

}  // namespace dpz
