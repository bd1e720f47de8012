// The update on Windows as the page runs it: the check and the install
// through the command table, with the stand-in engine running and the release
// served over HTTPS on 127.0.0.1. The release's installer is the recording
// test program (the fake powershell.exe), which appends its command line to
// the file that DPZ_FAKE_RECORD names, as do the clean-up programs that the
// engine's stop runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/commands.h"
#include "https_support.h"

namespace dpz::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kInstallerPrefix = "dpz-attendance-update-";

class WindowsUpdateInstall : public ::testing::Test {
 protected:
  WindowsUpdateInstall() {
    fs::create_directories(temp());
    // The engine-count query finds no engine once the stop is done.
    write_file(dir.path() / "engine-count", "0\r\n");
    env.set("DPZ_FAKE_RECORD", platform::path_text(record_file()))
        .set("DPZ_FAKE_POWERSHELL_OUTPUT", platform::path_text(dir.path() / "engine-count"))
        .set("STANDIN_CRLF", "1")
        .set("TMP", platform::path_text(temp()))
        .set("TEMP", platform::path_text(temp()));
    config.updater.pubkey = read_file(fixture_dir() / "pubkey.b64");
    config.updater.ca_file = "";
    config.updater.connect_timeout_seconds = 10;
    app.data_dir.set(data());
  }
  ~WindowsUpdateInstall() override { app.engine.stop(); }

  // The system's temporary folder while the test runs: the installer is
  // written there, and nothing else of the test's is.
  fs::path temp() const { return dir.path() / "temp"; }
  fs::path data() const { return dir.path() / "data"; }
  fs::path record_file() const { return dir.path() / "record"; }
  std::string log() const { return read_file(data() / "engine.log"); }

  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(record_file()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Starts the engine and checks for the update that `manifest` offers; the
  // record then starts empty.
  void start_engine_and_check(std::string_view manifest) {
    app.engine.start();
    ASSERT_TRUE(wait_until([&] { return app.engine.port() != 0; }));
    check(manifest);
  }
  void check(std::string_view manifest) {
    config.updater.endpoints = {server_url(manifest)};
    const auto offered = call("check_update");
    ASSERT_TRUE(offered) << offered.error();
    EXPECT_EQ(offered->dump(),
              Json({{"version", "9.9.9"}, {"currentVersion", config.identity.version}}).dump());
    fs::remove(record_file());
  }

  // Calls a command as the page does and runs the main thread's posts until
  // it answers; notes the exit requests made before the answer.
  Result<Json> call(std::string_view name) {
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(table.invoke(name, Json::object(), [&](Result<Json> r) {
      exits_before_answer = shell.exits;
      answer = std::move(r);
    }));
    const bool answered = wait_until([&] {
      shell.run_posted();
      return answer.has_value();
    });
    if (!answered) return fail(std::string(name) + " did not answer");
    return std::move(*answer);
  }

  TempDir dir;
  ScopedEnv env;
  AppConfig config = build_app_config(tiny_icon);
  RecordingShell shell;
  App app{config, shell, standin_dir()};
  CommandTable table{app, client_commands()};
  std::vector<int> exits_before_answer;
};

TEST_F(WindowsUpdateInstall, AGoodReleaseStopsTheEngineStartsItsInstallerPassiveAndEndsTheClient) {
  TrustedAuthority authority;
  ASSERT_TRUE(authority.added());
  start_engine_and_check("/installer.json");
  const auto engine = app.engine.child_pid();
  ASSERT_TRUE(engine);

  const auto answer = call("install_update");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(exits_before_answer, std::vector<int>{0}) << "the client is to end with exit code 0";
  EXPECT_FALSE(is_running(*engine));

  // The verified installer alone is left in the temporary folder.
  const std::string installer = read_file(fixture_dir() / "www" / "installer.exe");
  const auto names = names_in(temp());
  ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
  const fs::path written = temp() / names[0];
  EXPECT_TRUE(names[0].starts_with(kInstallerPrefix) && names[0].ends_with(".exe")) << names[0];
  EXPECT_TRUE(read_file(written) == installer);

  // Started from there in its passive mode, after the engine's stop and the
  // count that found no engine left.
  ASSERT_TRUE(wait_until([&] {
    const auto lines = recorded();
    return !lines.empty() && lines.back().find(kInstallerPrefix) != std::string::npos;
  }));
  const auto lines = recorded();
  const std::string path = platform::path_text(written);
  EXPECT_TRUE(lines.back() == path + " /P" || lines.back() == "\"" + path + "\" /P")
      << lines.back();
  const std::string count_query =
      "powershell -NoProfile -Command \"@(Get-Process | Where-Object { $_.ProcessName -like "
      "'attendance-engine*' }).Count\"";
  EXPECT_NE(std::find(lines.begin(), lines.end() - 1, count_query), lines.end() - 1)
      << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end() - 1, "taskkill /F /T /IM attendance-engine.exe"),
            lines.end() - 1)
      << ::testing::PrintToString(lines);

  const auto events = shell.update_progress_events();
  ASSERT_GE(events.size(), 3u);
  const auto size = installer.size();
  EXPECT_EQ(events[events.size() - 3].dump(),
            Json({{"event", "progress"}, {"downloaded", size}, {"total", size}}).dump());
  EXPECT_EQ(events[events.size() - 2].dump(),
            Json({{"event", "stopping-engine"}, {"downloaded", size}, {"total", nullptr}}).dump());
  EXPECT_EQ(events.back().dump(),
            Json({{"event", "installing"}, {"downloaded", size}, {"total", nullptr}}).dump());

  const std::string text = log();
  const auto stopping = text.find("] stopping engine before update installation\n");
  const auto installing = text.find("] engine stopped; installing update\n");
  EXPECT_NE(stopping, std::string::npos) << text;
  EXPECT_NE(installing, std::string::npos) << text;
  EXPECT_LT(stopping, installing) << text;
  EXPECT_EQ(text.find("update installation failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("starting engine"), text.rfind("starting engine"))
      << "the engine is not started again: " << text;
}

// Each release is refused before anything of it is written or started, and
// the engine that runs meanwhile is left alone.
TEST_F(WindowsUpdateInstall, ATamperedOrWronglySignedReleaseIsRefusedAndTheEngineKeepsRunning) {
  TrustedAuthority authority;
  ASSERT_TRUE(authority.added());
  struct Case {
    std::string manifest;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"/installer-tampered.json", "the update's signature does not match its content"},
      {"/installer-other-key.json",
       "the update was signed with a different key than the one this client trusts"},
      {"/installer-for-linux.json",
       "the signed package is not version 9.9.9 for windows-x86_64: its trusted comment reads "
       "\"dpz-attendance 9.9.9 linux-x86_64\""},
  };
  app.engine.start();
  ASSERT_TRUE(wait_until([&] { return app.engine.port() != 0; }));
  const auto engine = app.engine.child_pid();
  ASSERT_TRUE(engine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    check(c.manifest);
    const auto answer = call("install_update");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Update download failed: " + c.reason);

    EXPECT_EQ(names_in(temp()), std::vector<std::string>{}) << "nothing is written";
    EXPECT_EQ(recorded(), std::vector<std::string>{}) << "nothing is started, nothing stopped";
    EXPECT_TRUE(shell.exits.empty());
    EXPECT_EQ(app.engine.child_pid(), engine);
    EXPECT_TRUE(is_running(*engine));
    for (const auto& event : shell.update_progress_events()) EXPECT_EQ(event["event"], "progress");

    const auto again = call("install_update");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No update is ready to install.");
  }
  const std::string text = log();
  EXPECT_EQ(text.find("stopping engine"), std::string::npos) << text;
  EXPECT_EQ(text.find("starting engine"), text.rfind("starting engine")) << text;
}

}  // namespace
}  // namespace dpz::test
