// The engine's lifecycle: starting, stopping and restarting it, and the
// processes that count as engines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace dpz {

struct App;

// The pause after stopping the engine, before its files are touched.
inline constexpr std::chrono::milliseconds kPauseAfterStop{1200};

// The supervisor's pause after a failed start or the end of an engine.
inline constexpr std::chrono::milliseconds kRetryPause{3000};

// Owns the engine: the child last started, the supervisors' generation, the
// stop request, whether a supervisor is alive, and the announced port. Start,
// stop, restart and their combinations run one at a time, whichever thread
// calls; nothing outside this class and its supervisor writes that state.
class EngineControl {
 public:
  explicit EngineControl(App& app) : app_(app) {}
  EngineControl(const EngineControl&) = delete;
  EngineControl& operator=(const EngineControl&) = delete;

  // Clears the stop request and away stray engines, then hands a new
  // supervisor to a worker thread. A supervisor still alive from an earlier
  // start is retired: it ends at the top of its loop without starting
  // another engine.
  void start();

  // Asks the supervisor to end, kills the engine it started and every other
  // engine process of this user; returns when they are gone.
  void stop();

  // Stops, waits a bounded time for the supervisor to end, and starts a new one.
  void restart();

  // The stop before the process ends: also waits a bounded time for the
  // supervisor to end, so that an engine it was starting as the stop came
  // is gone before the client is.
  void stop_for_exit();

  // Stops, then waits the whole pause after a stop so that the engine's
  // files are at rest before a move reads them.
  void stop_and_pause();

  // Stops, then waits until the system can tell that the engine's files are
  // at rest, never longer than the pause after a stop: for a backup, which
  // keeps the engine down only while it copies them.
  void stop_until_at_rest();

  // For a data folder that did not change: starts the engine when no
  // supervisor is alive; a running one is left alone.
  void ensure_running();

  // The port the engine announced last on 127.0.0.1; 0 from each new
  // attempt until the engine announces one.
  std::uint16_t port() const { return port_.load(); }
  // Whether a supervisor is alive, an outdated one finishing its pause included.
  bool running() const { return running_.load(); }
  bool stop_requested() const { return stop_requested_.load(); }
  // The engine process started last, while its handle is held.
  std::optional<int> child_pid() const;

  // The supervisor's pause; kRetryPause unless a test sets another length
  // before the start.
  void set_retry_pause(std::chrono::milliseconds pause) { retry_pause_ms_.store(pause.count()); }

 private:
  void start_locked();
  void stop_locked();
  // Waits a bounded time for the running supervisor to end.
  void wait_for_supervisor_end();

  // The supervisor (supervisor.cpp): runs on a worker until a stop is
  // requested or a later start or stop has retired its generation.
  void supervise(std::uint64_t generation);
  bool should_end(std::uint64_t generation) const;
  void hand_over_child(std::unique_ptr<ChildHandle> handle, std::uint64_t generation);
  bool store_port(std::uint16_t port, std::uint64_t generation);
  // Stores the ports `payload` announces; their log lines go to `log_lines`.
  void announce_ports(const std::string& payload, std::uint64_t generation, std::string& log_lines);
  // Waits the retry pause, or ends it at once when a stop or a later start
  // retires `generation`: nothing waits on a supervisor that will not run an
  // engine again.
  void pause(std::uint64_t generation);
  // Wakes every pause and the restart's wait to look at the flags again.
  void wake_waiters();
  class Presence;

  App& app_;
  std::mutex lifecycle_;  // one start, stop or restart at a time

  mutable std::mutex child_mutex_;
  std::unique_ptr<ChildHandle> child_;  // the engine started last
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::uint16_t> port_{0};
  std::mutex port_mutex_;  // a supervisor's look at its generation and its store of the port
  // Bumped by every start and stop. A supervisor from before the latest
  // start or stop never stores an engine again and ends at the top of its
  // loop, so only the newest supervisor runs engines.
  std::atomic<std::uint64_t> generation_{0};
  // `running_` stays set while any supervisor is alive.
  std::mutex supervisors_mutex_;
  int live_supervisors_ = 0;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::atomic<std::chrono::milliseconds::rep> retry_pause_ms_{kRetryPause.count()};
};

// The engine program's name, which every engine process's name begins with.
inline constexpr std::string_view kEngineProgram = "attendance-engine";

}  // namespace dpz
