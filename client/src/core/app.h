// The application object: configuration, the four shared states and the
// platform services, passed by reference to everything that needs them.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "config/app_config.h"
#include "core/engine.h"
#include "core/tasks.h"
#include "core/updater.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace dpz {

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
  EngineControl engine{*this};
  DataDir data_dir;
  EngineProgramDir engine_program_dir;

  // Last, so that it is destroyed first: tasks end before the states they use.
  TaskRunner tasks;
};

}  // namespace dpz
