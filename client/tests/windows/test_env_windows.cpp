
#include <windows.h>

#include <cstdlib>

#include "test_env.h"

namespace dpz::test {
namespace {

// The suites of the layers below the platform have no conversion of their own.
std::wstring wide(const std::string& text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The clean-up programs of every suite, and of the clients they start, are
// the fakes in the suites' own system32 folder: wine's taskkill has no /T and
// its powershell does nothing. A test that needs the system's own unsets it.
const bool fake_system_folder_named = [] {
  std::wstring folder(MAX_PATH, L'\0');
  const DWORD length =
      ::GetModuleFileNameW(nullptr, folder.data(), static_cast<DWORD>(folder.size()));
  folder.resize(length);
  folder.resize(folder.find_last_of(L'\\') + 1);
  folder += L"system32";
  ::SetEnvironmentVariableW(L"DPZ_ATTENDANCE_TEST_SYSTEM_FOLDER", folder.c_str());
  ::_wputenv_s(L"DPZ_ATTENDANCE_TEST_SYSTEM_FOLDER", folder.c_str());
  return true;
}();

}  // namespace

// Both the C runtime's copy of the environment and the system's: the client
// reads the system's, which alone can hold a variable set to nothing.
void set_test_env(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  const std::wstring wide_value = value ? wide(*value) : std::wstring();
  ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide_value.c_str() : nullptr);
}

}  // namespace dpz::test
