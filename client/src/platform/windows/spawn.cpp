#include "platform/windows/spawn.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace dpz::platform {

namespace {

// Held while a start has its handles inheritable.
std::mutex inheriting;

// Makes the handles inheritable for its own life.
class Inheritable {
 public:
  explicit Inheritable(const std::vector<HANDLE>& handles) : handles_(handles) {
    for (const HANDLE handle : handles_) {
      if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        error_ = ::GetLastError();
        break;
      }
    }
  }
  ~Inheritable() {
    for (const HANDLE handle : handles_) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  }
  Inheritable(const Inheritable&) = delete;
  Inheritable& operator=(const Inheritable&) = delete;
  DWORD error() const { return error_; }

 private:
  const std::vector<HANDLE>& handles_;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

Result<StartedProcess> start_process(const wchar_t* application, const std::string& command_line,
                                     DWORD flags, HANDLE input, HANDLE output, HANDLE error) {
  // Two of the three may be one handle; the list must not name one twice.
  std::vector<HANDLE> inherited;
  for (const HANDLE handle : {input, output, error}) {
    if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
      inherited.push_back(handle);
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return fail(win32::last_error_text());
  struct ListOwner {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListOwner() { ::DeleteProcThreadAttributeList(list); }
  } owner{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
    return fail(win32::last_error_text());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;

  // The system may write into the command line.
  std::wstring line = win32::to_utf16(command_line);
  PROCESS_INFORMATION started{};
  // The list keeps every other inheritable handle of this process out of
  // this child; the lock and the flags keep these out of every other child,
  // those started without a list (by the system's own code in this process)
  // included.
  std::lock_guard lock(inheriting);
  const Inheritable inheritable(inherited);
  if (inheritable.error() != ERROR_SUCCESS) return fail(win32::error_text(inheritable.error()));
  if (!::CreateProcessW(application, line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
    return fail(win32::last_error_text());
  }
  return StartedProcess{win32::UniqueHandle(started.hProcess), win32::UniqueHandle(started.hThread),
                        started.dwProcessId};
}

Result<win32::UniqueHandle> open_empty_input() {
  win32::UniqueHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
  if (!input) return fail(win32::last_error_text());
  return input;
}

}  // namespace dpz::platform
