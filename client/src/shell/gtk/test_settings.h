// What a test build takes from the environment so that a test can drive the
// real window. Only a build with the tests reads these
// (test_settings_tests.cpp); a release build has no such switch
// (test_settings_release.cpp), so nothing of a user's environment can hand
// the page to an automation session.
#pragma once

namespace dpz::gtk::test_settings {

// Whether WebDriver may drive the page ("DPZ_ATTENDANCE_TEST_AUTOMATION=1").
bool automation_requested();

}  // namespace dpz::gtk::test_settings
