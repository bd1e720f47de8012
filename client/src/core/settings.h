// settings.json: the one user setting, the data folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dpz {

struct Identity;

struct LauncherSettings {
  std::string data_dir;  // "dataDir", as entered; empty when none was chosen
};

// The file holds one folder: a few hundred bytes. Anything larger is not
// read at all.
inline constexpr std::size_t kSettingsSizeLimit = 1024 * 1024;

// Strict reading of the file's text; nullopt for anything the format refuses
// (not UTF-8, a byte-order mark, bad JSON, a duplicate or mistyped "dataDir",
// trailing content, a value that is neither an object nor an array).
std::optional<LauncherSettings> parse_settings(std::string_view text);

// The exact bytes of the file for a folder text.
std::string encode_settings(std::string_view data_dir);

// Never fails: anything wrong gives the default record, also a file that is
// no regular file (a folder, a pipe) or is larger than the limit.
LauncherSettings load_settings(const Identity& identity);
LauncherSettings load_settings_file(const std::filesystem::path& file);

// Replaces the file atomically, so a failed save leaves the old file whole.
Status save_settings(const Identity& identity, std::string_view data_dir);
Status save_settings_file(const std::filesystem::path& file, std::string_view data_dir);

}  // namespace dpz
