// When to stop: SIGTERM/SIGINT, or the optional exit-after deadline.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace standin {

class StopConditions {
 public:
  enum class Reason { None, Signal, Deadline };
  using Clock = std::chrono::steady_clock;

  // On POSIX systems blocks SIGTERM and SIGINT in the calling thread. Create
  // this before any other thread exists so that every thread inherits the
  // mask and the signals are only ever taken by wait_for()/wait().
  explicit StopConditions(std::optional<Clock::time_point> deadline);
  ~StopConditions();

  StopConditions(const StopConditions&) = delete;
  StopConditions& operator=(const StopConditions&) = delete;

  // Sleeps for `duration`, returning early with the reason if a stop
  // condition comes up; Reason::None when the full time passed.
  Reason wait_for(std::chrono::milliseconds duration);

  // Waits until a stop condition comes up. `tick` runs every so often
  // while waiting (used to reap children).
  template <class Tick>
  Reason wait(Tick&& tick) {
    for (;;) {
      if (auto r = wait_for(std::chrono::milliseconds(200)); r != Reason::None) {
        return r;
      }
      tick();
    }
  }

  // Non-blocking check.
  Reason poll() { return wait_for(std::chrono::milliseconds(0)); }

 private:
  std::optional<Clock::time_point> deadline_;
  struct Signals;  // the system's way of receiving the stop signals
  std::unique_ptr<Signals> signals_;
};

}  // namespace standin
