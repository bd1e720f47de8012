#include "core/data_folder.h"

#include "core/backup.h"
#include "core/commands.h"
#include "test_support.h"

namespace dpz::test {
namespace {

TEST(SameFolder, ComparesComponentsInTheirLinuxForm) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"/a/b", "/a/b", true},       {"/a/b/", "/a//b/.", true},
      {"/a/./b//", "//a/b", true},  {"/", "//", true},
      {"/a/b", "/A/b", false},      {"/a/b", "/a/b/c", false},
      {"/a/b", "/a/c/../b", false}, {"/a/b", "a/b", false},
      {"/a/b", "/a/b ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_folder(c.a, c.b), c.same);
    EXPECT_EQ(same_folder(c.b, c.a), c.same);
  }
}

TEST(LocalPathText, TakesLocalFileUrisOnly) {
  struct Case {
    const char* uri;
    const char* text;  // nullptr: refused
  };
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

TEST(BackupFileName, IsTheUnixSecondsOfTheClock) {
  using namespace std::chrono;
  EXPECT_EQ(backup_file_name(system_clock::time_point(seconds(1765636200))),
            "dpz-attendance-backup-1765636200.zip");
  EXPECT_EQ(backup_file_name(system_clock::time_point(seconds(1765636201) + milliseconds(999))),
            "dpz-attendance-backup-1765636201.zip");
  EXPECT_EQ(backup_file_name(system_clock::time_point(seconds(-5))), "dpz-attendance-backup-0.zip");
}

class DialogCommands : public AppFixture {
 protected:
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
  shell.folder_answers = {"file:///srv/DPZ%20data", std::nullopt, "sftp://host/dpz",
                          "file:///srv/x%FF"};
  EXPECT_EQ(call("choose_data_dir"), Result<Json>(Json("/srv/DPZ data")));
  EXPECT_EQ(call("choose_data_dir"), Result<Json>(Json(nullptr)));
  EXPECT_EQ(call("choose_data_dir"), Result<Json>(fail("URL is not a valid path")));
  EXPECT_EQ(call("choose_data_dir"), Result<Json>(Json("/srv/x\uFFFD")));
  ASSERT_EQ(shell.folder_requests.size(), 4u);
  EXPECT_EQ(shell.folder_requests[0].title, "Choose DPZ Attendance data folder");
  EXPECT_TRUE(shell.save_requests.empty());
  // Nothing else happened: no settings written.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(DialogCommands, ChooseBackupFileSuggestsANameFromTheClock) {
  using namespace std::chrono;
  shell.save_answers = {"file:///srv/backups/today.zip", std::nullopt, "smb://nas/today.zip"};
  const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(call("choose_backup_file"), Result<Json>(Json("/srv/backups/today.zip")));
  const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(call("choose_backup_file"), Result<Json>(Json(nullptr)));
  EXPECT_EQ(call("choose_backup_file"), Result<Json>(fail("URL is not a valid path")));

  ASSERT_EQ(shell.save_requests.size(), 3u);
  const SaveDialogRequest& request = shell.save_requests[0];
  EXPECT_EQ(request.title, "Save DPZ Attendance database backup");
  const std::string prefix = "dpz-attendance-backup-";
  ASSERT_TRUE(request.suggested_name.starts_with(prefix) &&
              request.suggested_name.ends_with(".zip"));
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
