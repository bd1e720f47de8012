// The child-process support, with the stand-in engine as the child.
#include "engine_test_support.h"
#include "platform/process.h"

namespace dpz::test {
namespace {

class ChildProcess : public ::testing::Test {
 protected:
  ChildProcess() {
    clear_standin_variables(env);
    fs::create_directories(home());
  }

  fs::path home() const { return root.path() / "home"; }
  std::vector<std::string> engine_args() const {
    return {"--port", "0", "--home", home().string()};
  }

  // Every event until the receiver ends.
  static std::vector<ChildEvent> drain(ChildEvents& events) {
    std::vector<ChildEvent> all;
    while (auto event = events.next()) all.push_back(std::move(*event));
    return all;
  }

  // Collects the bytes of each event holding alternative T, in arrival order. Here T is
  // ChildStdout or ChildStderr.
  template <class T>
  static std::vector<std::string> payloads(const std::vector<ChildEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
      // get_if yields null for every other alternative, so ChildTerminated and the other stream's
      // events are skipped.
      if (const auto* output = std::get_if<T>(&event)) out.push_back(output->bytes);
    }
    return out;
  }

  TempDir root;
  ScopedEnv env;
};

TEST_F(ChildProcess, DeliversOutputLineByLineAndTheExitCode) {
  const fs::path program = copy_standin(root.path() / "bin", "some-engine");
  env.set("STANDIN_PRINT_BEFORE", "one\\ntwo\\r\\nthr")
      .set("STANDIN_SPLIT_PORT_LINE_MS", "200")
      .set("STANDIN_EXIT_AFTER", "0.5")
      .set("STANDIN_EXIT_CODE", "7");
  auto child = platform::spawn_child(program, engine_args());
  ASSERT_TRUE(child) << child.error();
  // drain only returns once next() reports no more events, so everything below sees the complete
  // sequence.
  const auto events = drain(*child->events);

  ASSERT_FALSE(events.empty());
  // The end must be the last event and must come exactly once, so no output can follow it.
  const auto* end = std::get_if<ChildTerminated>(&events.back());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->code, 7);
  // A normal exit carries a code and no signal; the kill test below checks the reverse.
  EXPECT_EQ(end->signal, std::nullopt);
  EXPECT_EQ(
      std::ranges::count_if(
          events, [](const ChildEvent& e) { return std::holds_alternative<ChildTerminated>(e); }),
      1);

  const auto errors = payloads<ChildStderr>(events);
  ASSERT_FALSE(errors.empty());
  // Each stderr event is one whole line, so the line-end check holds for all of them.
  for (const auto& line : errors) EXPECT_TRUE(line.ends_with('\n')) << line;
  std::optional<int> port;
  for (const auto& line : errors) {
    if (line.starts_with("standin engine listening on 127.0.0.1:"))
      port = std::stoi(line.substr(line.find(':') + 1));
  }
  ASSERT_TRUE(port);
  // The port line comes in two writes 200 ms apart, after an unterminated "thr".
  EXPECT_EQ(payloads<ChildStdout>(events),
            (std::vector<std::string>{"one\n", "two\r\n",
                                      "thrENGINE_PORT=" + std::to_string(*port) + "\n"}));
}

TEST_F(ChildProcess, KillEndsTheChildWithTheProcessesItStarted) {
  // Named unlike an engine, so that only the group can take the helper along.
  const fs::path program = copy_standin(root.path() / "bin", "group-leader");
  const fs::path pid_file = root.path() / "pids";
  env.set("STANDIN_SPAWN_CHILD", "1").set("STANDIN_PID_FILE", pid_file.string());
  auto child = platform::spawn_child(program, engine_args());
  ASSERT_TRUE(child) << child.error();
  const int leader = child->handle->pid();

  // The helper's pid appears only after it has been started, so the test waits until both pids are
  // in the file.
  ASSERT_TRUE(wait_for([&] { return read_pids(pid_file).size() >= 2; }));
  const int helper = read_pids(pid_file)[1];
  EXPECT_EQ(read_pids(pid_file)[0], leader);
  // The leader heads a group of its own and the helper joins it. That group differs from the
  // test's, so ending the group cannot reach the test runner.
  EXPECT_EQ(getpgid(leader), leader);
  EXPECT_EQ(getpgid(helper), leader);
  EXPECT_NE(getpgid(leader), getpgrp());

  ASSERT_TRUE(child->handle->kill());
  EXPECT_FALSE(platform::is_alive(leader)) << "the kill returns once the child is gone";
  const auto events = drain(*child->events);
  const auto* end = std::get_if<ChildTerminated>(&events.back());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->code, std::nullopt);
  // A child ended by SIGKILL reports the signal and no exit code.
  EXPECT_EQ(end->signal, SIGKILL);
  // The helper ends through its group, which can take longer than the leader, hence the longer
  // wait.
  EXPECT_TRUE(wait_for([&] { return !platform::is_alive(helper); }, 5s));

  EXPECT_FALSE(child->handle->kill()) << "a child that has ended cannot be killed";
}

TEST_F(ChildProcess, ChildInheritsNothingButItsStandardStreams) {
  const fs::path program = copy_standin(root.path() / "bin", "plain-child");
  // A descriptor this process leaves open across exec on purpose.
  const fs::path marker = root.path() / "marker";
  write_file(marker, "x");
  // Opened without O_CLOEXEC, so only spawn_child's own handling can keep this descriptor out of
  // the child.
  const int leaked = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);

  auto child = platform::spawn_child(program, engine_args());
  ASSERT_TRUE(child) << child.error();
  const int pid = child->handle->pid();
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // Standard input comes from /dev/null, while standard output and error are pipes whose links
  // read "pipe:[...]".
  EXPECT_EQ(fs::read_symlink(fds / "0"), "/dev/null");
  EXPECT_TRUE(fs::read_symlink(fds / "1").string().starts_with("pipe:"));
  EXPECT_TRUE(fs::read_symlink(fds / "2").string().starts_with("pipe:"));
  std::error_code ec;
  // The error codes keep a descriptor that vanishes mid-walk from throwing.
  for (const auto& entry : fs::directory_iterator(fds, ec)) {
    std::error_code link_error;
    EXPECT_NE(fs::read_symlink(entry.path(), link_error), marker) << entry.path();
  }
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), fs::current_path());

  ::close(leaked);
  ASSERT_TRUE(child->handle->kill());
  // Draining after the kill lets the receiver finish before the fixture's folders go.
  drain(*child->events);
}

TEST_F(ChildProcess, ProgramThatCannotBeStartedIsAnError) {
  TempDir empty;
  const fs::path not_executable = empty.path() / "not-executable";
  write_file(not_executable, "#!/bin/sh\n");
  struct Case {
    const char* name;
    fs::path program;
    const char* error;
  };
  // On Linux, 2 is ENOENT, and 13 is EACCES, which exec gives for a folder and for a file without
  // execute permission.
  const std::vector<Case> cases = {
      {"missing file", empty.path() / "attendance-engine", "(os error 2)"},
      {"a folder", empty.path(), "(os error 13)"},
      {"not executable", not_executable, "(os error 13)"},
  };
  // Comparing the descriptor count afterwards shows that a failed start closes whatever it opened.
  const int fds_before = count_entries("/proc/self/fd");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = platform::spawn_child(c.program, engine_args());
    ASSERT_FALSE(child);
    EXPECT_TRUE(child.error().ends_with(c.error)) << child.error();
  }
  EXPECT_EQ(count_entries("/proc/self/fd"), fds_before);
}

TEST_F(ChildProcess, LeavesNoDescriptorOrThreadBehind) {
  const fs::path program = copy_standin(root.path() / "bin", "short-lived");
  const int fds_before = count_entries("/proc/self/fd");
  const int threads_before = count_entries("/proc/self/task");
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    // Every other run ends by itself (a failed start), the rest are killed.
    ScopedEnv run_env;
    // Even runs (10 of the 20) end by a failed start and odd runs are killed, so both ways of
    // ending are checked for leaks.
    run_env.set("STANDIN_FAIL_START", run % 2 == 0 ? "1" : "0");
    auto child = platform::spawn_child(program, engine_args());
    ASSERT_TRUE(child) << child.error();
    if (run % 2 != 0) {
      ASSERT_TRUE(child->handle->kill());
    }
    const auto events = drain(*child->events);
    // Each run must end with the terminated event, whichever way the child ended.
    ASSERT_TRUE(std::holds_alternative<ChildTerminated>(events.back()));
  }
  EXPECT_EQ(count_entries("/proc/self/fd"), fds_before);
  EXPECT_EQ(count_entries("/proc/self/task"), threads_before);
}

// A process the child leaves behind holding its output is not waited for:
// the child's end arrives while that process still runs.
TEST_F(ChildProcess, TheEndArrivesWhileAProcessTheChildLeftHoldsItsOutput) {
  const fs::path program = root.path() / "bin" / "leaves-a-holder";
  const fs::path pid_file = root.path() / "holder";
  // The background sleep inherits the script's stdout, so the pipe stays open after the script
  // exits with 5. The end event therefore cannot depend on end of file.
  write_file(program, "#!/bin/sh\nsleep 120 &\necho $! > '" + pid_file.string() +
                          "'\necho last line\nexit 5\n");
  fs::permissions(program, fs::perms::owner_all);
  auto child = platform::spawn_child(program, {});
  ASSERT_TRUE(child) << child.error();
  const auto events = drain(*child->events);

  const auto pids = read_pids(pid_file);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(platform::is_alive(pids[0])) << "the end waited for the holder";
  ::kill(pids[0], SIGKILL);
  const auto* end = std::get_if<ChildTerminated>(&events.back());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->code, 5);
  EXPECT_EQ(payloads<ChildStdout>(events), std::vector<std::string>{"last line\n"});
}

// A client that ends without a stop (a kill, a crash) leaves its engine and
// what the engine started running: nothing ties them to the client. The
// clean-up of the next start ends them.
TEST_F(ChildProcess, AChildOutlivesAKilledClientUntilTheNextCleanUp) {
  const fs::path program = copy_standin(root.path() / "bin", "attendance-engine");
  const fs::path pid_file = root.path() / "pids";
  env.set("STANDIN_SPAWN_CHILD", "1").set("STANDIN_PID_FILE", pid_file.string());
  int report[2];
  // O_CLOEXEC keeps the report pipe out of the engine started in the forked client.
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // The forked process plays the client: it starts the engine, reports its pid (-1 on failure) and
  // waits to be killed.
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    auto child = platform::spawn_child(program, engine_args());
    const int pid = child ? child->handle->pid() : -1;
    (void)!::write(report[1], &pid, sizeof pid);
    for (;;) ::pause();  // until killed
  }
  ::close(report[1]);
  int pid = -1;
  ASSERT_EQ(::read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(report[0]);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return read_pids(pid_file).size() >= 2; }));
  const std::vector<int> engine = read_pids(pid_file);
  EXPECT_EQ(engine[0], pid);

  ASSERT_EQ(::kill(client, SIGKILL), 0);
  ASSERT_EQ(::waitpid(client, nullptr, 0), client);
  // Anything that ends the engine with its client has acted by now.
  std::this_thread::sleep_for(500ms);
  // Both the engine and its helper must still run after the client is gone.
  for (const int process : engine) EXPECT_TRUE(platform::is_alive(process)) << process;

  platform::kill_stray_engines();
  for (const int process : engine) {
    EXPECT_TRUE(wait_for([&] { return !platform::is_alive(process); })) << process;
    // Ends anything still running so that a failed check leaves no process behind.
    if (platform::is_alive(process)) ::kill(process, SIGKILL);
  }
}

// A child that writes as fast as it can fills the bounded queue and waits;
// releasing the receiver after a kill still returns.
TEST_F(ChildProcess, TheReceiverOfAFloodingChildCanBeReleasedAfterAKill) {
  const fs::path program = root.path() / "bin" / "flooding-child";
  // yes writes its line without pause, filling the pipe and the receiver's queue.
  write_file(program, "#!/bin/sh\nexec yes 'a line the child repeats'\n");
  fs::permissions(program, fs::perms::owner_all);
  auto child = platform::spawn_child(program, {});
  ASSERT_TRUE(child) << child.error();
  const auto first = child->events->next_batch();
  ASSERT_FALSE(first.empty());
  std::this_thread::sleep_for(200ms);  // the queue fills meanwhile
  // 4096 is the queue's bound, and one batch never holds more than the queue.
  EXPECT_LE(child->events->next_batch().size(), 4096u) << "no more than the queue holds";

  ASSERT_TRUE(child->handle->kill());
  // Releasing the receiver must return even though the reader was blocked on a full queue.
  child->events.reset();
  EXPECT_FALSE(platform::is_alive(child->handle->pid()));
}

}  // namespace
}  // namespace dpz::test
