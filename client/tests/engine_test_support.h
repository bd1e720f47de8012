// Shared pieces of the engine tests: the stand-in engine, engine.log,
// processes started by the test itself, and waiting with a deadline.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>
#include <thread>

#include "core/engine.h"
#include "platform/linux/proc_files.h"
#include "test_support.h"

extern char** environ;

namespace dpz::test {

using namespace std::chrono_literals;

inline const fs::path kStandin = build_dir() / "attendance-engine";

// Every stop or start kills all engine processes of the user. ctest keeps
// such tests apart within one run (the lock "engine_processes"); this keeps
// them apart from engine tests run at the same time by another ctest run or
// by hand on the same machine: each test holds an exclusive lock on a file
// of the user's for as long as it runs.
class EngineProcessesLock : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path file =
        fs::temp_directory_path() / ("dpz-engine-processes-" + std::to_string(getuid()) + ".lock");
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0) << file;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    ASSERT_EQ(rc, 0) << file;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline ::testing::Environment* const kEngineProcessesLock =
    ::testing::AddGlobalTestEnvironment(new EngineProcessesLock);

// The stand-in's steering variables; the engine inherits them from the test.
inline const std::vector<std::string> kStandinVariables = {
    "STANDIN_EXIT_AFTER",         "STANDIN_EXIT_CODE",      "STANDIN_FAIL_START",
    "STANDIN_PORT_DELAY_MS",      "STANDIN_PORT_ON_STDERR", "STANDIN_PRINT_BEFORE",
    "STANDIN_SPLIT_PORT_LINE_MS", "STANDIN_NO_PORT",        "STANDIN_CRLF",
    "STANDIN_SPAWN_CHILD",        "STANDIN_PID_FILE",       "STANDIN_PORT_NO_EOL"};

inline void clear_standin_variables(ScopedEnv& env) {
  for (const auto& name : kStandinVariables) env.set(name, std::nullopt);
}

// A copy of the stand-in under `name` in `folder`: its processes show that
// name and that folder, apart from any other stand-in on the machine.
inline fs::path copy_standin(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path copy = folder / name;
  fs::copy_file(kStandin, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  return copy;
}

inline void set_data_dir(App& app, const fs::path& dir) { app.data_dir.set(dir); }

// What the supervisor writes into engine.log.
constexpr std::string_view kStarting = "starting engine with data folder ";
constexpr std::string_view kBound = "engine bound port ";
constexpr std::string_view kExited = "engine exited; restarting in 3 seconds";

// The messages of engine.log in a data folder, without their time stamps.
inline std::vector<std::string> log_messages(const fs::path& data_dir) {
  std::vector<std::string> messages;
  std::istringstream in(read_file(data_dir / "engine.log"));
  std::string line;
  while (std::getline(in, line)) {
    const auto close = line.find("] ");
    messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
  }
  return messages;
}

inline int count_starting_with(const std::vector<std::string>& messages, std::string_view prefix) {
  return static_cast<int>(
      std::ranges::count_if(messages, [&](const std::string& m) { return m.starts_with(prefix); }));
}

// The bytes of a logged output event, "engine: <label>([b, b, ...])".
inline std::optional<std::string> logged_output(std::string_view message, std::string_view label) {
  const std::string head = "engine: " + std::string(label) + "([";
  if (!message.starts_with(head) || !message.ends_with("])")) return std::nullopt;
  std::string_view list = message.substr(head.size(), message.size() - head.size() - 2);
  std::string bytes;
  while (!list.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(list.data(), list.data() + list.size(), value);
    if (ec != std::errc() || value > 255) return std::nullopt;
    bytes += static_cast<char>(value);
    list.remove_prefix(static_cast<std::size_t>(end - list.data()));
    if (list.starts_with(", ")) list.remove_prefix(2);
  }
  return bytes;
}

// The port in the stand-in's "listening on 127.0.0.1:<port>" line on its
// standard error, found in the log.
inline std::optional<int> standin_listening_port(const std::vector<std::string>& messages) {
  constexpr std::string_view kListening = "standin engine listening on 127.0.0.1:";
  for (const auto& message : messages) {
    auto bytes = logged_output(message, "Stderr");
    if (!bytes || !bytes->starts_with(kListening)) continue;
    return std::stoi(bytes->substr(kListening.size()));
  }
  return std::nullopt;
}

// Live processes whose executable lies in `folder`.
inline std::vector<int> processes_running_from(const fs::path& folder) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code link_error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
    if (link_error || exe.parent_path() != folder) continue;
    const int pid = std::stoi(name);
    if (platform::is_alive(pid)) pids.push_back(pid);
  }
  return pids;
}

inline std::vector<std::string> command_line(int pid) {
  const std::string raw = platform::read_proc_file(pid, "cmdline");
  std::vector<std::string> words;
  std::string word;
  for (const char c : raw) {
    if (c == '\0') {
      words.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  return words;
}

// The data folder an engine process was started on: its "--home" argument.
inline std::optional<std::string> home_argument(int pid) {
  const auto words = command_line(pid);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--home") return words[i + 1];
  }
  return std::nullopt;
}

inline std::vector<int> read_pids(const fs::path& file) {
  std::vector<int> pids;
  std::istringstream in(read_file(file));
  int pid = 0;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

inline int count_entries(const fs::path& folder) {
  std::error_code ec;
  return static_cast<int>(
      std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator()));
}

// A process started by the test itself, outside the client; killed and
// reaped when the object goes, unless the test reaped it already.
class TestProcess {
 public:
  // `group`: -1 keeps the test's group, 0 gives the process a group of its
  // own, anything else joins that group.
  TestProcess(const fs::path& program, std::vector<std::string> args, pid_t group = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (group >= 0) {
      posix_spawnattr_setpgroup(&attributes, group);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    args.insert(args.begin(), program.string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }
  ~TestProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The wait status once the process has ended (it is then reaped), or
  // nullopt while it still runs.
  std::optional<int> ended() {
    if (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    return status_;
  }

  bool killed_by_sigkill() {
    wait_for([this] { return ended().has_value(); }, 5s);
    return status_ && WIFSIGNALED(*status_) && WTERMSIG(*status_) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// An application whose engine program is a copy of the stand-in in a
// temporary folder and whose data folder is a temporary folder; every
// steering variable of the stand-in starts unset.
class EngineFixture : public AppFixture {
 protected:
  EngineFixture() {
    clear_standin_variables(env);
    copy_standin(program_dir(), "attendance-engine");
    set_data_dir(app, data_dir());
  }
  ~EngineFixture() override { app.engine.stop(); }

  fs::path data_dir() const { return root.path() / "data"; }
  std::vector<std::string> log() const { return log_messages(data_dir()); }

  // Waits until the log holds `count` messages that begin with `prefix`.
  bool wait_for_log(std::string_view prefix, int count = 1, std::chrono::milliseconds limit = 20s) {
    return wait_for([&] { return count_starting_with(log(), prefix) >= count; }, limit);
  }

  std::optional<int> engine_pid() { return app.engine.child_pid(); }

  // The engine that runs now, once it runs on `folder` and has announced
  // its port (its files are in place by then).
  std::optional<int> engine_on(const fs::path& folder) {
    std::optional<int> found;
    wait_for([&] {
      const auto pid = engine_pid();
      if (!pid || !platform::is_alive(*pid) || home_argument(*pid) != folder.string()) return false;
      if (app.engine.port() == 0) return false;
      found = pid;
      return true;
    });
    return found;
  }
};

}  // namespace dpz::test
