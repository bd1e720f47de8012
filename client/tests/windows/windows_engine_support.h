// Shared pieces of the Windows tests that start engines: where the stand-in
// and the tests' own programs are, and waiting for what a child does.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/folders.h"
#include "platform/paths.h"
#include "platform/system_folders.h"
#include "test_support.h"

namespace dpz::test {

// The tests' folder, which also holds argv-echo.exe and, in system32/, the
// fake clean-up programs; the stand-in is built one folder up.
inline fs::path tests_dir() { return platform::executable_dir().value(); }
inline fs::path fake_system_dir() { return tests_dir() / "system32"; }
inline fs::path fake_powershell() {
  return fake_system_dir() / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}
inline fs::path standin_dir() { return tests_dir().parent_path(); }
inline fs::path standin() { return standin_dir() / "attendance-engine.exe"; }

// A longer wait than the Linux suites': wine starts each program slowly.
inline bool wait_until(const std::function<bool()>& condition) {
  return wait_for(condition, std::chrono::seconds(30));
}

// Whether the process `pid` still runs.
inline bool is_running(int pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// The numbers written one per line into `file`.
inline std::vector<int> pids_in(const fs::path& file) {
  std::vector<int> pids;
  std::istringstream in(read_file(file));
  for (int pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// A client on the stand-in with a data folder whose name is outside every
// ANSI code page. The settings file lives in the prefix's roaming folder,
// which the running client's tests share: each fixture keeps its own under a
// name of its own and removes it.
class WindowsEngineFixture : public ::testing::Test {
 protected:
  WindowsEngineFixture() {
    env.set("DPZ_FAKE_RECORD", std::nullopt);
    app.data_dir.set(data);
  }
  ~WindowsEngineFixture() override {
    app.engine.stop();
    std::error_code ignored;
    fs::remove_all(settings_location(app.config.identity).parent_path(), ignored);
  }

  static AppConfig config_of_its_own(const TempDir& root) {
    AppConfig config = build_app_config(tiny_icon);
    config.identity.identifier = "dpz-test-" + root.path().filename().string();
    return config;
  }

  TempDir root;
  ScopedEnv env;
  AppConfig config = config_of_its_own(root);
  RecordingShell shell;
  App app{config, shell, standin_dir()};
  const fs::path data = root.path() / L"Daten \u00e4\u65e5 \U0001F600";
};

}  // namespace dpz::test
