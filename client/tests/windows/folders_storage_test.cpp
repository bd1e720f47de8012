// Folders, files and the system's error texts on Windows, in real temporary
// folders: UTF-16 names throughout, the settings file's exact bytes, the
// engine log shared with other readers, and writes that lose nothing.

#include <windows.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "core/data_folder.h"
#include "core/folders.h"
#include "core/settings.h"
#include "platform/storage.h"
#include "platform/system_folders.h"
#include "storage_support.h"
#include "test_support.h"

namespace dpz::test {
namespace {

namespace fs = std::filesystem;

// A folder name with letters outside every ANSI code page.
const fs::path kWideName = L"Daten \u00e4\u20ac \u65e5\u672c \U0001F600";

TEST(WindowsErrorText, IsTheSystemsMessageWithTheCode) {
  for (const int code : {2, 5, 183}) {
    const std::string text = os_error_text(code);
    SCOPED_TRACE(text);
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(code) + ")"));
    const std::string message = text.substr(0, text.rfind(" (os error "));
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(WindowsFolders, DefaultHomeTakesUserProfileThenHomeThenTheTemporaryFolder) {
  ScopedEnv env;
  env.set("USERPROFILE", "C:\\Users\\op").set("HOME", "C:\\home");
  EXPECT_EQ(default_home_dir(), fs::path(L"C:\\Users\\op\\.dpz-attendance"));
  env.set("USERPROFILE", "");  // set to nothing is set
  EXPECT_EQ(default_home_dir(), fs::path(L".dpz-attendance"));
  env.set("USERPROFILE", std::nullopt);
  EXPECT_EQ(default_home_dir(), fs::path(L"C:\\home\\.dpz-attendance"));
  env.set("HOME", std::nullopt);
  EXPECT_EQ(default_home_dir(), platform::temp_dir() / ".dpz-attendance");
  env.set("USERPROFILE", "C:\\Users\\\xc3\xa4");
  EXPECT_EQ(default_home_dir(), fs::path(L"C:\\Users\\\u00e4\\.dpz-attendance"));
}

TEST(WindowsFolders, SettingsLiveInTheRoamingApplicationData) {
  const auto config = platform::user_config_dir();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->native().ends_with(L"\\AppData\\Roaming")) << config->string();
  const auto exe = platform::executable_dir();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(fs::exists(*exe / "argv-echo.exe"));
}

TEST(WindowsStorage, SettingsAreWrittenWithLineFeedsAndNoByteOrderMark) {
  TempDir dir;
  const fs::path file = dir.path() / kWideName / "settings.json";
  const std::string folder = "C:\\DPZ \xc3\xa4\\Data";
  ASSERT_TRUE(save_settings_file(file, folder));
  EXPECT_EQ(read_file(file), "{\n  \"dataDir\": \"C:\\\\DPZ \xc3\xa4\\\\Data\"\n}");
  EXPECT_EQ(load_settings_file(file).data_dir, folder);
  // Replaced whole, and no temporary file is left beside it.
  ASSERT_TRUE(save_settings_file(file, "D:\\x"));
  EXPECT_EQ(load_settings_file(file).data_dir, "D:\\x");
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(WindowsStorage, AFileWhereTheSettingsFolderShouldBeIsReportedWithTheSystemsCode) {
  TempDir dir;
  write_file(dir.path() / "blocker", "a file where a folder should be");
  const auto saved = save_settings_file(dir.path() / "blocker" / "settings.json", "C:\\x");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not create settings folder: ")) << saved.error();
  // ERROR_ALREADY_EXISTS, the system's own code, not the C runtime's errno.
  EXPECT_TRUE(saved.error().ends_with(" (os error 183)")) << saved.error();
  EXPECT_EQ(read_file(dir.path() / "blocker"), "a file where a folder should be");
}

TEST(WindowsStorage, TheLogIsAppendedWhileOthersHoldItOpen) {
  TempDir dir;
  const fs::path log = dir.path() / kWideName / "engine.log";
  ASSERT_TRUE(platform::create_folder_tree(log.parent_path()));
  ASSERT_TRUE(platform::append_to_file(log, "one\n"));
  // A reader that lets others write and delete, as a log viewer does.
  const HANDLE reader = ::CreateFileW(log.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(platform::append_to_file(log, "two\n"));
  ::CloseHandle(reader);
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  auto read = platform::read_file(log, 1024);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "one\ntwo\n");
}

TEST(WindowsStorage, FolderCreationMakesParentsAndRefusesAFileInTheWay) {
  TempDir dir;
  const fs::path deep = dir.path() / kWideName / "a" / "b";
  ASSERT_TRUE(platform::create_folder_tree(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(platform::create_folder_tree(deep));  // existing is fine
  EXPECT_TRUE(platform::create_folder_tree(fs::path(deep.native() + L"\\")));
  write_file(dir.path() / "blocker", "x");
  const auto blocked = platform::create_folder_tree(dir.path() / "blocker");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().ends_with("(os error 183)")) << blocked.error();
  const auto below = platform::create_folder_tree(dir.path() / "blocker" / "sub");
  EXPECT_FALSE(below);
}

TEST(WindowsStorage, AFreshFileNeverOpensAnExistingName) {
  TempDir dir;
  auto first = platform::create_fresh_file(dir.path(), ".dpz-write-test-", "ok");
  auto second = platform::create_fresh_file(dir.path(), ".dpz-write-test-", "ok");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(*first), "ok");
}

TEST(WindowsStorage, AReplacementTakesThePlaceOnlyWhenCommitted) {
  TempDir dir;
  const fs::path target = dir.path() / "backup.zip";
  write_file(target, "old");
  {
    auto file = platform::ReplacementFile::create(target);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->append("new and longer"));
    EXPECT_EQ(read_file(target), "old");
  }  // dropped: the old file stays, the temporary one goes
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"backup.zip"});

  auto file = platform::ReplacementFile::create(target);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->append("new and longer"));
  ASSERT_TRUE(file->write_at(0, "NEW"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(read_file(target), "NEW and longer");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"backup.zip"});
}

TEST(WindowsStorage, AReplacementHeldByItsWriterIsNotTakenForALeftover) {
  TempDir dir;
  auto held = platform::ReplacementFile::create(dir.path() / "a");
  ASSERT_TRUE(held) << held.error();
  write_file(dir.path() / ".dpz-replace-left", "from a killed run");
  platform::remove_abandoned_replacements(dir.path());
  EXPECT_TRUE(fs::exists(held->temporary_path()));
  EXPECT_FALSE(fs::exists(dir.path() / ".dpz-replace-left"));
  ASSERT_TRUE(held->commit());
}

bool read_only(const fs::path& file) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void make_read_only(const fs::path& file) {
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
}

// Read-only files stay so for the test's own clean-up otherwise.
void make_writable(const std::vector<fs::path>& files) {
  for (const auto& file : files) ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A read-only source or target, which a normal user's copy met (root's,
// under wine, ignores the attribute): the copy is whole and writable, and
// nothing of it is left beside the target.
TEST(WindowsStorage, ACopyReplacesTheTargetWhateverIsReadOnly) {
  struct Case {
    const char* name;
    bool source_read_only;
    bool target_read_only;
  };
  for (const Case c : {Case{"read-only source", true, false}, Case{"read-only target", false, true},
                       Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path from = dir.path() / "events.db";
    const fs::path to = dir.path() / kWideName / "events.db";
    write_file(from, std::string(100000, 'e'));
    write_file(to, "old");
    if (c.source_read_only) make_read_only(from);
    if (c.target_read_only) make_read_only(to);
    const Status copied = platform::copy_file(from, to);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(read_file(to), std::string(100000, 'e'));
    EXPECT_EQ(names_in(to.parent_path()), std::vector<std::string>{"events.db"});
    EXPECT_FALSE(read_only(to)) << "the engine writes its files";
    EXPECT_EQ(read_only(from), c.source_read_only);
    EXPECT_TRUE(platform::same_file(to, to));
    EXPECT_FALSE(platform::same_file(from, to));
    make_writable({from, to});
  }
}

TEST(WindowsStorage, ReadOnlyLeftoversAreRemoved) {
  TempDir dir;
  const fs::path left = dir.path() / ".dpz-replace-left01";
  write_file(left, "from a killed run");
  make_read_only(left);
  platform::remove_abandoned_replacements(dir.path());
  EXPECT_FALSE(fs::exists(left));

  // A moved data folder: read-only engine files, and a journal in the
  // target that is not the copied database's own.
  const fs::path from = dir.path() / "from";
  const fs::path to = dir.path() / kWideName;
  for (const char* name : {"client.json", "events.db"}) {
    write_file(from / name, std::string("copied ") + name);
    make_read_only(from / name);
  }
  write_file(to / "events.db-wal", "a stale journal");
  make_read_only(to / "events.db-wal");
  const Status copied = copy_engine_files(from, to);
  ASSERT_TRUE(copied) << copied.error();
  ASSERT_TRUE(settle_copy(to));
  EXPECT_EQ(names_in(to), (std::vector<std::string>{"client.json", "events.db"}));
  EXPECT_EQ(read_file(to / "events.db"), "copied events.db");
  make_writable({from / "client.json", from / "events.db"});
  make_writable({to / "client.json", to / "events.db", to / "events.db-wal"});
}

TEST(WindowsStorage, FreeSpaceIsThatOfTheFoldersVolume) {
  TempDir dir;
  const auto space = platform::volume_free_space(dir.path());
  ASSERT_TRUE(space) << space.error();
  EXPECT_GT(*space, 0u);
  const auto available = platform::volume_available_space(dir.path());
  ASSERT_TRUE(available) << available.error();
  EXPECT_GT(*available, 0u);
  EXPECT_FALSE(platform::volume_available_space(L"Q:\\missing"));

  fs::create_directories(dir.path() / kWideName);
  write_file(dir.path() / "events.db", "e");
  EXPECT_TRUE(platform::same_volume(dir.path() / kWideName, dir.path() / "events.db"));
  EXPECT_FALSE(platform::same_volume(dir.path(), dir.path() / "missing"));
}

TEST(WindowsStorage, ACopyToANewFileIsTheSystemsCopyAndNeverOverAnything) {
  TempDir dir;
  const fs::path from = dir.path() / "events.db";
  const std::string content = random_bytes(300000);
  write_file(from, content);
  const fs::path to = dir.path() / kWideName / "events.db";
  fs::create_directories(to.parent_path());
  ASSERT_TRUE(platform::copy_to_new_file(from, to));
  EXPECT_TRUE(read_file(to) == content);

  write_file(dir.path() / "victim", "kept");
  const auto refused = platform::copy_to_new_file(from, dir.path() / "victim");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with("(os error 80)")) << refused.error();
  EXPECT_EQ(read_file(dir.path() / "victim"), "kept");

  const auto missing = platform::copy_to_new_file(dir.path() / "missing", dir.path() / "copy");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
  EXPECT_FALSE(fs::exists(dir.path() / "copy"));
}

TEST(WindowsStorage, ATemporaryFolderGoesWithItsContentAndLeftoversWithTheNextOne) {
  TempDir dir;
  const std::string prefix = ".dpz-test-folder-";
  expect_temporary_folder_goes_with_its_content(dir.path(), prefix, [&](const fs::path& made) {
    write_file(made / kWideName / "events.db", "copy");
    ASSERT_TRUE(
        ::SetFileAttributesW((made / kWideName / "events.db").c_str(), FILE_ATTRIBUTE_READONLY));
    // Held by its owner: no one else removes or renames it.
    EXPECT_FALSE(::RemoveDirectoryW(made.c_str()));
    EXPECT_FALSE(::MoveFileW(made.c_str(), (dir.path() / "moved").c_str()));
  });

  // What an owner killed mid-way leaves: a folder no one holds, with files.
  write_file(dir.path() / (prefix + "left01") / "sub" / "events.db", "half a copy");
  write_file(dir.path() / (prefix + "file01"), "not a folder");
  auto held = platform::TemporaryFolder::create(dir.path(), prefix);
  ASSERT_TRUE(held) << held.error();
  write_file(held->path() / "events.db", "in use");

  auto next = platform::TemporaryFolder::create(dir.path(), prefix);
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(fs::exists(dir.path() / (prefix + "left01")));
  EXPECT_EQ(read_file(dir.path() / (prefix + "file01")), "not a folder");
  EXPECT_EQ(read_file(held->path() / "events.db"), "in use");
  EXPECT_NE(next->path(), held->path());

  const auto missing = platform::TemporaryFolder::create(dir.path() / "missing", prefix);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(os error 3)")) << missing.error();
}

}  // namespace
}  // namespace dpz::test
