// Shared pieces of the Windows tests that start engines: where the stand-in
// and the tests' own programs are, and waiting for what a child does.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/paths.h"
#include "platform/system_folders.h"
#include "test_support.h"

namespace dpz::test {

// The tests' folder, which also holds argv-echo.exe and the fake clean-up
// programs; the stand-in is built one folder up.
inline fs::path tests_dir() { return platform::executable_dir().value(); }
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

}  // namespace dpz::test
