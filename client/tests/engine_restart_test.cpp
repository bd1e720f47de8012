// Restarting the engine: the log of a restart, one supervisor at a time, and
// nothing left behind by many restarts.
#include "engine_test_support.h"

namespace dpz::test {
namespace {

class EngineRestart : public EngineFixture {
 protected:
  // What a restart does when the old supervisor outlives its wait: the old
  // one is still alive when the new one is started.
  void restart_without_waiting() {
    app.engine.stop();
    app.engine.start();
  }
};

TEST_F(EngineRestart, LogShowsTheEndAndAFreshStart) {
  app.engine.start();
  ASSERT_TRUE(wait_for_log(kBound));
  const auto first = log().size();

  app.engine.restart();
  ASSERT_TRUE(wait_for_log(kBound, 2));
  const auto messages = log();
  const std::vector<std::string> after(messages.begin() + static_cast<std::ptrdiff_t>(first),
                                       messages.end());
  const auto at = [&](std::string_view prefix) {
    return std::ranges::find_if(after,
                                [&](const std::string& m) { return m.starts_with(prefix); }) -
           after.begin();
  };
  const auto terminated = at("engine: Terminated(code: None, signal: Some(9))");
  const auto exited = at(kExited);
  const auto starting = at(kStarting);
  ASSERT_LT(starting, static_cast<std::ptrdiff_t>(after.size()));
  EXPECT_LT(terminated, exited);
  EXPECT_LT(exited, starting);
  EXPECT_EQ(after[static_cast<std::size_t>(starting)],
            std::string(kStarting) + data_dir().string());
  EXPECT_EQ(count_starting_with(messages, kStarting), 2);

  const auto pid = engine_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(processes_running_from(program_dir()), std::vector<int>{*pid});
  EXPECT_TRUE(app.engine.running());
}

TEST_F(EngineRestart, OnlyTheNewestSupervisorStartsEngines) {
  app.engine.start();
  ASSERT_TRUE(wait_for_log(kBound));
  // A supervisor with its reader thread, watching one engine.
  const int threads_with_one_engine = count_entries("/proc/self/task");

  restart_without_waiting();
  ASSERT_TRUE(wait_for_log(kBound, 2));
  // The old supervisor logs the end of its engine and pauses; afterwards it
  // must end instead of starting a second engine.
  ASSERT_TRUE(wait_for_log(kExited));
  ASSERT_TRUE(
      wait_for([&] { return count_entries("/proc/self/task") == threads_with_one_engine; }, 10s))
      << "the old supervisor ends after its pause";

  EXPECT_EQ(count_starting_with(log(), kStarting), 2);
  EXPECT_EQ(count_starting_with(log(), kExited), 1);
  const auto pid = engine_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(processes_running_from(program_dir()), std::vector<int>{*pid});
  EXPECT_NE(app.engine.port(), 0);
  EXPECT_TRUE(app.engine.running()) << "the new supervisor is alive";

  app.engine.stop();
  EXPECT_TRUE(processes_running_from(program_dir()).empty());
  ASSERT_TRUE(wait_for([&] { return !app.engine.running(); }, 10s));
}

TEST_F(EngineRestart, ManyRestartsLeaveNoDescriptorOrThreadBehind) {
  const int fds_before = count_entries("/proc/self/fd");
  const int threads_before = count_entries("/proc/self/task");
  // One running engine costs a supervisor and a reader thread, and the
  // reader's two pipes and process descriptor.
  const auto settled_with_one_engine = [&] {
    return count_entries("/proc/self/task") == threads_before + 2 &&
           count_entries("/proc/self/fd") == fds_before + 3;
  };

  app.engine.start();
  ASSERT_TRUE(wait_for_log(kBound));
  for (int round = 2; round <= 11; ++round) {
    restart_without_waiting();
    ASSERT_TRUE(wait_for_log(kBound, round));
  }
  EXPECT_TRUE(wait_for(settled_with_one_engine, 15s))
      << count_entries("/proc/self/task") - threads_before << " threads, "
      << count_entries("/proc/self/fd") - fds_before << " descriptors more";

  app.engine.restart();
  ASSERT_TRUE(wait_for_log(kBound, 12));
  EXPECT_TRUE(wait_for(settled_with_one_engine, 15s));
  EXPECT_EQ(processes_running_from(program_dir()).size(), 1u);

  app.engine.stop();
  ASSERT_TRUE(wait_for([&] { return !app.engine.running(); }, 10s));
  EXPECT_TRUE(wait_for([&] {
    return count_entries("/proc/self/task") == threads_before &&
           count_entries("/proc/self/fd") == fds_before;
  }));
}

}  // namespace
}  // namespace dpz::test
