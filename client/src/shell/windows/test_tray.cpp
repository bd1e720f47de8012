/*
 * Reads the planned failure count from the environment once, on the first call, then uses up one
 * per call until none are left.
 */
#include "shell/windows/test_tray.h"

#include <cwchar>

namespace dpz::win {

bool test_tray_readd_fails() {
  static long left = [] {
    const wchar_t* value = _wgetenv(L"DPZ_ATTENDANCE_TEST_TRAY_READD_FAILURES");
    return value ? std::wcstol(value, nullptr, 10) : 0L;
  }();
  // A negative count, or a value that is not a number (read as 0), plans no failures.
  if (left <= 0) return false;
  --left;
  return true;
}

}  // namespace dpz::win
