// Child processes: posix_spawn into a process group of their own, output read
// by one thread per child that also reaps it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/output_lines.h"
#include "base/text.h"
#include "platform/child_event_queue.h"
#include "platform/process.h"

extern char** environ;

namespace dpz::platform {

namespace {

using Clock = std::chrono::steady_clock;

// After the child has ended, how long its output is still read while some
// process it left behind keeps the pipes open.
constexpr auto kDrainAfterEnd = std::chrono::seconds(1);
// How long a child may stay silent in the middle of a line before the
// unterminated rest is handed over as a line of its own: long enough for a
// line written in two pieces to join, short enough that a last line written
// without a line ending is seen while the child runs.
constexpr auto kQuietRest = std::chrono::milliseconds(750);
// How long a kill waits for the child to be reaped.
constexpr auto kReapWait = std::chrono::seconds(5);
// Without a pollable process descriptor, how often the child is looked at.
constexpr int kReapPollMs = 100;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Shared by the handle and the reader: the child's pid stays valid for a
// kill until the reader has reaped it, and both sides take the mutex.
struct ChildState {
  explicit ChildState(pid_t pid) : pid(pid) {}
  const pid_t pid;
  std::mutex mutex;
  std::condition_variable reaped_changed;
  bool reaped = false;
};

class LinuxChildHandle final : public ChildHandle {
 public:
  explicit LinuxChildHandle(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

  Status kill() override {
    std::unique_lock lock(state_->mutex);
    if (state_->reaped) return fail(os_error_text(ESRCH));
    // The child leads its group and is not reaped yet, so the group id
    // cannot belong to anyone else.
    if (::kill(-state_->pid, SIGKILL) != 0) return fail(os_error_text(errno));
    state_->reaped_changed.wait_for(lock, kReapWait, [this] { return state_->reaped; });
    return {};
  }

  int pid() const override { return state_->pid; }

 private:
  std::shared_ptr<ChildState> state_;
};

class LinuxChildEvents final : public ChildEvents {
 public:
  LinuxChildEvents(std::shared_ptr<ChildState> state, UniqueFd out, UniqueFd err, UniqueFd pidfd)
      : state_(std::move(state)),
        thread_(
            [this, out = std::move(out), err = std::move(err), pidfd = std::move(pidfd)]() mutable {
              read_until_end(std::move(out), std::move(err), std::move(pidfd));
            }) {}

  ~LinuxChildEvents() override { thread_.join(); }

  std::optional<ChildEvent> next() override { return queue_.next(); }

 private:
  struct Stream {
    UniqueFd fd;
    OutputLines lines;
    bool is_stdout;
    Clock::time_point last_read{};
  };

  void close_stream(Stream& stream) {
    if (auto rest = stream.lines.finish()) queue_.push_output(stream.is_stdout, std::move(*rest));
    stream.fd.reset();
  }

  // Reads what is there; closes the stream at its end or on an error.
  void read_stream(Stream& stream) {
    std::array<char, 65536> buffer;
    for (;;) {
      const ssize_t n = ::read(stream.fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        stream.last_read = Clock::now();
        for (auto& line :
             stream.lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
          queue_.push_output(stream.is_stdout, std::move(line));
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) {
        queue_.push(ChildError{std::string("reading the child's ") +
                               (stream.is_stdout ? "standard output" : "standard error") +
                               " failed: " + os_error_text(errno)});
      }
      close_stream(stream);
      return;
    }
  }

  // Reaps the child if it has ended; returns its wait status then.
  std::optional<int> try_reap() {
    std::lock_guard lock(state_->mutex);
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(state_->pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return std::nullopt;
    if (done < 0) {
      queue_.push(ChildError{"waiting for the child failed: " + os_error_text(errno)});
      status = -1;
    }
    state_->reaped = true;
    state_->reaped_changed.notify_all();
    return status;
  }

  void read_until_end(UniqueFd out, UniqueFd err, UniqueFd pidfd) {
    std::array<Stream, 2> streams{Stream{std::move(out), {}, true},
                                  Stream{std::move(err), {}, false}};
    std::optional<int> status;
    Clock::time_point drain_deadline{};

    for (;;) {
      const bool any_open = streams[0].fd || streams[1].fd;
      if (status && (!any_open || Clock::now() >= drain_deadline)) break;

      std::array<pollfd, 3> fds{};
      std::array<Stream*, 3> owners{};
      nfds_t count = 0;
      for (auto& stream : streams) {
        if (!stream.fd) continue;
        owners[count] = &stream;
        fds[count++] = pollfd{stream.fd.get(), POLLIN, 0};
      }
      const bool watch_pidfd = !status && pidfd;
      if (watch_pidfd) fds[count++] = pollfd{pidfd.get(), POLLIN, 0};

      int timeout = -1;
      if (status) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(drain_deadline - Clock::now());
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
      } else if (!pidfd) {
        timeout = kReapPollMs;
      }
      for (const auto& stream : streams) {
        if (!stream.fd || !stream.lines.pending()) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(stream.last_read +
                                                                       kQuietRest - Clock::now());
        const int wait = static_cast<int>(std::max<long long>(0, left.count()));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }

      if (::poll(fds.data(), count, timeout) < 0 && errno != EINTR) {
        queue_.push(ChildError{"watching the child failed: " + os_error_text(errno)});
        std::this_thread::sleep_for(std::chrono::milliseconds(kReapPollMs));
      }
      for (nfds_t i = 0; i < count; ++i) {
        if (owners[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) read_stream(*owners[i]);
      }
      for (auto& stream : streams) {
        if (stream.fd && stream.lines.pending() && Clock::now() >= stream.last_read + kQuietRest) {
          queue_.push_output(stream.is_stdout, *stream.lines.finish());
        }
      }
      if (!status && (!watch_pidfd || fds[count - 1].revents != 0)) {
        status = try_reap();
        if (status) drain_deadline = Clock::now() + kDrainAfterEnd;
      }
    }
    for (auto& stream : streams) {
      if (stream.fd) close_stream(stream);
    }
    pidfd.reset();

    ChildTerminated end;
    if (*status >= 0 && WIFEXITED(*status)) end.code = WEXITSTATUS(*status);
    if (*status >= 0 && WIFSIGNALED(*status)) end.signal = WTERMSIG(*status);
    queue_.push(end);
    queue_.end();
  }

  std::shared_ptr<ChildState> state_;
  ChildEventQueue queue_;
  std::thread thread_;  // last: starts once everything above exists
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace

void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

std::string program_file_name(std::string_view name) { return std::string(name); }

Result<SpawnedChild> spawn_child(const std::filesystem::path& program,
                                 const std::vector<std::string>& args) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  SpawnActions actions;
  SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  int rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(actions.get(), out->second.get(), STDOUT_FILENO);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(actions.get(), err->second.get(), STDERR_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  // A group of its own, led by the child, and the signal set-up of a fresh
  // process rather than whatever this one blocks or ignores.
  if (rc == 0) rc = posix_spawnattr_setpgroup(attributes.get(), 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc != 0) return fail(os_error_text(rc));

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));

  out->second.reset();
  err->second.reset();
  for (const int fd : {out->first.get(), err->first.get()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // A descriptor that polls readable when the child ends; where the system
  // has none, the reader looks at the child every so often instead.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  auto state = std::make_shared<ChildState>(pid);
  SpawnedChild child;
  child.events = std::make_unique<LinuxChildEvents>(state, std::move(out->first),
                                                    std::move(err->first), std::move(pidfd));
  child.handle = std::make_unique<LinuxChildHandle>(std::move(state));
  return child;
}

}  // namespace dpz::platform
