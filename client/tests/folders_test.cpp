/*
 * Tests how the client picks its folders and files: the home folder from USERPROFILE, then HOME,
 * then the account's password entry; where the settings file lives and how it is saved; which
 * entries mark a folder as holding data; and how the engine log is written, recreated and rotated.
 * Each test works in a TempDir or in the user folders of UserFoldersFixture. ScopedEnv restores
 * every variable it changed when it goes out of scope, so no test leaks environment into another.
 */
#include <pwd.h>
#include <unistd.h>

#include "config/app_config.h"
#include "core/data_dir.h"
#include "core/engine_log.h"
#include "core/folders.h"
#include "core/settings.h"
#include "test_support.h"

namespace dpz::test {
namespace {

TEST(DefaultHome, FollowsTheEnvironmentInOrder) {
  ScopedEnv env;
  // set returns the ScopedEnv, which allows chaining; only the first set of each name records its
  // old value, so later sets in the same test leave intact what the destructor restores.
  env.set("USERPROFILE", "/profile").set("HOME", "/home/ana");
  EXPECT_EQ(default_home_dir(), fs::path("/profile/.dpz-attendance"));

  // Passing nullopt unsets USERPROFILE, so the next call sees HOME alone.
  env.set("USERPROFILE", std::nullopt);
  EXPECT_EQ(default_home_dir(), fs::path("/home/ana/.dpz-attendance"));

  // Without either variable the account's home comes before the shared
  // temporary folder.
  env.set("HOME", std::nullopt);
  // getpwuid returns null when the effective user has no entry, and the ASSERT stops the test
  // before that pointer is used.
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(default_home_dir(), fs::path(account->pw_dir) / ".dpz-attendance");
}

TEST(DefaultHome, TakesASetVariableUnchangedEvenWhenEmpty) {
  ScopedEnv env;
  env.set("USERPROFILE", "").set("HOME", "/home/ana");
  // An empty USERPROFILE still wins over HOME: an empty path joined with the folder name leaves
  // the relative path .dpz-attendance.
  EXPECT_EQ(default_home_dir(), fs::path(".dpz-attendance"));
}

// The settings of the client's identity, in fresh user folders.
class SettingsFolder : public UserFoldersFixture {
 protected:
  // Only the identity is kept from the built config; its identifier becomes the folder name under
  // the config folder.
  const Identity identity = build_app_config(tiny_icon).identity;
};

TEST_F(SettingsFolder, SettingsLiveUnderTheConfigFolderNamedByTheIdentifier) {
  // Asking where the file is creates nothing; getting it ready to be read
  // or written creates its folder.
  EXPECT_EQ(settings_location(identity), settings_file());
  // settings_location only computes the path, so the config folder is still absent; settings_path
  // then creates the file's parent folder.
  EXPECT_FALSE(fs::exists(root.path() / "config"));
  EXPECT_EQ(settings_path(identity), settings_file());
  EXPECT_TRUE(fs::is_directory(settings_file().parent_path()));

  // With XDG_CONFIG_HOME unset, the path falls back to .config in the home folder.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(settings_path(identity),
            home() / ".config" / "com.dunothpravikzorvat.attendance" / "settings.json");
}

TEST_F(SettingsFolder, SaveAndLoadGoThroughTheSettingsFolder) {
  ASSERT_TRUE(save_settings(identity, "/srv/site"));
  EXPECT_EQ(load_settings(identity).data_dir, "/srv/site");
  // The file is compared byte for byte: two-space indent, the key dataDir, no trailing newline.
  // Any change of formatting fails here.
  EXPECT_EQ(read_file(settings_file()), "{\n  \"dataDir\": \"/srv/site\"\n}");
}

TEST(FolderHasData, CountsOnlyTheThreeMarkerFilesAsRegularFiles) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool expected;
  };
  // Only an entry named client.json, events.db or face_gallery.json that resolves to a regular
  // file counts. A link to a file counts; a dangling link, a folder of that name or a side file
  // such as events.db-wal does not.
  const std::vector<Case> cases = {
      {"empty", [](const fs::path&) {}, false},
      {"client.json", [](const fs::path& d) { write_file(d / "client.json", "{}"); }, true},
      {"events.db", [](const fs::path& d) { write_file(d / "events.db", ""); }, true},
      {"face_gallery.json", [](const fs::path& d) { write_file(d / "face_gallery.json", "{}"); },
       true},
      {"only events.db-wal", [](const fs::path& d) { write_file(d / "events.db-wal", "x"); },
       false},
      {"folder named client.json",
       [](const fs::path& d) { fs::create_directories(d / "client.json"); }, false},
      {"link to a file",
       [](const fs::path& d) {
         write_file(d / "elsewhere", "x");
         fs::create_symlink(d / "elsewhere", d / "events.db");
       },
       true},
      {"dangling link",
       [](const fs::path& d) { fs::create_symlink(d / "missing", d / "client.json"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh TempDir for each case keeps the entries of earlier cases out of the check.
    TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(folder_has_data(dir.path()), c.expected);
  }
  // A folder that does not exist gives false rather than an exception.
  EXPECT_FALSE(folder_has_data("/nonexistent/dpz/folder"));
}

// The data folder in force, in a fresh temporary folder.
class EngineLogFile : public ::testing::Test {
 protected:
  TempDir root;
  // Members are destroyed in reverse order, so data_dir goes before root removes the folder.
  DataDir data_dir;
};

TEST(EngineLog, LineFormat) {
  EXPECT_EQ(format_log_line(1700000000, "engine started"), "[1700000000] engine started\n");
  // Even an empty text keeps the space after the bracket: 0 and "" give "[0] \n".
  EXPECT_EQ(format_log_line(0, ""), "[0] \n");
}

TEST_F(EngineLogFile, LogLinesAppendToTheDataFolderInForce) {
  const fs::path data = root.path() / "data";
  data_dir.set(data);
  // The clock is read before writing; the first line's stamp must be within two seconds of it,
  // which allows for a second boundary crossed meanwhile.
  const auto before = std::chrono::system_clock::now();
  append_engine_log(data_dir, "first");
  append_engine_log(data_dir, "second line");
  const std::string text = read_file(data / "engine.log");

  const auto first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_TRUE(text.ends_with("] second line\n"));
  // The line starts with '[', so the digits run from index 1 up to the first ']'.
  const long long stamp = std::stoll(text.substr(1, text.find(']') - 1));
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_LE(std::llabs(stamp - now), 2);
  // From the first ']' through the first newline is the rest of the first line.
  EXPECT_EQ(text.substr(text.find(']'), first_end - text.find(']') + 1), "] first\n");
}

TEST_F(EngineLogFile, LogLineRecreatesADeletedDataFolder) {
  const fs::path data = root.path() / "gone" / "data";
  data_dir.set(data);
  append_engine_log(data_dir, "one");
  // Removing the folder above data forces the next append to create both levels; "one" went with
  // the deleted file.
  fs::remove_all(root.path() / "gone");
  append_engine_log(data_dir, "two");
  const std::string text = read_file(data / "engine.log");
  EXPECT_TRUE(text.ends_with("] two\n"));
  EXPECT_EQ(text.find("one"), std::string::npos);
}

TEST_F(EngineLogFile, AFullLogIsMovedAsideAndANewOneBegun) {
  const fs::path data = root.path() / "data";
  data_dir.set(data);
  const fs::path log = data / "engine.log";
  const fs::path old = data / "engine.log.1";
  write_file(old, "the log before the last");
  // Sparse: the size counts, not the blocks.
  write_file(log, "");
  fs::resize_file(log, kEngineLogLimit - 100);

  // At 100 bytes under the limit a short line still fits, so the log grows in place and
  // engine.log.1 keeps its text.
  append_engine_log(data_dir, "still fits");
  EXPECT_GT(fs::file_size(log), kEngineLogLimit - 100);
  EXPECT_LE(fs::file_size(log), kEngineLogLimit);
  EXPECT_EQ(read_file(old), "the log before the last");

  // At exactly the limit nothing more fits: the full log replaces engine.log.1, and the two lines
  // written together start a new log.
  fs::resize_file(log, kEngineLogLimit);
  append_engine_log_lines(data_dir, log_line_now("one") + log_line_now("two"));
  EXPECT_EQ(fs::file_size(old), kEngineLogLimit) << "the full log, one kept";
  const std::string fresh = read_file(log);
  EXPECT_EQ(std::ranges::count(fresh, '\n'), 2) << fresh;
  EXPECT_TRUE(fresh.starts_with("[")) << fresh;
  EXPECT_NE(fresh.find("] one\n["), std::string::npos) << fresh;
  EXPECT_TRUE(fresh.ends_with("] two\n")) << fresh;
  // A tail longer than the file returns the whole file.
  EXPECT_EQ(read_log_tail(log, 6000), fresh) << "the end of the new log";
}

}  // namespace
}  // namespace dpz::test
