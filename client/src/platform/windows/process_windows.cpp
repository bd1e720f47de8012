// Child processes on Windows: started suspended, without a console window,
// put into a job of their own and then resumed; their output is read through
// overlapped pipes (child_pipes.h) by one thread per child, which also sees
// the child end.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/common/child_event_queue.h"
#include "platform/process.h"
#include "platform/windows/child_pipes.h"
#include "platform/windows/command_line.h"
#include "platform/windows/spawn.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace {

using Clock = std::chrono::steady_clock;
using win32::UniqueHandle;

// How long a kill waits for the child to be gone.
constexpr DWORD kKillWaitMs = 5000;
// The exit code of every process of a job that a kill ends.
constexpr UINT kKilledExitCode = 1;

// The child's process handle is shared by the handle (for the kill) and the
// reader (which waits for the end); the job belongs to the handle.
class WindowsChildHandle final : public ChildHandle {
 public:
  WindowsChildHandle(std::shared_ptr<UniqueHandle> process, UniqueHandle job, DWORD id)
      : process_(std::move(process)), job_(std::move(job)), id_(id) {}

  // Ends the job, so the processes the child started go with it; a child
  // that has already ended fails the kill, its job is ended all the same.
  Status kill() override {
    const bool ended = ::WaitForSingleObject(process_->get(), 0) == WAIT_OBJECT_0;
    if (!::TerminateJobObject(job_.get(), kKilledExitCode)) return fail(win32::last_error_text());
    if (ended) return fail(win32::error_text(ERROR_PROCESS_ABORTED));
    ::WaitForSingleObject(process_->get(), kKillWaitMs);
    return {};
  }

  int pid() const override { return static_cast<int>(id_); }

 private:
  std::shared_ptr<UniqueHandle> process_;
  UniqueHandle job_;
  DWORD id_;
};

class WindowsChildEvents final : public ChildEvents {
 public:
  WindowsChildEvents(std::shared_ptr<UniqueHandle> process, UniqueHandle out, UniqueHandle err)
      : process_(std::move(process)),
        pipes_(
            std::make_unique<WindowsChildPipes>(std::move(out), std::move(err), process_->get())),
        thread_([this] {
          read_child_output(*pipes_, [this](ChildEvent event) { queue_.push(std::move(event)); });
          pipes_.reset();
          queue_.end();
        }) {}

  ~WindowsChildEvents() override {
    // Nothing takes the events any more: the reader must not wait for room.
    queue_.abandon();
    thread_.join();
  }

  std::optional<ChildEvent> next() override { return queue_.next(); }
  std::vector<ChildEvent> next_batch() override { return queue_.next_batch(); }

 private:
  std::shared_ptr<UniqueHandle> process_;
  std::unique_ptr<WindowsChildPipes> pipes_;
  ChildEventQueue queue_;
  std::thread thread_;  // last: starts once everything above exists
};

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
  // A job that a kill ends as a whole. It has no limit that would end it
  // when its last handle closes: an engine outlives a client that ends
  // without a stop, and the next start's clean-up ends it then.
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(win32::last_error_text());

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
  SpawnedChild child;
  child.events =
      std::make_unique<WindowsChildEvents>(process, std::move(out->first), std::move(err->first));
  child.handle =
      std::make_unique<WindowsChildHandle>(std::move(process), std::move(job), started->id);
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
