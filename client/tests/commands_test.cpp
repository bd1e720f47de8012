/*
 * Tests the client command table through a fixture whose call helper invokes a command and then
 * alternates app.tasks.join_all and shell.run_posted until it answers; ok and rejected reduce that
 * answer to a value or an error text. The tests cover exact name matching and argument checking
 * before a command runs. They cover how data_dir_info reads the settings file and how
 * read_engine_log answers the log's last 6000 characters with invalid UTF-8 replaced. The rest
 * cover special files in place of regular ones, the settings size limit, and how the table treats
 * commands that throw or never reply and which thread gets the answer.
 */
#include <sys/stat.h>

#include "core/commands.h"
#include "core/engine_log.h"
#include "core/settings.h"
#include "test_support.h"

#include <stdexcept>
#include <thread>

namespace dpz::test {
namespace {

class Commands : public AppFixture {
 protected:
  // Every test starts with the data folder set to the default home, which data_dir_info then
  // reports as its path.
  Commands() { app.data_dir.set(default_home()); }

  // Calls a command and returns its answer; nullopt when the name is unknown.
  std::optional<Result<Json>> call(std::string_view name, const Json& args = Json::object()) {
    std::optional<Result<Json>> answer;
    const bool handled = table.invoke(name, args, [&](Result<Json> r) { answer = std::move(r); });
    if (!handled) return std::nullopt;
    // A task command answers only after its worker finishes and its posted callback runs; the
    // 200-round cap makes a command that never answers fail the test instead of hanging it.
    for (int i = 0; i < 200 && !answer; ++i) {
      app.tasks.join_all();
      shell.run_posted();
    }
    EXPECT_TRUE(answer) << "no answer from " << name;
    return answer;
  }

  Json ok(std::string_view name, const Json& args = Json::object()) {
    auto answer = call(name, args);
    if (!answer || !*answer) {
      ADD_FAILURE() << name << " failed: " << (answer ? answer->error() : "not found");
      return nullptr;
    }
    return **answer;
  }

  // The markers "(not found)" and "(resolved)" make a comparison with an expected error text fail
  // visibly when the command did not reject.
  std::string rejected(std::string_view name, const Json& args = Json::object()) {
    auto answer = call(name, args);
    if (!answer) return "(not found)";
    return *answer ? "(resolved)" : answer->error();
  }

  CommandTable table{app, client_commands()};
};

TEST_F(Commands, NamesMatchExactly) {
  for (const char* name :
       {"App_version", "app_version ", " app_version", "APP_VERSION", "app-version", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name));
  }
  // The not-found message repeats the name exactly as given.
  EXPECT_EQ(command_not_found("App_version"), "Command App_version not found");
  for (const char* name : {"app_version", "engine_port", "data_dir_info", "choose_data_dir",
                           "set_data_dir", "read_engine_log", "choose_backup_file",
                           "export_data_backup", "check_update", "install_update"}) {
    SCOPED_TRACE(name);
    // Every listed name is handled even with empty arguments that some of them reject; join_all
    // afterwards lets task commands finish before the fixture is torn down.
    EXPECT_TRUE(table.invoke(name, Json::object(), [](Result<Json>) {}));
  }
  app.tasks.join_all();
}

TEST_F(Commands, ArgumentsAreCheckedBeforeTheCommandRuns) {
  struct Case {
    const char* name;
    Json args;
    std::string expected;
  };
  // For set_data_dir the path is checked before copyExisting, so a null path is reported even when
  // copyExisting is also wrong. Null arguments count as a missing path. The strings with a NUL are
  // built with an explicit length so the NUL and the bytes after it stay in the string.
  const std::vector<Case> cases = {
      {"set_data_dir", Json::object(), "command set_data_dir missing required key path"},
      {"set_data_dir", Json{{"path", "/x"}},
       "command set_data_dir missing required key copyExisting"},
      {"set_data_dir", Json{{"path", 5}, {"copyExisting", true}},
       "invalid args `path` for command `set_data_dir`: invalid type: integer `5`, expected a "
       "string"},
      {"set_data_dir", Json{{"path", "/x"}, {"copyExisting", "yes"}},
       "invalid args `copyExisting` for command `set_data_dir`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_data_dir", Json{{"path", nullptr}, {"copyExisting", 1}},
       "invalid args `path` for command `set_data_dir`: invalid type: null, expected a string"},
      {"export_data_backup", Json::object(),
       "command export_data_backup missing required key path"},
      {"export_data_backup", Json{{"path", Json::array()}},
       "invalid args `path` for command `export_data_backup`: invalid type: sequence, expected a "
       "string"},
      {"export_data_backup", Json(nullptr), "command export_data_backup missing required key path"},
      {"export_data_backup", Json{{"path", std::string("/tmp/out.zip\0.txt", 16)}},
       "invalid args `path` for command `export_data_backup`: a path cannot contain a NUL "
       "character"},
      {"set_data_dir", Json{{"path", std::string("/tmp/data\0x", 11)}, {"copyExisting", false}},
       "invalid args `path` for command `set_data_dir`: a path cannot contain a NUL character"},
  };
  const fs::path settings_before = settings_file();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(rejected(c.name, c.args), c.expected);
  }
  // The settings file still does not exist, so no rejected set_data_dir got as far as writing
  // settings.
  EXPECT_FALSE(fs::exists(settings_before));
}

TEST_F(Commands, ExtraKeysAreIgnored) {
  EXPECT_EQ(ok("app_version", Json{{"x", 1}}), DPZ_CLIENT_VERSION);
}

TEST_F(Commands, AppVersionAndEnginePortBeforeAnyAnnouncement) {
  EXPECT_EQ(ok("app_version"), Json(DPZ_CLIENT_VERSION));
  EXPECT_EQ(ok("engine_port"), Json(0));
}

TEST_F(Commands, DataDirInfo) {
  EXPECT_EQ(
      ok("data_dir_info").dump(),
      Json({{"path", default_home().string()}, {"configured", false}, {"hasData", false}}).dump());

  // A folder setting made only of white space counts as not configured.
  ASSERT_TRUE(save_settings(app.config.identity, " \t "));
  EXPECT_EQ(ok("data_dir_info")["configured"], false);

  // A configured folder that failed the start-up tests: configured, yet the
  // path names the folder in force.
  ASSERT_TRUE(save_settings(app.config.identity, "relative/folder"));
  // A face_gallery.json in the folder in force is enough to make hasData true.
  write_file(default_home() / "face_gallery.json", "{}");
  EXPECT_EQ(
      ok("data_dir_info").dump(),
      Json({{"path", default_home().string()}, {"configured", true}, {"hasData", true}}).dump());

  // A settings file that does not parse reads as not configured rather than as an error.
  write_file(settings_file(), "{broken");
  EXPECT_EQ(ok("data_dir_info")["configured"], false);
}

TEST_F(Commands, DataDirInfoReplacesInvalidBytesInThePath) {
  // The lone byte 0xE9 is not valid UTF-8, so the answered path carries U+FFFD (EF BF BD) in its
  // place.
  app.data_dir.set(root.path() / "caf\xE9");
  EXPECT_EQ(ok("data_dir_info")["path"], (root.path() / "caf\xEF\xBF\xBD").string());
}

TEST_F(Commands, ReadEngineLog) {
  const fs::path log = default_home() / "engine.log";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string expected;
  };
  const std::string five999(5999, 'a');
  // Lengths count characters, not bytes. For example, two é followed by 5999 a's make 6001
  // characters, so one é survives. An E2 82 cut off at the end becomes one U+FFFD that counts as a
  // character. With C0 and FF after "xyz" and 5999 a's there are 6004 characters, so x, y, z and
  // one a go, leaving 5998 a's and two U+FFFD.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "No engine log yet."},
      {"empty", "", ""},
      {"exactly 6000", "b" + five999, "b" + five999},
      {"6001 loses its first character", "xb" + five999, "b" + five999},
      {"3000 four-byte characters",
       [] {
         std::string s;
         // 3000 four-byte characters are 12000 bytes but only 3000 characters, so the whole file
         // is answered.
         for (int i = 0; i < 3000; ++i) s += "\xF0\x9F\x98\x80";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "\xF0\x9F\x98\x80";
         return s;
       }()},
      {"cut between multi-byte characters", "\xC3\xA9\xC3\xA9" + five999, "\xC3\xA9" + five999},
      // A bad byte never hides the log: each invalid sequence is one U+FFFD.
      {"invalid byte", "ok\xFFok", "ok\xEF\xBF\xBDok"},
      {"invalid byte outside the tail", "\xFF" + std::string(7000, 'c'), std::string(6000, 'c')},
      {"invalid byte far before the tail",
       std::string(3'000'000, 'a') + "\xFF" + std::string(7000, 'c'), std::string(6000, 'c')},
      {"ends inside a character", five999 + "\xE2\x82", five999 + "\xEF\xBF\xBD"},
      {"a lone continuation byte at the end", "x" + five999 + "\x82", five999 + "\xEF\xBF\xBD"},
      {"invalid bytes in the tail count as characters", "xyz" + five999 + "\xC0\xFF",
       std::string(5998, 'a') + "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed for each case so the missing case really sees no file and every other
    // case writes afresh.
    fs::remove(log);
    if (c.content) write_file(log, *c.content);
    EXPECT_EQ(ok("read_engine_log"), Json(c.expected));
  }
}

TEST_F(Commands, ReadEngineLogOfAGrownLogAnswersItsLastCharacters) {
  // Characters of one to four bytes in turn over several megabytes, so that
  // characters straddle the boundaries at which the file is read in pieces
  // at every offset.
  const std::vector<std::string> widths = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "\n"};
  std::string log;
  std::string expected;
  constexpr int kCharacters = 2'000'000;
  // Widths cycle through 1, 2, 3, 4 and 1 bytes; expected collects characters from index 1,994,000
  // on, the last 6000, which take 1200 cycles of 12 bytes, 14400 bytes.
  for (int i = 0; i < kCharacters; ++i) {
    const std::string& character = widths[static_cast<std::size_t>(i) % widths.size()];
    log += character;
    if (i >= kCharacters - 6000) expected += character;
  }
  write_file(default_home() / "engine.log", log);
  EXPECT_EQ(ok("read_engine_log"), Json(expected));

  // Only the end is read: a fault before it changes nothing, and the read
  // starts in the middle of a character without showing it.
  for (const std::size_t at : {std::size_t{1} << 16, (std::size_t{1} << 20) + 1,
                               log.size() - 30'000, log.size() - 24'005}) {
    SCOPED_TRACE(at);
    std::string faulty = log;
    faulty.insert(at, "\x80");
    write_file(default_home() / "engine.log", faulty);
    EXPECT_EQ(ok("read_engine_log"), Json(expected));
  }
  // A fault inside the end is one U+FFFD in its place: one character more,
  // so the first ("a") goes.
  std::string faulty = log;
  // Inserted just before the final newline, the bad byte adds one character ahead of it, so the
  // answer loses its leading a, then ends in U+FFFD and the newline.
  faulty.insert(log.size() - 1, "\x80");
  write_file(default_home() / "engine.log", faulty);
  ASSERT_EQ(expected.front(), 'a');
  ASSERT_EQ(expected.back(), '\n');
  EXPECT_EQ(ok("read_engine_log"),
            Json(expected.substr(1, expected.size() - 2) + "\xEF\xBF\xBD\n"));
}

// Files that open but cannot be read as files: the commands give their
// silent answers and nothing blocks or ends the process.
TEST_F(Commands, UnreadableFilesGiveTheSilentAnswers) {
  const fs::path log = default_home() / "engine.log";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  // Each case plants the same kind of file at both the settings path and the log path.
  const std::vector<Case> cases = {
      {"a folder in the file's place",
       [](const fs::path& file) { fs::create_directories(file / "inner"); }},
      {"a pipe in the file's place",
       [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to a pipe",
       [this](const fs::path& file) {
         // Both plant calls in a case link to one pipe, so the second call must not create it
         // again; the loop removes it before each case.
         if (!fs::exists(root.path() / "pipe")) {
           ASSERT_EQ(::mkfifo((root.path() / "pipe").c_str(), 0600), 0);
         }
         fs::create_symlink(root.path() / "pipe", file);
       }},
      {"a device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(settings_file());
    fs::remove_all(log);
    fs::remove_all(root.path() / "pipe");
    fs::create_directories(settings_file().parent_path());
    c.plant(settings_file());
    c.plant(log);
    EXPECT_EQ(ok("data_dir_info")["configured"], false);
    EXPECT_EQ(ok("read_engine_log"), "No engine log yet.");
  }
}

TEST_F(Commands, ASettingsFilePastOneMebibyteIsNotRead) {
  // Valid JSON padded with white space to the limit is still read.
  const std::string settings = R"({"dataDir": "/srv/dpz"})";
  // Exactly kSettingsSizeLimit bytes are still parsed; one byte more and the whole file is
  // ignored, leaving data_dir empty.
  write_file(settings_file(), settings + std::string(kSettingsSizeLimit - settings.size(), ' '));
  EXPECT_EQ(load_settings(app.config.identity).data_dir, "/srv/dpz");
  EXPECT_EQ(ok("data_dir_info")["configured"], true);

  write_file(settings_file(),
             settings + std::string(kSettingsSizeLimit - settings.size() + 1, ' '));
  EXPECT_EQ(load_settings(app.config.identity).data_dir, "");
  EXPECT_EQ(ok("data_dir_info")["configured"], false);
}

TEST_F(Commands, ReadEngineLogCreatesAMissingDataFolder) {
  // With the folder gone, read_engine_log creates it and still gives the no-log answer.
  fs::remove_all(default_home());
  EXPECT_EQ(ok("read_engine_log"), "No engine log yet.");
  EXPECT_TRUE(fs::is_directory(default_home()));
}

TEST_F(Commands, TaskCommandsAnswerOnTheMainThread) {
  std::optional<Result<Json>> answer;
  ASSERT_TRUE(
      table.invoke("check_update", Json::object(), [&](Result<Json> r) { answer = std::move(r); }));
  // After join_all the worker is done, but the answer waits until run_posted delivers it on this
  // thread.
  app.tasks.join_all();
  EXPECT_FALSE(answer) << "answered from the worker";
  EXPECT_GE(shell.run_posted(), 1);
  ASSERT_TRUE(answer);
}

// Records the thread on which the last copy of a reply goes.
struct ReleaseWitness {
  explicit ReleaseWitness(std::shared_ptr<std::thread::id> released)
      : released(std::move(released)) {}
  ReleaseWitness(const ReleaseWitness&) = default;
  ~ReleaseWitness() {
    // The test keeps one reference in its own pointer, so a count of two in the destructor means
    // this is the last remaining copy of the witness.
    if (released.use_count() == 2) *released = std::this_thread::get_id();
  }
  std::shared_ptr<std::thread::id> released;
};

TEST_F(Commands, ThrowingAndSilentCommandsRejectAndTheTableGoesOn) {
  using enum RunMode;
  const auto throws = [](App&, const Json&, Reply) {
    throw std::runtime_error("the disk went away");
  };
  const auto answers_then_throws = [](App&, const Json&, Reply reply) {
    reply(Json("first"));
    throw std::runtime_error("too late");
  };
  const auto never_answers = [](App&, const Json&, Reply) {};
  // client_commands().front() is taken as the app_version command; the expected version answer
  // below checks that.
  CommandTable faulty(app, {{"throws_at_once", {}, AtOnce, throws},
                            {"throws_in_task", {}, Task, throws},
                            {"answers_then_throws", {}, Task, answers_then_throws},
                            {"never_answers", {}, Task, never_answers},
                            {"app_version", {}, AtOnce, client_commands().front().run}});
  struct Case {
    const char* name;
    std::string expected;  // the rejection, or the resolved value as JSON text
  };
  // After a reply, a later throw adds no second answer; a task that returns without replying is
  // rejected by the table.
  const std::vector<Case> cases = {
      {"throws_at_once", "Command throws_at_once failed: the disk went away"},
      {"throws_in_task", "Command throws_in_task failed: the disk went away"},
      {"answers_then_throws", R"("first")"},
      {"never_answers", "Command never_answers failed: it ended without an answer"},
      {"app_version", Json(DPZ_CLIENT_VERSION).dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto released = std::make_shared<std::thread::id>();
    std::vector<Result<Json>> answers;
    std::vector<std::thread::id> answered_on;
    ASSERT_TRUE(faulty.invoke(c.name, Json::object(),
                              [&, witness = ReleaseWitness(released)](Result<Json> r) {
                                answers.push_back(std::move(r));
                                answered_on.push_back(std::this_thread::get_id());
                              }));
    app.tasks.join_all();
    shell.run_posted();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0] ? answers[0]->dump() : answers[0].error(), c.expected);
    EXPECT_EQ(answered_on[0], std::this_thread::get_id()) << "answered on the main thread";
    EXPECT_EQ(*released, std::this_thread::get_id())
        << "the reply's last copy went on the main thread";
  }
}

}  // namespace
}  // namespace dpz::test
