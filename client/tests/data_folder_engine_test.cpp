// Moving the data folder with the real stand-in engine: the tests of the
// chosen folder, the same-folder case, the copy of the engine's files, and
// the engine back on the old folder after every failure that follows a stop.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/commands.h"
#include "core/data_folder.h"
#include "core/folders.h"
#include "core/settings.h"
#include "engine_test_support.h"
#include "mount_support.h"

namespace dpz::test {
namespace {

// Free space that the default source reports, 600 × 1024 × 1024 bytes; the threshold test shows
// that this exact figure passes, and kNeeded - 1 is refused with the "600 MB" message.
constexpr std::uint64_t kNeeded = 629'145'600;

// Lists which of kEngineFiles exist in folder, in the order of kEngineFiles rather than sorted, so
// expectations must follow that order; a directory bearing an engine file's name counts as present
// too.
std::vector<std::string> engine_files_in(const fs::path& folder) {
  std::vector<std::string> present;
  for (const std::string_view name : kEngineFiles) {
    if (fs::exists(folder / name)) present.emplace_back(name);
  }
  return present;
}

// The temporary files of copies in `folder`, sorted.
std::vector<std::string> replacement_leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (std::string& name : names_in(folder)) {
    // Copies in progress carry this prefix until they take the engine file's name, so any such
    // name left behind is a temporary that was never cleared.
    if (name.starts_with(".dpz-replace-")) found.push_back(std::move(name));
  }
  return found;
}

// Rows that differ from each other, so that a copy out of place shows.
std::string numbered_rows(std::size_t size) {
  std::string rows;
  // Appends numbered lines until the text reaches size, then cuts the last one: for size 20, four
  // rows make 24 characters and resize leaves "row 0\nrow 1\nrow 2\nro".
  for (int row = 0; rows.size() < size; ++row) rows += "row " + std::to_string(row) + "\n";
  rows.resize(size);
  return rows;
}

// Installed for SIGXFSZ in a forked client: instead of dying when it writes past its file size
// limit, the process stops itself, so the parent sees it halted through WUNTRACED and can inspect
// the target mid-copy.
void halt_at_the_file_size_limit(int) { ::raise(SIGSTOP); }

// Kills and reaps a child the test did not end itself.
struct KillOnExit {
  // A pid of zero or below disarms the guard; tests set -1 once they have reaped the child
  // themselves, so the destructor never signals a pid that may since have been reused.
  pid_t pid;
  ~KillOnExit() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

class DataFolderEngineMove : public EngineFixture {
 protected:
  // The move target, under the fixture's root; it does not exist until a test or the move creates
  // it.
  fs::path target() const { return root.path() / "new-data"; }

  // Every move here goes through set_data_dir with a free-space source that by default reports
  // exactly kNeeded, so results do not depend on the real volume.
  Result<std::string> move(std::string_view path, bool copy_existing,
                           FreeSpaceSource free_space = enough) {
    return dpz::set_data_dir(app, path, copy_existing, free_space);
  }

  static Result<std::uint64_t> enough(const fs::path&) { return kNeeded; }

  // The folder the app uses now, which changes on a successful move, as opposed to data_dir(), the
  // fixture's original folder.
  fs::path data_dir_in_force() { return app.data_dir.path(); }

  // info is read as soon as invoke returns, so only an answer given during invoke is seen; an
  // error answer becomes a null Json.
  Json data_dir_info() {
    CommandTable table(app, client_commands());
    Json info;
    table.invoke("data_dir_info", Json::object(),
                 [&](Result<Json> r) { info = r.value_or(nullptr); });
    return info;
  }
};

TEST_F(DataFolderEngineMove, RejectionsBeforeTheStopLeaveTheEngineAlone) {
  app.engine.start();
  const auto pid = engine_on(data_dir());
  ASSERT_TRUE(pid);

  // Files that the rejected paths point at or into; their contents are checked unchanged at the
  // end.
  write_file(root.path() / "a-file", "unchanged");
  write_file(root.path() / "has-data" / "events.db", "their rows");
  std::string why_not;
  fs::create_directories(root.path() / "ro-source");
  // Mounting may be refused here; then read_only is empty, why_not says why, and the read-only
  // case is left out below.
  auto read_only =
      ScopedMount::read_only_view(root.path() / "ro-source", root.path() / "read-only", why_not);

  struct Case {
    std::string path;
    bool copy_existing;
    std::string error;
  };
  // Paths are trimmed first, so blank text, an ideographic space included, reads as a non-absolute
  // path; the padded has-data path trims to a folder holding events.db and, with a copy asked for,
  // is refused as TARGET_HAS_DATA.
  std::vector<Case> cases = {
      {"relative/folder", false, "Choose an absolute folder path."},
      {"  relative  ", true, "Choose an absolute folder path."},
      {"", false, "Choose an absolute folder path."},
      {" \t\u3000 ", false, "Choose an absolute folder path."},
      {(root.path() / "a-file").string(), false,
       "Could not create folder: File exists (os error 17)"},
      {(root.path() / "a-file" / "below").string(), false,
       "Could not create folder: Not a directory (os error 20)"},
      {"  " + (root.path() / "has-data").string() + "  ", true, "TARGET_HAS_DATA"},
  };
  if (read_only) {
    cases.push_back({(root.path() / "read-only").string(), false,
                     "Folder is not writable: Read-only file system (os error 30)"});
  } else {
    std::cout << "read-only folder case skipped: mounting is not permitted here: " << why_not
              << "\n";
  }
  // Each refusal must come before the engine is stopped: the same pid still alive, the folder in
  // force unchanged and no settings file written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = move(c.path, c.copy_existing);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(engine_pid(), pid);
    EXPECT_TRUE(platform::is_alive(*pid));
    EXPECT_EQ(data_dir_in_force(), data_dir());
    EXPECT_FALSE(fs::exists(settings_file()));
  }
  EXPECT_EQ(read_file(root.path() / "a-file"), "unchanged");
  EXPECT_EQ(read_file(root.path() / "has-data" / "events.db"), "their rows");
  // No write-probe file is left in the folder that refused writing, and the log shows only the one
  // start made above.
  EXPECT_FALSE(fs::exists(root.path() / "read-only" / ".dpz-write-test"));
  EXPECT_EQ(count_starting_with(log(), "starting engine with data folder "), 1);
}

TEST_F(DataFolderEngineMove, TheFolderInForceWrittenDifferentlyIsOnlySaved) {
  app.engine.start();
  const auto pid = engine_on(data_dir());
  ASSERT_TRUE(pid);
  // Leading space, doubled slash, trailing "/." and newline; once trimmed, a component comparison
  // finds it to be the folder in force, so only the settings are written.
  const std::string written = " " + root.path().string() + "//data/. \n";

  auto answer = move(written, true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, data_dir().string()) << "the text held in force, not the one sent";
  // The settings keep the trimmed text as sent, not the normalized path that the answer gives.
  EXPECT_EQ(read_file(settings_file()), encode_settings(root.path().string() + "//data/."));
  // No restart: the same pid, one start in the log, and no write probe in the folder.
  EXPECT_EQ(engine_pid(), pid);
  EXPECT_TRUE(platform::is_alive(*pid));
  EXPECT_EQ(count_starting_with(log(), "starting engine with data folder "), 1);
  EXPECT_FALSE(fs::exists(data_dir() / ".dpz-write-test"));
}

TEST_F(DataFolderEngineMove, ChoosingTheFolderInForceOnFirstRunStartsTheEngine) {
  // On first run no engine runs yet; choosing the folder in force still starts it and records the
  // folder in the settings.
  ASSERT_FALSE(app.engine.running());
  auto answer = move(data_dir().string(), false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, data_dir().string());
  EXPECT_TRUE(engine_on(data_dir()));
  EXPECT_EQ(load_settings(app.config.identity).data_dir, data_dir().string());
}

TEST_F(DataFolderEngineMove, TargetWithDataIsRefusedThenTakenWithoutACopy) {
  app.engine.start();
  const auto pid = engine_on(data_dir());
  ASSERT_TRUE(pid);
  const std::string old_client = read_file(data_dir() / "client.json");
  write_file(target() / "events.db", "rows of the target");

  // With a copy asked for, a target holding events.db is refused before any stop, so the old
  // engine keeps running.
  auto refused = move(target().string(), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "TARGET_HAS_DATA");
  EXPECT_EQ(engine_pid(), pid);
  EXPECT_TRUE(platform::is_alive(*pid));

  // Without a copy the same folder is taken, its tab and space trimmed; the old engine is gone and
  // a new one runs on the target.
  auto answer = move("\t" + target().string() + " ", false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, target().string());
  const auto moved = engine_on(target());
  ASSERT_TRUE(moved) << "the engine runs with --home on the new folder";
  EXPECT_FALSE(platform::is_alive(*pid));
  EXPECT_EQ(read_file(target() / "events.db"), "rows of the target");
  // The target's client.json differs from the old one because nothing was copied over the target's
  // data.
  EXPECT_NE(read_file(target() / "client.json"), old_client) << "nothing was copied";
  EXPECT_EQ(data_dir_in_force(), target());
  EXPECT_EQ(load_settings(app.config.identity).data_dir, target().string());
  const Json info = data_dir_info();
  // data_dir_info reports the new path, configured because the settings now name it, and hasData
  // because the target holds events.db.
  EXPECT_EQ(info, (Json{{"path", target().string()}, {"configured", true}, {"hasData", true}}));
}

TEST_F(DataFolderEngineMove, MovingWithACopyTakesTheEnginesFilesAlong) {
  app.engine.start();
  const auto pid = engine_on(data_dir());
  ASSERT_TRUE(pid);
  const std::string device = read_file(data_dir() / "client.json");

  // The system's own free-space reading of the target's volume.
  auto answer = dpz::set_data_dir(app, target().string(), true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, target().string());
  ASSERT_TRUE(engine_on(target()));
  // The engine's client.json reaches the target unchanged.
  EXPECT_EQ(read_file(target() / "client.json"), device);
  EXPECT_EQ(read_file(data_dir() / "client.json"), device) << "the old folder is left as it was";
  const Json info = data_dir_info();
  EXPECT_EQ(info["path"], target().string());
  EXPECT_EQ(info["configured"], true);
  // One process runs from the program folder, so the old engine did not outlive the move.
  EXPECT_EQ(processes_running_from(program_dir()).size(), 1u);
}

TEST_F(DataFolderEngineMove, OnlyTheFilesPresentAreCopied) {
  // An engine that never starts leaves the target exactly as the copy made it.
  env.set("STANDIN_FAIL_START", "1");
  // client.json gets mode 0640 so the copy can be checked for keeping it.
  write_file(data_dir() / "client.json", R"({"deviceId":"kept"})");
  ::chmod((data_dir() / "client.json").c_str(), 0640);
  write_file(data_dir() / "events.db", "rows");
  fs::create_directories(data_dir() / "face_gallery.json");  // a folder is no file to copy

  auto answer = move(target().string(), true);
  ASSERT_TRUE(answer) << answer.error();
  // Only the files present are copied: face_gallery.json, a folder in the source, is skipped, and
  // the list follows kEngineFiles order.
  EXPECT_EQ(engine_files_in(target()), (std::vector<std::string>{"client.json", "events.db"}));
  EXPECT_EQ(read_file(target() / "client.json"), R"({"deviceId":"kept"})");
  EXPECT_EQ(mode_of(target() / "client.json"), 0640u);
  EXPECT_EQ(read_file(target() / "events.db"), "rows");
  // No write-probe file is left in the target after the move.
  EXPECT_FALSE(fs::exists(target() / ".dpz-write-test"));
}

TEST_F(DataFolderEngineMove, FreeSpaceOfExactlySixHundredMebibytesIsEnough) {
  env.set("STANDIN_FAIL_START", "1");
  write_file(data_dir() / "events.db", "rows");
  std::vector<fs::path> asked;
  // The source records each folder it is asked about and reports exactly kNeeded.
  auto answer = move(target().string(), true, [&](const fs::path& folder) -> Result<std::uint64_t> {
    asked.push_back(folder);
    return kNeeded;
  });
  ASSERT_TRUE(answer) << answer.error();
  // It is asked once, about the target itself, and exactly kNeeded bytes are accepted, so the
  // check is not strict.
  EXPECT_EQ(asked, std::vector<fs::path>{target()});
  EXPECT_EQ(read_file(target() / "events.db"), "rows");
}

TEST_F(DataFolderEngineMove, FailuresAfterTheStopBringTheEngineBackOnTheOldFolder) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    FreeSpaceSource free_space;
    std::string error;
  };
  const std::string settings_folder = settings_file().parent_path().string();
  // Each case fails only after the engine has been stopped: free space one byte short, a
  // free-space reading that fails, and a folder in the way of events.db.
  const std::vector<Case> cases = {
      {"one byte short of the free space", [] {},
       [](const fs::path&) -> Result<std::uint64_t> { return kNeeded - 1; },
       "The selected folder needs at least 600 MB free."},
      {"free space unknown", [] {},
       [](const fs::path&) -> Result<std::uint64_t> {
         return fail("Permission denied (os error 13)");
       },
       "Could not check free space: Permission denied (os error 13)"},
      {"a folder where events.db would go",
       [this] { fs::create_directories(target() / "events.db"); }, enough,
       "Could not copy events.db: Is a directory (os error 21)"},
  };
  app.engine.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh target each time, so one case's planted folder does not reach the next.
    fs::remove_all(target());
    c.prepare();
    // The pid before the move; for later cases this is the engine restarted by the previous case.
    const auto pid = engine_on(data_dir());
    ASSERT_TRUE(pid);

    auto answer = move(target().string(), true, c.free_space);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    // Restarted before the answer: a new engine on the old folder.
    const auto back = engine_on(data_dir());
    ASSERT_TRUE(back);
    // A different pid shows the engine was stopped and started again rather than left alone.
    EXPECT_NE(*back, *pid);
    EXPECT_EQ(data_dir_in_force(), data_dir());
    // No settings are saved when the move fails.
    EXPECT_FALSE(fs::exists(settings_file()));
  }
  // The copy that failed at events.db left none of the files before it, and
  // no temporary file either.
  EXPECT_EQ(names_in(target()), std::vector<std::string>{"events.db"});
  // The directory named events.db left by the last case does not make the target count as data.
  EXPECT_FALSE(folder_has_data(target()));
}

TEST_F(DataFolderEngineMove, ASettingsFileThatCannotBeSavedIsReported) {
  app.engine.start();
  const auto pid = engine_on(data_dir());
  ASSERT_TRUE(pid);
  // A folder where settings.json should be written.
  fs::create_directories(settings_file());
  // The expected error comes from save_settings itself, so the test matches whatever text the
  // system gives for a folder in the way.
  const std::string save_error = save_settings(app.config.identity, "x").error();
  ASSERT_TRUE(save_error.starts_with("Could not save settings: ")) << save_error;

  // The folder in force: nothing is stopped.
  auto same = move(data_dir().string(), false);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), save_error);
  EXPECT_EQ(engine_pid(), pid);

  // Another folder: the engine was stopped and comes back on the old one.
  auto other = move(target().string(), false);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), save_error);
  // The failed save comes after the stop, so the engine returns on the old folder with a new pid.
  const auto back = engine_on(data_dir());
  ASSERT_TRUE(back);
  EXPECT_NE(*back, *pid);
  EXPECT_EQ(data_dir_in_force(), data_dir());
}

// A copy whose folder the settings never came to name is no data: the
// retry copies again instead of offering it as existing data.
TEST_F(DataFolderEngineMove, ACopyWhoseSettingsCannotBeSavedStaysMarkedAndTheRetryReplacesIt) {
  // Root writes into any folder: the run as a normal user covers this case.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores the config folder's mode";
  app.engine.start();
  const auto pid = engine_on(data_dir());
  ASSERT_TRUE(pid);
  const fs::path config_folder = settings_file().parent_path();
  fs::create_directories(config_folder);
  // Read and search only, so settings.json cannot be created while the copy into the target still
  // succeeds.
  fs::permissions(config_folder, fs::perms::owner_read | fs::perms::owner_exec);
  // Restores full owner permissions when the test ends, even after a failed assertion, so the
  // folder can be removed.
  struct Writable {
    fs::path folder;
    ~Writable() { fs::permissions(folder, fs::perms::owner_all); }
  } restore{config_folder};
  // The engine files the source holds, to compare with the target after the failed move.
  const std::vector<std::string> files = engine_files_in(data_dir());

  auto answer = move(target().string(), true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not save settings: Permission denied (os error 13)");
  const auto back = engine_on(data_dir());
  ASSERT_TRUE(back);
  EXPECT_NE(*back, *pid);
  EXPECT_EQ(data_dir_in_force(), data_dir());
  EXPECT_EQ(engine_files_in(target()), files) << "the copy itself is whole";
  // The copy is whole but keeps its incomplete marker because the settings never named it, so it
  // does not count as data.
  EXPECT_TRUE(fs::exists(target() / ".dpz-copy-incomplete"));
  EXPECT_FALSE(folder_has_data(target()));

  // The copy goes stale while the engine runs on; the retry replaces it.
  write_file(target() / "client.json", R"({"deviceId":"stale"})");
  // Writable again, so the retry can save the settings.
  fs::permissions(config_folder, fs::perms::owner_all);
  answer = move(target().string(), true);
  // Success with a copy asked for shows the marked folder is not refused as existing data; the
  // stale client.json is replaced with the source's.
  ASSERT_TRUE(answer) << answer.error() << ": never offered as existing data";
  ASSERT_TRUE(engine_on(target()));
  EXPECT_EQ(read_file(target() / "client.json"), read_file(data_dir() / "client.json"));
  EXPECT_FALSE(fs::exists(target() / ".dpz-copy-incomplete"));
  EXPECT_TRUE(folder_has_data(target()));
  EXPECT_EQ(load_settings(app.config.identity).data_dir, target().string());
}

TEST_F(DataFolderEngineMove, PlantedLinksInTheChosenFolderAreNeverWrittenThrough) {
  // No engine comes up: the chosen folder holds exactly what the client wrote.
  env.set("STANDIN_FAIL_START", "1");
  write_file(data_dir() / "client.json", R"({"deviceId":"d-links"})");
  write_file(data_dir() / "events.db", "rows");
  write_file(data_dir() / "events.db-wal", "wal");
  // A file outside the target that every planted link points to; it must keep its content.
  const fs::path victim = root.path() / "victim";
  write_file(victim, "must stay");
  fs::create_directories(target());
  // Links at the write probe's name, the journal, the log and the database; the database link
  // points at a path that must never come into being.
  fs::create_symlink(victim, target() / ".dpz-write-test");
  fs::create_symlink(victim, target() / "events.db-wal");
  fs::create_symlink(victim, target() / "engine.log");
  fs::create_symlink(root.path() / "created-through-a-link", target() / "events.db");

  auto answer = move(target().string(), true);
  ASSERT_TRUE(answer) << answer.error();
  // Waits until a start was tried on the new folder, so whatever that start writes has happened
  // before the checks.
  ASSERT_TRUE(wait_for([&] { return engine_pid().has_value(); }))
      << "a start was tried on the new folder";
  EXPECT_EQ(read_file(victim), "must stay");
  EXPECT_FALSE(fs::exists(root.path() / "created-through-a-link"));
  for (const char* name : {"events.db", "events.db-wal"}) {
    SCOPED_TRACE(name);
    // The copied database and journal replace their links rather than writing through them.
    EXPECT_FALSE(fs::is_symlink(target() / name)) << "the copy took the link's place";
    EXPECT_EQ(read_file(target() / name), read_file(data_dir() / name));
  }
  // The links at the probe and log names stay in place, and the unchanged victim shows nothing was
  // written through them.
  EXPECT_TRUE(fs::is_symlink(target() / ".dpz-write-test"));
  EXPECT_TRUE(fs::is_symlink(target() / "engine.log"))
      << "log lines are not appended through a link";
}

TEST_F(DataFolderEngineMove, ACopyCutOffByAFullVolumeLeavesNothingAndTheRetryCopiesWhole) {
  const fs::path volume = root.path() / "volume";
  std::string why_not;
  // A 16 MiB tmpfs; when mounting is refused the test is skipped.
  auto mounted = ScopedMount::tmpfs(volume, 16 << 20, why_not);
  if (!mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << why_not;
  // Room for the two small files but not for events.db while the filler is there.
  write_file(volume / "filler", std::string(8 << 20, 'f'));
  const std::string rows = numbered_rows(12 << 20);
  write_file(data_dir() / "client.json", R"({"deviceId":"d-full"})");
  write_file(data_dir() / "face_gallery.json", R"({"workers":[]})");
  write_file(data_dir() / "events.db", rows);
  const fs::path on_volume = volume / "data";
  app.engine.start();
  const auto pid = engine_on(data_dir());
  ASSERT_TRUE(pid);

  auto cut_off = move(on_volume.string(), true);
  ASSERT_FALSE(cut_off);
  // The full volume surfaces as the copy error naming events.db.
  EXPECT_EQ(cut_off.error(), "Could not copy events.db: No space left on device (os error 28)");
  const auto back = engine_on(data_dir());
  ASSERT_TRUE(back) << "the engine is back on the old folder";
  EXPECT_NE(*back, *pid);
  EXPECT_EQ(data_dir_in_force(), data_dir());
  // Nothing survives the failure, not even the two small files that fit.
  EXPECT_EQ(names_in(on_volume), std::vector<std::string>{}) << "no engine file, no temporary file";

  // With room again the retry copies: the target never looked like data.
  fs::remove(volume / "filler");
  // With the filler gone, 12 MiB fits in 16, and the empty folder is not refused as data.
  auto retried = move(on_volume.string(), true);
  ASSERT_TRUE(retried) << retried.error();
  ASSERT_TRUE(engine_on(on_volume));
  EXPECT_EQ(read_file(on_volume / "events.db"), rows);
  EXPECT_EQ(read_file(on_volume / "client.json"), R"({"deviceId":"d-full"})");
  EXPECT_EQ(read_file(on_volume / "face_gallery.json"), R"({"workers":[]})");
  EXPECT_EQ(replacement_leftovers(on_volume), std::vector<std::string>{});
}

TEST_F(DataFolderEngineMove, ACopyCutOffByAKillLeavesNoEngineFileAndTheRetryRedoesIt) {
  // No engine comes up: the folders hold exactly what the copies wrote.
  env.set("STANDIN_FAIL_START", "1");
  // 4 MiB, well past the child's 1 MiB file size limit, while the two small files stay under it.
  const std::string rows = numbered_rows(4 << 20);
  write_file(data_dir() / "client.json", R"({"deviceId":"d-kill"})");
  write_file(data_dir() / "face_gallery.json", R"({"workers":[]})");
  write_file(data_dir() / "events.db", rows);

  // A client process moving the data folder with a copy. A limit on the size
  // of the files it may write halts it part-way through events.db, after the
  // two small files are whole, and there it is killed.
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    // In the child only: SIGXFSZ now stops the process instead of ending it.
    struct sigaction halt{};
    halt.sa_handler = halt_at_the_file_size_limit;
    ::sigaction(SIGXFSZ, &halt, nullptr);
    // Soft and hard limit of 1 MiB on any file the child writes.
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)dpz::set_data_dir(app, target().string(), true, enough);
    ::_exit(0);
  }
  // Kills the child if an assertion ends the test early.
  KillOnExit guard{client};
  int status = 0;
  ASSERT_TRUE(
      wait_for([&] { return ::waitpid(client, &status, WNOHANG | WUNTRACED) == client; }, 60s));
  ASSERT_TRUE(WIFSTOPPED(status)) << "the copy was not halted part-way";
  const std::vector<std::string> leftovers = replacement_leftovers(target());
  // Three temporaries: the two small copies, whole but not yet renamed, and events.db's cut copy.
  EXPECT_EQ(leftovers.size(), 3u) << "client.json and face_gallery.json whole, events.db cut";
  ASSERT_EQ(::kill(client, SIGKILL), 0);
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  // Reaped here, so the guard is disarmed.
  guard.pid = -1;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // Only temporaries exist, so no engine file name appears and the target is not data.
  EXPECT_EQ(names_in(target()), leftovers) << "a cut-off copy never carries an engine file's name";
  EXPECT_FALSE(folder_has_data(target()));

  // The retry is no "TARGET_HAS_DATA": it copies afresh and clears the leftovers.
  auto answer = move(target().string(), true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(target() / "events.db"), rows);
  EXPECT_EQ(read_file(target() / "client.json"), R"({"deviceId":"d-kill"})");
  EXPECT_EQ(read_file(target() / "face_gallery.json"), R"({"workers":[]})");
  // The retry also removes the temporaries left by the killed client.
  EXPECT_EQ(replacement_leftovers(target()), std::vector<std::string>{});
}

TEST_F(DataFolderEngineMove, ACopyKilledAfterTheDatabaseTookItsNameNeverCountsAsData) {
  // No engine comes up: the folders hold exactly what the copies wrote.
  env.set("STANDIN_FAIL_START", "1");
  // 1 MiB of rows, copied without a file size limit this time.
  const std::string rows = numbered_rows(1 << 20);
  write_file(data_dir() / "client.json", R"({"deviceId":"d-cut"})");
  write_file(data_dir() / "face_gallery.json", R"({"workers":[1]})");
  write_file(data_dir() / "events.db", rows);
  write_file(data_dir() / "events.db-wal", "journal");

  // files_after lists the engine files expected in the target after the second move, in
  // kEngineFiles order.
  struct Case {
    const char* name;
    bool copy_existing;
    std::vector<std::string> files_after;  // of the engine's, in the target
  };
  const std::vector<Case> cases = {
      {"a retry with the copy copies whole",
       true,
       {"client.json", "face_gallery.json", "events.db", "events.db-wal"}},
      {"a move onto it without the copy starts on an empty folder", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh, empty target for each case.
    fs::remove_all(target());
    fs::create_directories(target());
    // A client process copying into the target, halted right after
    // events.db has taken its name, and killed there.
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
      (void)copy_engine_files(data_dir(), target(), [](std::string_view placed) {
        if (placed == "events.db") ::raise(SIGSTOP);
      });
      ::_exit(0);
    }
    KillOnExit guard{client};
    int status = 0;
    ASSERT_TRUE(
        wait_for([&] { return ::waitpid(client, &status, WNOHANG | WUNTRACED) == client; }, 60s));
    ASSERT_TRUE(WIFSTOPPED(status)) << "the copy was not halted";
    ASSERT_EQ(::kill(client, SIGKILL), 0);
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    guard.pid = -1;

    // At the stop events.db and its journal carry their names while client.json and
    // face_gallery.json remain temporaries.
    EXPECT_EQ(engine_files_in(target()), (std::vector<std::string>{"events.db", "events.db-wal"}));
    EXPECT_EQ(replacement_leftovers(target()).size(), 2u) << "client.json and face_gallery.json";
    // Though the database has its name, the unfinished copy is not data, so neither move below is
    // refused.
    EXPECT_FALSE(folder_has_data(target())) << "a cut-off copy is no data";

    // With a copy every file is copied afresh; without one the move clears the cut copy's database
    // and journal, leaving no engine file.
    auto answer = move(target().string(), c.copy_existing);
    ASSERT_TRUE(answer) << answer.error() << ": never offered as existing data";
    EXPECT_EQ(data_dir_in_force(), target());
    EXPECT_EQ(engine_files_in(target()), c.files_after);
    for (const auto& name : c.files_after)
      EXPECT_EQ(read_file(target() / name), read_file(data_dir() / name));
    EXPECT_EQ(replacement_leftovers(target()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(target() / ".dpz-copy-incomplete"));
    // Only the finished copy counts as data.
    EXPECT_EQ(folder_has_data(target()), c.copy_existing);

    // Back to the old folder for the next case.
    ASSERT_TRUE(move(data_dir().string(), false));
  }
}

TEST_F(DataFolderEngineMove, ASettingsFileThatIsAPipeIsReplacedBySavingTheFolder) {
  fs::create_directories(settings_file().parent_path());
  // A FIFO at the settings path; data_dir_info does not count it as configured.
  ASSERT_EQ(::mkfifo(settings_file().c_str(), 0600), 0);
  EXPECT_EQ(data_dir_info()["configured"], false);

  // Saving the folder in force replaces the FIFO with a regular settings file and starts the
  // engine, since none was running.
  auto answer = move(data_dir().string(), false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(fs::is_regular_file(settings_file()));
  EXPECT_EQ(load_settings(app.config.identity).data_dir, data_dir().string());
  EXPECT_EQ(data_dir_info()["configured"], true);
  EXPECT_TRUE(engine_on(data_dir()));
}

}  // namespace
}  // namespace dpz::test
