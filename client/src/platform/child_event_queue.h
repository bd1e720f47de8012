// The events of a child on their way from its reader thread to the
// receiver: a queue the reader fills and the receiver empties, ended once
// the reader has handed over the last event.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/process.h"

namespace dpz::platform {

class ChildEventQueue {
 public:
  void push(ChildEvent event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  void push_output(bool is_stdout, std::string bytes) {
    if (is_stdout) {
      push(ChildStdout{std::move(bytes)});
    } else {
      push(ChildStderr{std::move(bytes)});
    }
  }

  // No event follows.
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  // Blocks for the next event; nullopt once the queue has ended and is empty.
  std::optional<ChildEvent> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !events_.empty() || ended_; });
    if (events_.empty()) return std::nullopt;
    ChildEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ChildEvent> events_;
  bool ended_ = false;
};

}  // namespace dpz::platform
