// The page host, driven through a fake view: what a web view would report
// (messages with their source, requests, navigations, loads) goes into the
// same bridge, guard and command table as in the client.
#include "core/page_host.h"

#include "test_support.h"

namespace dpz::test {
namespace {

constexpr const char* kOrigin = "http://app.localhost";
constexpr const char* kPageUri = "http://app.localhost/index.html";

// Adds scripts asynchronously, as WebView2 does: an addition is in place
// only once `add_scripts` has run its completion.
class FakeView : public PageView {
 public:
  std::string transport_script() const override {
    return "(() => {\n  const token = __TOKEN__;\n  const send = (message) => post(message);\n";
  }
  void set_document_script(const std::string& script, std::function<void(Status)> ready) override {
    scripts.push_back(script);
    additions.push_back(std::move(ready));
  }
  void add_scripts() {
    auto done = std::exchange(additions, {});
    for (auto& ready : done) ready({});
  }
  void navigate(const std::string& uri) override { navigated.push_back(uri); }
  void evaluate(const std::string& script) override { evaluated.push_back(script); }

  std::vector<std::string> scripts;
  std::vector<std::function<void(Status)>> additions;
  std::vector<std::string> navigated;
  std::vector<Json> posted;
  std::vector<std::string> evaluated;
};

class PageHostTest : public AppFixture {
 protected:
  PageHostTest() {
    app.data_dir.set(default_home());
    host.open(view);
    view.add_scripts();
    events = host.events();
  }

  // The token the current script carries, read back from the script.
  std::string token() const {
    const std::string& script = view.scripts.back();
    const auto at = script.find("const token = \"") + 15;
    return script.substr(at, script.find('"', at) - at);
  }

  // Sends `message` from `source` and returns the answer posted back.
  Json send(Json message, const std::string& source = kPageUri) {
    const std::size_t before = view.posted.size();
    events.message(source, message.dump(), [this](const std::string& answer) {
      view.posted.push_back(Json::parse(answer));
    });
    for (int i = 0; i < 200 && view.posted.size() == before; ++i) {
      app.tasks.join_all();
      shell.run_posted();
    }
    EXPECT_EQ(view.posted.size(), before + 1);
    return view.posted.empty() ? Json() : view.posted.back();
  }

  Json invoke(const std::string& name, Json args = Json::object()) {
    return Json{{"id", ++last_id},
                {"kind", "invoke"},
                {"name", name},
                {"args", std::move(args)},
                {"token", token()}};
  }

  int last_id = 0;
  FakeView view;
  CommandTable table{app, client_commands()};
  std::vector<std::string> dialogs;
  PageHost host{config, table,
                [this](const std::string& text, bool, std::function<void(bool)> answered) {
                  dialogs.push_back(text);
                  if (answered) answered(false);
                },
                kOrigin, [this](std::function<void()> fn) { shell.post_to_main(std::move(fn)); }};
  PageViewEvents events;
};

TEST_F(PageHostTest, OpensTheOwnPageOnceItsBridgeScriptIsInPlace) {
  FakeView other;
  host.open(other);
  ASSERT_EQ(other.scripts.size(), 1u);
  EXPECT_NE(other.scripts[0].find("__DPZ_SHELL__"), std::string::npos);
  EXPECT_TRUE(other.navigated.empty());
  other.add_scripts();
  EXPECT_EQ(other.navigated, std::vector<std::string>{"http://app.localhost/index.html"});
  EXPECT_EQ(token().size(), 32u);
}

TEST_F(PageHostTest, CallsFromTheTopFrameOfTheOwnPageAreAnsweredById) {
  const Json answer = send(invoke("app_version"));
  EXPECT_EQ(answer, (Json{{"id", 1}, {"ok", true}, {"value", config.identity.version}}));
  // Answers of task commands come back later, still matched by id.
  const Json info = send(invoke("data_dir_info"));
  EXPECT_EQ(info["id"], 2);
  EXPECT_EQ(info["ok"], true);
  EXPECT_TRUE(info["value"].contains("path"));
}

TEST_F(PageHostTest, TheGuardRefusesOtherSourcesAndTokens) {
  const std::string refused = "Calls are accepted only from the client's own page";
  struct Case {
    std::string source;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {"https://app.localhost/index.html", std::nullopt},
      {"http://app.localhost.example/index.html", std::nullopt},
      {"http://evil.test/", std::nullopt},
      {"about:blank", std::nullopt},
      {kPageUri, "0123456789abcdef0123456789abcdef"},
      {kPageUri, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " " + c.token.value_or("(own token)"));
    Json message = invoke("app_version");
    if (c.token) message["token"] = *c.token;
    const Json answer = send(message, c.source);
    EXPECT_EQ(answer, (Json{{"id", message["id"]}, {"ok", false}, {"error", refused}}));
  }
  Json no_token = invoke("app_version");
  no_token.erase("token");
  EXPECT_EQ(send(no_token)["error"], refused);
}

TEST_F(PageHostTest, CommandErrorsReachThePage) {
  EXPECT_EQ(send(invoke("nope"))["error"], "Command nope not found");
  EXPECT_EQ(send(invoke("set_data_dir", {{"path", "C:\\x"}}))["error"],
            "command set_data_dir missing required key copyExisting");
  EXPECT_EQ(send(Json{{"id", 9}, {"token", token()}})["error"], "Malformed call");
}

TEST_F(PageHostTest, EachLoadGetsAFreshTokenInPlaceBeforeItStartsAndOnlyTheOwnPageLoads) {
  const std::string first = token();
  EXPECT_TRUE(events.navigation_starting(kPageUri));  // the load that open prepared
  events.content_loading();
  EXPECT_FALSE(events.navigation_starting("https://example.com/"));
  EXPECT_EQ(view.scripts.size(), 1u);

  // A load the page starts itself (a reload) is stopped, and made again once
  // a script with a fresh token is in place.
  const std::string again = "http://app.localhost/index.html?again";
  EXPECT_FALSE(events.navigation_starting(again));
  ASSERT_EQ(view.scripts.size(), 2u);
  const std::string second = token();
  EXPECT_NE(first, second);
  EXPECT_EQ(view.navigated.size(), 1u);
  // Meanwhile the page on show keeps its token.
  Json current = invoke("app_version");
  current["token"] = first;
  EXPECT_EQ(send(current)["ok"], true);
  view.add_scripts();
  EXPECT_EQ(view.navigated.back(), again);
  EXPECT_TRUE(events.navigation_starting(again));
  events.content_loading();
  Json stale = invoke("app_version");
  stale["token"] = first;
  EXPECT_EQ(send(stale)["ok"], false);
  EXPECT_EQ(send(invoke("app_version"))["ok"], true);
}

TEST_F(PageHostTest, ALoadSupersededWhileItsScriptIsAddedNeverStarts) {
  EXPECT_TRUE(events.navigation_starting(kPageUri));
  events.content_loading();
  host.reload();
  host.reload();
  ASSERT_EQ(view.additions.size(), 2u);
  view.add_scripts();
  // One navigation, with the last script's token, for the two reloads.
  EXPECT_EQ(view.navigated.size(), 2u);
  EXPECT_TRUE(events.navigation_starting(kPageUri));
  EXPECT_FALSE(events.navigation_starting(kPageUri));
}

// WebKit's form: the script is replaced at once as a load starts, and every
// frame is kept on the client's own page.
TEST_F(PageHostTest, AViewThatReplacesItsScriptAtOnceGetsAFreshTokenAsEachLoadStarts) {
  EXPECT_TRUE(events.navigation_starting(kPageUri));
  events.content_loading();
  const std::string first = token();
  events.load_started();
  ASSERT_EQ(view.scripts.size(), 2u);
  const std::string second = token();
  EXPECT_NE(first, second);
  // Until the new document commits, the page on show keeps its token.
  Json current = invoke("app_version");
  current["token"] = first;
  EXPECT_EQ(send(current)["ok"], true);
  events.content_loading();
  EXPECT_EQ(send(current)["ok"], false);
  EXPECT_EQ(send(invoke("app_version"))["ok"], true);
  // The load started by itself is not made again.
  EXPECT_EQ(view.navigated.size(), 1u);

  EXPECT_TRUE(events.may_show("http://app.localhost/elsewhere.html"));
  EXPECT_FALSE(events.may_show("http://app.localhost.example/"));
  EXPECT_FALSE(events.may_show("about:blank"));
}

TEST_F(PageHostTest, AlertAndConfirmGoToTheNativeDialog) {
  const auto dialog = [this](const std::string& text, bool confirm) {
    return Json{{"id", ++last_id},    {"kind", "operation"},
                {"family", "dialog"}, {"command", "message"},
                {"token", token()},   {"args", {{"message", text}, {"confirm", confirm}}}};
  };
  EXPECT_EQ(send(dialog("Saved", false))["value"], nullptr);
  EXPECT_EQ(send(dialog("Move?", true))["value"], false);
  EXPECT_EQ(dialogs, (std::vector<std::string>{"Saved", "Move?"}));
}

TEST_F(PageHostTest, ServesTheEmbeddedPageOnItsOwnOrigin) {
  auto index = events.request("http://app.localhost/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->content_type, "text/html");
  EXPECT_NE(index->body.find("<html"), std::string::npos);
  auto script = events.request("http://app.localhost/app.js?v=1");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_FALSE(events.request("http://other.localhost/index.html"));
}

TEST_F(PageHostTest, EventsEnterThePageAsJson) {
  host.emit_event("update-progress", R"({"downloaded":5,"total":null})");
  EXPECT_TRUE(view.evaluated.empty());  // delivered on the main thread
  shell.run_posted();
  ASSERT_EQ(view.evaluated.size(), 1u);
  EXPECT_EQ(view.evaluated[0],
            "window.dispatchEvent(new CustomEvent(\"update-progress\", { detail: "
            "JSON.parse(\"{\\\"downloaded\\\":5,\\\"total\\\":null}\") }));");
}

}  // namespace
}  // namespace dpz::test
