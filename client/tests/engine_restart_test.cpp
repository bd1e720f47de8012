// Restarting the engine: the log of a restart, one supervisor at a time, a
// killed engine's late output, and nothing left behind by many restarts.
#include <sys/stat.h>

#include "core/supervisor.h"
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

// engine.log as a named pipe, read by the test: a log line written to it
// waits while the test holds the pipe full, which holds up the supervisor
// that writes it, and the test sees that writer by its open descriptor.
class HeldLog {
 public:
  explicit HeldLog(fs::path file) : file_(std::move(file)) {
    fs::create_directories(file_.parent_path());
    if (::mkfifo(file_.c_str(), 0600) != 0) return;
    read_end_ = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    write_end_ = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st{};
    if (::fstat(read_end_, &st) == 0) inode_ = st.st_ino;
  }
  // A regular file takes the pipe's place, and a writer still waiting gets
  // through, so that nothing stays held up after the test.
  ~HeldLog() {
    const fs::path replacement = file_.string() + ".regular";
    write_file(replacement, "");
    ::rename(replacement.c_str(), file_.c_str());
    wait_for([&] {
      read();
      return !writer_waiting();
    });
    if (write_end_ >= 0) ::close(write_end_);
    if (read_end_ >= 0) ::close(read_end_);
  }
  HeldLog(const HeldLog&) = delete;
  HeldLog& operator=(const HeldLog&) = delete;

  bool ready() const { return read_end_ >= 0 && write_end_ >= 0; }

  // Everything written so far, apart from the test's own filling.
  const std::string& read() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != kFilling) text_ += buffer[i];
      }
    }
    return text_;
  }

  // Fills the pipe: the next line written to the log waits.
  void hold() {
    const std::string filling(4096, kFilling);
    while (::write(write_end_, filling.data(), filling.size()) > 0) {
    }
    const char one = kFilling;
    while (::write(write_end_, &one, 1) > 0) {
    }
  }

  // Whether another descriptor of this process has the pipe open: a log
  // line being written.
  bool writer_waiting() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
      const int fd = std::atoi(entry.path().filename().c_str());
      if (fd == read_end_ || fd == write_end_) continue;
      struct stat st{};
      if (::stat(entry.path().c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_ino == inode_)
        return true;
    }
    return false;
  }

 private:
  static constexpr char kFilling = '\x01';
  fs::path file_;
  int read_end_ = -1;
  int write_end_ = -1;
  ino_t inode_ = 0;
  std::string text_;
};

// A restart whose wait for the old supervisor runs out: that supervisor,
// held up writing the log, still reads the killed engine's last output while
// the new engine runs. What the killed engine announced then is logged but
// never replaces the new engine's port.
TEST_F(EngineRestart, LateOutputOfAKilledEngineLeavesTheNewPortAlone) {
  const fs::path old_home = root.path() / "old";
  const fs::path new_home = root.path() / "new";
  // The engine program: on the old folder it announces 1111, then, once
  // told, writes a line, and once told again a second announcement, and
  // waits to be killed; on the new folder it announces 3333.
  const fs::path program = program_dir() / "attendance-engine";
  fs::remove(program);
  write_file(program, R"(#!/bin/sh
home=$4
if [ "$home" = ")" + old_home.string() +
                          R"(" ]; then
  echo ENGINE_PORT=1111
  i=0
  while [ ! -e "$home/go" ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i + 1)); done
  echo held up
  i=0
  while [ ! -e "$home/go-on" ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i + 1)); done
  echo ENGINE_PORT=2222
  : > "$home/printed"
else
  echo ENGINE_PORT=3333
fi
exec sleep 300
)");
  fs::permissions(program, fs::perms::owner_all);
  HeldLog held(old_home / "engine.log");
  ASSERT_TRUE(held.ready());
  set_data_dir(app, old_home);

  app.engine.start();
  const std::string first_payload = "engine: " + describe_event(ChildStdout{"ENGINE_PORT=1111\n"});
  ASSERT_TRUE(wait_for([&] { return held.read().find(first_payload) != std::string::npos; }))
      << held.read();
  EXPECT_EQ(app.engine.port(), 1111);

  held.hold();
  write_file(old_home / "go", "");
  ASSERT_TRUE(wait_for([&] { return held.writer_waiting(); }))
      << "the supervisor writes the log line of \"held up\"";
  // The announcement comes only now, so that it is not among the lines
  // being written.
  write_file(old_home / "go-on", "");
  ASSERT_TRUE(wait_for([&] { return fs::exists(old_home / "printed"); }));

  set_data_dir(app, new_home);
  app.engine.restart();
  ASSERT_TRUE(wait_for([&] { return app.engine.port() == 3333; })) << app.engine.port();

  // The old supervisor goes on: it logs, into the folder now in force, the
  // late announcement and the end of its engine.
  held.read();
  const auto late = [&] {
    held.read();
    return std::ranges::any_of(log_messages(new_home),
                               [](const std::string& m) {
                                 return logged_output(m, "Stdout") == "ENGINE_PORT=2222\n";
                               }) &&
           count_starting_with(log_messages(new_home), kExited) == 1;
  };
  ASSERT_TRUE(wait_for(late)) << read_file(new_home / "engine.log");
  EXPECT_NE(held.read().find("engine: " + describe_event(ChildStdout{"held up\n"})),
            std::string::npos);

  EXPECT_EQ(app.engine.port(), 3333);
  const auto messages = log_messages(new_home);
  EXPECT_EQ(count_starting_with(messages, "engine bound port 2222"), 0);
  EXPECT_EQ(count_starting_with(messages, "engine bound port 3333"), 1);
  EXPECT_EQ(count_starting_with(messages, kStarting), 1);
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
