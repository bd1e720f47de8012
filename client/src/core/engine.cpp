#include "core/engine.h"

#include <chrono>
#include <thread>

#include "core/app.h"
#include "platform/process.h"

namespace dpz {

namespace {

constexpr auto kRestartWait = std::chrono::seconds(5);

}  // namespace

void EngineControl::start() {
  std::lock_guard lock(lifecycle_);
  start_locked();
}

void EngineControl::stop() {
  std::lock_guard lock(lifecycle_);
  stop_locked();
}

void EngineControl::restart() {
  std::lock_guard lock(lifecycle_);
  stop_locked();
  wait_for_supervisor_end();
  // A supervisor that outlived the wait was retired by the stop: it ends
  // without starting an engine, and the new one is the only one that does.
  start_locked();
}

void EngineControl::wait_for_supervisor_end() {
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, kRestartWait, [this] { return !running_.load(); });
}

void EngineControl::stop_for_exit() {
  std::lock_guard lock(lifecycle_);
  stop_locked();
  wait_for_supervisor_end();
  // A supervisor that had spawned an engine as the stop came killed it on
  // hand-over; whatever still runs goes with the strays.
  platform::kill_stray_engines();
}

void EngineControl::stop_and_pause() {
  std::lock_guard lock(lifecycle_);
  stop_locked();
  std::this_thread::sleep_for(kPauseAfterStop);
}

void EngineControl::stop_until_at_rest() {
  std::lock_guard lock(lifecycle_);
  stop_locked();
  platform::wait_until_engine_files_at_rest(kPauseAfterStop);
}

void EngineControl::ensure_running() {
  std::lock_guard lock(lifecycle_);
  if (!running_.load()) start_locked();
}

std::optional<int> EngineControl::child_pid() const {
  std::lock_guard lock(child_mutex_);
  return child_ ? std::optional<int>(child_->pid()) : std::nullopt;
}

void EngineControl::start_locked() {
  stop_requested_.exchange(false);
  // Retire any supervisor first, so that an engine it may still spawn is
  // either killed by the clean-up below or killed by that supervisor itself.
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  wake_waiters();
  platform::kill_stray_engines();
  app_.tasks.spawn([this, generation] { supervise(generation); });
}

void EngineControl::stop_locked() {
  generation_.fetch_add(1);
  stop_requested_.exchange(true);
  wake_waiters();  // a supervisor in its pause ends now
  std::unique_ptr<ChildHandle> child;
  {
    std::lock_guard lock(child_mutex_);
    child = std::move(child_);
  }
  if (child) (void)child->kill();  // fails when that engine has already ended
  platform::kill_stray_engines();
}

}  // namespace dpz
