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
#include "core/data_dir.h"
#include "core/engine.h"
#include "core/tasks.h"
#include "core/update/fetch.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/system_folders.h"

namespace dpz {

struct PendingUpdate {
  std::mutex mutex;
  std::optional<UpdateOffer> update;
};

struct App {
  // The engine program is looked up in `engine_program_dir`: the client's
  // own folder, or why that cannot be determined.
  App(const AppConfig& config, Shell& shell,
      Result<std::filesystem::path> engine_program_dir = platform::executable_dir())
      : config(config), shell(shell), engine_program_dir(std::move(engine_program_dir)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config;
  Shell& shell;
  const Result<std::filesystem::path> engine_program_dir;

  PendingUpdate pending_update;
  EngineControl engine{*this};
  DataDir data_dir;

  // Last, so that it is destroyed first: tasks end before the states they use.
  TaskRunner tasks;
};

}  // namespace dpz
