#include "core/commands.h"
#include "engine_test_support.h"
#include "test_support.h"

namespace dpz::test {
namespace {

class EngineCommands : public AppFixture {};

TEST_F(EngineCommands, StopEngineNowStopsAndAsksForExitZeroEvenWithoutAnEngine) {
  CommandTable table(app, client_commands());
  std::optional<Result<Json>> answer;
  ASSERT_TRUE(table.invoke("stop_engine_now", Json::object(), [&](Result<Json> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, Json(nullptr));
  EXPECT_TRUE(app.engine.stop_requested.load());
  EXPECT_EQ(shell.exits, std::vector<int>{0});
}

}  // namespace
}  // namespace dpz::test
