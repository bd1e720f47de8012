// Starting the sleeper on Windows. It stays in the job the stand-in runs in,
// so whoever ends that job ends the sleeper too.

#include <windows.h>

#include <string>
#include <system_error>

#include "../child_process.h"

namespace standin {

pid_t spawn_sleeper(const std::string& /*argv0*/, const std::optional<std::string>& pid_file) {
  // The file itself, so that the sleeper shows the stand-in's executable name.
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) {
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                              "cannot find the own executable");
    }
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::string line = std::string("\"sleeper\" ") + kChildSleeperFlag;
  if (pid_file) line += " \"" + *pid_file + "\"";
  std::wstring command(line.size(), L'\0');
  command.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), command.data(),
                            static_cast<int>(command.size()))));

  // No handle inherited: the sleeper holds none of the stand-in's pipes open.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &started)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot start child process");
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return static_cast<pid_t>(started.dwProcessId);
}

}  // namespace standin
