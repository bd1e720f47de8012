/*
 * Test builds allow automation only when the variable is exactly "1"; anything else refuses.
 */
#include <cstdlib>
#include <string_view>

#include "shell/gtk/test_settings.h"

namespace dpz::gtk::test_settings {

bool automation_requested() {
  const char* value = std::getenv("DPZ_ATTENDANCE_TEST_AUTOMATION");
  return value && std::string_view(value) == "1";
}

}  // namespace dpz::gtk::test_settings
