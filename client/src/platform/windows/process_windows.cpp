// Child processes on Windows: started suspended, without a console window,
// put into a job of their own and then resumed; their output is read through
// overlapped pipes by one thread per child, which also sees the child end.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/output_lines.h"
#include "platform/child_event_queue.h"
#include "platform/process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/spawn.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace {

using Clock = std::chrono::steady_clock;
using win32::UniqueHandle;

// After the child has ended, how long its output is still read while some
// process it left behind keeps the pipes open.
constexpr auto kDrainAfterEnd = std::chrono::seconds(1);
// How long a child may stay silent in the middle of a line before the
// unterminated rest is handed over as a line of its own.
constexpr auto kQuietRest = std::chrono::milliseconds(750);
// How long a kill waits for the child to be gone.
constexpr DWORD kKillWaitMs = 5000;
// The exit code of every process of a job that a kill ends.
constexpr UINT kKilledExitCode = 1;
constexpr DWORD kPipeBuffer = 64 * 1024;

// The child's process handle and its job are shared by the handle (for the
// kill) and the reader (which waits for the end).
class WindowsChildHandle final : public ChildHandle {
 public:
  WindowsChildHandle(std::shared_ptr<UniqueHandle> process, std::shared_ptr<UniqueHandle> job,
                     DWORD id)
      : process_(std::move(process)), job_(std::move(job)), id_(id) {}

  // Ends the job, so the processes the child started go with it; a child
  // that has already ended fails the kill, its job is ended all the same.
  Status kill() override {
    const bool ended = ::WaitForSingleObject(process_->get(), 0) == WAIT_OBJECT_0;
    if (!::TerminateJobObject(job_->get(), kKilledExitCode)) return fail(win32::last_error_text());
    if (ended) return fail(win32::error_text(ERROR_PROCESS_ABORTED));
    ::WaitForSingleObject(process_->get(), kKillWaitMs);
    return {};
  }

  int pid() const override { return static_cast<int>(id_); }

 private:
  std::shared_ptr<UniqueHandle> process_;
  std::shared_ptr<UniqueHandle> job_;
  DWORD id_;
};

// One end of a pipe that is read with overlapped reads, one read at a time.
struct Stream {
  UniqueHandle pipe;
  UniqueHandle event;
  OVERLAPPED overlapped{};
  std::array<char, kPipeBuffer> buffer{};
  bool reading = false;
  OutputLines lines;
  bool is_stdout = true;
  Clock::time_point last_read{};
};

class WindowsChildEvents final : public ChildEvents {
 public:
  WindowsChildEvents(std::shared_ptr<UniqueHandle> process, std::shared_ptr<UniqueHandle> job,
                     UniqueHandle out, UniqueHandle err)
      : process_(std::move(process)), job_(std::move(job)) {
    streams_[0].pipe = std::move(out);
    streams_[1].pipe = std::move(err);
    streams_[1].is_stdout = false;
    for (auto& stream : streams_) stream.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    thread_ = std::thread([this] { read_until_end(); });
  }

  ~WindowsChildEvents() override {
    // Nothing takes the events any more: the reader must not wait for room.
    queue_.abandon();
    thread_.join();
  }

  std::optional<ChildEvent> next() override { return queue_.next(); }
  std::vector<ChildEvent> next_batch() override { return queue_.next_batch(); }

 private:
  static const char* stream_name(const Stream& stream) {
    return stream.is_stdout ? "standard output" : "standard error";
  }

  void close_stream(Stream& stream) {
    if (stream.reading) {
      ::CancelIoEx(stream.pipe.get(), &stream.overlapped);
      DWORD ignored = 0;
      ::GetOverlappedResult(stream.pipe.get(), &stream.overlapped, &ignored, TRUE);
      stream.reading = false;
    }
    if (auto rest = stream.lines.finish()) queue_.push_output(stream.is_stdout, std::move(*rest));
    stream.pipe.reset();
  }

  void handle_bytes(Stream& stream, DWORD count) {
    stream.last_read = Clock::now();
    for (auto& line : stream.lines.feed(std::string_view(stream.buffer.data(), count))) {
      queue_.push_output(stream.is_stdout, std::move(line));
    }
  }

  // Starts the next read; closes the stream at its end or on an error.
  void start_read(Stream& stream) {
    stream.overlapped = OVERLAPPED{};
    stream.overlapped.hEvent = stream.event.get();
    if (::ReadFile(stream.pipe.get(), stream.buffer.data(), kPipeBuffer, nullptr,
                   &stream.overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      stream.reading = true;
      return;
    }
    finish_with(stream, ::GetLastError());
  }

  void finish_read(Stream& stream) {
    DWORD count = 0;
    stream.reading = false;
    if (!::GetOverlappedResult(stream.pipe.get(), &stream.overlapped, &count, FALSE)) {
      finish_with(stream, ::GetLastError());
      return;
    }
    handle_bytes(stream, count);
    start_read(stream);
  }

  void finish_with(Stream& stream, DWORD error) {
    if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
      queue_.push(ChildError{std::string("reading the child's ") + stream_name(stream) +
                             " failed: " + win32::error_text(error)});
    }
    close_stream(stream);
  }

  void read_until_end() {
    for (auto& stream : streams_) start_read(stream);
    std::optional<DWORD> exit_code;
    Clock::time_point drain_deadline{};

    for (;;) {
      const bool any_open = streams_[0].pipe || streams_[1].pipe;
      if (exit_code && (!any_open || Clock::now() >= drain_deadline)) break;

      std::array<HANDLE, 3> waits{};
      std::array<Stream*, 3> owners{};
      DWORD count = 0;
      for (auto& stream : streams_) {
        if (!stream.pipe) continue;
        owners[count] = &stream;
        waits[count++] = stream.event.get();
      }
      const bool watch_process = !exit_code;
      if (watch_process) waits[count++] = process_->get();

      auto timeout = Clock::duration::max();
      if (exit_code) timeout = drain_deadline - Clock::now();
      for (const auto& stream : streams_) {
        if (stream.pipe && stream.lines.pending())
          timeout = std::min(timeout, stream.last_read + kQuietRest - Clock::now());
      }
      const DWORD wait_ms =
          timeout == Clock::duration::max()
              ? INFINITE
              : static_cast<DWORD>(std::max<long long>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(timeout).count()));

      const DWORD woken = ::WaitForMultipleObjects(count, waits.data(), FALSE, wait_ms);
      if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + count) {
        const DWORD index = woken - WAIT_OBJECT_0;
        if (owners[index]) {
          finish_read(*owners[index]);
        } else {
          DWORD code = 0;
          if (!::GetExitCodeProcess(process_->get(), &code)) {
            queue_.push(ChildError{"waiting for the child failed: " + win32::last_error_text()});
          }
          exit_code = code;
          drain_deadline = Clock::now() + kDrainAfterEnd;
        }
      } else if (woken == WAIT_FAILED) {
        queue_.push(ChildError{"watching the child failed: " + win32::last_error_text()});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      for (auto& stream : streams_) {
        if (stream.pipe && stream.lines.pending() &&
            Clock::now() >= stream.last_read + kQuietRest) {
          queue_.push_output(stream.is_stdout, *stream.lines.finish());
        }
      }
    }
    for (auto& stream : streams_) {
      if (stream.pipe) close_stream(stream);
    }

    // No signals here: the code is the process's own, 1 after a kill.
    // Crash codes (NTSTATUS, e.g. 0xC0000005) read as negative numbers.
    queue_.push(ChildTerminated{static_cast<int>(*exit_code), std::nullopt});
    queue_.end();
  }

  std::shared_ptr<UniqueHandle> process_;
  // Held until the child's end has been read: releasing the child's handle
  // alone must not end its job.
  std::shared_ptr<UniqueHandle> job_;
  std::array<Stream, 2> streams_;
  ChildEventQueue queue_;
  std::thread thread_;  // last: starts once everything above exists
};

// A pipe whose reading end this process reads with overlapped reads and
// whose writing end the child inherits (made inheritable by its start only).
Result<std::pair<UniqueHandle, UniqueHandle>> make_output_pipe() {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\dpz-attendance-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1));
  UniqueHandle reading(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      kPipeBuffer, 0, nullptr));
  if (!reading) return fail(win32::last_error_text());
  UniqueHandle writing(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!writing) return fail(win32::last_error_text());
  return std::pair{std::move(reading), std::move(writing)};
}

bool is_own_user(HANDLE process, const std::vector<unsigned char>& own_user) {
  UniqueHandle token;
  if (!::OpenProcessToken(process, TOKEN_QUERY, token.put())) return false;
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (!size || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
    return false;
  return ::EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(own_user.data())->User.Sid);
}

std::vector<unsigned char> own_token_user() {
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (!size || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
  return user;
}

}  // namespace

void end_process(int code) {
  std::fflush(nullptr);
  // As abrupt as _exit: no destructor, no worker waited for.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));
}

std::string program_file_name(std::string_view name) { return std::string(name) + ".exe"; }

Result<SpawnedChild> spawn_child(const std::filesystem::path& program,
                                 const std::vector<std::string>& args) {
  auto out = make_output_pipe();
  if (!out) return fail(out.error());
  auto err = make_output_pipe();
  if (!err) return fail(err.error());
  auto input = open_empty_input();
  if (!input) return fail(input.error());
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(win32::last_error_text());
  // The job ends when its last handle closes, and so with the client,
  // however the client ends: an engine never outlives a client that was
  // killed.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return fail(win32::last_error_text());
  }

  std::vector<std::string> words{win32::to_utf8(program.native())};
  words.insert(words.end(), args.begin(), args.end());
  // Suspended until it is in its job, so that nothing it starts escapes.
  auto started = start_process(program.c_str(), command_line(words),
                               CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                               input->get(), out->second.get(), err->second.get());
  if (!started) return fail(started.error());
  if (!::AssignProcessToJobObject(job.get(), started->process.get())) {
    const std::string error = win32::last_error_text();
    ::TerminateProcess(started->process.get(), kKilledExitCode);
    return fail(error);
  }
  ::ResumeThread(started->thread.get());
  out->second.reset();
  err->second.reset();

  auto process = std::make_shared<UniqueHandle>(std::move(started->process));
  auto shared_job = std::make_shared<UniqueHandle>(std::move(job));
  SpawnedChild child;
  child.events = std::make_unique<WindowsChildEvents>(process, shared_job, std::move(out->first),
                                                      std::move(err->first));
  child.handle =
      std::make_unique<WindowsChildHandle>(std::move(process), std::move(shared_job), started->id);
  return child;
}

// From a snapshot of the system's processes: those that run as this user.
std::vector<OwnProcess> list_own_processes() {
  std::vector<OwnProcess> found;
  const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  const std::vector<unsigned char> own_user = own_token_user();
  const DWORD self = ::GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    const UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process || own_user.empty() || !is_own_user(process.get(), own_user)) continue;
    found.push_back({static_cast<int>(entry.th32ProcessID), win32::to_utf8(entry.szExeFile)});
  }
  return found;
}

// Windows has no process groups: the process alone.
void kill_process_and_group(int pid) {
  if (pid <= 0 || static_cast<DWORD>(pid) == ::GetCurrentProcessId()) return;
  const UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (process) ::TerminateProcess(process.get(), kKilledExitCode);
}

void wait_until_gone(const std::vector<int>& pids, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (const int pid : pids) {
    const UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    ::WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<long long>(0, left.count())));
  }
}

}  // namespace dpz::platform
