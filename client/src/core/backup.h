// The backup commands: choosing the archive file, and exporting the
// engine's files into it as a zip archive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dpz {

struct App;

// Each source file is read in pieces of at most this size, straight into
// the zip writer's buffer, and the archive written in pieces of at most
// this size: 8,192-byte reads cost about 0.4 s more processor time per GB.
inline constexpr std::size_t kBackupRead = 128 * 1024;
inline constexpr std::size_t kBackupWrite = 128 * 1024;

// The copies of the engine's files that the archive is written from, while
// the engine runs again, go into a folder named so beside the data folder.
inline constexpr std::string_view kSnapshotPrefix = ".dpz-backup-snapshot-";

// The room a snapshot leaves free on its volume, for the engine that runs
// again meanwhile.
inline constexpr std::uint64_t kSnapshotHeadroom = 256ull << 20;

// "dpz-attendance-backup-<Unix seconds>.zip"; a time before 1970 gives 0.
std::string backup_file_name(std::chrono::system_clock::time_point now);

// The save dialog: the chosen file, or nullopt when the user cancels.
Result<std::optional<std::string>> choose_backup_file(App& app);

// Writes the engine's files found in `data` into a new zip archive at
// `target`, which takes its place only once complete; the engine is not
// touched. The texts are export_data_backup's.
Status write_backup_archive(const std::filesystem::path& target, const std::filesystem::path& data);

// Writes the engine's files of the data folder in force into a new zip
// archive at `path`. The archive's file is created first: a path where it
// cannot be is refused before the engine is touched. The engine is then
// stopped while its files are copied to a snapshot and started again before
// the snapshot is compressed; without room for a snapshot, it stays stopped
// until the archive is written. It is started again also after a failure.
// Whatever was at `path` stays until the archive is complete.
Status export_data_backup(App& app, std::string_view path);

}  // namespace dpz
