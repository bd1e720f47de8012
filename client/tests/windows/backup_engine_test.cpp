// A backup on Windows through the snapshot beside the data folder, with the
// engine stopped and started again through the real supervisor; the data
// folder's name is outside every ANSI code page.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/backup.h"
#include "core/folders.h"
#include "platform/storage.h"
#include "windows_engine_support.h"
#include "zip_fields.h"

namespace dpz::test {
namespace {

TEST(WindowsBackup, ASnapshotBesideTheDataFolderGivesTheArchiveOfTheFolderAndGoes) {
  TempDir root;
  ScopedEnv env;
  // Nothing writes into the data folder meanwhile.
  env.set("DPZ_FAKE_RECORD", std::nullopt).set("STANDIN_FAIL_START", "1");
  AppConfig config = build_app_config(tiny_icon);
  RecordingShell shell;
  App app{config, shell, standin_dir()};
  const fs::path data = root.path() / L"Daten \u00e4\u65e5 \U0001F600";
  app.data_dir.set(data);
  write_file(data / "client.json", R"({"deviceId":"d-7"})");
  write_file(data / "events.db", std::string(2 << 20, 'e') + random_bytes(1 << 20));
  write_file(data / "events.db-wal", random_bytes(70'000, 7));
  // The system's copy keeps a read-only file so (wine's does not): its
  // snapshot still goes.
  const fs::path read_only = data / "events.db-wal";
  ASSERT_TRUE(::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  // Left by an export that was killed while it copied.
  const fs::path dead = root.path() / (std::string(kSnapshotPrefix) + "dead01");
  write_file(dead / "events.db", "half a copy");

  // The snapshot's place: the data folder's parent, on the same volume.
  const fs::path folder = fs::canonical(data);
  EXPECT_TRUE(platform::same_volume(folder.parent_path(), folder));

  const fs::path archive = root.path() / "out" / "b.zip";
  ASSERT_TRUE(export_data_backup(app, archive.string()));
  app.engine.stop();
  EXPECT_FALSE(fs::exists(dead)) << "a snapshot is made there, and leftovers go first";
  const std::wstring prefix = fs::path(kSnapshotPrefix).native();
  for (const auto& entry : fs::directory_iterator(root.path()))
    EXPECT_FALSE(entry.path().filename().native().starts_with(prefix)) << "the snapshot is removed";

  const fs::path direct = root.path() / "direct.zip";
  ASSERT_TRUE(write_backup_archive(direct, data));
  EXPECT_TRUE(without_times(read_file(archive)) == without_times(read_file(direct)));
  ::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace dpz::test
