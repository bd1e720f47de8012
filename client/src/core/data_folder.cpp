#include "core/data_folder.h"

#include <array>
#include <optional>
#include <vector>

#include "base/text.h"
#include "core/app.h"
#include "core/engine.h"
#include "core/folders.h"
#include "core/settings.h"

namespace dpz {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWriteTestPrefix = ".dpz-write-test-";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// The steps of a move after the engine was stopped that can fail: the free
// space on the target's volume, then the copy.
Status copy_with_free_space(const fs::path& from, const fs::path& to,
                            const FreeSpaceSource& free_space) {
  auto space = free_space(to);
  if (!space) return fail("Could not check free space: " + space.error());
  if (*space < kCopyFreeSpaceNeeded) return fail("The selected folder needs at least 600 MB free.");
  return copy_engine_files(from, to);
}

// Removes what a copy that did not finish left in `folder`: the engine's
// files, the temporary files, and, once they are gone, the mark. Errors
// are ignored; a mark that stays keeps the rest from counting as data.
void clear_cut_off_copy(const fs::path& folder) {
  bool removed = true;
  for (const std::string_view name : kEngineFiles) {
    std::error_code ec;
    const fs::path file = folder / name;
    if (fs::is_directory(fs::symlink_status(file, ec))) continue;
    if (!fs::remove(file, ec) && ec) removed = false;
  }
  platform::remove_abandoned_replacements(folder);
  if (removed) (void)platform::remove_file_durably(folder / kCopyUnderWay);
}

}  // namespace

Status copy_engine_files(const fs::path& from, const fs::path& to, const CopyPlaced& placed) {
  // Every file is copied whole under a temporary name first; a copy cut off
  // by a kill or a full disk therefore leaves no engine file behind, only
  // temporary files, which never count as data and which the next copy into
  // the folder clears.
  std::array<std::optional<platform::ReplacementFile>, kEngineFiles.size()> copies;
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < kEngineFiles.size(); ++i) {
    const std::string_view name = kEngineFiles[i];
    std::error_code ec;
    if (!fs::is_regular_file(from / name, ec)) continue;
    auto copied = platform::copy_to_replacement(from / name, to / name);
    if (!copied) return fail("Could not copy " + std::string(name) + ": " + copied.error());
    copies[i].emplace(std::move(*copied));
    if (!first) first = i;
  }
  if (!first) return {};
  const auto copy_failed = [](std::string_view name, const std::string& error) {
    return fail("Could not copy " + std::string(name) + ": " + error);
  };
  // The files take their names one by one: until the last has, the folder
  // is marked, on the disk before the first rename and cleared after the
  // last, so that no moment of the copy looks like data.
  const bool cut_off_before = holds_cut_off_copy(to);
  {
    auto marker = platform::ReplacementFile::create(to / kCopyUnderWay, 0600,
                                                    platform::LinkAtTarget::Replace);
    if (!marker) return copy_failed(kEngineFiles[*first], marker.error());
    if (auto written = marker->append("a copy of the engine's files did not finish\n"); !written)
      return copy_failed(kEngineFiles[*first], written.error());
    if (auto committed = marker->commit(); !committed)
      return copy_failed(kEngineFiles[*first], committed.error());
  }
  // A journal in the target that is not the copied database's own would be
  // replayed into it; after a copy that did not finish, nothing of it stays
  // that this copy does not bring.
  constexpr std::size_t database = kFilesMarkingData - 1;
  static_assert(kEngineFiles[database] == "events.db", "the journals follow their database");
  for (std::size_t i = 0; i < kEngineFiles.size(); ++i) {
    const bool stale = cut_off_before || (copies[database] && i >= kFilesMarkingData);
    std::error_code ec;
    const fs::path old = to / kEngineFiles[i];
    if (stale && !copies[i] && !fs::is_directory(fs::symlink_status(old, ec)))
      platform::remove_file(old);
  }
  // The copies take their names in the reverse order: the journal before the
  // database, so that the database never shows without the rows its journal
  // holds.
  for (std::size_t i = kEngineFiles.size(); i-- > 0;) {
    if (!copies[i]) continue;
    if (auto committed = copies[i]->commit(); !committed) {
      // Nothing is left half done: the files already placed go again, and
      // then the mark.
      bool removed = true;
      for (std::size_t done = i + 1; done < kEngineFiles.size(); ++done) {
        if (!copies[done]) continue;
        const fs::path placed_file = to / kEngineFiles[done];
        platform::remove_file(placed_file);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(placed_file, ec))) removed = false;
      }
      if (removed) (void)platform::remove_file_durably(to / kCopyUnderWay);
      return copy_failed(kEngineFiles[i], committed.error());
    }
    if (placed) placed(kEngineFiles[i]);
  }
  // The mark stays: the copy counts as data only once settle_copy has
  // cleared it, when the settings name the folder.
  return {};
}

Status settle_copy(const fs::path& to) { return platform::remove_file_durably(to / kCopyUnderWay); }

Result<std::string> local_path_text(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  const auto invalid = [] { return fail("URL is not a valid path"); };
  if (uri.size() < kScheme.size() ||
      !equal_ignoring_ascii_case(uri.substr(0, kScheme.size()), kScheme)) {
    return invalid();
  }
  std::string_view rest = uri.substr(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  const std::string path =
      percent_decoded(slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash));
  const auto text = platform::file_uri_path_text(host, path);
  if (!text) return invalid();
  return utf8_lossy(*text);
}

Result<std::optional<std::string>> chosen_path(const DialogAnswer& answer) {
  if (!answer) return fail(std::string(kDialogFailed) + answer.error());
  if (!*answer) return std::nullopt;
  auto text = local_path_text(**answer);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::string>> choose_data_dir(App& app) {
  return chosen_path(app.shell.choose_folder({.title = "Choose DPZ Attendance data folder"}));
}

Result<std::string> set_data_dir(App& app, std::string_view path, bool copy_existing,
                                 const FreeSpaceSource& free_space) {
  const std::string chosen = trim_unicode(path);
  if (!platform::is_absolute_path_text(chosen)) return fail("Choose an absolute folder path.");
  const fs::path folder = platform::path_from_text(chosen);
  if (auto created = platform::create_folder_tree(folder); !created) {
    return fail("Could not create folder: " + created.error());
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("The selected path is not a folder.");
  // Under a new name each time, so that nothing planted under the test's
  // name is ever opened.
  auto written = platform::create_fresh_file(folder, kWriteTestPrefix, "ok");
  if (!written) return fail("Folder is not writable: " + written.error());
  fs::remove(*written, ec);

  const fs::path current = app.data_dir.path();
  if (same_folder(platform::path_text(current), chosen)) {
    if (auto saved = save_settings(app.config.identity, chosen); !saved) return fail(saved.error());
    app.engine.ensure_running();
    return platform::path_text(current);
  }

  if (copy_existing && folder_has_data(folder)) return fail("TARGET_HAS_DATA");
  const bool current_has_data = folder_has_data(current);

  app.engine.stop_and_pause();
  // From here on the engine comes back on the old folder before any failure
  // is answered: DataDir still names it.
  const auto restart_and_fail = [&app](std::string message) {
    app.engine.restart();
    return fail(std::move(message));
  };
  const bool copying = copy_existing && current_has_data;
  if (copying) {
    if (auto copied = copy_with_free_space(current, folder, free_space); !copied)
      return restart_and_fail(copied.error());
  } else if (holds_cut_off_copy(folder)) {
    // The engine never starts on part of a copy.
    clear_cut_off_copy(folder);
  }
  // The copy stays marked until the settings name its folder: when they
  // cannot, it is no data, and a retry with the copy replaces it.
  const std::string previous_setting = load_settings(app.config.identity).data_dir;
  if (auto saved = save_settings(app.config.identity, chosen); !saved)
    return restart_and_fail(saved.error());
  if (copying) {
    if (auto settled = settle_copy(folder); !settled) {
      (void)save_settings(app.config.identity, previous_setting);
      return restart_and_fail("Could not save settings: " + settled.error());
    }
  }
  app.data_dir.set(folder);
  app.engine.restart();
  return chosen;
}

}  // namespace dpz
