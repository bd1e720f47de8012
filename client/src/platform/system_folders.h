// Where the system keeps per-user folders, and the client's own executable.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace dpz::platform {

// The user's application configuration folder (XDG config home here).
std::optional<std::filesystem::path> user_config_dir();

// The current user's home from the password database.
std::optional<std::filesystem::path> account_home_dir();

std::filesystem::path temp_dir();

// The folder holding the running executable.
Result<std::filesystem::path> executable_dir();

}  // namespace dpz::platform
