#include "core/commands.h"
#include "engine_test_support.h"
#include "test_support.h"

namespace dpz::test {
namespace {

class EngineCommands : public AppFixture {};

TEST_F(EngineCommands, StopEngineNowStopsAndAsksForExitZeroEvenWithoutAnEngine) {
  CommandTable table(app, client_commands());
  std::optional<Result<Json>> answer;
  ASSERT_TRUE(table.invoke("stop_engine_now", Json::object(),
                           [&](Result<Json> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, Json(nullptr));
  EXPECT_TRUE(app.engine.stop_requested());
  EXPECT_EQ(shell.exits, std::vector<int>{0});
}

class EngineCommandsWithEngine : public EngineFixture {};

TEST_F(EngineCommandsWithEngine, EnginePortAnswersTheAnnouncedPort) {
  CommandTable table(app, client_commands());
  const auto port = [&] {
    std::optional<Result<Json>> answer;
    table.invoke("engine_port", Json::object(), [&](Result<Json> r) { answer = std::move(r); });
    return answer && *answer ? (*answer)->get<int>() : -1;
  };
  app.engine.start();
  ASSERT_TRUE(wait_for_log("engine bound port "));
  const auto bound = standin_listening_port(log());
  ASSERT_TRUE(bound);
  EXPECT_EQ(port(), *bound);
}

}  // namespace
}  // namespace dpz::test
