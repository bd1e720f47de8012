// Exporting the engine's files with the real stand-in engine, read back by
// independent zip readers.
#include <time.h>

#include "core/backup.h"
#include "core/commands.h"
#include "core/folders.h"
#include "core/settings.h"
#include "engine_test_support.h"
#include "mount_support.h"
#include "platform/storage.h"
#include "zip_reader.h"

namespace dpz::test {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;

std::vector<std::string> entry_names(const Json& listing) {
  std::vector<std::string> names;
  for (const auto& e : listing["entries"]) names.push_back(e["name"]);
  return names;
}

// A local time zone far from UTC, for the process and the readers alike.
constexpr const char* kZone = "Asia/Kolkata";

class BackupEngineExport : public EngineFixture {
 protected:
  BackupEngineExport() {
    env.set("TZ", kZone);
    ::tzset();
  }
  ~BackupEngineExport() override {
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

  const auto before = floor<seconds>(system_clock::now());
  const auto exported = export_data_backup(app, "  " + archive.string() + "\n");
  const auto after = system_clock::now();
  ASSERT_TRUE(exported) << exported.error();

  // The engine was stopped for the export and runs again.
  EXPECT_FALSE(process_alive(*pid));
  const auto again = engine_on(data_dir());
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *pid);
  EXPECT_EQ(mode_of(archive), 0600u);
  EXPECT_EQ(names_in(archive.parent_path()), std::vector<std::string>{"today.zip"});

  const Json archive_read = python_zip_entries(archive, kZone);
  ASSERT_TRUE(archive_read.contains("entries")) << archive_read.dump();
  EXPECT_EQ(entry_names(archive_read),
            (std::vector<std::string>{"client.json", "face_gallery.json", "events.db",
                                      "events.db-wal", "events.db-shm"}));
  for (const auto& e : archive_read["entries"]) {
    SCOPED_TRACE(e["name"].get<std::string>());
    const std::string content = read_file(data_dir() / e["name"].get<std::string>());
    EXPECT_EQ(e["size"], content.size());
    EXPECT_EQ(e["crc"], crc_of(content));
    EXPECT_EQ(e["compress_type"], 8);
    EXPECT_EQ(e["create_system"], 3);
    EXPECT_EQ(e["create_version"], 45);
    EXPECT_EQ(e["external_attr"], 0x81A40000u);
    EXPECT_EQ(e["central_extra"], "");
    EXPECT_EQ(e["local_extra_length"], 0);
    // The DOS fields hold UTC: read back as written, whatever the zone.
    const auto& t = e["date_time"];
    const year_month_day date(year(t[0].get<int>()), month(t[1].get<unsigned>()),
                              day(t[2].get<unsigned>()));
    const sys_seconds stamp = sys_days(date) + hours(t[3].get<int>()) + minutes(t[4].get<int>()) +
                              seconds(t[5].get<int>());
    EXPECT_GE(stamp, before - seconds(1));
    EXPECT_LE(stamp, after);
  }
  const std::string listing = zipinfo_verbose(archive, kZone);
  expect_backup_entry_fields(listing, 5);
}

TEST_F(BackupEngineExport, OnlyRegularFilesAreArchivedAndAnOldFileIsReplaced) {
  env.set("STANDIN_FAIL_START", "1");  // nothing writes into the data folder meanwhile
  write_file(data_dir() / "client.json", R"({"deviceId":"d-1"})");
  write_file(data_dir() / "events.db", random_bytes(50'000));
  fs::create_directories(data_dir() / "face_gallery.json");
  ASSERT_EQ(::mkfifo((data_dir() / "events.db-wal").c_str(), 0644), 0);
  const fs::path archive = root.path() / "out.zip";
  write_file(archive, "an older file at the chosen place");

  ASSERT_TRUE(export_data_backup(app, archive.string()));
  const Json archive_read = python_zip_entries(archive, kZone);
  ASSERT_TRUE(archive_read.contains("entries")) << archive_read.dump();
  EXPECT_EQ(entry_names(archive_read), (std::vector<std::string>{"client.json", "events.db"}));
  EXPECT_EQ(archive_read["entries"][1]["crc"], crc_of(read_file(data_dir() / "events.db")));
  EXPECT_EQ(mode_of(archive), 0600u);
  // The export asks whether the archive would replace settings.json; the
  // question leaves no settings folder behind.
  EXPECT_FALSE(fs::exists(root.path() / "config"));
}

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
  ASSERT_TRUE(save_settings(app, data_dir().string()));
  const std::string settings = read_file(settings_path(app));
  fs::create_symlink(settings_path(app), root.path() / "link-to-settings.zip");
  fs::create_symlink(data_dir() / "engine.log", root.path() / "link-to-log.zip");
  fs::create_directories(root.path() / "elsewhere");
  fs::create_symlink(data_dir(), root.path() / "elsewhere" / "data-link");

  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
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
      {settings_path(app).string(), own_file},
      {(root.path() / "link-to-settings.zip").string(), own_file},
      {(data_dir() / "engine.log").string(), own_file},
      {(root.path() / "link-to-log.zip").string(), own_file},
      {(root.path() / "elsewhere" / "data-link" / "engine.log").string(), own_file},
  };
  const std::string database = read_file(data_dir() / "events.db");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto exported = export_data_backup(app, c.path);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), c.error);
    EXPECT_EQ(engine_pid(), pid);
    EXPECT_TRUE(process_alive(*pid));
  }
  EXPECT_EQ(read_file(data_dir() / "events.db"), database);
  EXPECT_EQ(read_file(settings_path(app)), settings);
  EXPECT_TRUE(fs::is_symlink(root.path() / "link-to-settings.zip"));
  EXPECT_EQ(count_starting_with(log(), "starting engine with data folder "), 1);

  // A NUL inside the path would cut the name short: refused before anything.
  CommandTable table(app, client_commands());
  std::optional<Result<Json>> answer;
  const std::string cut = (root.path() / "out.zip").string() + std::string(1, '\0') + ".txt";
  ASSERT_TRUE(
      table.invoke("export_data_backup", Json{{"path", cut}}, [&](Result<Json> r) { answer = r; }));
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(),
            "invalid args `path` for command `export_data_backup`: a path cannot contain a NUL "
            "character");
  EXPECT_FALSE(fs::exists(root.path() / "out.zip"));
  EXPECT_EQ(engine_pid(), pid);

  // A data folder in force without the engine's data: refused, nothing stopped.
  write_file(root.path() / "bare" / "events.db-wal", "wal");
  set_data_dir(app, root.path() / "bare");
  const auto exported = export_data_backup(app, (root.path() / "none.zip").string());
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "No local DPZ data was found to export.");
  EXPECT_EQ(engine_pid(), pid);
  EXPECT_TRUE(process_alive(*pid));
  EXPECT_FALSE(fs::exists(root.path() / "none.zip"));
}

TEST_F(BackupEngineExport, FailuresAfterTheStopKeepThePreviousArchiveAndRestartTheEngine) {
  write_file(data_dir() / "client.json", R"({"deviceId":"d-2"})");
  write_file(data_dir() / "events.db", random_bytes(1 << 20));
  std::string why_not;
  auto small = ScopedMount::tmpfs(root.path() / "small", 256 * 1024, why_not);

  struct Case {
    std::string name;
    fs::path archive;
    std::function<void()> prepare;
    std::string error;
  };
  std::vector<Case> cases = {
      {"the target is a folder", root.path() / "a-folder",
       [this] { fs::create_directories(root.path() / "a-folder"); },
       "Could not create backup: Is a directory (os error 21)"},
      {"a source that fails to read", root.path() / "kept" / "b.zip",
       [this] {
         fs::remove(data_dir() / "events.db-shm");
         fs::create_symlink("/proc/self/mem", data_dir() / "events.db-shm");
       },
       "Could not copy events.db-shm: Input/output error (os error 5)"},
  };
  if (small) {
    // Runs first, while events.db still holds a megabyte that does not compress.
    cases.insert(cases.begin(),
                 Case{"a full volume", root.path() / "small" / "b.zip", [] {},
                      "Could not copy events.db: No space left on device (os error 28)"});
  } else {
    std::cout << "full-volume case skipped: mounting a tmpfs is not permitted here: " << why_not
              << "\n";
  }

  app.engine.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pid = engine_on(data_dir());
    ASSERT_TRUE(pid);
    c.prepare();
    const bool previous = !fs::is_directory(c.archive);
    if (previous) write_file(c.archive, "the previous archive");
    const auto listing_before = names_in(c.archive.parent_path());

    const auto exported = export_data_backup(app, c.archive.string());
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), c.error);
    if (previous) {
      EXPECT_EQ(read_file(c.archive), "the previous archive");
    }
    EXPECT_EQ(names_in(c.archive.parent_path()), listing_before) << "no temporary file is left";
    const auto again = engine_on(data_dir());
    ASSERT_TRUE(again) << "the engine runs again";
    EXPECT_NE(*again, *pid);
  }
}

TEST_F(BackupEngineExport, TemporaryFilesOfAKilledExportAreRemovedByTheNextOne) {
  write_file(data_dir() / "client.json", R"({"deviceId":"d-3"})");
  write_file(data_dir() / "events.db", "rows");
  const fs::path folder = root.path() / "backups";
  // Left by an export that was killed: no one holds it.
  write_file(folder / ".dpz-replace-dead01", "half an archive");
  // Another export still writing into the same folder.
  auto running = platform::ReplacementFile::create(folder / "other.zip");
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->append("in progress"));

  ASSERT_TRUE(export_data_backup(app, (folder / "b.zip").string()));
  EXPECT_FALSE(fs::exists(folder / ".dpz-replace-dead01"));
  EXPECT_EQ(read_file(running->temporary_path()), "in progress");
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{running->temporary_path().filename().string(), "b.zip"}));
  EXPECT_EQ(entry_names(python_zip_entries(folder / "b.zip", kZone)),
            (std::vector<std::string>{"client.json", "events.db"}));
}

}  // namespace
}  // namespace dpz::test
