// One client per user and session: a named mutex, and the message-only
// window of the first launch that a later one hands its arguments and folder
// to. The first launch's posted functions run through the same window.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/windows/win32.h"

namespace dpz::win {

enum class InstanceClaim {
  first,        // this launch holds the mutex (in `held`)
  handed_over,  // another client runs and took this launch's arguments
  unreachable,  // another client runs but did not take them
};

// Claims the first place for `identifier`. A name that exists but cannot be
// opened counts as another client running: the first one runs elevated (or
// as another user of this session).
InstanceClaim claim_instance(const std::string& identifier, win32::UniqueHandle& held);

// The first launch's message-only window: a later launch's hand-over runs
// `second_launch` (posted, so the sender is let go at once), and functions
// posted from any thread run on the main thread.
class InstanceWindow {
 public:
  static Result<std::unique_ptr<InstanceWindow>> create(const std::string& identifier,
                                                        std::function<void()> second_launch);
  ~InstanceWindow();
  InstanceWindow(const InstanceWindow&) = delete;
  InstanceWindow& operator=(const InstanceWindow&) = delete;

  // Runs `fn` on the main thread, after the current message; false when it
  // cannot be posted.
  bool post(std::function<void()> fn);

 private:
  explicit InstanceWindow(std::function<void()> second_launch)
      : second_launch_(std::move(second_launch)) {}
  static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);

  std::function<void()> second_launch_;
  HWND window_ = nullptr;
};

}  // namespace dpz::win
