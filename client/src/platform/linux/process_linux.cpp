// Child processes: posix_spawn into a process group of their own, output read
// by one thread per child that also reaps it (platform/common/child_output_reader.h
// is how it reads).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// A posix_spawn object, initialised and destroyed with its scope.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { Init(&object_); }
  ~SpawnObject() { Destroy(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_{};
};
using SpawnActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                 posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// A descriptor above the standard ones: a client started with one of those
// closed could otherwise get it for a pipe, which the child's own standard
// streams would then overwrite.
Result<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved) return fail(os_error_text(errno));
  return moved;
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  auto read_end = above_standard_streams(UniqueFd(ends[0]));
  auto write_end = above_standard_streams(UniqueFd(ends[1]));
  if (!read_end) return fail(read_end.error());
  if (!write_end) return fail(write_end.error());
  return std::pair{std::move(*read_end), std::move(*write_end)};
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
  // Nothing else of the client's, whatever it left open across an exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  // A group of its own, led by the child, and the signal set-up of a fresh
  // process rather than whatever this one blocks or ignores. Nothing ties
  // the child's life to the client's: an engine outlives a client that ends
  // without a stop, and the next start clears it away.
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
  child.events = std::make_unique<LinuxChildEvents>(std::make_unique<LinuxChildPipes>(
      state, std::move(out->first), std::move(err->first), std::move(pidfd)));
  child.handle = std::make_unique<LinuxChildHandle>(std::move(state));
  return child;
}

}  // namespace dpz::platform
