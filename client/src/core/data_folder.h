// The data folder commands: choosing a folder, and moving the engine to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/dialogs.h"
#include "platform/paths.h"
#include "platform/storage.h"

namespace dpz {

struct App;

// Free space a copy of the engine's files needs on the target's volume.
inline constexpr std::uint64_t kCopyFreeSpaceNeeded = 629'145'600;  // 600 MiB

// The free space of the volume that holds a folder.
using FreeSpaceSource = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

// Whether two folder texts name the same folder, by this system's rule.
using platform::same_folder;

// Tests the folder and makes it the data folder in force: saved in
// settings.json, the engine moved to it (with a copy of the engine's files
// when `copy_existing` is set). Answers the folder now in force; every
// failure after the engine was stopped brings it back on the old folder.
Result<std::string> set_data_dir(App& app, std::string_view path, bool copy_existing,
                                 const FreeSpaceSource& free_space = platform::volume_free_space);

// Told the name of each file as it takes its place.
using CopyPlaced = std::function<void(std::string_view name)>;

// Copies the engine's files that are regular files in `from` (links
// followed) into `to`, all or nothing: they take their names only once every
// one of them is whole and on the disk, and a failure leaves none of them in
// `to`. From before they take their names `to` holds kCopyUnderWay, and it
// still does after a copy that succeeded: until settle_copy, the copy never
// counts as data (a copy cut off by a kill or a crash, or one whose folder
// the settings never came to name), and the next copy into `to` replaces it
// whole. The error names the file: "Could not copy <name>: <error>".
Status copy_engine_files(const std::filesystem::path& from, const std::filesystem::path& to,
                         const CopyPlaced& placed = nullptr);

// Clears the mark of a finished copy into `to`, durably: from then on the
// copy counts as data.
Status settle_copy(const std::filesystem::path& to);

// The folder picker: the chosen folder, or nullopt when the user cancels.
Result<std::optional<std::string>> choose_data_dir(App& app);

// The local path of a dialog's answer, as text with invalid UTF-8 replaced
// by U+FFFD; "URL is not a valid path" for anything but a local file URI.
Result<std::string> local_path_text(std::string_view uri);

// A file dialog's answer as a command answers it: the chosen path's text,
// nullopt when the user cancelled, or kDialogFailed and the system's text
// when the dialog could not be shown.
Result<std::optional<std::string>> chosen_path(const DialogAnswer& answer);
inline constexpr std::string_view kDialogFailed = "Could not show the dialog: ";

}  // namespace dpz
