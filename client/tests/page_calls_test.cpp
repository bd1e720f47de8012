// The page's calls as both shells hand them over: the token of a load, the
// guard, the command table behind "invoke" and the answer's JSON.
#include "core/page_calls.h"

#include <stdexcept>

#include "test_support.h"

namespace dpz::test {
namespace {

// Feeds messages into PageCalls through a table of the client's commands plus one that throws.
// Dialog requests are recorded in shown, and a confirm's callback is kept in pending_confirm for
// the test to answer.
class PageCallsTest : public AppFixture {
 protected:
  PageCallsTest() { app.data_dir.set(default_home()); }

  // The answer of one message, after the posted work has run.
  std::optional<Result<Json>> call(const Json& message, CallOrigin origin = CallOrigin::local,
                                   std::string_view window = "main") {
    std::optional<Result<Json>> answer;
    calls.handle(message, origin, window, [&](Result<Json> r) { answer = std::move(r); });
    // A command may answer at once or from a task that posts back to the main thread. Each round
    // waits for the tasks and runs what was posted, for at most 200 rounds, so a call that never
    // answers returns nullopt instead of hanging.
    for (int i = 0; i < 200 && !answer; ++i) {
      app.tasks.join_all();
      shell.run_posted();
    }
    return answer;
  }

  static Json invoke(const std::string& name, Json args = Json::object()) {
    return Json{{"kind", "invoke"}, {"name", name}, {"args", std::move(args)}};
  }
  // confirm selects a yes/no question instead of a plain alert.
  static Json dialog(const std::string& text, bool confirm) {
    return Json{{"kind", "operation"},
                {"family", "dialog"},
                {"command", "message"},
                {"args", {{"message", text}, {"confirm", confirm}}}};
  }

  std::vector<std::pair<std::string, bool>> shown;
  std::function<void(bool)> pending_confirm;
  std::vector<CommandSpec> specs = [] {
    auto specs = client_commands();
    // The extra command throws from inside its handler, so the tests see how the table reports an
    // exception.
    specs.push_back({"throws", {}, RunMode::AtOnce, [](App&, const Json&, Reply) {
                       throw std::runtime_error("broken inside");
                     }});
    return specs;
  }();
  // specs is declared before table and calls, so it is fully built before they take it.
  CommandTable table{app, specs};
  PageCalls calls{config, table,
                  [this](const std::string& text, bool confirm, std::function<void(bool)> done) {
                    shown.emplace_back(text, confirm);
                    pending_confirm = std::move(done);
                  }};
};

TEST_F(PageCallsTest, CommandsAnswerOnlyTheClientsOwnPage) {
  auto answer = call(invoke("app_version"));
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, Json(config.identity.version));

  // The same message from a remote origin gets an error answer, not a refusal to answer.
  answer = call(invoke("app_version"), CallOrigin::remote);
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "Calls are accepted only from the client's own page");
}

TEST_F(PageCallsTest, RejectionsCarryTheClientsTexts) {
  struct Case {
    Json message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {invoke("no_such_command"), "Command no_such_command not found"},
      {invoke("set_data_dir"), "command set_data_dir missing required key path"},
      {invoke("export_data_backup", {{"path", true}}),
       "invalid args `path` for command `export_data_backup`: invalid type: boolean `true`, "
       "expected a string"},
      {invoke("throws"), ""},  // the command's own text, in the table's words
      {Json::array({1, 2}), "Malformed call"},
      {Json{{"kind", 7}}, "Malformed call"},
      {Json{{"kind", "other"}}, "Malformed call"},
      {Json{{"kind", "operation"}, {"family", "dialog"}}, "Malformed call"},
      {Json{{"kind", "operation"}, {"family", "shell"}, {"command", "open"}},
       "Operation shell:open is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    const auto answer = call(c.message);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    // An empty expected text marks the throwing command: the table wraps the exception in its own
    // words, so only the exception's text is looked for.
    if (c.expected.empty()) {
      EXPECT_NE(answer->error().find("broken inside"), std::string::npos) << answer->error();
    } else {
      EXPECT_EQ(answer->error(), c.expected);
    }
  }
}

TEST_F(PageCallsTest, RejectionsQuoteAtMostTheFirst200CharactersOfWhatWasSent) {
  // Two-byte characters, so that a cut by bytes would split one.
  std::string huge;
  // Each é is two bytes, so a limit of 200 counted in bytes would cut one in half; the expected
  // texts keep 200 whole characters.
  for (int i = 0; i < 1'000'000; ++i) huge += "\xC3\xA9";
  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += "\xC3\xA9";
  struct Case {
    Json message;
    std::string expected;
  };
  // A name of one é and 199 x is exactly 200 characters but 201 bytes, and must come back whole.
  const std::vector<Case> cases = {
      {invoke(huge), "Command " + first200 + " not found"},
      {invoke("é" + std::string(199, 'x')), "Command é" + std::string(199, 'x') + " not found"},
      {invoke("set_data_dir", {{"path", "/srv"}, {"copyExisting", huge}}),
       "invalid args `copyExisting` for command `set_data_dir`: invalid type: string \"" +
           first200 + "\", expected a boolean"},
      {Json{{"kind", "operation"}, {"family", huge}, {"command", huge}},
       "Operation " + first200 + ":" + first200 + " is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.substr(0, 60));
    const auto answer = call(c.message);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), c.expected);
  }
}

TEST_F(PageCallsTest, AlertAnswersAtOnceAndConfirmWhenAnswered) {
  // An alert is answered with null at once, without waiting on the dialog callback.
  auto answer = call(dialog("Saved", false));
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, Json(nullptr));

  std::optional<Result<Json>> confirmed;
  calls.handle(dialog("Move?", true), CallOrigin::local, "main",
               [&](Result<Json> r) { confirmed = std::move(r); });
  // A confirm has no answer until the kept callback runs; calling it with true answers true.
  EXPECT_FALSE(confirmed);
  ASSERT_TRUE(pending_confirm);
  pending_confirm(true);
  ASSERT_TRUE(confirmed && *confirmed);
  EXPECT_EQ(**confirmed, Json(true));
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"Saved", false}, {"Move?", true}}));

  // Another origin or no window: the guard refuses before any dialog shows.
  for (auto [origin, window] :
       {std::pair{CallOrigin::remote, "main"}, std::pair{CallOrigin::local, ""}}) {
    answer = call(dialog("x", false), origin, window);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
  }
  // Both refused calls left shown at the two earlier dialogs.
  EXPECT_EQ(shown.size(), 2u);
}

TEST_F(PageCallsTest, TokensFollowTheLoads) {
  PageTokens tokens;
  const std::string first = tokens.loading();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(tokens.carried_by(Json{{"token", first}}));
  // load_started makes a new token while the old one stays valid; after load_committed only the
  // new one is accepted.
  tokens.load_started();
  const std::string second = tokens.loading();
  EXPECT_NE(second, first);
  // Until the new load commits, the page on show still speaks with its own.
  EXPECT_TRUE(tokens.carried_by(Json{{"token", first}}));
  EXPECT_TRUE(tokens.carried_by(Json{{"token", second}}));
  tokens.load_committed();
  EXPECT_FALSE(tokens.carried_by(Json{{"token", first}}));
  EXPECT_TRUE(tokens.carried_by(Json{{"token", second}}));
  // A message without a string token, one with an empty token, or one that is not an object is
  // refused.
  for (const Json& message : {Json::object(), Json{{"token", 5}}, Json{{"token", ""}},
                              Json::array({second}), Json(second)}) {
    EXPECT_FALSE(tokens.carried_by(message)) << message.dump();
  }
}

TEST_F(PageCallsTest, AnswersAndScriptValuesAreJson) {
  // Keys keep their insertion order, b before a, and the quotes in a failure's text are escaped.
  EXPECT_EQ(answer_json(Json{{"b", 1}, {"a", 2}}).dump(), R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(answer_json(fail("No \"x\"")).dump(), R"({"ok":false,"error":"No \"x\""})");
  EXPECT_EQ(fill_script("a(__T__, __T__)", "__T__", Json("</script>\u2028")),
            R"(a("</script>\u2028", "</script>\u2028"))");
}

}  // namespace
}  // namespace dpz::test
