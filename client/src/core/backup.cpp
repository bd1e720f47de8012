#include "core/backup.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/app.h"
#include "core/data_folder.h"
#include "core/engine.h"
#include "core/folders.h"
#include "core/zip_writer.h"
#include "platform/paths.h"
#include "platform/storage.h"

namespace dpz {

namespace fs = std::filesystem;

namespace {

class ReplacementSink : public ZipSink {
 public:
  explicit ReplacementSink(platform::ReplacementFile& file) : file_(file) {}
  // In writes of at most kBackupWrite bytes: the kernel copies them into
  // the file for clearly less time than a megabyte at once.
  Status append(std::string_view bytes) override {
    while (bytes.size() > kBackupWrite) {
      if (auto written = file_.append(bytes.substr(0, kBackupWrite)); !written) return written;
      bytes.remove_prefix(kBackupWrite);
    }
    return file_.append(bytes);
  }
  Status write_at(std::uint64_t offset, std::string_view bytes) override {
    return file_.write_at(offset, bytes);
  }
  std::uint64_t position() const override { return file_.position(); }

 private:
  platform::ReplacementFile& file_;
};

// Whether `target` names one of `files`: the same file, or, after links are
// resolved, the same place where that file may yet appear.
bool names_one_of(const fs::path& target, const std::vector<fs::path>& files) {
  std::error_code ec;
  const fs::path target_place = fs::weakly_canonical(target, ec);
  for (const fs::path& file : files) {
    if (platform::same_file(target, file)) return true;
    std::error_code file_ec;
    const fs::path file_place = fs::weakly_canonical(file, file_ec);
    if (!ec && !file_ec && target_place == file_place) return true;
  }
  return false;
}

std::vector<fs::path> engine_files_in(const fs::path& data) {
  std::vector<fs::path> files;
  for (const std::string_view name : kEngineFiles) files.push_back(data / name);
  return files;
}

Result<platform::ReplacementFile> create_archive(const fs::path& target) {
  auto file = platform::ReplacementFile::create(target);
  if (!file) return fail("Could not create backup: " + file.error());
  return file;
}

// Writes the engine's files found in `source` into `file` and moves it into
// place once complete.
Status write_archive(platform::ReplacementFile& file, const fs::path& source) {
  ReplacementSink sink(file);
  ZipWriter zip(sink);
  for (const std::string_view name : kEngineFiles) {
    const fs::path source_path = source / name;
    std::error_code ec;
    if (!fs::is_regular_file(source_path, ec)) continue;
    const std::string label(name);
    const ZipEntryOptions options{.modified = dos_date_time(std::chrono::system_clock::now())};
    if (auto started = zip.start_entry(name, options); !started) {
      return fail("Could not write " + label + ": " + started.error());
    }
    auto opened = platform::SourceFile::open(source_path);
    if (!opened) return fail("Could not read " + label + ": " + opened.error());
    // A file the archive cannot hold fails before a byte of it is
    // compressed; the writer still stops one that grows past the limit.
    if (auto size = opened->regular_size(); size && *size > kZipEntryLimit)
      return fail("Could not copy " + label + ": " + kZipLargeFile);
    // Read straight into the writer's piece: no copy on the way.
    for (;;) {
      const std::span<char> space = zip.input_space(kBackupRead);
      auto got = opened->read(space.data(), space.size());
      if (!got) return fail("Could not copy " + label + ": " + got.error());
      if (*got == 0) break;
      if (auto taken = zip.take_input(*got); !taken) {
        return fail("Could not copy " + label + ": " + taken.error());
      }
    }
    // The last pieces are still being compressed: their write belongs to
    // this file's copy.
    if (auto flushed = zip.flush_entry(); !flushed)
      return fail("Could not copy " + label + ": " + flushed.error());
  }
  if (auto finished = zip.finish(); !finished)
    return fail("Could not finish backup: " + finished.error());
  if (auto moved = file.commit(); !moved) return fail("Could not finish backup: " + moved.error());
  return {};
}

// Copies of the engine's files at rest, in a folder of their own beside the
// data folder: on the same volume, so that the copy is the file system's
// own (shared blocks where it can, the kernel's copy otherwise) and its
// length does not depend on the device the archive goes to; never inside
// the data folder, which belongs to the engine. Nothing when there is no
// room for them with kSnapshotHeadroom to spare, or when they cannot be
// taken: the archive is then written from the data folder itself.
std::optional<platform::TemporaryFolder> take_snapshot(const fs::path& data) {
  std::error_code ec;
  const fs::path folder = fs::canonical(data, ec);
  if (ec) return std::nullopt;
  const fs::path parent = folder.parent_path();
  if (parent.empty() || parent == folder || !platform::same_volume(parent, folder))
    return std::nullopt;
  std::vector<std::string_view> names;
  std::uint64_t needed = kSnapshotHeadroom;
  for (const std::string_view name : kEngineFiles) {
    const fs::path file = folder / name;
    if (!fs::is_regular_file(file, ec)) continue;
    const std::uint64_t size = fs::file_size(file, ec);
    // A file the archive cannot hold fails the export at once; copying
    // it first would only keep the engine down longer.
    if (ec || size > kZipEntryLimit) return std::nullopt;
    names.push_back(name);
    needed += size;
  }
  // The snapshots of exports that were killed go before the room is
  // measured: theirs would otherwise count as taken, for good.
  platform::remove_abandoned_temporary_folders(parent, kSnapshotPrefix);
  if (auto room = platform::volume_available_space(parent); !room || *room < needed)
    return std::nullopt;
  auto snapshot = platform::TemporaryFolder::create(parent, kSnapshotPrefix);
  if (!snapshot) return std::nullopt;
  for (const std::string_view name : names) {
    if (!platform::copy_to_new_file(folder / name, snapshot->path() / name)) return std::nullopt;
  }
  return std::move(*snapshot);
}

// Starts the engine again once, at the latest when it goes.
class RestartOnExit {
 public:
  explicit RestartOnExit(EngineControl& engine) : engine_(engine) {}
  RestartOnExit(const RestartOnExit&) = delete;
  RestartOnExit& operator=(const RestartOnExit&) = delete;
  ~RestartOnExit() { now(); }
  void now() {
    if (!std::exchange(done_, true)) engine_.restart();
  }

 private:
  EngineControl& engine_;
  bool done_ = false;
};

}  // namespace

Status write_backup_archive(const fs::path& target, const fs::path& data) {
  auto file = create_archive(target);
  if (!file) return fail(file.error());
  return write_archive(*file, data);
}

std::string backup_file_name(std::chrono::system_clock::time_point now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return "dpz-attendance-backup-" + std::to_string(seconds < 0 ? 0 : seconds) + ".zip";
}

Result<std::optional<std::string>> choose_backup_file(App& app) {
  const std::string suggested = backup_file_name(std::chrono::system_clock::now());
  return chosen_path(app.shell.choose_save_file({
      .title = "Save DPZ Attendance database backup",
      .suggested_name = suggested,
      .filters = {FileFilter{.name = "ZIP archive", .patterns = {"*.zip"}}},
  }));
}

Status export_data_backup(App& app, std::string_view path) {
  const std::string chosen = trim_unicode(path);
  if (chosen.empty()) return fail("Choose a backup file.");
  const fs::path target = platform::path_from_text(chosen);
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    if (auto created = platform::create_folder_tree(parent); !created) {
      return fail("Could not create backup folder: " + created.error());
    }
  }
  const fs::path data = app.data_dir.path();
  if (!folder_has_data(data)) return fail("No local DPZ data was found to export.");
  // Replacing one of the engine's files with the archive would destroy the
  // very data it is about to hold.
  if (names_one_of(target, engine_files_in(data))) {
    return fail("Could not create backup: the chosen file is one of the engine's own data files");
  }
  // The same for the client's own files: an archive in place of
  // settings.json would lose the data folder at the next start.
  if (names_one_of(target, {settings_location(app.config.identity), data / kEngineLogName,
                            data / kOldEngineLogName})) {
    return fail("Could not create backup: the chosen file is one of the client's own files");
  }

  // Made before the stop: a name that cannot be created (too long, in a
  // folder that cannot be written) is refused with the engine untouched.
  auto file = create_archive(target);
  if (!file) return fail(file.error());
  // Every moment of the pause is the engine's downtime: it ends as soon as
  // the engine's files are known to be at rest.
  app.engine.stop_until_at_rest();
  RestartOnExit restart(app.engine);
  // With the files copied at rest, the engine runs again while they are
  // compressed; without room for a copy it stays stopped until the end.
  const std::optional<platform::TemporaryFolder> snapshot = take_snapshot(data);
  if (snapshot) restart.now();
  return write_archive(*file, snapshot ? snapshot->path() : data);
}

}  // namespace dpz
