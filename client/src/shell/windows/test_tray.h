// What test builds change in the notification-area icon: the variable
// DPZ_ATTENDANCE_TEST_TRAY_READD_FAILURES (a count) makes that many of the
// icon's first re-adds after the taskbar is made again fail, as they would
// while a new taskbar does not take icons yet. Only a build with the tests
// reads it (test_tray.cpp); a release build's re-adds never fail by it
// (no_test_tray.cpp).
#pragma once

namespace dpz::win {

// Whether this re-add is to fail; each call uses up one planned failure.
bool test_tray_readd_fails();

}  // namespace dpz::win
