/*
 * Checks the page permission table that page_permissions() returns: how many operations each
 * family opens, the shape and order of its keys, the two scoped child-process operations, the
 * thirteen manifests behind the table, and what admit_operation decides for a call. The table is
 * both read directly and rebuilt through resolve_grants from its own manifests and grants, so the
 * stored list must match what the grants produce. build_app_config is checked to hand out the very
 * same arrays.
 */
#include "config/page_permissions.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "config/app_config.h"
#include "test_support.h"

namespace dpz::test {
namespace {

// Takes the text before the first colon; a key without a colon yields the whole key, since find
// gives npos and substr then runs to the end.
std::string family_of(std::string_view key) { return std::string(key.substr(0, key.find(':'))); }

TEST(PagePermissions, AllowedOperationsPerFamily) {
  // The twelve counts add up to 101, the total checked below, so a key moved from one family to
  // another fails here even when the overall size stays the same.
  const std::map<std::string, int> expected = {
      {"app", 8},       {"dialog", 3}, {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1}, {"shell", 2},  {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 28},
  };
  std::map<std::string, int> counted;
  // Counting through a map means a family missing from the table, or present but not listed, shows
  // up as a difference between the two maps.
  for (const AllowedOperation& entry : page_permissions().allowed) ++counted[family_of(entry.key)];
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(page_permissions().allowed.size(), 101u);
}

TEST(PagePermissions, KeysAreFamilyAndCommandInStrictlySortedOrder) {
  const auto& allowed = page_permissions().allowed;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    SCOPED_TRACE(allowed[i].key);
    // A key must be family:command with exactly one colon and neither part empty; for
    // "window:title" the colon sits at 6, so 0 < 6 and 7 < 12.
    const auto colon = allowed[i].key.find(':');
    ASSERT_NE(colon, std::string_view::npos);
    EXPECT_GT(colon, 0u);
    EXPECT_LT(colon + 1, allowed[i].key.size());
    EXPECT_EQ(allowed[i].key.find(':', colon + 1), std::string_view::npos);
    if (i > 0) {
      // Strictly increasing keys rule out duplicates as well as disorder.
      EXPECT_LT(allowed[i - 1].key, allowed[i].key);
    }
  }
}

TEST(PagePermissions, OnlyTheTwoChildProcessOperationsCarryTheEngineOnlyScopes) {
  const PagePermissions& table = page_permissions();
  std::map<std::string, int> scoped;
  for (const AllowedOperation& entry : table.allowed) {
    // Only entries that carry a scope id are collected, keyed by name, so an extra scoped
    // operation or a changed id breaks the map comparison.
    if (entry.scope_id) scoped[std::string(entry.key)] = *entry.scope_id;
  }
  EXPECT_EQ(scoped, (std::map<std::string, int>{{"shell:execute", 1}, {"shell:spawn", 2}}));
  ASSERT_EQ(table.scopes.size(), 2u);
  // Both scopes admit one program, matched by name and with the sidecar flag set, and deny
  // nothing.
  for (const OperationScope& scope : table.scopes) {
    SCOPED_TRACE(scope.id);
    ASSERT_EQ(scope.allow.size(), 1u);
    EXPECT_EQ(scope.allow[0].name, "attendance-engine");
    EXPECT_TRUE(scope.allow[0].sidecar);
    EXPECT_TRUE(scope.deny.empty());
  }
  EXPECT_TRUE(table.denied.empty());
  // The table binds to a single window pattern and to calls from the local page only.
  ASSERT_EQ(table.window_patterns.size(), 1u);
  EXPECT_EQ(table.window_patterns[0], "main");
  EXPECT_EQ(table.origin, CallOrigin::local);
}

TEST(PagePermissions, WindowAndWebviewOpenQueriesButNothingThatChangesThem) {
  for (const AllowedOperation& entry : page_permissions().allowed) {
    const std::string family = family_of(entry.key);
    if (family != "window" && family != "webview") continue;
    // The command is what follows "family:"; for "window:title" that is "title".
    const std::string_view command = std::string_view(entry.key).substr(family.size() + 1);
    SCOPED_TRACE(entry.key);
    // Only commands that read are allowed to be open here: anything that sets, creates, closes,
    // shows, hides or destroys a window or webview fails this check.
    EXPECT_FALSE(command.starts_with("set_") || command.starts_with("create") ||
                 command == "close" || command == "show" || command == "hide" ||
                 command == "destroy");
  }
}

TEST(PagePermissions, TheConfigurationCarriesTheTable) {
  // The lookup answers nullopt for every name, so the configuration is built with nothing supplied
  // from outside.
  const AppConfig config = build_app_config([](const std::string&) { return std::nullopt; });
  // Equal data pointers show that the configuration refers to the table's own arrays rather than
  // to copies.
  EXPECT_EQ(config.permissions.allowed.data(), page_permissions().allowed.data());
  EXPECT_EQ(config.permissions.scopes.data(), page_permissions().scopes.data());
}

// The shell's thirteen manifests, read back from the context: the core's
// (the default sets of the nine core families) and one per family, each
// defining allow and deny for every command of its family.
TEST(PagePermissions, TheContextCarriesTheShellsThirteenManifests) {
  const AppConfig config = build_app_config([](const std::string&) { return std::nullopt; });
  const std::span<const PermissionManifest> manifests = config.permissions.manifests;
  EXPECT_EQ(manifests.data(), page_permissions().manifests.data());
  struct Expected {
    std::size_t default_commands;
    std::size_t other_commands;
  };
  // Manifest i is compared with entry i, so the order matters. The default counts of the nine core
  // families add up to 92, which is what core:default resolves to below; dialog's 3, shell's
  // execute and spawn, and updater's 4 then bring the table to 101.
  const std::vector<std::pair<std::string, Expected>> expected = {
      {"core", {0, 0}},    {"app", {8, 0}},      {"event", {4, 0}},     {"image", {5, 0}},
      {"menu", {22, 0}},   {"path", {8, 0}},     {"resources", {1, 0}}, {"tray", {12, 0}},
      {"webview", {4, 9}}, {"window", {28, 25}}, {"dialog", {3, 0}},    {"shell", {1, 4}},
      {"updater", {4, 0}},
  };
  ASSERT_EQ(manifests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PermissionManifest& manifest = manifests[i];
    SCOPED_TRACE(manifest.name);
    EXPECT_EQ(manifest.name, expected[i].first);
    EXPECT_EQ(manifest.default_commands.size(), expected[i].second.default_commands);
    EXPECT_EQ(manifest.other_commands.size(), expected[i].second.other_commands);
    // Defaults and other commands are merged and sorted, so a command listed in both halves, or
    // twice in one half, ends up next to its twin.
    std::vector<std::string_view> commands(manifest.default_commands.begin(),
                                           manifest.default_commands.end());
    commands.insert(commands.end(), manifest.other_commands.begin(), manifest.other_commands.end());
    std::ranges::sort(commands);
    EXPECT_EQ(std::ranges::adjacent_find(commands), commands.end()) << "a command defined twice";
    if (manifest.name != "core") {
      // Only core includes the default sets of other manifests.
      EXPECT_TRUE(manifest.included_defaults.empty());
    }
  }
  EXPECT_EQ(std::vector<std::string_view>(manifests[0].included_defaults.begin(),
                                          manifests[0].included_defaults.end()),
            (std::vector<std::string_view>{"app", "event", "image", "menu", "path", "resources",
                                           "tray", "webview", "window"}));
  // The child processes' default set opens "open" alone.
  EXPECT_EQ(manifests[11].default_commands[0], "open");
}

// The manifests grant nothing by themselves: the table is exactly what the
// context's grants open through them, and every other permission they
// define stays closed.
TEST(PagePermissions, TheTableIsWhatTheGrantsOpenAndNothingBeyond) {
  const PagePermissions& table = page_permissions();
  // resolve_grants has to reproduce the table entry for entry, with the same order and the same
  // scope ids, from the manifests and grants the table carries.
  const auto resolved = resolve_grants(table.manifests, table.grants);
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_EQ(resolved->allowed.size(), table.allowed.size());
  for (std::size_t i = 0; i < table.allowed.size(); ++i) {
    EXPECT_EQ(resolved->allowed[i].key, table.allowed[i].key);
    EXPECT_EQ(resolved->allowed[i].scope_id, table.allowed[i].scope_id);
  }
  EXPECT_TRUE(resolved->denied.empty());

  std::set<std::string> defined;
  for (const PermissionManifest& manifest : table.manifests) {
    // Both halves of each manifest define permissions, so the set gathers every "family:command"
    // that any manifest can open: 138 in all by the counts above.
    for (const auto* commands : {&manifest.default_commands, &manifest.other_commands}) {
      for (const std::string_view command : *commands) {
        defined.insert(std::string(manifest.name) + ":" + std::string(command));
      }
    }
  }
  for (const AllowedOperation& entry : table.allowed) {
    EXPECT_TRUE(defined.contains(entry.key)) << entry.key << " is defined by no manifest";
  }
  std::vector<std::string> closed;
  for (const std::string& key : defined) {
    const auto colon = key.find(':');
    // The allowed program is passed with every call so that shell:execute and shell:spawn, the two
    // scoped operations, are admitted and counted as open.
    const ScopedProgram engine{"attendance-engine", true};
    const Status admitted =
        admit_operation(table, {"main", CallOrigin::local, std::string_view(key).substr(0, colon),
                                std::string_view(key).substr(colon + 1), engine});
    if (!admitted) closed.push_back(key);
  }
  // Every defined key that the table does not list must be refused: 138 defined minus 101 allowed
  // leaves 37 closed.
  EXPECT_EQ(closed.size(), defined.size() - table.allowed.size());
  for (const char* key : {"shell:open", "shell:kill", "shell:write_stdin", "window:set_title",
                          "window:close", "window:create", "webview:create", "webview:set_size"}) {
    EXPECT_NE(std::ranges::find(closed, key), closed.end()) << key;
  }
}

TEST(PagePermissions, GrantsResolveThroughTheManifestsOrAreRefusedByName) {
  const auto manifests = page_permissions().manifests;
  struct Case {
    std::vector<Grant> grants;
    std::size_t allowed;
    std::vector<std::string> denied;
    std::string refusal;  // empty: resolved
  };
  // Grants take the form family:default, family:allow-command or family:deny-command. core:default
  // opens the nine included default sets, 92 operations, and adding window:default on top still
  // gives 92. An allow and a deny for the same command both survive resolution.
  // shell:allow-execute granted once with scope 1 and once with scope 2 is refused. An unknown
  // family fails at the manifest lookup; an unknown command, another prefix, a command asked of
  // core, or a name without a colon fails as an unknown permission.
  const Case cases[] = {
      {{{"core:default", std::nullopt}}, 92, {}, ""},
      {{{"shell:default", std::nullopt}}, 1, {}, ""},
      {{{"window:allow-set_title", std::nullopt}, {"window:deny-set_title", std::nullopt}},
       1,
       {"window:set_title"},
       ""},
      {{{"core:default", std::nullopt}, {"window:default", std::nullopt}}, 92, {}, ""},
      {{{"nowhere:default", std::nullopt}}, 0, {}, "No permission manifest for nowhere:default"},
      {{{"window:allow-fly", std::nullopt}}, 0, {}, "Unknown permission window:allow-fly"},
      {{{"window:grant-title", std::nullopt}}, 0, {}, "Unknown permission window:grant-title"},
      {{{"core:allow-title", std::nullopt}}, 0, {}, "Unknown permission core:allow-title"},
      {{{"window", std::nullopt}}, 0, {}, "Unknown permission window"},
      {{{"shell:allow-execute", 1}, {"shell:allow-execute", 2}},
       0,
       {},
       "Operation shell:execute is granted twice"},
  };
  for (const Case& c : cases) {
    // Every case has at least one grant, so front() always has an element to name.
    SCOPED_TRACE(c.grants.front().permission);
    const auto resolved = resolve_grants(manifests, c.grants);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->allowed.size(), c.allowed);
    EXPECT_EQ(resolved->denied, c.denied);
  }
  // A denied operation stays closed although it is also allowed.
  const auto both =
      resolve_grants(manifests, std::vector<Grant>{{"window:allow-title", std::nullopt},
                                                   {"window:deny-title", std::nullopt}});
  ASSERT_TRUE(both);
  // A copy of the table with only its allowed and denied lists replaced, so that window and origin
  // still pass and the refusal can come only from the deny.
  PagePermissions table = page_permissions();
  table.allowed = both->allowed;
  table.denied = both->denied;
  const Status admitted =
      admit_operation(table, {"main", CallOrigin::local, "window", "title", std::nullopt});
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error(), "Operation window:title is not allowed");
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
  // Family and command are joined with a colon as given, and keys match exactly and
  // case-sensitively, so "Window" and "window:title" with an empty command build keys the table
  // lacks. A window other than main, including the empty name, and a remote origin are refused
  // with their own messages. A scoped operation needs a program whose whole name and sidecar flag
  // both match: "sh", "/bin/sh", a flag of false or a longer name all fail.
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
