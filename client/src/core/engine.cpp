#include "core/engine.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/supervisor.h"
#include "core/text.h"
#include "platform/process.h"

namespace dpz {

namespace {

constexpr int kRestartPauses = 50;
constexpr auto kRestartPause = std::chrono::milliseconds(100);
constexpr auto kStrayDeadline = std::chrono::seconds(5);

std::vector<int> engine_processes() {
  std::vector<int> pids;
  for (const auto& process : platform::list_own_processes()) {
    if (is_engine_process_name(process.name, process.name_may_be_cut)) pids.push_back(process.pid);
  }
  return pids;
}

}  // namespace

bool is_engine_process_name(std::string_view name, bool may_be_cut) {
  // "attendance-engine", "attendance-engine-x86_64-pc-windows-msvc", either
  // with ".exe", and every other name beginning "attendance-engine".
  if (name.size() >= kEngineProgram.size()) {
    return equal_ignoring_ascii_case(name.substr(0, kEngineProgram.size()), kEngineProgram);
  }
  return may_be_cut && !name.empty() && equal_ignoring_ascii_case(name, kEngineProgram.substr(0, name.size()));
}

int count_engine_processes() { return static_cast<int>(engine_processes().size()); }

void kill_stray_engines() {
  const std::vector<int> pids = engine_processes();
  for (const int pid : pids) platform::kill_process_and_group(pid);
  platform::wait_until_gone(pids, kStrayDeadline);
}

void start_engine(App& app) {
  // Retire any supervisor first, so that an engine it may still spawn is
  // either killed by the clean-up below or killed by that supervisor itself.
  const std::uint64_t generation = app.engine.generation.fetch_add(1) + 1;
  kill_stray_engines();
  app.tasks.spawn([&app, generation] { supervise_engine(app, generation); });
}

void stop_engine(App& app) {
  app.engine.generation.fetch_add(1);
  app.engine.stop_requested.exchange(true);
  std::unique_ptr<ChildHandle> child;
  {
    std::lock_guard lock(app.engine.child_mutex);
    child = std::move(app.engine.child);
  }
  if (child) (void)child->kill();  // fails when that engine has already ended
  kill_stray_engines();
}

void restart_engine(App& app) {
  stop_engine(app);
  for (int pauses = 0; app.engine.running.load() && pauses < kRestartPauses; ++pauses) {
    std::this_thread::sleep_for(kRestartPause);
  }
  // A supervisor that outlived the wait was retired by the stop: it ends
  // without starting an engine, and the new one is the only one that does.
  app.engine.stop_requested.exchange(false);
  start_engine(app);
}

}  // namespace dpz
