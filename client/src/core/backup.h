// The backup commands: choosing the archive file, and exporting the
// engine's files into it as a zip archive.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dpz {

struct App;

// Each source file is streamed into the archive in pieces of this size.
inline constexpr std::size_t kBackupPiece = 8192;

// "dpz-attendance-backup-<Unix seconds>.zip"; a time before 1970 gives 0.
std::string backup_file_name(std::chrono::system_clock::time_point now);

// The save dialog: the chosen file, or nullopt when the user cancels.
Result<std::optional<std::string>> choose_backup_file(App& app);

// Writes the engine's files found in `data` into a new zip archive at
// `target`, which takes its place only once complete; the engine is not
// touched. The texts are export_data_backup's.
Status write_backup_archive(const std::filesystem::path& target, const std::filesystem::path& data);

// Writes the engine's files of the data folder in force into a new zip
// archive at `path`, with the engine stopped meanwhile and started again
// afterwards, also after a failure. Whatever was at `path` stays until the
// archive is complete.
Status export_data_backup(App& app, std::string_view path);

}  // namespace dpz
