#include "platform/windows/spawn.h"

#include <algorithm>
#include <vector>

namespace dpz::platform {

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
  if (!::CreateProcessW(application, line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
    return fail(win32::last_error_text());
  }
  return StartedProcess{win32::UniqueHandle(started.hProcess), win32::UniqueHandle(started.hThread),
                        started.dwProcessId};
}

Result<win32::UniqueHandle> open_empty_input() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  win32::UniqueHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!input) return fail(win32::last_error_text());
  return input;
}

}  // namespace dpz::platform
