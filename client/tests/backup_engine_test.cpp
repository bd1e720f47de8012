// Exporting the engine's files with the real stand-in engine, read back by
// independent zip readers.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>

#include "core/backup.h"
#include "core/commands.h"
#include "core/folders.h"
#include "core/settings.h"
#include "engine_test_support.h"
#include "mount_support.h"
#include "platform/storage.h"
#include "zip_fields.h"
#include "zip_reader.h"

namespace dpz::test {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;

// Names in the order the reader lists them, which is the archive's own order.
std::vector<std::string> entry_names(const Json& listing) {
  std::vector<std::string> names;
  for (const auto& e : listing["entries"]) names.push_back(e["name"]);
  return names;
}

// Data that compresses, in lines that differ.
std::string log_like_bytes(std::size_t size) {
  std::string bytes;
  // Each row differs by its counter, and row * 7919 % 3000 scatters the worker ids: row 1 names
  // W1919 and row 2 names W838.
  for (int row = 0; bytes.size() < size; ++row) {
    bytes += "event " + std::to_string(row) + " worker W" + std::to_string(row * 7919 % 3000) +
             " camera cam-" + std::to_string(row % 24) + " check-in\n";
  }
  // Cut to exactly `size`, which may split the last line.
  bytes.resize(size);
  return bytes;
}

// The folders made directly in a folder while it is watched.
class FoldersMade {
 public:
  // Non-blocking, so names() can drain the pending events and stop once none are left.
  explicit FoldersMade(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // IN_ONLYDIR only requires the watched path to be a folder; events for files still arrive and
    // are filtered by IN_ISDIR below.
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_ONLYDIR), 0);
  }
  ~FoldersMade() { ::close(fd_); }
  FoldersMade(const FoldersMade&) = delete;
  FoldersMade& operator=(const FoldersMade&) = delete;

  std::vector<std::string> names() {
    alignas(inotify_event) char buffer[8192];
    // A non-blocking descriptor fails its read once the queue is empty, which ends the loop.
    for (;;) {
      const auto n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_ISDIR) && event->len > 0) names_.emplace_back(event->name);
        // Each record is the fixed header followed by `len` bytes of padded name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    // Names gather across calls, and a folder that was made and then removed still shows, since
    // its create event stays queued.
    return names_;
  }

 private:
  int fd_;
  std::vector<std::string> names_;
};

std::vector<std::string> snapshots_among(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const auto& name : names)
    if (name.starts_with(kSnapshotPrefix)) found.push_back(name);
  return found;
}

// A local time zone far from UTC, for the process and the readers alike.
constexpr const char* kZone = "Asia/Kolkata";

class BackupEngineExport : public EngineFixture {
 protected:
  BackupEngineExport() {
    // tzset makes the process's local time follow the new TZ; the zip readers are given the same
    // zone.
    env.set("TZ", kZone);
    ::tzset();
  }
  ~BackupEngineExport() override {
    // The engine is stopped before TZ is cleared.
    app.engine.stop();
    env.set("TZ", std::nullopt);
    ::tzset();
  }
};

TEST_F(BackupEngineExport, ArchiveHoldsTheEnginesFilesInOrderWithUnixModesAndUtcTimes) {
  app.engine.start();
  const auto pid = engine_on(data_dir());
  ASSERT_TRUE(pid);
  const fs::path archive = root.path() / "backups" / "today.zip";

  // DOS times step by two seconds, so `before` is floored and the check below allows a stamp one
  // second under it.
  const auto before = floor<seconds>(system_clock::now());
  // The spaces and the newline around the path are trimmed before it is used.
  const auto exported = export_data_backup(app, "  " + archive.string() + "\n");
  const auto after = system_clock::now();
  ASSERT_TRUE(exported) << exported.error();

  // The engine was stopped for the export and runs again.
  EXPECT_FALSE(platform::is_alive(*pid));
  // A different pid shows that the engine was started again, not left running.
  const auto again = engine_on(data_dir());
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *pid);
  EXPECT_EQ(mode_of(archive), 0600u);
  // The export makes the backups folder, and it holds nothing but the archive.
  EXPECT_EQ(names_in(archive.parent_path()), std::vector<std::string>{"today.zip"});

  const Json archive_read = python_zip_entries(archive, kZone);
  ASSERT_TRUE(archive_read.contains("entries")) << archive_read.dump();
  // Every engine file is present, in this fixed order.
  EXPECT_EQ(entry_names(archive_read),
            (std::vector<std::string>{"client.json", "face_gallery.json", "events.db",
                                      "events.db-wal", "events.db-shm"}));
  for (const auto& e : archive_read["entries"]) {
    SCOPED_TRACE(e["name"].get<std::string>());
    const std::string content = read_file(data_dir() / e["name"].get<std::string>());
    EXPECT_EQ(e["size"], content.size());
    EXPECT_EQ(e["crc"], crc_of(content));
    // Method 8 is deflate.
    EXPECT_EQ(e["compress_type"], 8);
    EXPECT_EQ(e["create_system"], 3);
    EXPECT_EQ(e["create_version"], 45);
    EXPECT_EQ(e["external_attr"], 0x81A40000u);
    EXPECT_EQ(e["central_extra"], "");
    EXPECT_EQ(e["local_extra_length"], 0);
    // The DOS fields hold UTC: read back as written, whatever the zone.
    const auto& t = e["date_time"];
    // Built through sys_days, the fields count as UTC; with TZ this far from UTC, a local reading
    // would fall hours outside the window.
    const year_month_day date(year(t[0].get<int>()), month(t[1].get<unsigned>()),
                              day(t[2].get<unsigned>()));
    const sys_seconds stamp = sys_days(date) + hours(t[3].get<int>()) + minutes(t[4].get<int>()) +
                              seconds(t[5].get<int>());
    EXPECT_GE(stamp, before - seconds(1));
    EXPECT_LE(stamp, after);
  }
  const std::string listing = zipinfo_verbose(archive, kZone);
  // zipinfo is a second reader that checks the same five entries.
  expect_backup_entry_fields(listing, 5);
}

TEST_F(BackupEngineExport, OnlyRegularFilesAreArchivedAndAnOldFileIsReplaced) {
  env.set("STANDIN_FAIL_START", "1");  // nothing writes into the data folder meanwhile
  write_file(data_dir() / "client.json", R"({"deviceId":"d-1"})");
  write_file(data_dir() / "events.db", random_bytes(50'000));
  // A folder and a FIFO under the engine's file names must be left out of the archive.
  fs::create_directories(data_dir() / "face_gallery.json");
  ASSERT_EQ(::mkfifo((data_dir() / "events.db-wal").c_str(), 0644), 0);
  const fs::path archive = root.path() / "out.zip";
  // A file already at the archive's path must be replaced.
  write_file(archive, "an older file at the chosen place");

  ASSERT_TRUE(export_data_backup(app, archive.string()));
  const Json archive_read = python_zip_entries(archive, kZone);
  ASSERT_TRUE(archive_read.contains("entries")) << archive_read.dump();
  EXPECT_EQ(entry_names(archive_read), (std::vector<std::string>{"client.json", "events.db"}));
  // The second entry holds exactly the data written above.
  EXPECT_EQ(archive_read["entries"][1]["crc"], crc_of(read_file(data_dir() / "events.db")));
  EXPECT_EQ(mode_of(archive), 0600u);
  // The export asks whether the archive would replace settings.json; the
  // question leaves no settings folder behind.
  EXPECT_FALSE(fs::exists(root.path() / "config"));
}

// Each refusal here comes before the engine is stopped, so the same engine process keeps running
// through all of them.
TEST_F(BackupEngineExport, RejectionsBeforeTheStopLeaveTheEngineRunning) {
  app.engine.start();
  const auto pid = engine_on(data_dir());
  ASSERT_TRUE(pid);
  write_file(root.path() / "a-file", "x");
  fs::create_symlink(data_dir() / "events.db", root.path() / "link-to-events.db");
  const std::string engine_file =
      "Could not create backup: the chosen file is one of the engine's own data files";
  const std::string own_file =
      "Could not create backup: the chosen file is one of the client's own files";
  ASSERT_TRUE(save_settings(app.config.identity, data_dir().string()));
  const std::string settings = read_file(settings_path(app.config.identity));
  fs::create_symlink(settings_path(app.config.identity), root.path() / "link-to-settings.zip");
  fs::create_symlink(data_dir() / "engine.log", root.path() / "link-to-log.zip");
  fs::create_directories(root.path() / "elsewhere");
  fs::create_symlink(data_dir(), root.path() / "elsewhere" / "data-link");

  struct Case {
    std::string path;
    std::string error;
  };
  // Blank paths, parents that cannot become folders, paths that reach the engine's files through a
  // doubled slash, "." or a symlink, and paths that reach the client's own settings or logs (a
  // rotated log too) are each refused with these texts.
  std::vector<Case> cases = {
      {"", "Choose a backup file."},
      {" \t\n ", "Choose a backup file."},
      {(root.path() / "a-file" / "b.zip").string(),
       "Could not create backup folder: File exists (os error 17)"},
      {(root.path() / "a-file" / "sub" / "b.zip").string(),
       "Could not create backup folder: Not a directory (os error 20)"},
      {(data_dir() / "events.db").string(), engine_file},
      {data_dir().string() + "//./client.json", engine_file},
      {(root.path() / "link-to-events.db").string(), engine_file},
      {(data_dir() / "events.db-shm").string(), engine_file},
      {settings_path(app.config.identity).string(), own_file},
      {(root.path() / "link-to-settings.zip").string(), own_file},
      {(data_dir() / "engine.log").string(), own_file},
      {(root.path() / "link-to-log.zip").string(), own_file},
      {(root.path() / "elsewhere" / "data-link" / "engine.log").string(), own_file},
      {(data_dir() / "engine.log.1").string(), own_file},
      // The archive's file is made before the stop: a name it cannot take
      // is refused with the engine running.
      {(root.path() / "a-folder").string(),
       "Could not create backup: Is a directory (os error 21)"},
      {(root.path() / "out" / (std::string(256, 'n') + ".zip")).string(),
       "Could not create backup: File name too long (os error 36)"},
  };
  // The folder the directory case above points at, made after the list is built and before the
  // loop.
  fs::create_directories(root.path() / "a-folder");
  // A folder this user cannot write in: read-only for root, who ignores modes.
  std::string why_not;
  fs::create_directories(root.path() / "ro-source");
  // Root ignores permission bits, so for root the folder is a read-only mount instead.
  const auto read_only =
      ::geteuid() == 0
          ? ScopedMount::read_only_view(root.path() / "ro-source", root.path() / "locked", why_not)
          : std::nullopt;
  if (::geteuid() == 0) {
    if (read_only) {
      cases.push_back({(root.path() / "locked" / "b.zip").string(),
                       "Could not create backup: Read-only file system (os error 30)"});
    } else {
      std::cout << "read-only folder case skipped: mounting is not permitted here: " << why_not
                << "\n";
    }
  } else {
    // Without root, read and execute but no write for the owner make creating b.zip fail.
    fs::create_directories(root.path() / "locked");
    fs::permissions(root.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({(root.path() / "locked" / "b.zip").string(),
                     "Could not create backup: Permission denied (os error 13)"});
  }
  const std::string database = read_file(data_dir() / "events.db");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto exported = export_data_backup(app, c.path);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), c.error);
    EXPECT_EQ(engine_pid(), pid);
    EXPECT_TRUE(platform::is_alive(*pid));
  }
  // The data and the settings are untouched, and the out folder holds no temporary file.
  EXPECT_EQ(read_file(data_dir() / "events.db"), database);
  EXPECT_EQ(names_in(root.path() / "out"), std::vector<std::string>{}) << "no temporary file";
  EXPECT_EQ(read_file(settings_path(app.config.identity)), settings);
  EXPECT_TRUE(fs::is_symlink(root.path() / "link-to-settings.zip"));
  // A single start line shows that no refused export stopped and restarted the engine.
  EXPECT_EQ(count_starting_with(log(), "starting engine with data folder "), 1);

  // A NUL inside the path would cut the name short: refused before anything.
  CommandTable table(app, client_commands());
  std::optional<Result<Json>> answer;
  // The NUL splits the path; anything that reads it as a C string would see only the part before
  // it.
  const std::string cut = (root.path() / "out.zip").string() + std::string(1, '\0') + ".txt";
  ASSERT_TRUE(
      table.invoke("export_data_backup", Json{{"path", cut}}, [&](Result<Json> r) { answer = r; }));
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(),
            "invalid args `path` for command `export_data_backup`: a path cannot contain a NUL "
            "character");
  // Nothing was written under the shortened name either.
  EXPECT_FALSE(fs::exists(root.path() / "out.zip"));
  EXPECT_EQ(engine_pid(), pid);

  // A data folder in force without the engine's data: refused, nothing stopped.
  write_file(root.path() / "bare" / "events.db-wal", "wal");
  // Only events.db-wal is there, which does not count as the engine's data.
  set_data_dir(app, root.path() / "bare");
  const auto exported = export_data_backup(app, (root.path() / "none.zip").string());
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "No local DPZ data was found to export.");
  EXPECT_EQ(engine_pid(), pid);
  EXPECT_TRUE(platform::is_alive(*pid));
  EXPECT_FALSE(fs::exists(root.path() / "none.zip"));
}

TEST_F(BackupEngineExport, FailuresAfterTheStopKeepThePreviousArchiveAndRestartTheEngine) {
  write_file(data_dir() / "client.json", R"({"deviceId":"d-2"})");
  write_file(data_dir() / "events.db", random_bytes(1 << 20));
  std::string why_not;
  // A 256 KiB tmpfs cannot hold a megabyte of random bytes, which do not compress.
  auto small = ScopedMount::tmpfs(root.path() / "small", 256 * 1024, why_not);

  struct Case {
    std::string name;
    fs::path archive;
    std::function<void()> prepare;
    std::string error;
    bool snapshot_taken;  // beside the data folder, before the failure
  };
  std::vector<Case> cases = {
      // The copy fails as well: the archive is written from the data folder.
      {"a source that fails to read", root.path() / "kept" / "b.zip",
       [this] {
         fs::remove(data_dir() / "events.db-shm");
         // Reading /proc/self/mem from its start fails with an I/O error, so this file cannot be
         // copied.
         fs::create_symlink("/proc/self/mem", data_dir() / "events.db-shm");
       },
       "Could not copy events.db-shm: Input/output error (os error 5)", true},
  };
  if (small) {
    // Runs first, while events.db still holds a megabyte that does not
    // compress; the snapshot fits beside the data folder, the archive not.
    cases.insert(cases.begin(),
                 Case{"a full volume", root.path() / "small" / "b.zip", [] {},
                      "Could not copy events.db: No space left on device (os error 28)", true});
  } else {
    std::cout << "full-volume case skipped: mounting a tmpfs is not permitted here: " << why_not
              << "\n";
  }

  app.engine.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On the second pass this checks that the engine came back after the first failure.
    const auto pid = engine_on(data_dir());
    ASSERT_TRUE(pid);
    c.prepare();
    // Where the archive's path is a folder, no previous archive is written.
    const bool previous = !fs::is_directory(c.archive);
    if (previous) write_file(c.archive, "the previous archive");
    const auto listing_before = names_in(c.archive.parent_path());
    // Watching starts before the export, so a snapshot made and removed during it is still seen.
    FoldersMade beside_data(root.path());

    const auto exported = export_data_backup(app, c.archive.string());
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), c.error);
    // The count shows whether a snapshot was taken before the failure; the listing that follows
    // shows it was removed.
    EXPECT_EQ(snapshots_among(beside_data.names()).size(), c.snapshot_taken ? 1u : 0u);
    EXPECT_EQ(snapshots_among(names_in(root.path())), std::vector<std::string>{})
        << "the snapshot is removed";
    if (previous) {
      EXPECT_EQ(read_file(c.archive), "the previous archive");
    }
    EXPECT_EQ(names_in(c.archive.parent_path()), listing_before) << "no temporary file is left";
    const auto again = engine_on(data_dir());
    ASSERT_TRUE(again) << "the engine runs again";
    // A new pid shows that the engine was started again after the failed export.
    EXPECT_NE(*again, *pid);
  }
}

TEST_F(BackupEngineExport, TemporaryFilesOfAKilledExportAreRemovedByTheNextOne) {
  write_file(data_dir() / "client.json", R"({"deviceId":"d-3"})");
  write_file(data_dir() / "events.db", "rows");
  const fs::path folder = root.path() / "backups";
  // Left by an export that was killed: no one holds them.
  write_file(folder / ".dpz-replace-dead01", "half an archive");
  // A snapshot folder beside the data folder, left behind the same way.
  const fs::path dead_snapshot = root.path() / (std::string(kSnapshotPrefix) + "dead01");
  write_file(dead_snapshot / "events.db", "a copy");
  // Another export still writing into the same folder.
  auto running = platform::ReplacementFile::create(folder / "other.zip");
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->append("in progress"));

  ASSERT_TRUE(export_data_backup(app, (folder / "b.zip").string()));
  EXPECT_FALSE(fs::exists(folder / ".dpz-replace-dead01"));
  EXPECT_FALSE(fs::exists(dead_snapshot));
  EXPECT_EQ(read_file(running->temporary_path()), "in progress");
  // The live temporary file and the new archive are all that remain.
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{running->temporary_path().filename().string(), "b.zip"}));
  EXPECT_EQ(entry_names(python_zip_entries(folder / "b.zip", kZone)),
            (std::vector<std::string>{"client.json", "events.db"}));
}

TEST_F(BackupEngineExport, ASnapshotLeftByAKilledExportDoesNotTakeTheRoomOfTheNext) {
  env.set("STANDIN_FAIL_START", "1");  // nothing writes into the data folder meanwhile
  std::string why_not;
  // Room for the data and a snapshot of it with the headroom, but not while
  // a killed export's snapshot is there as well.
  auto volume = ScopedMount::tmpfs(root.path() / "volume", kSnapshotHeadroom + (24 << 20), why_not);
  // Mounting needs privileges, so the test is skipped without them.
  if (!volume) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << why_not;
  const fs::path data = root.path() / "volume" / "data";
  write_file(data / "client.json", R"({"deviceId":"d-6"})");
  write_file(data / "events.db", random_bytes(1 << 20));
  const fs::path dead = root.path() / "volume" / (std::string(kSnapshotPrefix) + "dead01");
  // 23 MiB of dead snapshot plus 1 MiB of data leave only the headroom free, too little for a new
  // snapshot until the dead one is removed.
  write_file(dead / "events.db", random_bytes(23 << 20));
  set_data_dir(app, data);

  // Run twice: each export takes exactly one snapshot on this volume.
  for (const char* name : {"first.zip", "second.zip"}) {
    SCOPED_TRACE(name);
    FoldersMade beside_data(root.path() / "volume");
    ASSERT_TRUE(export_data_backup(app, (root.path() / "out" / name).string()));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_EQ(snapshots_among(beside_data.names()).size(), 1u)
        << "the engine ran again while the archive was written";
    EXPECT_EQ(entry_names(python_zip_entries(root.path() / "out" / name, kZone)),
              (std::vector<std::string>{"client.json", "events.db"}));
  }
}

TEST_F(BackupEngineExport, ASnapshotAndNoRoomForOneGiveTheSameArchive) {
  env.set("STANDIN_FAIL_START", "1");  // nothing writes into the data folders meanwhile
  std::string why_not;
  // Holds the files, not a snapshot with room to spare.
  auto small = ScopedMount::tmpfs(root.path() / "small", 16 << 20, why_not);
  if (!small) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << why_not;
  const fs::path cramped = root.path() / "small" / "data";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"client.json", R"({"deviceId":"d-5"})"},
      {"face_gallery.json", log_like_bytes(300'000)},
      // Several pieces for the writer's threads, compressible and not.
      {"events.db", log_like_bytes(3 << 20) + random_bytes(1 << 20)},
      {"events.db-wal", random_bytes(100'000)},
      {"events.db-shm", log_like_bytes(32'768)},
  };
  // The same files go into both data folders, so both archives must hold the same entries.
  for (const auto& [name, content] : files) {
    write_file(data_dir() / name, content);
    write_file(cramped / name, content);
  }

  const fs::path with_snapshot = root.path() / "out" / "with-snapshot.zip";
  FoldersMade beside_data(root.path());
  ASSERT_TRUE(export_data_backup(app, with_snapshot.string()));
  EXPECT_EQ(snapshots_among(beside_data.names()).size(), 1u) << "copied beside the data folder";
  EXPECT_EQ(snapshots_among(names_in(root.path())), std::vector<std::string>{})
      << "and removed once written";

  // With the cramped folder in force, there is no room to copy the data beside it.
  set_data_dir(app, cramped);
  const fs::path without = root.path() / "out" / "without-snapshot.zip";
  FoldersMade beside_cramped(root.path() / "small");
  ASSERT_TRUE(export_data_backup(app, without.string()));
  EXPECT_EQ(snapshots_among(beside_cramped.names()), std::vector<std::string>{})
      << "no room for a copy: written from the data folder";

  const Json archive_read = python_zip_entries(with_snapshot, kZone);
  ASSERT_TRUE(archive_read.contains("entries")) << archive_read.dump();
  ASSERT_EQ(archive_read["entries"].size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    // Entries follow the order of `files`.
    EXPECT_EQ(archive_read["entries"][i]["name"], files[i].first);
    EXPECT_EQ(archive_read["entries"][i]["size"], files[i].second.size());
    EXPECT_EQ(archive_read["entries"][i]["crc"], crc_of(files[i].second));
  }
  // Apart from their timestamps the two archives match byte for byte, whether written from a
  // snapshot or straight from the data folder.
  EXPECT_TRUE(without_times(read_file(with_snapshot)) == without_times(read_file(without)));
}

}  // namespace
}  // namespace dpz::test
