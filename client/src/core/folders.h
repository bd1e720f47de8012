// The client's folders: default home, settings folder, data folder in force.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace dpz {

struct Identity;
class DataDir;

// The engine's files, in the order in which they are copied and archived.
// The first `kFilesMarkingData` of them mark a folder as holding data.
inline constexpr std::array<std::string_view, 5> kEngineFiles{
    "client.json", "face_gallery.json", "events.db", "events.db-wal", "events.db-shm"};
inline constexpr std::size_t kFilesMarkingData = 3;

// The client's own log of the engine, in the data folder.
inline constexpr std::string_view kEngineLogName = "engine.log";
// The full log moved aside (engine_log.h).
inline constexpr std::string_view kOldEngineLogName = "engine.log.1";

// `USERPROFILE`, else `HOME`, else the account's home, else the temporary
// folder, joined with ".dpz-attendance". Creates nothing.
std::filesystem::path default_home_dir();

// Where settings.json is kept. Creates nothing: a question about the file
// must not leave a folder behind.
std::filesystem::path settings_location(const Identity& identity);
// The same path, once its folder has been created when missing (errors
// ignored), ready to be read or written.
std::filesystem::path settings_path(const Identity& identity);

// engine.log in the data folder in force; creates that folder (errors ignored).
std::filesystem::path engine_log_path(const DataDir& data_dir);

// Present in a folder while a copy of the engine's files into it is under
// way: written before the first of them takes its name, removed once the
// settings name the folder. A folder that holds it holds a copy that did not
// finish.
inline constexpr std::string_view kCopyUnderWay = ".dpz-copy-incomplete";

// Whether the folder holds a copy of the engine's files that did not finish.
bool holds_cut_off_copy(const std::filesystem::path& folder);

// True when client.json, events.db or face_gallery.json is a regular file
// in the folder (links followed), unless they are a copy that did not finish.
bool folder_has_data(const std::filesystem::path& folder);

}  // namespace dpz
