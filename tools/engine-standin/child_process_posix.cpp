// Starting the sleeper with posix_spawn.
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <system_error>
#include <vector>

// The environment is passed to the sleeper unchanged.
extern char** environ;

namespace standin {

namespace {

// Owns one posix_spawn_file_actions_t: it is initialised in the constructor and destroyed in the
// destructor. Copying is deleted so that the handle is destroyed only once.
class SpawnFileActions {
 public:
  SpawnFileActions() { check(posix_spawn_file_actions_init(&actions_), "file actions"); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  // The open is queued and happens in the child, so our own descriptors are untouched.
  void open_null(int fd, int flags) {
    check(posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0),
          "redirect to /dev/null");
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

  // The posix_spawn functions return an error number instead of setting errno, so rc itself goes
  // into the system_error.
  static void check(int rc, const char* what) {
    if (rc != 0) {
      throw std::system_error(rc, std::generic_category(), what);
    }
  }

 private:
  posix_spawn_file_actions_t actions_{};
};

// Owns one posix_spawnattr_t in the same way SpawnFileActions owns its handle, with copying
// deleted.
class SpawnAttributes {
 public:
  SpawnAttributes() { SpawnFileActions::check(posix_spawnattr_init(&attr_), "spawn attributes"); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child must react to SIGTERM/SIGINT normally even though we keep
  // them blocked, and must not inherit our ignored SIGPIPE.
  void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    SpawnFileActions::check(posix_spawnattr_setsigmask(&attr_, &none), "signal mask");
    SpawnFileActions::check(posix_spawnattr_setsigdefault(&attr_, &defaults), "signal defaults");
    // The empty mask and the default dispositions take effect only with these flags set; without
    // them the child would keep our blocked mask.
    SpawnFileActions::check(
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        "spawn flags");
  }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
};

}  // namespace

// Both wrappers are set up before the spawn, so a setup failure throws before any child exists,
// and both handles are released on the way out.
pid_t spawn_sleeper(const std::string& argv0, const std::optional<std::string>& pid_file) {
  SpawnFileActions actions;
  actions.open_null(STDIN_FILENO, O_RDONLY);
  actions.open_null(STDOUT_FILENO, O_WRONLY);
  actions.open_null(STDERR_FILENO, O_WRONLY);

  SpawnAttributes attr;
  attr.reset_signals();

  std::vector<std::string> args{argv0, kChildSleeperFlag};
  if (pid_file) {
    args.push_back(*pid_file);
  }
  // argv points into the strings of args, so args must outlive posix_spawn; the list ends with the
  // null pointer that posix_spawn requires.
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  // Start the file itself rather than /proc/self/exe so the child shows
  // up under the same executable name as we do.
  std::error_code ec;
  // If the link cannot be read, the child is started through /proc/self/exe itself.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string path = ec ? std::string("/proc/self/exe") : self.string();

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), environ);
  SpawnFileActions::check(rc, "cannot start child process");
  return pid;
}

}  // namespace standin
