// One client per user and session: a named mutex, and the message-only
// window of the first launch that a later one hands its arguments and folder
// to. The first launch's posted functions wait in a queue of the client's
// own, which a message to the same window only wakes the main thread to run.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
// posted from any thread run on the main thread. Any program of the user's
// can post to the window: its messages' parameters are never read.
class InstanceWindow {
 public:
  static Result<std::unique_ptr<InstanceWindow>> create(const std::string& identifier,
                                                        std::function<void()> second_launch);
  ~InstanceWindow();
  InstanceWindow(const InstanceWindow&) = delete;
  InstanceWindow& operator=(const InstanceWindow&) = delete;

  // Runs `fn` on the main thread, after the current message, in the order
  // posted. It waits in the queue even when the main thread cannot be woken
  // at once (a full message queue): the next wake runs it.
  void post(std::function<void()> fn);

 private:
  explicit InstanceWindow(std::function<void()> second_launch)
      : second_launch_(std::move(second_launch)) {}
  static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
  void run_posted();

  std::function<void()> second_launch_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  // A wake is on its way: later posts need none of their own.
  bool woken_ = false;
};

}  // namespace dpz::win
