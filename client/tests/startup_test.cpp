/*
 * Tests how startup settles the data folder and whether the engine runs. prepare_engine reads the
 * saved setting, falls back to ".dpz-attendance" under HOME, creates the folder it chose, and
 * either starts the engine or logs that it is waiting for the user. Each case points HOME and
 * XDG_CONFIG_HOME into a fresh TempDir, so the settings file and the default folder are private to
 * that case. The engine.log in the chosen folder shows which way the decision went. One test
 * drives shell_events to check that the shell's activation and tray items are answered by this
 * code.
 */
#include <sys/stat.h>

#include "core/engine.h"
#include "core/folders.h"
#include "core/settings.h"
#include "core/startup.h"
#include "test_support.h"

namespace dpz::test {
namespace {

// The destructor stops the engine, so a test that fails part-way still ends whatever
// prepare_engine started.
class Startup : public AppFixture {
 protected:
  ~Startup() override {
    // Whatever set-up started must end before the app goes away.
    app.engine.stop();
  }
};

// The line prepare_engine logs when it does not start the engine; tests search engine.log for it.
constexpr const char* kWaiting = "waiting for the user to choose a data folder";

TEST_F(Startup, DecidesTheDataFolderAndTheEngine) {
  struct Case {
    const char* name;
    // Returns the text to save as the setting, or nullopt to save no file; it gets the case root
    // so it can plant files first.
    std::function<std::optional<std::string>(const fs::path& root)> settings;  // nullopt: no file
    // Runs on the default home before prepare_engine, to put data there.
    std::function<void(const fs::path& default_home)> prepare;
    // Computes the folder the case must end in, from the case root and the default home.
    std::function<fs::path(const fs::path& root, const fs::path& default_home)> expected_dir;
    bool engine_started;
  };
  const auto at_default = [](const fs::path&, const fs::path& d) { return d; };
  const auto nothing = [](const fs::path&) {};
  // With no settings, the engine starts only if events.db already sits in the default home. A
  // blank dataDir, including a no-break space, counts as unset. A relative path, a file, or a path
  // below a file falls back to the default but still starts the engine. A usable path is trimmed
  // of surrounding white space.
  const std::vector<Case> cases = {
      {"no settings, empty home", [](const fs::path&) { return std::nullopt; }, nothing, at_default,
       false},
      {"no settings, data in the default home", [](const fs::path&) { return std::nullopt; },
       [](const fs::path& d) { write_file(d / "events.db", "x"); }, at_default, true},
      {"blank dataDir", [](const fs::path&) { return std::string(" \t\u00a0 "); }, nothing,
       at_default, false},
      {"relative path", [](const fs::path&) { return std::string("relative/data"); }, nothing,
       at_default, true},
      {"a file in the way",
       [](const fs::path& r) {
         write_file(r / "file", "x");
         return (r / "file").string();
       },
       nothing, at_default, true},
      {"a folder below a file",
       [](const fs::path& r) {
         write_file(r / "file2", "x");
         return (r / "file2" / "data").string();
       },
       nothing, at_default, true},
      {"a creatable folder, trimmed",
       [](const fs::path& r) { return "  " + (r / "new" / "data").string() + "\n"; }, nothing,
       [](const fs::path& r, const fs::path&) { return r / "new" / "data"; }, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_root;
    // Pointing both variables into the case root keeps each case away from real user folders and
    // from earlier cases.
    env.set("HOME", (case_root.path() / "home").string())
        .set("XDG_CONFIG_HOME", (case_root.path() / "config").string());
    const fs::path default_dir = case_root.path() / "home" / ".dpz-attendance";
    if (auto text = c.settings(case_root.path())) {
      ASSERT_TRUE(save_settings(app.config.identity, *text));
    }
    // The default folder is created for prepare, then removed only if it is still empty.
    // fs::remove fails on a non-empty folder and its error is discarded into kept, so
    // prepare_engine must create the folder itself unless the case put data in it.
    fs::create_directories(default_dir);
    c.prepare(default_dir);
    std::error_code kept;
    fs::remove(default_dir, kept);  // removed when empty: set-up must create it

    const bool started = prepare_engine(app);
    const fs::path expected = c.expected_dir(case_root.path(), default_dir);
    EXPECT_EQ(started, c.engine_started);
    EXPECT_EQ(app.data_dir.path(), expected);
    // Whatever folder was chosen must exist afterwards, since engine.log is read from it.
    EXPECT_TRUE(fs::is_directory(expected));
    const std::string log = read_file(expected / "engine.log");
    // The waiting line is logged exactly when the engine was not started.
    EXPECT_EQ(log.find(kWaiting) != std::string::npos, !c.engine_started) << log;
    // Stopped before the case's TempDir goes away with the folder the engine uses.
    app.engine.stop();
  }
}

// The shell only reports; what its events do is decided here.
TEST_F(Startup, TheShellsEventsSetUpTheClientAndAnswerTheTrayMenu) {
  // The test plays the shell: it calls the returned callbacks and reads back what they asked the
  // fake shell to do.
  const ShellEvents events = shell_events(app);
  // The first activation adds one tray, settles on the default home and logs the waiting line.
  events.first_activation();
  EXPECT_EQ(shell.trays, 1);
  EXPECT_EQ(app.data_dir.path(), default_home());
  EXPECT_NE(read_file(default_home() / "engine.log").find(kWaiting), std::string::npos);

  // "open" shows the window once and does not exit; "quit" then asks for exactly one exit, with
  // code 0.
  events.tray_item("open");
  EXPECT_EQ(shell.shown, 1);
  EXPECT_TRUE(shell.exits.empty());
  events.tray_item("quit");
  EXPECT_EQ(shell.exits, std::vector<int>{0});
}

// Whatever occupies the settings path, if it is not a readable regular file within the size limit,
// counts as no folder chosen.
TEST_F(Startup, ASettingsFileThatIsNoReadableFileMeansNoFolderConfigured) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& settings, const fs::path& root)> plant;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& settings,
                      const fs::path&) { fs::create_directories(settings / "inner"); }},
      {"a pipe", [](const fs::path& settings,
                    const fs::path&) { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }},
      {"past the size limit",
       [](const fs::path& settings, const fs::path& root) {
         // The file holds a valid record naming "chosen", followed by kSettingsSizeLimit spaces.
         // Only the size check can reject it, and the check that "chosen" was never created shows
         // the content went unused.
         write_file(settings, encode_settings((root / "chosen").string()) +
                                  std::string(kSettingsSizeLimit, ' '));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_root;
    env.set("HOME", (case_root.path() / "home").string())
        .set("XDG_CONFIG_HOME", (case_root.path() / "config").string());
    // Taken after env.set, so the path reflects this case's environment.
    const fs::path settings = settings_path(app.config.identity);
    c.plant(settings, case_root.path());

    // With no folder configured the engine is not started, just as when there is no file.
    EXPECT_FALSE(prepare_engine(app));
    const fs::path default_dir = case_root.path() / "home" / ".dpz-attendance";
    EXPECT_EQ(app.data_dir.path(), default_dir);
    EXPECT_FALSE(fs::exists(case_root.path() / "chosen"));
    EXPECT_NE(read_file(default_dir / "engine.log").find(kWaiting), std::string::npos);
  }
}

}  // namespace
}  // namespace dpz::test
