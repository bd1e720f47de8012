// Writing the backup archive from a data folder, without an engine.
#include "core/backup.h"
#include "test_support.h"

namespace dpz::test {
namespace {

TEST(BackupArchive, AnEntryPastTheSizeLimitFailsAndKeepsThePreviousArchive) {
  TempDir root;
  const fs::path data = root.path() / "data";
  write_file(data / "client.json", R"({"deviceId":"d-4"})");
  write_file(data / "events.db", "");
  fs::resize_file(data / "events.db", 0x100000000ull);  // sparse: 4 GiB of zeros
  const fs::path archive = root.path() / "kept" / "b.zip";
  write_file(archive, "the previous archive");

  const auto written = write_backup_archive(archive, data);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Could not copy events.db: Large file option has not been set");
  EXPECT_EQ(read_file(archive), "the previous archive");
  EXPECT_EQ(names_in(archive.parent_path()), std::vector<std::string>{"b.zip"})
      << "no temporary file is left";
}

}  // namespace
}  // namespace dpz::test
