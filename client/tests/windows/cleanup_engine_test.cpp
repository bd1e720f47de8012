// Stray engines on Windows are ended and counted by the system's programs.
// The fake taskkill.exe and powershell.exe in the tests' system32 folder,
// which the test build takes in the system folder's place, record the
// command lines the client builds and answer as the real programs would.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/windows/win32.h"
#include "windows_engine_support.h"

namespace dpz::test {
namespace {

class CleanupPrograms : public ::testing::Test {
 protected:
  CleanupPrograms() {
    env.set("DPZ_FAKE_RECORD", platform::path_text(dir.path() / "record"))
        .set("DPZ_FAKE_POWERSHELL_OUTPUT", platform::path_text(dir.path() / "answer"));
  }

  std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir.path() / "record"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir;
  ScopedEnv env;
};

TEST_F(CleanupPrograms, AStopRunsTaskkillTwiceAndThenPowerShellByTheirBareNames) {
  platform::kill_stray_engines();
  EXPECT_EQ(recorded(), (std::vector<std::string>{
                            "taskkill /F /T /IM attendance-engine.exe",
                            "taskkill /F /T /IM attendance-engine-x86_64-pc-windows-msvc.exe",
                            "powershell -NoProfile -Command \"Get-Process | Where-Object { "
                            "$_.ProcessName -like 'attendance-engine*' } | Stop-Process -Force "
                            "-ErrorAction SilentlyContinue\"",
                        }));
}

TEST_F(CleanupPrograms, TheEngineCountIsWhatPowerShellPrintsWhenItIsACount) {
  struct Case {
    std::string printed;
    int count;
  };
  const std::vector<Case> cases = {
      {"1\r\n", 1},
      {"0\r\n", 0},
      {"", 0},
      {"x\r\n", 0},
      {"+2", 2},
      {" 3 \n", 3},
      {"++1", 0},
      {"-1", 0},
      {"1 2", 0},
      {"\xff"
       "1",
       0},
      {"007", 7},
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    write_file(dir.path() / "answer", c.printed);
    EXPECT_EQ(platform::count_engine_processes(), c.count);
  }
  EXPECT_EQ(recorded().back(),
            "powershell -NoProfile -Command \"@(Get-Process | Where-Object { $_.ProcessName "
            "-like 'attendance-engine*' }).Count\"");
}

// A process that PowerShell leaves behind holding its output is not waited
// for: the count is read and the run returns while the holder still runs.
TEST_F(CleanupPrograms, TheCountDoesNotWaitForAProcessHoldingPowerShellsOutput) {
  write_file(dir.path() / "answer", "2\r\n");
  env.set("DPZ_FAKE_POWERSHELL_HOLDER", platform::path_text(dir.path() / "holder"));
  EXPECT_EQ(platform::count_engine_processes(), 2);

  const std::string pid = read_file(dir.path() / "holder");
  ASSERT_FALSE(pid.empty());
  const win32::UniqueHandle holder(
      ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(pid))));
  ASSERT_TRUE(holder);
  EXPECT_EQ(::WaitForSingleObject(holder.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the count waited for the holder's end";
  ::TerminateProcess(holder.get(), 1);
  ::WaitForSingleObject(holder.get(), 5000);
}

// The program search would try the client's folder and the current folder
// before the system folder: programs of those names put there never run,
// whether the system's own are there or not.
TEST_F(CleanupPrograms, ProgramsBesideADocumentOrTheClientAreNeverRun) {
  const fs::path planted = dir.path() / L"Dokumente \u00e4";
  fs::create_directories(planted);
  fs::copy_file(fake_system_dir() / "taskkill.exe", planted / "taskkill.exe");
  fs::copy_file(fake_powershell(), planted / "powershell.exe");
  write_file(dir.path() / "answer", "1\r\n");
  wchar_t previous[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(planted.c_str()));
  struct Case {
    const char* name;
    std::optional<std::string> system_folder;
  };
  for (const auto& c :
       {Case{"the system's programs", std::nullopt},
        Case{"no programs in the system folder", platform::path_text(dir.path() / "empty")}}) {
    SCOPED_TRACE(c.name);
    env.set("DPZ_ATTENDANCE_TEST_SYSTEM_FOLDER", c.system_folder);
    platform::kill_stray_engines();
    EXPECT_EQ(platform::count_engine_processes(), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "record")) << read_file(dir.path() / "record");
  }
  ::SetCurrentDirectoryW(previous);
}

TEST_F(CleanupPrograms, AStrayEngineAndWhatItStartedAreEnded) {
  TempDir home;
  const fs::path copy = dir.path() / "elsewhere" / "attendance-engine.exe";
  fs::create_directories(copy.parent_path());
  fs::copy_file(standin(), copy);
  const fs::path pid_file = home.path() / "pids";
  auto stray = platform::spawn_child(
      copy, {"--port", "0", "--home", platform::path_text(home.path() / "data"), "--spawn-child",
             "--pid-file", platform::path_text(pid_file)});
  ASSERT_TRUE(stray) << stray.error();
  ASSERT_TRUE(wait_until([&] { return pids_in(pid_file).size() == 2; }));
  const auto pids = pids_in(pid_file);

  platform::kill_stray_engines();
  EXPECT_FALSE(is_running(pids[0]));
  EXPECT_FALSE(is_running(pids[1]));
  while (stray->events->next()) {
  }
}

}  // namespace
}  // namespace dpz::test
