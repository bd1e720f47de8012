// What test builds take from the environment so that a test can put its own
// programs in the system's place. Only a build with the tests reads these
// (test_settings_tests.cpp); a release build has no such setting
// (test_settings_release.cpp), so nothing of a user's environment can point
// the client at other programs.
#pragma once

#include <filesystem>
#include <optional>

namespace dpz::platform::test_settings {

// The folder that stands in for the system folder when the clean-up
// programs are looked up ("DPZ_ATTENDANCE_TEST_SYSTEM_FOLDER").
std::optional<std::filesystem::path> system_folder();

}  // namespace dpz::platform::test_settings
