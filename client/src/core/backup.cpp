#include "core/backup.h"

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
  Status append(std::string_view bytes) override { return file_.append(bytes); }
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

}  // namespace

Status write_backup_archive(const fs::path& target, const fs::path& data) {
  auto file = platform::ReplacementFile::create(target);
  if (!file) return fail("Could not create backup: " + file.error());
  ReplacementSink sink(*file);
  ZipWriter zip(sink);
  std::string piece(kBackupPiece, '\0');
  for (const std::string_view name : kEngineFiles) {
    const fs::path source_path = data / name;
    std::error_code ec;
    if (!fs::is_regular_file(source_path, ec)) continue;
    const std::string label(name);
    const ZipEntryOptions options{.modified = dos_date_time(std::chrono::system_clock::now())};
    if (auto started = zip.start_entry(name, options); !started) {
      return fail("Could not write " + label + ": " + started.error());
    }
    auto source = platform::SourceFile::open(source_path);
    if (!source) return fail("Could not read " + label + ": " + source.error());
    // A file the archive cannot hold fails before a byte of it is
    // compressed; the writer still stops one that grows past the limit.
    if (auto size = source->regular_size(); size && *size > kZipEntryLimit)
      return fail("Could not copy " + label + ": " + kZipLargeFile);
    for (;;) {
      auto got = source->read(piece.data(), piece.size());
      if (!got) return fail("Could not copy " + label + ": " + got.error());
      if (*got == 0) break;
      if (auto written = zip.write(std::string_view(piece.data(), *got)); !written) {
        return fail("Could not copy " + label + ": " + written.error());
      }
    }
    // The last pieces are still being compressed: their write belongs to
    // this file's copy.
    if (auto flushed = zip.flush_entry(); !flushed)
      return fail("Could not copy " + label + ": " + flushed.error());
  }
  if (auto finished = zip.finish(); !finished)
    return fail("Could not finish backup: " + finished.error());
  if (auto moved = file->commit(); !moved) return fail("Could not finish backup: " + moved.error());
  return {};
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
  const fs::path data = current_data_dir(app);
  if (!folder_has_data(data)) return fail("No local DPZ data was found to export.");
  // Replacing one of the engine's files with the archive would destroy the
  // very data it is about to hold.
  if (names_one_of(target, engine_files_in(data))) {
    return fail("Could not create backup: the chosen file is one of the engine's own data files");
  }
  // The same for the client's own files: an archive in place of
  // settings.json would lose the data folder at the next start.
  if (names_one_of(target, {settings_location(app), data / kEngineLogName})) {
    return fail("Could not create backup: the chosen file is one of the client's own files");
  }

  app.engine.stop_and_pause();
  Status written = write_backup_archive(target, data);
  app.engine.restart();
  return written;
}

}  // namespace dpz
