// The events of a child on their way from its reader thread to the
// receiver: a bounded queue the reader fills and the receiver empties, ended
// once the reader has handed over the last event.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace dpz::platform {

class ChildEventQueue {
 public:
  // What the queue holds at most before the reader waits: a child that
  // writes faster than its events are handled then waits on its pipe, as it
  // would on a terminal, and the client's memory stays bounded. One event
  // always fits, however large.
  static constexpr std::size_t kMostEvents = 4096;
  static constexpr std::size_t kMostBytes = 1 << 20;

  // Waits while the queue is full; dropped once the receiver has gone.
  void push(ChildEvent event) {
    const std::size_t bytes = payload_size(event);
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] {
        return abandoned_ || events_.empty() ||
               (events_.size() < kMostEvents && bytes_ + bytes <= kMostBytes);
      });
      if (abandoned_) return;
      events_.push_back(std::move(event));
      bytes_ += bytes;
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

  // The receiver has gone: what is queued and whatever follows is dropped,
  // so the reader never waits for room again.
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
      events_.clear();
      bytes_ = 0;
    }
    room_.notify_all();
  }

  // Blocks for the next event; nullopt once the queue has ended and is empty.
  std::optional<ChildEvent> next() {
    std::optional<ChildEvent> event;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !events_.empty() || ended_; });
      if (events_.empty()) return std::nullopt;
      event = std::move(events_.front());
      events_.pop_front();
      bytes_ -= payload_size(*event);
    }
    room_.notify_all();
    return event;
  }

  // Blocks for the next events and takes all that are queued; empty once
  // the queue has ended and is empty.
  std::vector<ChildEvent> next_batch() {
    std::vector<ChildEvent> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !events_.empty() || ended_; });
      batch.reserve(events_.size());
      for (auto& event : events_) batch.push_back(std::move(event));
      events_.clear();
      bytes_ = 0;
    }
    room_.notify_all();
    return batch;
  }

 private:
  static std::size_t payload_size(const ChildEvent& event) {
    if (const auto* out = std::get_if<ChildStdout>(&event)) return out->bytes.size();
    if (const auto* err = std::get_if<ChildStderr>(&event)) return err->bytes.size();
    if (const auto* error = std::get_if<ChildError>(&event)) return error->message.size();
    return 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable room_;
  std::deque<ChildEvent> events_;
  std::size_t bytes_ = 0;
  bool ended_ = false;
  bool abandoned_ = false;
};

}  // namespace dpz::platform
