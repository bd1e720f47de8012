// Where the system keeps per-user folders, and the client's own executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace dpz::platform {

// The user's application configuration folder (XDG config home here).
std::optional<std::filesystem::path> user_config_dir();

// The current user's home from the password database.
std::optional<std::filesystem::path> account_home_dir();

std::filesystem::path temp_dir();

// The value of an environment variable as text; nullopt when it is not set
// (a variable set to nothing is set).
std::optional<std::string> environment_variable(const char* name);

// The folder holding the running executable.
Result<std::filesystem::path> executable_dir();

}  // namespace dpz::platform
