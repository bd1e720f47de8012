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
#include "core/tasks.h"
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
};

// The data folder in force.
struct DataDir {
  std::mutex mutex;
  std::filesystem::path path;
};

// An update offered by the last check and not yet installed.
struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;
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

  // Last, so that it is destroyed first: tasks end before the states they use.
  TaskRunner tasks;
};

}  // namespace dpz
