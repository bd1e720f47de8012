#include "config/page_permissions.h"

#include <map>
#include <optional>

#include "config/app_config.h"
#include "file_support.h"

namespace dpz::test {
namespace {

std::string family_of(std::string_view key) { return std::string(key.substr(0, key.find(':'))); }

TEST(PagePermissions, AllowedOperationsPerFamily) {
  const std::map<std::string, int> expected = {
      {"app", 8},       {"dialog", 3}, {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1}, {"shell", 2},  {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 28},
  };
  std::map<std::string, int> counted;
  for (const AllowedOperation& entry : page_permissions().allowed) ++counted[family_of(entry.key)];
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(page_permissions().allowed.size(), 101u);
}

TEST(PagePermissions, KeysAreFamilyAndCommandInStrictlySortedOrder) {
  const auto& allowed = page_permissions().allowed;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    SCOPED_TRACE(allowed[i].key);
    const auto colon = allowed[i].key.find(':');
    ASSERT_NE(colon, std::string_view::npos);
    EXPECT_GT(colon, 0u);
    EXPECT_LT(colon + 1, allowed[i].key.size());
    EXPECT_EQ(allowed[i].key.find(':', colon + 1), std::string_view::npos);
    if (i > 0) {
      EXPECT_LT(allowed[i - 1].key, allowed[i].key);
    }
  }
}

TEST(PagePermissions, OnlyTheTwoChildProcessOperationsCarryTheEngineOnlyScopes) {
  const PagePermissions& table = page_permissions();
  std::map<std::string, int> scoped;
  for (const AllowedOperation& entry : table.allowed) {
    if (entry.scope_id) scoped[std::string(entry.key)] = *entry.scope_id;
  }
  EXPECT_EQ(scoped, (std::map<std::string, int>{{"shell:execute", 1}, {"shell:spawn", 2}}));
  ASSERT_EQ(table.scopes.size(), 2u);
  for (const OperationScope& scope : table.scopes) {
    SCOPED_TRACE(scope.id);
    ASSERT_EQ(scope.allow.size(), 1u);
    EXPECT_EQ(scope.allow[0].name, "attendance-engine");
    EXPECT_TRUE(scope.allow[0].sidecar);
    EXPECT_TRUE(scope.deny.empty());
  }
  EXPECT_TRUE(table.denied.empty());
  ASSERT_EQ(table.window_patterns.size(), 1u);
  EXPECT_EQ(table.window_patterns[0], "main");
  EXPECT_EQ(table.origin, CallOrigin::local);
}

TEST(PagePermissions, WindowAndWebviewOpenQueriesButNothingThatChangesThem) {
  for (const AllowedOperation& entry : page_permissions().allowed) {
    const std::string family = family_of(entry.key);
    if (family != "window" && family != "webview") continue;
    const std::string_view command = entry.key.substr(family.size() + 1);
    SCOPED_TRACE(entry.key);
    EXPECT_FALSE(command.starts_with("set_") || command.starts_with("create") ||
                 command == "close" || command == "show" || command == "hide" ||
                 command == "destroy");
  }
}

TEST(PagePermissions, TheConfigurationCarriesTheTable) {
  const AppConfig config = build_app_config([](const std::string&) { return std::nullopt; });
  EXPECT_EQ(config.permissions.allowed.data(), page_permissions().allowed.data());
  EXPECT_EQ(config.permissions.scopes.data(), page_permissions().scopes.data());
}

TEST(PagePermissions, AdmitsOnlyWhatTheTableOpensToWindowMainOnTheLocalPage) {
  const ScopedProgram engine{"attendance-engine", true};
  struct Case {
    std::string_view window;
    CallOrigin origin;
    std::string_view family;
    std::string_view command;
    std::optional<ScopedProgram> program;
    std::string refusal;  // empty: admitted
  };
  const Case cases[] = {
      {"main", CallOrigin::local, "window", "title", {}, ""},
      {"main", CallOrigin::local, "updater", "check", {}, ""},
      {"main", CallOrigin::local, "dialog", "message", {}, ""},
      {"main",
       CallOrigin::local,
       "window",
       "set_title",
       {},
       "Operation window:set_title is not allowed"},
      {"main", CallOrigin::local, "window", "close", {}, "Operation window:close is not allowed"},
      {"main", CallOrigin::local, "Window", "title", {}, "Operation Window:title is not allowed"},
      {"main", CallOrigin::local, "window:title", "", {}, "Operation window:title: is not allowed"},
      {"second",
       CallOrigin::local,
       "window",
       "title",
       {},
       "Operation window:title is not allowed for window second"},
      {"", CallOrigin::local, "app", "name", {}, "Operation app:name is not allowed for window "},
      {"main",
       CallOrigin::remote,
       "window",
       "title",
       {},
       "Operation window:title is not allowed for this page"},
      {"main", CallOrigin::remote, "shell", "execute", engine,
       "Operation shell:execute is not allowed for this page"},
      {"main", CallOrigin::local, "shell", "execute", engine, ""},
      {"main", CallOrigin::local, "shell", "spawn", engine, ""},
      {"main", CallOrigin::local, "shell", "execute", ScopedProgram{"sh", false},
       "Program sh is not allowed"},
      {"main", CallOrigin::local, "shell", "spawn", ScopedProgram{"/bin/sh", true},
       "Program /bin/sh is not allowed"},
      {"main", CallOrigin::local, "shell", "spawn", ScopedProgram{"attendance-engine", false},
       "Program attendance-engine is not allowed"},
      {"main", CallOrigin::local, "shell", "spawn", ScopedProgram{"attendance-engine-2", true},
       "Program attendance-engine-2 is not allowed"},
      {"main",
       CallOrigin::local,
       "shell",
       "execute",
       {},
       "Operation shell:execute names no program"},
      {"main", CallOrigin::local, "shell", "kill", engine, "Operation shell:kill is not allowed"},
      {"main", CallOrigin::local, "shell", "write_stdin", engine,
       "Operation shell:write_stdin is not allowed"},
      {"main", CallOrigin::local, "shell", "open", {}, "Operation shell:open is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + std::string(c.family) + ":" +
                 std::string(c.command));
    const Status admitted =
        admit_operation(page_permissions(), {c.window, c.origin, c.family, c.command, c.program});
    if (c.refusal.empty()) {
      EXPECT_TRUE(admitted) << admitted.error();
    } else {
      ASSERT_FALSE(admitted);
      EXPECT_EQ(admitted.error(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace dpz::test
