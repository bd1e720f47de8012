// What the Windows updates leave behind them.
#pragma once

#include <chrono>
#include <filesystem>

namespace dpz::platform {

// Removes the installers that updates wrote to `folder` (the temporary
// folder) and started. The one that started this client may still be ending
// (the system keeps a running program's file), so those in use are tried
// again twice a second for up to `patience`. Errors are ignored.
void remove_started_installers(const std::filesystem::path& folder,
                               std::chrono::milliseconds patience);

}  // namespace dpz::platform
