// Child processes: started into a process group of their own and ended with
// the client, output read by one thread per child that also reaps it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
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

  ~LinuxChildEvents() override {
    // Nothing takes the events any more: the reader must not wait for room.
    queue_.abandon();
    thread_.join();
  }

  std::optional<ChildEvent> next() override { return queue_.next(); }
  std::vector<ChildEvent> next_batch() override { return queue_.next_batch(); }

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

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Closes the descriptors from `first` to `last`; safe after a fork.
void close_descriptors(int first, int last) {
  if (first > last) return;
  if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  // A kernel without close_range: one at a time, up to the limit.
  rlimit limit{};
  const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? limit.rlim_cur
                          : 65536;
  for (int fd = first; fd <= last && static_cast<rlim_t>(fd) < most; ++fd) ::close(fd);
}

// The child's side of the fork, up to the program's start: only calls that
// are safe after a fork in a process with threads. A failure is reported
// through `report` as the error number, before the child ends.
[[noreturn]] void become_program(const char* program, char* const* argv, int out, int err,
                                 int report, pid_t client) {
  const auto fail_with = [&report](int error_number) {
    (void)!::write(report, &error_number, sizeof error_number);
    ::_exit(127);
  };
  // Killed when the thread that started it ends, and so with the client,
  // however the client ends: an engine never outlives a client that was
  // killed. A client that died before this took effect is seen here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_with(errno);
  if (::getppid() != client) ::_exit(127);
  // A group of its own, led by the child, that a kill ends as a whole.
  if (::setpgid(0, 0) != 0) fail_with(errno);
  // The signal set-up of a fresh process rather than whatever this one
  // handles or ignores (SIGKILL and SIGSTOP refuse, which is fine).
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  // The descriptors it keeps are moved above the standard ones first, in
  // case one of them is among those (a client started with them closed).
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) fail_with(errno);
  const std::array<int, 4> kept{in, out, err, report};
  std::array<int, 4> moved{};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    moved[i] = ::fcntl(kept[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved[i] < 0) fail_with(errno);
  }
  report = moved[3];
  for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
    if (::dup2(moved[static_cast<std::size_t>(target)], target) < 0) fail_with(errno);
  }
  // Nothing else of the client's: every other descriptor is closed, the
  // report pipe at the start of the program.
  close_descriptors(STDERR_FILENO + 1, report - 1);
  close_descriptors(report + 1, INT_MAX);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  ::execve(program, argv, environ);
  fail_with(errno);
  ::_exit(127);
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
  // Closed by the program's start; carries the error number when the child
  // could not get that far.
  auto report = make_pipe();
  if (!report) return fail(report.error());

  // Everything the child needs is made before the fork: after it, the child
  // may not allocate.
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t client = ::getpid();

  // No handler of this process may run in the child before it has reset them.
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t previous;
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_program(words.front().c_str(), argv.data(), out->second.get(), err->second.get(),
                   report->second.get(), client);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fail(os_error_text(fork_error));

  report->second.reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report->first.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(child_error));
  }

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
