// The engine child on Windows, against the stand-in: its output line by
// line with CR LF kept, a kill that ends its job with code 1, the processes
// it started included, a released handle that leaves it running, and an
// engine that outlives a killed client until the next start.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"
#include "platform/windows/win32.h"
#include "windows_engine_support.h"

namespace dpz::test {
namespace {

std::vector<ChildEvent> read_until(ChildEvents& events,
                                   const std::function<bool(const ChildEvent&)>& done) {
  std::vector<ChildEvent> seen;
  while (auto event = events.next()) {
    seen.push_back(*event);
    if (done(*event)) break;
  }
  return seen;
}

bool is_port_line(const ChildEvent& event) {
  const auto* out = std::get_if<ChildStdout>(&event);
  return out && out->bytes.starts_with("ENGINE_PORT=");
}

TEST(WindowsChild, OutputArrivesLineByLineWithItsCarriageReturn) {
  TempDir home;
  auto child =
      platform::spawn_child(standin(), {"--port", "0", "--home", platform::path_text(home.path()),
                                        "--crlf", "--print-before", "first\r\n"});
  ASSERT_TRUE(child) << child.error();
  const auto seen = read_until(*child->events, is_port_line);
  std::vector<std::string> lines;
  for (const auto& event : seen) {
    if (const auto* out = std::get_if<ChildStdout>(&event)) lines.push_back(out->bytes);
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "first\r\n");
  EXPECT_TRUE(lines.back().ends_with("\r\n")) << lines.back();
  ASSERT_TRUE(child->handle->kill());
  ChildTerminated end{};
  while (auto event = child->events->next()) {
    if (const auto* t = std::get_if<ChildTerminated>(&*event)) end = *t;
  }
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(end.signal, std::nullopt);
}

TEST(WindowsChild, AKillEndsTheJobWithTheProcessesTheChildStarted) {
  TempDir home;
  const fs::path pid_file = home.path() / "pids";
  auto child = platform::spawn_child(
      standin(), {"--port", "0", "--home", platform::path_text(home.path() / "data"),
                  "--spawn-child", "--pid-file", platform::path_text(pid_file)});
  ASSERT_TRUE(child) << child.error();
  read_until(*child->events, is_port_line);
  ASSERT_TRUE(wait_until([&] { return pids_in(pid_file).size() == 2; }));
  const auto pids = pids_in(pid_file);
  ASSERT_TRUE(is_running(pids[0]));
  ASSERT_TRUE(is_running(pids[1]));  // the grandchild, a sleeper

  ASSERT_TRUE(child->handle->kill());
  EXPECT_FALSE(is_running(pids[0]));
  EXPECT_TRUE(wait_until([&] { return !is_running(pids[1]); }));
  while (child->events->next()) {
  }
  // A second kill finds the engine gone and fails harmlessly.
  EXPECT_FALSE(child->handle->kill());
}

TEST(WindowsChild, ReleasingTheHandleLeavesTheChildRunning) {
  TempDir home;
  auto child = platform::spawn_child(
      standin(), {"--port", "0", "--home", platform::path_text(home.path()), "--exit-after", "30"});
  ASSERT_TRUE(child) << child.error();
  read_until(*child->events, is_port_line);
  const int pid = child->handle->pid();
  child->handle.reset();
  EXPECT_TRUE(is_running(pid));
  platform::kill_process_and_group(pid);
  while (child->events->next()) {
  }
  EXPECT_FALSE(is_running(pid));
}

// A client that ends without a stop (a kill, a crash) leaves its engine and
// what the engine started running; the next start ends them and runs one.
class WindowsKilledClient : public WindowsEngineFixture {};

TEST_F(WindowsKilledClient, LeavesItsEngineRunningAndTheNextStartRunsOne) {
  const fs::path old_home = root.path() / "old-home";
  fs::create_directories(old_home);
  const fs::path pid_file = root.path() / "pids";
  env.set("STANDIN_SPAWN_CHILD", "1").set("STANDIN_PID_FILE", platform::path_text(pid_file));
  auto client =
      platform::spawn_child(tests_dir() / "engine-parent.exe",
                            {platform::path_text(standin()), platform::path_text(old_home)});
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(wait_until([&] { return pids_in(pid_file).size() == 2; }));
  const std::vector<int> old = pids_in(pid_file);  // the engine, then what it started

  // The client alone is ended, as a crash or a kill from outside would.
  const win32::UniqueHandle process(
      ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(client->handle->pid())));
  ASSERT_TRUE(process);
  ASSERT_TRUE(::TerminateProcess(process.get(), 9));
  while (client->events->next()) {
  }
  ::Sleep(500);  // whatever would end the job with its client has acted by now
  for (const int pid : old) EXPECT_TRUE(is_running(pid)) << pid;

  env.set("STANDIN_SPAWN_CHILD", std::nullopt).set("STANDIN_PID_FILE", std::nullopt);
  app.engine.start();
  ASSERT_TRUE(wait_until([&] { return app.engine.port() != 0; }));
  for (const int pid : old) EXPECT_FALSE(is_running(pid)) << pid;
  const auto engine = app.engine.child_pid();
  ASSERT_TRUE(engine);
  std::vector<int> engines;
  for (const auto& running : platform::list_own_processes()) {
    if (running.name == "attendance-engine.exe") engines.push_back(running.pid);
  }
  EXPECT_EQ(engines, std::vector<int>{*engine});
  for (const int pid : old) {
    if (is_running(pid)) platform::kill_process_and_group(pid);
  }
}

TEST(WindowsChild, AMissingProgramFailsToStart) {
  TempDir dir;
  auto child = platform::spawn_child(dir.path() / "attendance-engine.exe", {});
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().ends_with("(os error 2)")) << child.error();
}

}  // namespace
}  // namespace dpz::test
