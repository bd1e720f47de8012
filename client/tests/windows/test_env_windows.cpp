
#include <windows.h>

#include <cstdlib>

#include "platform/windows/win32.h"
#include "test_env.h"

namespace dpz::test {

// Both the C runtime's copy of the environment and the system's: the client
// reads the system's, which alone can hold a variable set to nothing.
void set_test_env(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  const std::wstring wide_value = value ? win32::to_utf16(*value) : std::wstring();
  ::SetEnvironmentVariableW(win32::to_utf16(name).c_str(), value ? wide_value.c_str() : nullptr);
}

}  // namespace dpz::test
