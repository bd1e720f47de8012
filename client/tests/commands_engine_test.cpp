/*
 * Tests client commands run through a CommandTable built on the App, first without an engine and
 * then with one started. invoke takes a name, arguments and a callback; commands that answer at
 * once call back before invoke returns, while task commands answer later when the shell's posted
 * callbacks run through shell.run_posted. The last test points the updater at a HoldingServer,
 * which accepts connections and holds them. It shows that concurrent update checks share one
 * request while the other commands keep answering.
 */
#include "core/commands.h"
#include "engine_test_support.h"
#include "test_support.h"
#include "update_test_support.h"

namespace dpz::test {
namespace {

class EngineCommands : public AppFixture {};

// stop_engine_now resolves with JSON null, marks the engine as asked to stop, and asks the shell
// to exit with code 0, all with no engine ever started.
TEST_F(EngineCommands, StopEngineNowStopsAndAsksForExitZeroEvenWithoutAnEngine) {
  CommandTable table(app, client_commands());
  std::optional<Result<Json>> answer;
  ASSERT_TRUE(table.invoke("stop_engine_now", Json::object(),
                           [&](Result<Json> r) { answer = std::move(r); }));
  // A set answer means invoke called back before returning; a true result means it resolved rather
  // than rejected.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, Json(nullptr));
  EXPECT_TRUE(app.engine.stop_requested());
  EXPECT_EQ(shell.exits, std::vector<int>{0});
}

class EngineCommandsWithEngine : public EngineFixture {};

TEST_F(EngineCommandsWithEngine, EnginePortAnswersTheAnnouncedPort) {
  CommandTable table(app, client_commands());
  // The lambda gives -1 when engine_port did not answer at once or rejected, so a missing answer
  // can never equal a real port.
  const auto port = [&] {
    std::optional<Result<Json>> answer;
    table.invoke("engine_port", Json::object(), [&](Result<Json> r) { answer = std::move(r); });
    return answer && *answer ? (*answer)->get<int>() : -1;
  };
  app.engine.start();
  // The port the engine announces is parsed out of the engine's log and must match what
  // engine_port answers.
  ASSERT_TRUE(wait_for_log("engine bound port "));
  const auto bound = standin_listening_port(log());
  ASSERT_TRUE(bound);
  EXPECT_EQ(port(), *bound);
}

// The page fires many calls at once while the update server takes every
// connection and never answers: the checks wait together on one request,
// and every command that answers at once, and an install, answers meanwhile.
TEST_F(EngineCommandsWithEngine, CallsAnswerWhileUpdateChecksWaitOnTheNetwork) {
  HoldingServer update_server;
  config.updater.endpoints = {update_server.url()};
  // A long connect timeout means the checks stay pending only because the server holds them, not
  // because of a timeout firing.
  config.updater.connect_timeout_seconds = 600;
  app.engine.start();
  ASSERT_TRUE(wait_for_log("engine bound port "));
  write_file(data_dir() / "client.json", "{}");
  CommandTable table(app, client_commands());

  constexpr int kChecks = 4;
  std::vector<Result<Json>> checks;
  for (int i = 0; i < kChecks; ++i) {
    ASSERT_TRUE(table.invoke("check_update", Json::object(),
                             [&](Result<Json> r) { checks.push_back(std::move(r)); }));
  }
  // One accepted connection shows the first check reached the server; the other three must be
  // waiting on that same request.
  ASSERT_TRUE(wait_for([&] { return update_server.accepted() == 1; }))
      << "the check did not reach the server";

  std::optional<Result<Json>> install;
  ASSERT_TRUE(table.invoke("install_update", Json::object(),
                           [&](Result<Json> r) { install = std::move(r); }));
  struct Call {
    std::string name;
    Json args;
    std::optional<Result<Json>> answer;
  };
  std::vector<Call> calls;
  // Four rounds of the four quick commands, then set_data_dir and export_data_backup: 18 calls,
  // each of which must answer before invoke returns.
  for (int i = 0; i < 4; ++i) {
    for (const char* name : {"app_version", "engine_port", "data_dir_info", "read_engine_log"})
      calls.push_back({name, Json::object(), std::nullopt});
  }
  calls.push_back({"set_data_dir", {{"path", data_dir().string()}, {"copyExisting", false}}, {}});
  calls.push_back({"export_data_backup", {{"path", (root.path() / "backup.zip").string()}}, {}});
  for (auto& call : calls) {
    ASSERT_TRUE(table.invoke(call.name, call.args,
                             [&call](Result<Json> r) { call.answer = std::move(r); }));
    ASSERT_TRUE(call.answer) << call.name << " did not answer at once";
    EXPECT_TRUE(*call.answer) << call.name << ": " << call.answer->error();
  }
  // calls[0] is app_version; calls[size-2] is set_data_dir, which answers with the folder it set.
  EXPECT_EQ(**calls[0].answer, DPZ_CLIENT_VERSION);
  EXPECT_EQ(**calls[calls.size() - 2].answer, data_dir().string());
  EXPECT_TRUE(fs::is_regular_file(root.path() / "backup.zip"));

  ASSERT_TRUE(wait_for([&] {
    // Answers posted to the main thread are delivered only by run_posted, so the loop pumps it
    // until the install answers.
    shell.run_posted();
    return install.has_value();
  })) << "install_update waited on the checks";
  ASSERT_FALSE(*install);
  // No check has finished, so install rejects at once instead of waiting for the checks.
  EXPECT_EQ(install->error(), "No update is ready to install.");
  EXPECT_TRUE(checks.empty()) << "a check answered while its server was still silent";
  EXPECT_EQ(update_server.accepted(), 1) << "a check called while one ran started its own";

  // Once the server lets go of the held connection, every waiting check rejects with the same
  // fetch error.
  update_server.release();
  ASSERT_TRUE(wait_for([&] {
    shell.run_posted();
    return checks.size() == kChecks;
  }));
  for (const auto& check : checks) {
    ASSERT_FALSE(check);
    EXPECT_TRUE(check.error().starts_with("Could not fetch a valid release JSON from the remote: "))
        << check.error();
  }
}

}  // namespace
}  // namespace dpz::test
