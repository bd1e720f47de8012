/*
 * Works out where the client keeps its files: the default home, settings.json, engine.log in the
 * data folder, and whether a folder holds engine data. Only settings_path and engine_log_path
 * create folders, ignoring errors. folder_has_data treats a folder marked by an unfinished copy as
 * empty.
 */
#include "core/folders.h"

#include <span>

#include "config/app_config.h"
#include "core/data_dir.h"
#include "platform/paths.h"
#include "platform/system_folders.h"

namespace dpz {

namespace fs = std::filesystem;

fs::path default_home_dir() {
  fs::path base;
  if (auto profile = platform::environment_variable("USERPROFILE")) {
    base = platform::path_from_text(*profile);
  } else if (auto home = platform::environment_variable("HOME")) {
    base = platform::path_from_text(*home);
  } else if (auto account = platform::account_home_dir()) {
    // The temporary folder is shared by every user here, so the account's
    // own home comes first.
    base = *account;
  } else {
    base = platform::temp_dir();
  }
  return base / ".dpz-attendance";
}

fs::path settings_location(const Identity& identity) {
  auto base = platform::user_config_dir();
  // Without a system config folder this becomes "<home>/.dpz-attendance/config/settings.json",
  // with no identifier in the path.
  const fs::path dir = base ? *base / identity.identifier : default_home_dir() / "config";
  return dir / "settings.json";
}

fs::path settings_path(const Identity& identity) {
  fs::path file = settings_location(identity);
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  return file;
}

fs::path engine_log_path(const DataDir& data_dir) {
  fs::path dir = data_dir.path();
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir / kEngineLogName;
}

bool holds_cut_off_copy(const fs::path& folder) {
  std::error_code ec;
  // symlink_status, so even a dangling link named as the mark counts; a status error reads as
  // absent.
  return fs::exists(fs::symlink_status(folder / kCopyUnderWay, ec));
}

bool folder_has_data(const fs::path& folder) {
  if (holds_cut_off_copy(folder)) return false;
  // Only client.json, face_gallery.json and events.db count, so a folder holding just the -wal or
  // -shm file has no data.
  for (const std::string_view name : std::span(kEngineFiles).first<kFilesMarkingData>()) {
    std::error_code ec;
    if (fs::is_regular_file(folder / name, ec) && !ec) return true;
  }
  return false;
}

}  // namespace dpz
