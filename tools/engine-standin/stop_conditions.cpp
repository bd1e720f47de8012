/*
 * Implements StopConditions on POSIX by blocking SIGTERM and SIGINT while the object lives and
 * collecting them synchronously with sigtimedwait. Each wait is bounded by the nearer of its own
 * end and the optional deadline.
 */
#include "stop_conditions.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace standin {

struct StopConditions::Signals {
  sigset_t stop{};
  sigset_t previous_mask{};
};

StopConditions::StopConditions(std::optional<Clock::time_point> deadline)
    : deadline_(deadline), signals_(std::make_unique<Signals>()) {
  sigemptyset(&signals_->stop);
  sigaddset(&signals_->stop, SIGTERM);
  sigaddset(&signals_->stop, SIGINT);
  // Saves the previous mask so that the destructor can restore it.
  pthread_sigmask(SIG_BLOCK, &signals_->stop, &signals_->previous_mask);
}

StopConditions::~StopConditions() {
  pthread_sigmask(SIG_SETMASK, &signals_->previous_mask, nullptr);
}

// Waits until the earlier of the wait's end and the deadline, and a tie counts as the deadline: a
// deadline 50 ms away in a 200 ms wait returns Deadline. EINTR and early wakeups loop with the
// time recomputed. A deadline already past gives a zero timeout.
StopConditions::Reason StopConditions::wait_for(std::chrono::milliseconds duration) {
  using namespace std::chrono;
  auto until = Clock::now() + duration;
  for (;;) {
    auto now = Clock::now();
    bool deadline_first = deadline_ && *deadline_ <= until;
    auto target = deadline_first ? *deadline_ : until;
    auto left = duration_cast<nanoseconds>(target - now);
    if (left.count() < 0) {
      left = nanoseconds(0);
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    int sig = sigtimedwait(&signals_->stop, nullptr, &ts);
    if (sig > 0) {
      return Reason::Signal;
    }
    if (sig < 0 && errno == EINTR) {
      continue;
    }
    // Timed out (or an error we cannot do anything about): see which
    // limit we reached.
    if (Clock::now() >= target) {
      return deadline_first ? Reason::Deadline : Reason::None;
    }
  }
}

}  // namespace standin
