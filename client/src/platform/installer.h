// Putting a verified update package in place of the installed client.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace dpz::platform {

// The key of this platform's entry in the update manifest.
std::string_view update_target();

// Installs `package` (already verified) over the installed client folder
// `install_dir`: unpacks it beside that folder, checks that it holds a
// runnable client, swaps the two folders (putting the old one back when
// anything after the swap fails), and arranges that once process
// `wait_for_pid` has ended the new client starts and, after it started, the
// old folder is removed. On success the caller ends its process.
Status install_package(std::string_view package, const std::filesystem::path& install_dir,
                       int wait_for_pid);

// The folder the running client was installed to, or why it was not.
Result<std::filesystem::path> installed_client_dir();

// This process.
int current_pid();

}  // namespace dpz::platform
