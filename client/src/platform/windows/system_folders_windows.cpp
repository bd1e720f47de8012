// Per-user folders of Windows and the client's own executable.
#include <windows.h>

#include <shlobj.h>

#include <vector>

#include "platform/system_folders.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace fs = std::filesystem;

std::optional<fs::path> user_config_dir() {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  const win32::Unique<wchar_t*, &::CoTaskMemFree> owned(folder);
  if (FAILED(result) || !folder || !*folder) return std::nullopt;
  return fs::path(folder);
}

// Windows has no such step: the default home goes from the variables
// straight to the temporary folder.
std::optional<fs::path> account_home_dir() { return std::nullopt; }

fs::path temp_dir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return fs::path(L"C:\\Windows\\Temp");
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(length + 1);
  }
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = win32::to_utf16(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is also the length of a variable set to nothing.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::to_utf8(value);
    }
    value.resize(length);
  }
}

Result<fs::path> executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(win32::last_error_text());
    // A cut-off name fills the buffer whole.
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace dpz::platform
