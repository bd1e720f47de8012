// The supervisor with the stand-in engine: port, log, restarts and retries.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "core/engine_log.h"
#include "core/supervisor.h"
#include "engine_test_support.h"

namespace dpz::test {
namespace {

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

TEST(EngineEventLog, WritesEachEventInItsDiagnosticForm) {
  struct Case {
    ChildEvent event;
    std::string text;
  };
  const std::vector<Case> cases = {
      {ChildStdout{"ENGINE_PORT=80\r\n"},
       "Stdout([69, 78, 71, 73, 78, 69, 95, 80, 79, 82, 84, 61, 56, 48, 13, 10])"},
      {ChildStderr{std::string("\xff\x00 ", 3)}, "Stderr([255, 0, 32])"},
      {ChildStdout{""}, "Stdout([])"},
      {ChildError{"bad \"pipe\"\\\n\t\x01"}, "Error(\"bad \\\"pipe\\\"\\\\\\n\\t\\u{1}\")"},
      {ChildTerminated{0, std::nullopt}, "Terminated(code: Some(0), signal: None)"},
      {ChildTerminated{std::nullopt, 9}, "Terminated(code: None, signal: Some(9))"},
      {ChildTerminated{}, "Terminated(code: None, signal: None)"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_event(c.event), c.text);
}

class Supervisor : public EngineFixture {};

// Each case runs in an application of its own, one after the other; the
// stopped supervisors finish their pauses side by side at the end.
TEST_F(Supervisor, LearnsTheAnnouncedPortAndLogsItBeforeThePayload) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool announced_on_stdout;
    std::string line_end;
    std::vector<int> earlier_ports;  // announced before the real one
  };
  const std::vector<Case> cases = {
      {"plain line", {}, true, "\n", {}},
      {"carriage return before the line feed", {{"STANDIN_CRLF", "1"}}, true, "\r\n", {}},
      {"line written in two pieces", {{"STANDIN_SPLIT_PORT_LINE_MS", "300"}}, true, "\n", {}},
      // Taken while the engine runs: the engine goes on and is stopped below.
      {"line without a line ending", {{"STANDIN_PORT_NO_EOL", "1"}}, true, "", {}},
      {"a later announcement wins",
       {{"STANDIN_PRINT_BEFORE", "ENGINE_PORT=1\\n"}},
       true,
       "\n",
       {1}},
      {"on standard error it is ignored", {{"STANDIN_PORT_ON_STDERR", "1"}}, false, "\n", {}},
  };
  std::vector<std::unique_ptr<App>> apps;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    ScopedEnv case_env;
    for (const auto& [name, value] : c.env) case_env.set(name, value);
    auto& case_app = *apps.emplace_back(std::make_unique<App>(config, shell, program_dir()));
    const fs::path folder = root.path() / ("case-" + std::to_string(i));
    set_data_dir(case_app, folder);

    case_app.engine.start();
    std::optional<int> port;
    const std::string label = c.announced_on_stdout ? "Stdout" : "Stderr";
    std::string announcement;
    const auto announced = [&] {
      const auto messages = log_messages(folder);
      port = standin_listening_port(messages);
      if (!port) return false;
      announcement = "ENGINE_PORT=" + std::to_string(*port) + c.line_end;
      return std::ranges::any_of(
          messages, [&](const auto& m) { return logged_output(m, label) == announcement; });
    };
    ASSERT_TRUE(wait_for(announced)) << read_file(folder / "engine.log");

    const auto messages = log_messages(folder);
    std::vector<std::string> bound;
    for (std::size_t k = 0; k < messages.size(); ++k) {
      if (!messages[k].starts_with("engine bound port ")) continue;
      bound.push_back(messages[k]);
      // Each such line comes right before the payload that announced it.
      ASSERT_LT(k + 1, messages.size());
      const auto payload = logged_output(messages[k + 1], "Stdout");
      ASSERT_TRUE(payload) << messages[k + 1];
      EXPECT_EQ(*payload, "ENGINE_PORT=" + messages[k].substr(18) + c.line_end);
    }
    std::vector<std::string> expected_bound;
    for (const int earlier : c.earlier_ports)
      expected_bound.push_back("engine bound port " + std::to_string(earlier));
    if (c.announced_on_stdout) {
      expected_bound.push_back("engine bound port " + std::to_string(*port));
      EXPECT_EQ(case_app.engine.port(), *port);
      EXPECT_TRUE(accepts_connections(*port));
    } else {
      EXPECT_EQ(case_app.engine.port(), 0);
    }
    EXPECT_EQ(bound, expected_bound);
    EXPECT_EQ(messages.at(0), std::string(kStarting) + folder.string());
    EXPECT_EQ(messages.at(1), "engine started");
    case_app.engine.stop();
  }
  for (auto& case_app : apps) {
    EXPECT_TRUE(wait_for([&] { return !case_app->engine.running(); }));
  }
}

TEST_F(Supervisor, RestartsAnEngineThatExitsOnTheFolderInForce) {
  env.set("STANDIN_EXIT_AFTER", "1");
  app.engine.start();
  ASSERT_TRUE(wait_for_log("engine bound port "));
  const auto first_pid = engine_pid();
  ASSERT_TRUE(first_pid);
  const auto first_words = command_line(*first_pid);
  const int first_port = app.engine.port();
  EXPECT_NE(first_port, 0);

  ASSERT_TRUE(wait_for_log(kExited));
  // During the pause the port is kept; the folder changes before the restart.
  EXPECT_EQ(app.engine.port(), first_port);
  const fs::path moved = root.path() / "moved";
  set_data_dir(app, moved);
  env.set("STANDIN_EXIT_AFTER", std::nullopt).set("STANDIN_PORT_DELAY_MS", "1500");

  const auto first_run = log();
  ASSERT_GE(first_run.size(), 4u);
  EXPECT_EQ(first_run.end()[-2], "engine: Terminated(code: Some(0), signal: None)");
  EXPECT_EQ(first_run.end()[-1], kExited);

  ASSERT_TRUE(wait_for([&] { return count_starting_with(log_messages(moved), kStarting) == 1; }));
  EXPECT_EQ(app.engine.port(), 0) << "0 from the new attempt until the new announcement";
  EXPECT_EQ(log_messages(moved).front(), std::string(kStarting) + moved.string());

  ASSERT_TRUE(wait_for(
      [&] { return count_starting_with(log_messages(moved), "engine bound port ") == 1; }));
  const auto second = log_messages(moved);
  const auto bound = std::ranges::find_if(
      second, [](const auto& m) { return m.starts_with("engine bound port "); });
  EXPECT_EQ(std::to_string(app.engine.port()), bound->substr(18));
  const auto second_pid = engine_pid();
  ASSERT_TRUE(second_pid);
  EXPECT_NE(*second_pid, *first_pid);

  const std::string program = (program_dir() / "attendance-engine").string();
  EXPECT_EQ(first_words,
            (std::vector<std::string>{program, "--port", "0", "--home", data_dir().string()}));
  EXPECT_EQ(command_line(*second_pid),
            (std::vector<std::string>{program, "--port", "0", "--home", moved.string()}));
  EXPECT_EQ(count_starting_with(log(), kStarting), 1);
}

// A stop ends the pause at once: with a pause of ten minutes the supervisor
// still ends, long before the pause would, and starts no engine.
TEST_F(Supervisor, StopDuringThePauseEndsTheSupervisorAndStartsNoEngine) {
  app.engine.set_retry_pause(10min);
  env.set("STANDIN_EXIT_AFTER", "0.3");
  app.engine.start();
  ASSERT_TRUE(wait_for_log(kExited));
  EXPECT_TRUE(app.engine.running()) << "in its pause";
  app.engine.stop();
  ASSERT_TRUE(wait_for([&] { return !app.engine.running(); }, 20s))
      << "the supervisor waits out its pause";

  EXPECT_EQ(count_starting_with(log(), kStarting), 1);
  EXPECT_EQ(log().back(), kExited);
  EXPECT_TRUE(processes_running_from(program_dir()).empty());
}

// Two applications side by side: one whose program file is missing, one
// whose program folder cannot be determined.
TEST_F(Supervisor, RetriesAProgramThatCannotBeStartedEveryPause) {
  fs::remove(program_dir() / "attendance-engine");
  App unknown_folder(config, shell, fail("No such file or directory (os error 2)"));
  const fs::path unknown_data = root.path() / "unknown";
  set_data_dir(unknown_folder, unknown_data);

  app.engine.start();
  unknown_folder.engine.start();
  ASSERT_TRUE(wait_for_log("engine spawn failed: ", 2));
  ASSERT_TRUE(wait_for([&] {
    return count_starting_with(log_messages(unknown_data), "sidecar lookup failed: ") >= 2;
  }));
  EXPECT_EQ(app.engine.port(), 0);
  EXPECT_EQ(unknown_folder.engine.port(), 0);

  // A stop during the pause: no further attempt.
  app.engine.stop();
  unknown_folder.engine.stop();
  ASSERT_TRUE(
      wait_for([&] { return !app.engine.running() && !unknown_folder.engine.running(); }, 10s));

  const auto missing = log();
  ASSERT_EQ(missing.size() % 2, 0u);
  ASSERT_GE(missing.size(), 4u);
  for (std::size_t k = 0; k < missing.size(); k += 2) {
    EXPECT_EQ(missing[k], std::string(kStarting) + data_dir().string());
    EXPECT_TRUE(missing[k + 1].starts_with("engine spawn failed: ")) << missing[k + 1];
    EXPECT_TRUE(missing[k + 1].ends_with("(os error 2)")) << missing[k + 1];
  }
  const auto unknown = log_messages(unknown_data);
  ASSERT_GE(unknown.size(), 2u);
  for (const auto& message : unknown)
    EXPECT_EQ(message, "sidecar lookup failed: No such file or directory (os error 2)");
}

// Under AddressSanitizer freed memory waits in a quarantine of 256 MiB, so
// this process's size says nothing there about what it still holds.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSizeShowsWhatIsHeld = false;
#else
constexpr bool kSizeShowsWhatIsHeld = true;
#endif

// The resident memory of this process, in bytes.
std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmRSS in /proc/self/status";
  return 0;
}

// An engine that writes as fast as it can, faster than its output can be
// logged: the engine waits on its pipe, and the client's memory stays where
// it was (it grew by gigabytes within seconds while every line was queued).
TEST_F(Supervisor, AnEngineFloodingItsOutputLeavesTheClientsMemoryFlat) {
  const fs::path program = program_dir() / "attendance-engine";
  fs::remove(program);
  write_file(program, "#!/bin/sh\necho ENGINE_PORT=9\nexec yes 'a line the engine repeats'\n");
  fs::permissions(program, fs::perms::owner_all);
  const std::uint64_t idle = resident_bytes();

  app.engine.start();
  ASSERT_TRUE(wait_for([&] { return app.engine.port() == 9; }));
  std::uint64_t peak = idle;
  const auto flood_end = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < flood_end) {
    peak = std::max(peak, resident_bytes());
    std::this_thread::sleep_for(20ms);
  }
  const auto logged = fs::file_size(data_dir() / "engine.log");
  app.engine.stop();

  if (kSizeShowsWhatIsHeld) {
    EXPECT_LT(peak - idle, 100u << 20) << "grew from " << idle << " to " << peak << " bytes";
  }
  EXPECT_GT(logged, 1u << 20) << "the engine's lines were logged meanwhile";
  EXPECT_LE(logged, kEngineLogLimit);
}

}  // namespace
}  // namespace dpz::test
