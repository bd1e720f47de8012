/*
 * Checks the data-folder helpers without a running engine: path comparison by components, decoding
 * of file URIs from dialogs, the all-or-nothing copy of engine files with its settle step, the
 * backup file name, and the two dialog commands. The dialog tests drive commands through a
 * CommandTable on the fixture's app; each call runs as a task that posts its answer to the shell,
 * so call joins the tasks and then runs the posted work before reading the answer. The fixture's
 * shell hands out queued answers, one per request, and records each request for inspection.
 */
#include "core/data_folder.h"

#include "core/backup.h"
#include "core/commands.h"
#include "core/folders.h"
#include "system_texts.h"
#include "test_support.h"

namespace dpz::test {
namespace {

TEST(SameFolder, ComparesComponentsInTheirLinuxForm) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Components are compared after empty and "." parts drop out; case matters, ".." is not
  // resolved, a relative path never matches an absolute one, and a trailing space is part of the
  // name.
  const std::vector<Case> cases = {
      {"/a/b", "/a/b", true},       {"/a/b/", "/a//b/.", true},
      {"/a/./b//", "//a/b", true},  {"/", "//", true},
      {"/a/b", "/A/b", false},      {"/a/b", "/a/b/c", false},
      {"/a/b", "/a/c/../b", false}, {"/a/b", "a/b", false},
      {"/a/b", "/a/b ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Both orders are checked, so the comparison must be symmetric.
    EXPECT_EQ(same_folder(c.a, c.b), c.same);
    EXPECT_EQ(same_folder(c.b, c.a), c.same);
  }
}

TEST(LocalPathText, TakesLocalFileUrisInTheirLinuxForm) {
  struct Case {
    const char* uri;
    const char* text;  // nullptr: refused
  };
  // Scheme letter case does not matter and localhost is accepted as host; escapes decode as UTF-8,
  // an invalid byte becoming U+FFFD and %25 a literal percent; other hosts, schemes, bare paths
  // and empty text are refused with one message.
  const std::vector<Case> cases = {
      {"file:///home/op/DPZ%20data", "/home/op/DPZ data"},
      {"file://localhost/srv/dpz", "/srv/dpz"},
      {"FILE:///srv/dpz", "/srv/dpz"},
      {"file:///tmp/caf%C3%A9", "/tmp/caf\u00e9"},
      {"file:///tmp/bad%FFname", "/tmp/bad\uFFFDname"},
      {"file:///tmp/100%25", "/tmp/100%"},
      {"file:///tmp/a%3Fb%23c", "/tmp/a?b#c"},
      {"sftp://host/srv/dpz", nullptr},
      {"file://otherhost/srv/dpz", nullptr},
      {"/srv/dpz", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto text = local_path_text(c.uri);
    if (c.text) {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, c.text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), "URL is not a valid path");
    }
  }
}

TEST(CopyEngineFiles, CopiesAllOrNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> source;             // engine files in the old folder
    std::function<void(const fs::path&)> plant;  // in the target, before the copy
    std::string error;                           // empty: the copy succeeds
    std::vector<std::string> target;             // what the target holds afterwards
  };
  const auto nothing = [](const fs::path&) {};
  // In the second case stray journal files in the target go because the source has none; in the
  // third a folder at events.db fails the copy and takes away the files copied before it, the
  // error ending in the system's text for that.
  const std::vector<Case> cases = {
      {"every file",
       {"client.json", "face_gallery.json", "events.db", "events.db-wal", "events.db-shm"},
       nothing,
       "",
       {"client.json", "events.db", "events.db-shm", "events.db-wal", "face_gallery.json"}},
      {"a journal in the target that is not the database's own goes",
       {"client.json", "events.db"},
       [](const fs::path& to) {
         write_file(to / "events.db-wal", "someone else's journal");
         write_file(to / "events.db-shm", "someone else's index");
       },
       "",
       {"client.json", "events.db"}},
      {"a folder where events.db would go: none of the files before it",
       {"client.json", "face_gallery.json", "events.db"},
       [](const fs::path& to) { fs::create_directories(to / "events.db"); },
       "Could not copy events.db: " + folder_in_the_way_text(),
       {"events.db"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path from = dir.path() / "from";
    const fs::path to = dir.path() / "to";
    fs::create_directories(to);
    // Each file's content names it, so a file copied under the wrong name shows.
    for (const auto& name : c.source) write_file(from / name, "content of " + name);
    c.plant(to);

    const Status copied = copy_engine_files(from, to);
    if (c.error.empty()) {
      ASSERT_TRUE(copied) << copied.error();
      for (const auto& name : c.source) EXPECT_EQ(read_file(to / name), "content of " + name);
      // Whole, but no data until it is settled.
      EXPECT_FALSE(folder_has_data(to));
      // settle_copy marks the copy finished, after which folder_has_data counts it.
      ASSERT_TRUE(settle_copy(to));
      EXPECT_TRUE(folder_has_data(to));
    } else {
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error(), c.error);
    }
    // The expected lists are sorted while the source lists are not, so names_in gives names in
    // sorted order.
    EXPECT_EQ(names_in(to), c.target);
  }
}

TEST(BackupFileName, IsTheUnixSecondsOfTheClock) {
  using namespace std::chrono;
  // Sub-second parts are dropped: a whole second plus 999 ms still names that second, and a time
  // before the epoch gives 0.
  EXPECT_EQ(backup_file_name(system_clock::time_point(seconds(1765636200))),
            "dpz-attendance-backup-1765636200.zip");
  EXPECT_EQ(backup_file_name(system_clock::time_point(seconds(1765636201) + milliseconds(999))),
            "dpz-attendance-backup-1765636201.zip");
  EXPECT_EQ(backup_file_name(system_clock::time_point(seconds(-5))), "dpz-attendance-backup-0.zip");
}

class DialogCommands : public AppFixture {
 protected:
  // The answer must not arrive while tasks run: join_all finishes the task, the answer stays
  // posted, and run_posted delivers it on the main thread; with no answer at all call returns "no
  // answer".
  Result<Json> call(std::string_view name) {
    std::optional<Result<Json>> answer;
    const std::thread::id main = std::this_thread::get_id();
    EXPECT_TRUE(table.invoke(name, Json::object(), [&](Result<Json> r) {
      EXPECT_EQ(std::this_thread::get_id(), main) << "answers reach the page on the main thread";
      answer = std::move(r);
    }));
    app.tasks.join_all();
    EXPECT_FALSE(answer) << "a task answers through the main thread";
    shell.run_posted();
    return answer.value_or(fail("no answer"));
  }
  CommandTable table{app, client_commands()};
};

TEST_F(DialogCommands, ChooseDataDirAsksForAFolderAndAnswersItsPath) {
  // One queued answer per call, in order: an encoded file URI, a cancel, a non-file URI, an
  // invalid escape, and a failure to show the dialog.
  shell.folder_answers = {dialog_file_uri("DPZ%20data"), std::nullopt, "sftp://host/dpz",
                          dialog_file_uri("x%FF"), fail("No display (os error 6)")};
  EXPECT_EQ(call("choose_data_dir"), Result<Json>(Json(dialog_path_text("DPZ data"))));
  EXPECT_EQ(call("choose_data_dir"), Result<Json>(Json(nullptr)));
  EXPECT_EQ(call("choose_data_dir"), Result<Json>(fail("URL is not a valid path")));
  // An invalid byte becomes U+FFFD rather than making the path refused.
  EXPECT_EQ(call("choose_data_dir"), Result<Json>(Json(dialog_path_text("x\uFFFD"))));
  // A dialog that could not be shown is no cancel: the page hears why.
  EXPECT_EQ(call("choose_data_dir"),
            Result<Json>(fail("Could not show the dialog: No display (os error 6)")));
  // Each call made one folder request, and the first carries the dialog's title.
  ASSERT_EQ(shell.folder_requests.size(), 5u);
  EXPECT_EQ(shell.folder_requests[0].title, "Choose DPZ Attendance data folder");
  EXPECT_TRUE(shell.save_requests.empty());
  // Nothing else happened: no settings written.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(DialogCommands, ChooseBackupFileSuggestsANameFromTheClock) {
  using namespace std::chrono;
  shell.save_answers = {dialog_file_uri("backups/today.zip"), std::nullopt, "smb://nas/today.zip",
                        fail("No display (os error 6)")};
  // The suggested stamp must lie between the seconds read before and after the first call.
  const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(call("choose_backup_file"), Result<Json>(Json(dialog_path_text("backups/today.zip"))));
  const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(call("choose_backup_file"), Result<Json>(Json(nullptr)));
  EXPECT_EQ(call("choose_backup_file"), Result<Json>(fail("URL is not a valid path")));
  EXPECT_EQ(call("choose_backup_file"),
            Result<Json>(fail("Could not show the dialog: No display (os error 6)")));

  ASSERT_EQ(shell.save_requests.size(), 4u);
  const SaveDialogRequest& request = shell.save_requests[0];
  EXPECT_EQ(request.title, "Save DPZ Attendance database backup");
  const std::string prefix = "dpz-attendance-backup-";
  ASSERT_TRUE(request.suggested_name.starts_with(prefix) &&
              request.suggested_name.ends_with(".zip"));
  // stoll reads the digits after the prefix and stops at ".zip".
  const long long stamp = std::stoll(request.suggested_name.substr(prefix.size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "ZIP archive");
  EXPECT_EQ(request.filters[0].patterns, std::vector<std::string>{"*.zip"});
  EXPECT_TRUE(shell.folder_requests.empty());
}

}  // namespace
}  // namespace dpz::test
