// The update install around the engine: the stop, the wait for every engine
// process to be gone, and the restart when the install cannot go on.
#include <gtest/gtest.h>

#include "core/update/update_commands.h"
#include "engine_test_support.h"
#include "platform/system_folders.h"
#include "update_test_support.h"

namespace dpz::test {
namespace {

using Json = nlohmann::ordered_json;

// Each test starts with the engine running and an update to 1.5.28 already offered, from a local
// HTTPS server whose manifest carries a signature made with the same key the updater is given.
class UpdateAroundTheEngine : public EngineFixture {
 protected:
  void SetUp() override {
    // The certificates and the key are made by running openssl and minisign, and nothing below can
    // work without them, so the test stops here if either failed.
    ASSERT_TRUE(certificates.ok() && key.ok());
    use_test_updater(config, server.manifest_url(), key, certificates);
    server.set_package(package);
    // The manifest points at this server's package and signs exactly `package`, so the check below
    // finds an update it can verify.
    server.set_manifest(server.manifest_for("1.5.28", key.sign(package)));
    app.engine.start();
    // The tests later wait for a second kBound message to see that the engine was started again.
    ASSERT_TRUE(wait_for_log(kBound));
    const auto offered = check_update(app);
    // The offer must be present and not null, so that install_update has something to install.
    ASSERT_TRUE(offered && !offered->is_null());
  }

  // Whether the log holds these messages in this order.
  bool log_has_in_order(const std::vector<std::string>& expected) {
    const auto messages = log();
    auto at = messages.begin();
    for (const auto& message : expected) {
      // Each search resumes at the previous match, so other messages may lie between the expected
      // ones. The same entry can match an expected message given twice in a row.
      at = std::find(at, messages.end(), message);
      if (at == messages.end()) return false;
    }
    return true;
  }

  TestCertificates certificates;
  TestKey key;
  UpdateServer server{certificates};
  // Every progress total, and the final downloaded count, must equal this size of 50,000.
  std::string package = std::string(50000, 'u');
};

TEST_F(UpdateAroundTheEngine, StopsTheEngineThenRestartsItWhenThisIsNoInstalledClient) {
  // Kept so the test can check that the engine running after the failure is a new process and that
  // this one has died.
  const int old_engine = *engine_pid();
  const auto installed = install_update(app);
  // The test client does not run from an installed folder, so the install fails after the engine
  // was stopped.
  ASSERT_FALSE(installed);
  const std::string reason = "the client is not running from an installed folder (" +
                             platform::executable_dir()->string() + ")";
  EXPECT_EQ(installed.error(), "Update could not replace the attendance engine: " + reason +
                                   ". The engine was restarted.");

  const auto events = shell.update_progress_events();
  ASSERT_GE(events.size(), 3u);
  // All events but the last two are download progress, with keys in exactly this order, since
  // ordered_json keeps the order it parsed.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    std::vector<std::string> keys;
    for (const auto& item : events[i].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"event", "downloaded", "total"}));
    EXPECT_EQ(events[i]["event"], "progress");
    EXPECT_EQ(events[i]["total"], package.size());
  }
  // The last progress event reports the download as whole: 50,000 of 50,000.
  const Json last_piece = events[events.size() - 3];
  EXPECT_EQ(last_piece.dump(),
            Json({{"event", "progress"}, {"downloaded", package.size()}, {"total", package.size()}})
                .dump());
  // Once the download is done, total becomes null while downloaded stays at the package size.
  EXPECT_EQ(events[events.size() - 2].dump(),
            Json({{"event", "stopping-engine"}, {"downloaded", package.size()}, {"total", nullptr}})
                .dump());
  EXPECT_EQ(
      events.back().dump(),
      Json({{"event", "installing"}, {"downloaded", package.size()}, {"total", nullptr}}).dump());

  // This order shows that the stop came before the install attempt, and that the logged reason
  // matches the returned error.
  EXPECT_TRUE(log_has_in_order({"stopping engine before update installation",
                                "engine stopped; installing update",
                                "update installation failed: " + reason}))
      << ::testing::PrintToString(log());
  ASSERT_TRUE(wait_for_log(kBound, 2)) << "the engine was not started again";
  // The pid may change a moment after the log line, so this waits for it.
  ASSERT_TRUE(wait_for([&] { return engine_pid() && *engine_pid() != old_engine; }));
  EXPECT_FALSE(platform::is_alive(old_engine));
  // The failed install leaves the app running and never asks the shell to exit.
  EXPECT_TRUE(shell.exits.empty());
}

TEST_F(UpdateAroundTheEngine, AnEngineThatOutlivesTheStopAbortsAfterTheLimitAndTheEngineRestarts) {
  // Something of the user's keeps starting engine processes again as fast
  // as they are killed.
  const fs::path survivor = program_dir() / "attendance-engine-survivor";
  // A copy of sleep in the program folder. The wait below for more than one engine process shows
  // that it is counted along with the fixture's engine.
  fs::copy_file("/bin/sleep", survivor);
  const fs::path respawner = root.path() / "respawner";
  // Three keepers, each starting a new one the moment its engine is killed,
  // so that an engine is there again before the stop has finished waiting.
  write_file(respawner, "#!/bin/sh\nkeep() { while :; do " + shell_quote(survivor.string()) +
                            " 600; done; }\nkeep & keep & keep &\nwait\n");
  fs::permissions(respawner, fs::perms::owner_all);
  // The kill at the end signals the process group with this pid, to reach the keepers and their
  // sleeps as well.
  TestProcess respawning(respawner, {}, 0);
  ASSERT_TRUE(wait_for([] { return platform::count_engine_processes() > 1; }));

  const auto installed = install_update(app);
  // The stop gives up at its limit while engines keep coming back, so nothing is installed.
  ASSERT_FALSE(installed);
  const std::string message =
      "The attendance engine is still running and could not be stopped. Close the app and retry "
      "the update.";
  EXPECT_EQ(installed.error(), message);

  const auto events = shell.update_progress_events();
  ASSERT_FALSE(events.empty());
  // The stop is the last event, and no "installing" event follows it.
  EXPECT_EQ(events.back()["event"], "stopping-engine") << "nothing is installed";
  EXPECT_TRUE(log_has_in_order(
      {"stopping engine before update installation", "update aborted: " + message}))
      << ::testing::PrintToString(log());
  // The abort comes before the step that logs a stopped engine.
  EXPECT_EQ(count_starting_with(log(), "engine stopped; installing update"), 0);

  ::kill(-respawning.pid(), SIGKILL);
  // Once the keepers are killed, a second kBound shows that the engine was started again.
  ASSERT_TRUE(wait_for_log(kBound, 2)) << "the engine was not started again";
}

}  // namespace
}  // namespace dpz::test
