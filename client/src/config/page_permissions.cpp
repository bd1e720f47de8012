/*
 * Builds the page's permission table from fixed data and checks calls against it. The manifests
 * list each family's commands, and the grants name permissions defined by them. resolve_grants
 * feeds each grant to a Resolver, which expands default sets (recursing through included
 * manifests), records allowed keys with their scope id and collects denied keys, failing on
 * unknown names or conflicting scopes. page_permissions resolves this once into a static table.
 * admit_operation checks a call's window, origin and key against that table and, for scoped
 * operations, the program the call names.
 */
#include "config/page_permissions.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "base/text.h"

namespace dpz {
namespace {

// The engine beside the client is the only program a child-process
// operation may name; the two scopes carry the same rule, each its own copy.
constexpr std::array<ScopedProgram, 1> kExecuteAllow{{{"attendance-engine", true}}};
// Both scopes name the engine as a sidecar; a call naming it with sidecar false does not match,
// since names compares both fields.
constexpr std::array<ScopedProgram, 1> kSpawnAllow{{{"attendance-engine", true}}};

// Ids 1 and 2 are the ones kGrants passes for shell:allow-execute and shell:allow-spawn.
// find_scope matches by id, so a grant naming an id absent here gets every call of that operation
// refused.
constexpr std::array<OperationScope, 2> kScopes{{
    {.id = 1, .allow = kExecuteAllow, .deny = {}},
    {.id = 2, .allow = kSpawnAllow, .deny = {}},
}};

// The shell's families and their commands. Window and webview open only
// queries (and the two internal toggles) by default; child processes open
// only "open" by default.
constexpr std::array<std::string_view, 8> kApp{
    "add_listener",          "identifier",      "name",
    "package_kind",          "remove_listener", "shell_version",
    "supports_many_windows", "version"};
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "from_pixels", "pixels",
                                                 "size"};
constexpr std::array<std::string_view, 22> kMenu{"append",
                                                 "create",
                                                 "create_default",
                                                 "insert",
                                                 "is_checked",
                                                 "is_enabled",
                                                 "item",
                                                 "items",
                                                 "popup",
                                                 "prepend",
                                                 "remove",
                                                 "remove_at",
                                                 "set_accelerator",
                                                 "set_as_app_menu",
                                                 "set_as_help_menu",
                                                 "set_as_window_menu",
                                                 "set_as_windows_menu",
                                                 "set_checked",
                                                 "set_enabled",
                                                 "set_icon",
                                                 "set_text",
                                                 "text"};
constexpr std::array<std::string_view, 8> kPath{"base_name",   "extension",     "folder_name",
                                                "is_absolute", "join",          "normalize",
                                                "resolve",     "resolve_folder"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{"create",
                                                 "find_by_id",
                                                 "remove_by_id",
                                                 "set_icon",
                                                 "set_icon_as_template",
                                                 "set_menu",
                                                 "set_menu_on_left_click",
                                                 "set_show_menu_on_left_click",
                                                 "set_temp_folder",
                                                 "set_title",
                                                 "set_tooltip",
                                                 "set_visible"};
constexpr std::array<std::string_view, 4> kWebviewQueries{"list_all", "position", "size",
                                                          "toggle_devtools"};
constexpr std::array<std::string_view, 9> kWebviewChanges{"close",    "create",    "hide",
                                                          "reparent", "set_focus", "set_position",
                                                          "set_size", "set_zoom",  "show"};
// These are the window family's default commands, opened by core:default; kWindowChanges are
// defined but outside the default set, so window:set_size, for one, is refused.
constexpr std::array<std::string_view, 28> kWindowQueries{"available_monitors",
                                                          "current_monitor",
                                                          "cursor_position",
                                                          "display_handle",
                                                          "inner_position",
                                                          "inner_size",
                                                          "is_always_on_top",
                                                          "is_closable",
                                                          "is_decorated",
                                                          "is_enabled",
                                                          "is_focused",
                                                          "is_fullscreen",
                                                          "is_maximizable",
                                                          "is_maximized",
                                                          "is_minimizable",
                                                          "is_minimized",
                                                          "is_resizable",
                                                          "is_visible",
                                                          "list_all",
                                                          "monitor_at_point",
                                                          "native_handle",
                                                          "outer_position",
                                                          "outer_size",
                                                          "primary_monitor",
                                                          "scale_factor",
                                                          "theme",
                                                          "title",
                                                          "toggle_maximize"};
constexpr std::array<std::string_view, 25> kWindowChanges{"center",
                                                          "close",
                                                          "create",
                                                          "destroy",
                                                          "hide",
                                                          "maximize",
                                                          "minimize",
                                                          "request_user_attention",
                                                          "set_always_on_top",
                                                          "set_decorated",
                                                          "set_enabled",
                                                          "set_focus",
                                                          "set_fullscreen",
                                                          "set_icon",
                                                          "set_max_size",
                                                          "set_min_size",
                                                          "set_position",
                                                          "set_resizable",
                                                          "set_size",
                                                          "set_theme",
                                                          "set_title",
                                                          "show",
                                                          "start_dragging",
                                                          "unmaximize",
                                                          "unminimize"};
constexpr std::array<std::string_view, 3> kDialog{"message", "open", "save"};
constexpr std::array<std::string_view, 1> kShellDefault{"open"};
constexpr std::array<std::string_view, 4> kShellOther{"execute", "kill", "spawn", "write_stdin"};
constexpr std::array<std::string_view, 4> kUpdater{"check", "download", "download_and_install",
                                                   "install"};
// The manifests whose default sets core:default pulls in through Resolver::add's recursion; each
// name must match a manifest in kManifests or resolution fails.
constexpr std::array<std::string_view, 9> kCoreFamilies{
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};

// Name, default commands, other commands, manifests whose defaults it takes in.
constexpr std::array<PermissionManifest, 13> kManifests{{
    {"core", {}, {}, kCoreFamilies},
    {"app", kApp, {}, {}},
    {"event", kEvent, {}, {}},
    {"image", kImage, {}, {}},
    {"menu", kMenu, {}, {}},
    {"path", kPath, {}, {}},
    {"resources", kResources, {}, {}},
    {"tray", kTray, {}, {}},
    {"webview", kWebviewQueries, kWebviewChanges, {}},
    {"window", kWindowQueries, kWindowChanges, {}},
    {"dialog", kDialog, {}, {}},
    {"shell", kShellDefault, kShellOther, {}},
    {"updater", kUpdater, {}, {}},
}};

// One capability for window "main": the core's defaults, the dialogs', the
// updater's, and the engine alone for running and spawning a child process.
// The child-process defaults (its "open"), kill and input writing are not
// granted.
constexpr std::array<Grant, 5> kGrants{{
    {"core:default", std::nullopt},
    {"dialog:default", std::nullopt},
    {"updater:default", std::nullopt},
    {"shell:allow-execute", 1},
    {"shell:allow-spawn", 2},
}};

// Compared by plain equality in admit_operation, so "main" is matched literally.
constexpr std::array<std::string_view, 1> kWindows{"main"};

// Linear search by name; with a repeated name the first entry wins. nullptr makes Resolver::add
// refuse the grant.
const PermissionManifest* find_manifest(std::span<const PermissionManifest> manifests,
                                        std::string_view name) {
  const auto it = std::ranges::find(manifests, name, &PermissionManifest::name);
  return it == manifests.end() ? nullptr : &*it;
}

// A command counts in either list, so shell:allow-execute is valid although execute lies outside
// shell's default set.
bool defines(const PermissionManifest& manifest, std::string_view command) {
  return std::ranges::find(manifest.default_commands, command) != manifest.default_commands.end() ||
         std::ranges::find(manifest.other_commands, command) != manifest.other_commands.end();
}

// Collects what one granted permission opens (key -> scope) and closes.
class Resolver {
 public:
  // Holds only a view: the manifests must outlive the resolver, which the static tables do.
  explicit Resolver(std::span<const PermissionManifest> manifests) : manifests_(manifests) {}

  // Example: "core"/"default" opens nothing of its own, as core's default list is empty, then
  // recurses into "app"/"default" and the other eight core families, passing the same scope id
  // down.
  Status add(std::string_view manifest_name, std::string_view permission,
             std::optional<int> scope_id) {
    const PermissionManifest* manifest = find_manifest(manifests_, manifest_name);
    const std::string name = std::string(manifest_name) + ":" + std::string(permission);
    if (!manifest) return fail("No permission manifest for " + name);
    if (permission == "default") {
      for (const std::string_view command : manifest->default_commands) {
        if (Status opened = open(*manifest, command, scope_id); !opened) return opened;
      }
      for (const std::string_view included : manifest->included_defaults) {
        if (Status added = add(included, "default", scope_id); !added) return added;
      }
      return {};
    }
    // Any other name, including one with no prefix, is refused as unknown.
    const bool allow = permission.starts_with("allow-");
    if (!allow && !permission.starts_with("deny-")) return fail("Unknown permission " + name);
    // "allow-" is six characters and "deny-" five: "allow-execute" yields "execute", "deny-kill"
    // yields "kill".
    const std::string_view command = permission.substr(allow ? 6 : 5);
    // "shell:allow-spawn" passes through other_commands; a command neither list holds is refused.
    if (!defines(*manifest, command)) return fail("Unknown permission " + name);
    if (allow) return open(*manifest, command, scope_id);
    // A deny is only recorded, not removed from allowed_; admit_operation checks denied first, so
    // a key both allowed and denied is refused.
    denied_.push_back(key_of(*manifest, command));
    return {};
  }

  // Rvalue-qualified because it moves denied_ out; the resolver is spent afterwards.
  ResolvedGrants result() && {
    ResolvedGrants resolved;
    // Map iteration yields ascending keys, the order admit_operation's binary search needs.
    for (auto& [key, scope_id] : allowed_) resolved.allowed.push_back({key, scope_id});
    // The same deny may come from several grants; sort, unique and erase keep one copy of each.
    std::ranges::sort(denied_);
    const auto repeats = std::ranges::unique(denied_);
    denied_.erase(repeats.begin(), repeats.end());
    resolved.denied = std::move(denied_);
    return resolved;
  }

 private:
  static std::string key_of(const PermissionManifest& manifest, std::string_view command) {
    return std::string(manifest.name) + ":" + std::string(command);
  }

  // Opening a key again with the same scope is accepted silently, so overlapping default sets
  // cause no error; a key opened unscoped and later with scope 1 is refused.
  Status open(const PermissionManifest& manifest, std::string_view command,
              std::optional<int> scope_id) {
    const std::string key = key_of(manifest, command);
    const auto [it, inserted] = allowed_.emplace(key, scope_id);
    if (!inserted && it->second != scope_id) return fail("Operation " + key + " is granted twice");
    return {};
  }

  std::span<const PermissionManifest> manifests_;
  std::map<std::string, std::optional<int>> allowed_;  // sorted by key
  std::vector<std::string> denied_;
};

// nullptr when no scope has this id, which admit_operation treats as a refusal.
const OperationScope* find_scope(const PagePermissions& permissions, int id) {
  const auto it = std::ranges::find(permissions.scopes, id, &OperationScope::id);
  return it == permissions.scopes.end() ? nullptr : &*it;
}

// True when any entry has the same name and the same sidecar flag; an empty span names nothing.
bool names(std::span<const ScopedProgram> programs, const ScopedProgram& program) {
  return std::ranges::any_of(programs, [&](const ScopedProgram& p) {
    return p.name == program.name && p.sidecar == program.sidecar;
  });
}

}  // namespace

// Grants are processed in order and the first failure is the whole result; no partial table is
// returned.
Result<ResolvedGrants> resolve_grants(std::span<const PermissionManifest> manifests,
                                      std::span<const Grant> grants) {
  Resolver resolver(manifests);
  for (const Grant& grant : grants) {
    // Splits at the first colon: "shell:allow-execute" gives manifest "shell" and permission
    // "allow-execute". A grant without a colon is refused before any lookup.
    const auto colon = grant.permission.find(':');
    if (colon == std::string_view::npos)
      return fail("Unknown permission " + std::string(grant.permission));
    if (Status added = resolver.add(grant.permission.substr(0, colon),
                                    grant.permission.substr(colon + 1), grant.scope_id);
        !added) {
      // Rewraps the Status error to fit the Result<ResolvedGrants> return type.
      return std::unexpected(added.error());
    }
  }
  return std::move(resolver).result();
}

// Resolved once; the compiled-in grants and manifests always resolve (the
// tests read the table back), so a failure here is a fault of this file.
const PagePermissions& page_permissions() {
  // Function-local statics are initialised once, on the first call, and the language makes that
  // thread-safe.
  static const ResolvedGrants resolved = resolve_grants(kManifests, kGrants).value();
  // The spans point into resolved's vectors and the constexpr tables, all of static storage, so
  // the returned reference and its spans stay valid for the program's life.
  static const PagePermissions permissions{
      .allowed = resolved.allowed,
      .denied = resolved.denied,
      .scopes = kScopes,
      .window_patterns = kWindows,
      .origin = CallOrigin::local,
      .grants = kGrants,
      .manifests = kManifests,
  };
  return permissions;
}

Status admit_operation(const PagePermissions& permissions, const OperationCall& call) {
  // Same "family:command" form as Resolver's keys, so a call of window:title looks up exactly the
  // key core:default opened.
  const std::string key = std::string(call.family) + ":" + std::string(call.command);
  // The texts quote the caller's names only so far.
  const std::string shown = quoted_input(call.family) + ":" + quoted_input(call.command);
  // Checks run in order (window, origin, key, program), and the first to fail decides the message.
  if (std::ranges::find(permissions.window_patterns, call.window) ==
      permissions.window_patterns.end()) {
    return fail("Operation " + shown + " is not allowed for window " + std::string(call.window));
  }
  // Only the table's single origin passes; with local here, a remote call is refused even for an
  // allowed key.
  if (call.origin != permissions.origin)
    return fail("Operation " + shown + " is not allowed for this page");
  // lower_bound returns the first key not less than the wanted one, so a miss shows on comparison:
  // "window:titl" lands on "window:title" and is refused.
  const auto entry = std::ranges::lower_bound(permissions.allowed, std::string_view(key), {},
                                              &AllowedOperation::key);
  if (std::ranges::find(permissions.denied, std::string_view(key)) != permissions.denied.end() ||
      entry == permissions.allowed.end() || entry->key != key) {
    return fail("Operation " + shown + " is not allowed");
  }
  // An unscoped operation is admitted here; any program the call carries is not examined.
  if (!entry->scope_id) return {};
  const OperationScope* scope = find_scope(permissions, *entry->scope_id);
  // A scoped call must name a program; this is reported before a missing scope.
  if (!call.program) return fail("Operation " + shown + " names no program");
  // Deny is consulted before allow. Example: execute naming {"attendance-engine", true} passes
  // scope 1; that name with sidecar false, or any other name, is refused.
  if (!scope || names(scope->deny, *call.program) || !names(scope->allow, *call.program)) {
    return fail("Program " + quoted_input(call.program->name) + " is not allowed");
  }
  return {};
}

}  // namespace dpz
