/*
 * Tests the settings file reader and writer. load_settings_file accepts only a narrow set of file
 * shapes and returns a default record with an empty data_dir for anything else. save_settings_file
 * and encode_settings must produce exact bytes that load back unchanged. Each test works in its
 * own TempDir, writing settings.json with write_file and checking bytes with read_file. The save
 * tests also check three things: a new save replaces the old file without leaving extra entries,
 * missing parent folders are created, and a failed save reports an error with a fixed prefix while
 * the earlier file stays intact.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/settings.h"
#include "test_support.h"

namespace dpz::test {
namespace {

// One row of the load table: name labels failures through SCOPED_TRACE, text is written verbatim
// as the whole file, and expected is compared with the loaded data_dir.
struct LoadCase {
  const char* name;
  std::string text;
  std::string expected;  // empty: the default record
};

TEST(SettingsFile, LoadFollowsTheStrictRules) {
  // Only two shapes load: an object whose single "dataDir" holds a string, or an array of exactly
  // one string. Other keys are skipped, even nested ones with their own dataDir. JSON white space
  // around the value is allowed and escapes are decoded. Duplicates, wrong types, a byte-order
  // mark, invalid UTF-8, comments, trailing commas or content, and a key in another case all give
  // the default.
  const std::vector<LoadCase> cases = {
      {"object with folder", R"({"dataDir": "/srv/dpz"})", "/srv/dpz"},
      {"other key holding an array is skipped", R"({"x": [1, 2, 3], "dataDir": "/srv/dpz"})",
       "/srv/dpz"},
      {"nested other key", R"({"dataDir": "/a", "more": {"dataDir": 5}})", "/a"},
      {"second dataDir", R"({"dataDir": "/a", "dataDir": "/b"})", ""},
      {"array of one string", R"(["/srv/dpz"])", "/srv/dpz"},
      {"empty array", "[]", ""},
      {"array of two strings", R"(["/a", "/b"])", ""},
      {"array holding a number", "[5]", ""},
      {"null dataDir", R"({"dataDir": null})", ""},
      {"number dataDir", R"({"dataDir": 5})", ""},
      {"object dataDir", R"({"dataDir": {}})", ""},
      {"empty object", "{}", ""},
      {"empty file", "", ""},
      {"trailing comma", R"({"dataDir": "/a",})", ""},
      {"trailing content", R"({"dataDir": "/a"} x)", ""},
      {"second value", R"({"dataDir": "/a"}{})", ""},
      {"white space around", " \t\r\n{\"dataDir\": \"/a\"}\n\r\t ", "/a"},
      {"byte-order mark", "\xEF\xBB\xBF{\"dataDir\": \"/a\"}", ""},
      {"not UTF-8", "{\"dataDir\": \"/a\xFF\"}", ""},
      {"comment", "{\"dataDir\": \"/a\" /* c */}", ""},
      {"a number", "5", ""},
      {"a string", R"("/a")", ""},
      {"null", "null", ""},
      {"key in other case", R"({"datadir": "/a"})", ""},
      {"escapes decoded", R"({"dataDir": "/a\"b\\c\u00e9"})", "/a\"b\\c\xC3\xA9"},
  };
  // All cases share one folder, and each write overwrites settings.json, so no case reads text
  // left by the one before.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / "settings.json", c.text);
    EXPECT_EQ(load_settings_file(dir.path() / "settings.json").data_dir, c.expected);
  }
}

TEST(SettingsFile, MissingFileGivesTheDefault) {
  TempDir dir;
  // A missing file yields the same default as a rejected one: an empty data_dir.
  EXPECT_EQ(load_settings_file(dir.path() / "settings.json").data_dir, "");
}

TEST(SettingsFile, SavedBytesAreExactAndSurviveALoad) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  // One value holds backslashes, quotes, a tab and multi-byte UTF-8, so every escaping rule is
  // exercised by a single save.
  const std::string value = "C:\\Users\\Ana \"site\"\tdata \xC3\xA9t\xC3\xA9";
  ASSERT_TRUE(save_settings_file(file, value));
  // The expected layout is a two-space indent, a single key and no final newline. Backslash, quote
  // and tab are escaped, while the non-ASCII bytes are written as they are.
  EXPECT_EQ(read_file(file),
            "{\n  \"dataDir\": \"C:\\\\Users\\\\Ana \\\"site\\\"\\tdata \xC3\xA9t\xC3\xA9\"\n}");
  EXPECT_EQ(load_settings_file(file).data_dir, value);
}

TEST(SettingsFile, EscapesControlCharactersAndKeepsTheRest) {
  EXPECT_EQ(encode_settings(std::string("\b\f\n\r\x01\x1f\x7f/", 8)),
            "{\n  \"dataDir\": \"\\b\\f\\n\\r\\u0001\\u001f\x7f/\"\n}");
}

TEST(SettingsFile, SaveCreatesTheFolderAndReplacesTheFile) {
  TempDir dir;
  const fs::path file = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(save_settings_file(file, "/first"));
  ASSERT_TRUE(save_settings_file(file, "/second"));
  // The second save fully replaced the first, in a folder tree the first save had to create.
  EXPECT_EQ(load_settings_file(file).data_dir, "/second");
  // Nothing but the file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(SettingsFile, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  ASSERT_TRUE(save_settings_file(file, "/old/folder"));
  const std::string before = read_file(file);

  // A file-size limit smaller than the new content makes the write fail
  // half-way, as a full disk would.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The size limit is applied only in a forked child, so the test process keeps writing normally.
  // The child reports through its exit code because its own assertions would not reach the parent.
  if (child == 0) {
    // With SIGXFSZ ignored, going past the limit makes the write call fail instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    // 10 bytes is far below the 200 'x' bytes plus the JSON framing, so the write stops part-way.
    rlimit limit{10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = save_settings_file(file, std::string(200, 'x'));
    // The error must carry the save prefix and end with ")", the close of the system error text.
    const bool reported = !saved && saved.error().starts_with("Could not save settings: ") &&
                          saved.error().ends_with(")");
    // _exit leaves at once, skipping exit handlers and test teardown inherited from the parent.
    _exit(reported ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure was not reported";
  // The old bytes are untouched, and a single entry in the folder shows no partial temporary file
  // was left.
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SettingsFile, UncreatableFolderIsReported) {
  TempDir dir;
  // A regular file named blocker makes creating a folder of that name fail.
  write_file(dir.path() / "blocker", "a file where a folder should be");
  auto saved = save_settings_file(dir.path() / "blocker" / "settings.json", "/x");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not create settings folder: ")) << saved.error();
  // The error of the folder's own creation: a file has that name.
  EXPECT_TRUE(saved.error().ends_with("(os error 17)")) << saved.error();
}

}  // namespace
}  // namespace dpz::test
