// The application object: configuration, the four shared states and the
// platform services, passed by reference to everything that needs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "core/result.h"
#include "core/tasks.h"
#include "core/updater.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace dpz {

// The port of the running engine on 127.0.0.1; 0 until it has announced one.
using EnginePort = std::atomic<std::uint16_t>;

struct EngineProcess {
  std::mutex child_mutex;
  std::unique_ptr<ChildHandle> child;  // the engine started last
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> running{false};  // a supervisor is alive

  // Bumped by every start and stop. A supervisor from before the latest
  // start or stop never stores an engine again and ends at the top of its
  // loop, so only the newest supervisor runs engines.
  std::atomic<std::uint64_t> generation{0};
  // `running` stays set while any supervisor is alive, an outdated one still
  // finishing its pause included.
  std::mutex supervisors_mutex;
  int live_supervisors = 0;
};

// The folder the engine program is looked up in: the client's own folder,
// or the reason why that cannot be determined.
struct EngineProgramDir {
  std::mutex mutex;
  Result<std::filesystem::path> dir = platform::executable_dir();
};

// The data folder in force.
struct DataDir {
  std::mutex mutex;
  std::filesystem::path path;
};

struct PendingUpdate {
  std::mutex mutex;
  std::optional<UpdateOffer> update;
};

struct App {
  App(const AppConfig& config, Shell& shell) : config(config), shell(shell) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config;
  Shell& shell;

  PendingUpdate pending_update;
  EngineProcess engine;
  EnginePort engine_port{0};
  DataDir data_dir;
  EngineProgramDir engine_program_dir;

  // Last, so that it is destroyed first: tasks end before the states they use.
  TaskRunner tasks;
};

}  // namespace dpz
