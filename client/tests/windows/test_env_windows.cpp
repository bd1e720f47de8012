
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

}  // namespace

// Both the C runtime's copy of the environment and the system's: the client
// reads the system's, which alone can hold a variable set to nothing.
void set_test_env(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  const std::wstring wide_value = value ? wide(*value) : std::wstring();
  ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide_value.c_str() : nullptr);
}

}  // namespace dpz::test
