#include <cstdlib>

#include "platform/windows/test_settings.h"

namespace dpz::platform::test_settings {

std::optional<std::filesystem::path> system_folder() {
  const wchar_t* value = ::_wgetenv(L"DPZ_ATTENDANCE_TEST_SYSTEM_FOLDER");
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace dpz::platform::test_settings
