// Engines left over or started outside the client are cleared away by name,
// and after a stop the engine's files count as at rest once none is left.
#include <atomic>
#include <thread>

#include "engine_test_support.h"
#include "platform/linux/engine_names.h"

namespace dpz::test {
namespace {

TEST(EngineProcessNames, AreRecognisedByTheirBeginningInAnyCase) {
  struct Case {
    std::string name;
    bool may_be_cut;
    bool engine;
  };
  const std::vector<Case> cases = {
      {"attendance-engine", false, true},
      {"attendance-engine.exe", false, true},
      {"attendance-engine-x86_64-pc-windows-msvc", false, true},
      {"attendance-engine-x86_64-pc-windows-msvc.exe", false, true},
      {"Attendance-Engine", false, true},
      {"ATTENDANCE-ENGINE-OLD", false, true},
      {"attendance-engine2", false, true},
      {"attendance-engin", false, false},
      {"attendance_engine", false, false},
      {"my-attendance-engine", false, false},
      {"dpz-attendance", false, false},
      {"dpz_engine_tests", false, false},
      {"sleep", false, false},
      {"", false, false},
      // The short name the system keeps is cut after 15 bytes.
      {"attendance-engi", true, true},
      {"ATTENDANCE-ENGI", true, true},
      {"attendance-engi", false, false},
      {"attendance-engX", true, false},
      {"sleep", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.may_be_cut ? " (maybe cut)" : ""));
    EXPECT_EQ(platform::is_engine_process_name(c.name, c.may_be_cut), c.engine);
  }
}

class StrayEngines : public EngineFixture {
 protected:
  std::unique_ptr<TestProcess> start_stray(const std::string& name, pid_t group) {
    const fs::path program = copy_standin(root.path() / "strays", name);
    const fs::path home = root.path() / "stray-homes" / name;
    fs::create_directories(home);
    auto process = std::make_unique<TestProcess>(
        program, std::vector<std::string>{"--port", "0", "--home", home.string()}, group);
    EXPECT_GT(process->pid(), 0) << name;
    return process;
  }
};

TEST_F(StrayEngines, StopKillsEnginesStartedElsewhereAndNothingElse) {
  constexpr pid_t kTestsGroup = -1;
  constexpr pid_t kOwnGroup = 0;
  struct Case {
    std::string name;
    pid_t group;
    bool killed;
  };
  const std::vector<Case> cases = {
      {"attendance-engine", kTestsGroup, true},  // killed alone: the test runner's group lives on
      {"ATTENDANCE-ENGINE-old.exe", kOwnGroup, true},
      {"attendance-engine-x86_64-pc-windows-msvc", kOwnGroup, true},
      {"attendance-engin", kOwnGroup, false},
      {"engine-attendance", kOwnGroup, false},
  };
  std::vector<std::unique_ptr<TestProcess>> strays;
  for (const auto& c : cases) strays.push_back(start_stray(c.name, c.group));
  // A helper of another name inside an engine's group goes with the group;
  // the same helper in a group of its own stays.
  TestProcess helper_in_engine_group("/bin/sleep", {"60"}, strays[1]->pid());
  TestProcess helper_alone("/bin/sleep", {"60"}, kOwnGroup);
  ASSERT_GT(helper_in_engine_group.pid(), 0);
  ASSERT_GT(helper_alone.pid(), 0);
  ASSERT_EQ(getpgid(helper_in_engine_group.pid()), strays[1]->pid());

  app.engine.stop();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].killed) {
      EXPECT_TRUE(strays[i]->killed_by_sigkill());
    } else {
      EXPECT_EQ(strays[i]->ended(), std::nullopt);
    }
  }
  EXPECT_TRUE(helper_in_engine_group.killed_by_sigkill());
  EXPECT_EQ(helper_alone.ended(), std::nullopt);
  EXPECT_TRUE(app.engine.stop_requested());
}

TEST_F(StrayEngines, StartKillsEnginesStartedElsewhereBeforeItsOwn) {
  auto stray = start_stray("attendance-engine", 0);
  app.engine.start();
  EXPECT_TRUE(stray->killed_by_sigkill());
  ASSERT_TRUE(wait_for_log("engine bound port "));
  const auto pid = engine_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(processes_running_from(program_dir()), std::vector<int>{*pid});
}

// Longer than any test may run: a wait that returns did not run to its limit.
constexpr std::chrono::hours kNoLimit{1};

TEST_F(StrayEngines, FilesAreAtRestAsSoonAsTheStoppedEngineIsGone) {
  app.engine.start();
  ASSERT_TRUE(wait_for_log("engine bound port "));
  const auto pid = engine_pid();
  ASSERT_TRUE(pid);

  app.engine.stop();
  platform::wait_until_engine_files_at_rest(kNoLimit);
  EXPECT_FALSE(platform::is_alive(*pid));
  EXPECT_EQ(platform::count_engine_processes(), 0);
}

TEST_F(StrayEngines, FilesAreNotAtRestWhileAnEngineProcessLives) {
  app.engine.stop();
  auto stray = start_stray("attendance-engine", 0);
  std::atomic<bool> killed = false;
  std::atomic<bool> returned = false;
  bool killed_before_return = false;
  std::thread waiter([&] {
    platform::wait_until_engine_files_at_rest(kNoLimit);
    killed_before_return = killed.load();
    returned = true;
  });
  // Time for the waiter to look at the processes a few times.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(returned.load()) << "an engine process lives";
  killed = true;
  ASSERT_EQ(::kill(stray->pid(), SIGKILL), 0);
  // Not reaped by the test: an engine that has ended counts as gone.
  waiter.join();
  EXPECT_TRUE(killed_before_return);
}

TEST_F(StrayEngines, TheWaitForRestEndsAtItsLimitAndLeavesTheEngineAlone) {
  app.engine.stop();
  auto stray = start_stray("attendance-engine", 0);
  platform::wait_until_engine_files_at_rest(50ms);
  EXPECT_EQ(stray->ended(), std::nullopt);
  EXPECT_TRUE(platform::is_alive(stray->pid()));
}

}  // namespace
}  // namespace dpz::test
