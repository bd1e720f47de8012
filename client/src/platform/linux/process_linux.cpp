// Child processes: started into a process group of their own and ended with
// the client, output read by one thread per child that also reaps it
// (platform/common/child_output_reader.h is how it reads).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "base/text.h"
#include "platform/common/child_event_queue.h"
#include "platform/common/child_output_reader.h"
#include "platform/process.h"

extern char** environ;

namespace dpz::platform {

namespace {

// How a kill waits for the child to be reaped.
constexpr auto kReapWait = std::chrono::seconds(5);
// Without a pollable process descriptor, how often the child is looked at.
constexpr auto kReapPoll = std::chrono::milliseconds(100);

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

// The child's pipes, read without blocking, and the child, seen ending
// through its process descriptor.
class LinuxChildPipes final : public ChildPipes {
 public:
  LinuxChildPipes(std::shared_ptr<ChildState> state, UniqueFd out, UniqueFd err, UniqueFd pidfd)
      : state_(std::move(state)), fds_{std::move(out), std::move(err)}, pidfd_(std::move(pidfd)) {}

  PipesSeen wait(std::optional<std::chrono::milliseconds> limit, bool watch_child) override {
    std::array<pollfd, 3> polled{};
    std::array<std::optional<ChildStream>, 3> streams{};
    nfds_t count = 0;
    for (const ChildStream stream : {ChildStream::output, ChildStream::error}) {
      if (!fd(stream)) continue;
      streams[count] = stream;
      polled[count++] = pollfd{fd(stream).get(), POLLIN, 0};
    }
    const bool watch_pidfd = watch_child && pidfd_;
    if (watch_pidfd) polled[count++] = pollfd{pidfd_.get(), POLLIN, 0};
    if (watch_child && !pidfd_) limit = limit ? std::min(*limit, kReapPoll) : kReapPoll;

    PipesSeen seen;
    const int timeout = limit ? static_cast<int>(std::min<long long>(limit->count(), INT_MAX)) : -1;
    if (::poll(polled.data(), count, timeout) < 0 && errno != EINTR) {
      seen.failure = os_error_text(errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (streams[i] && (polled[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        seen.readable[static_cast<std::size_t>(*streams[i])] = true;
      }
    }
    seen.child_may_have_ended = watch_child && (!watch_pidfd || polled[count - 1].revents != 0);
    return seen;
  }

  PipeRead read(ChildStream stream) override {
    for (;;) {
      const ssize_t n = ::read(fd(stream).get(), buffer_.data(), buffer_.size());
      if (n > 0) return PipeBytes{std::string_view(buffer_.data(), static_cast<std::size_t>(n))};
      if (n == 0) return PipeEnded{};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeDry{};
      return PipeFailed{os_error_text(errno)};
    }
  }

  void close(ChildStream stream) override { fd(stream).reset(); }

  std::optional<ChildEnd> reap() override {
    std::lock_guard lock(state_->mutex);
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(state_->pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return std::nullopt;
    ChildEnd end;
    if (done < 0) {
      end.error = os_error_text(errno);
    } else {
      if (WIFEXITED(status)) end.status.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) end.status.signal = WTERMSIG(status);
    }
    state_->reaped = true;
    state_->reaped_changed.notify_all();
    return end;
  }

 private:
  UniqueFd& fd(ChildStream stream) { return fds_[static_cast<std::size_t>(stream)]; }

  std::shared_ptr<ChildState> state_;
  std::array<UniqueFd, 2> fds_;
  UniqueFd pidfd_;
  std::array<char, 65536> buffer_;
};

class LinuxChildEvents final : public ChildEvents {
 public:
  explicit LinuxChildEvents(std::unique_ptr<ChildPipes> pipes)
      : pipes_(std::move(pipes)), thread_([this] {
          read_child_output(*pipes_, [this](ChildEvent event) { queue_.push(std::move(event)); });
          pipes_.reset();
          queue_.end();
        }) {}

  ~LinuxChildEvents() override {
    // Nothing takes the events any more: the reader must not wait for room.
    queue_.abandon();
    thread_.join();
  }

  std::optional<ChildEvent> next() override { return queue_.next(); }
  std::vector<ChildEvent> next_batch() override { return queue_.next_batch(); }

 private:
  std::unique_ptr<ChildPipes> pipes_;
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
  child.events = std::make_unique<LinuxChildEvents>(std::make_unique<LinuxChildPipes>(
      state, std::move(out->first), std::move(err->first), std::move(pidfd)));
  child.handle = std::make_unique<LinuxChildHandle>(std::move(state));
  return child;
}

}  // namespace dpz::platform
