#include "config/page_permissions.h"

#include <algorithm>
#include <array>
#include <string>

namespace dpz {
namespace {

// The engine beside the client is the only program a child-process
// operation may name; the two scopes carry the same rule, each its own copy.
constexpr std::array<ScopedProgram, 1> kExecuteAllow{{{"attendance-engine", true}}};
constexpr std::array<ScopedProgram, 1> kSpawnAllow{{{"attendance-engine", true}}};

constexpr std::array<OperationScope, 2> kScopes{{
    {.id = 1, .allow = kExecuteAllow, .deny = {}},
    {.id = 2, .allow = kSpawnAllow, .deny = {}},
}};

// Window and webview: queries only, and the two internal toggles. Child
// processes: run and spawn under a scope; no open, kill or input writing.
constexpr std::array<AllowedOperation, 101> kAllowed{{
    {"app:add_listener", std::nullopt},
    {"app:identifier", std::nullopt},
    {"app:name", std::nullopt},
    {"app:package_kind", std::nullopt},
    {"app:remove_listener", std::nullopt},
    {"app:shell_version", std::nullopt},
    {"app:supports_many_windows", std::nullopt},
    {"app:version", std::nullopt},
    {"dialog:message", std::nullopt},
    {"dialog:open", std::nullopt},
    {"dialog:save", std::nullopt},
    {"event:emit", std::nullopt},
    {"event:emit_to", std::nullopt},
    {"event:listen", std::nullopt},
    {"event:unlisten", std::nullopt},
    {"image:from_bytes", std::nullopt},
    {"image:from_path", std::nullopt},
    {"image:from_pixels", std::nullopt},
    {"image:pixels", std::nullopt},
    {"image:size", std::nullopt},
    {"menu:append", std::nullopt},
    {"menu:create", std::nullopt},
    {"menu:create_default", std::nullopt},
    {"menu:insert", std::nullopt},
    {"menu:is_checked", std::nullopt},
    {"menu:is_enabled", std::nullopt},
    {"menu:item", std::nullopt},
    {"menu:items", std::nullopt},
    {"menu:popup", std::nullopt},
    {"menu:prepend", std::nullopt},
    {"menu:remove", std::nullopt},
    {"menu:remove_at", std::nullopt},
    {"menu:set_accelerator", std::nullopt},
    {"menu:set_as_app_menu", std::nullopt},
    {"menu:set_as_help_menu", std::nullopt},
    {"menu:set_as_window_menu", std::nullopt},
    {"menu:set_as_windows_menu", std::nullopt},
    {"menu:set_checked", std::nullopt},
    {"menu:set_enabled", std::nullopt},
    {"menu:set_icon", std::nullopt},
    {"menu:set_text", std::nullopt},
    {"menu:text", std::nullopt},
    {"path:base_name", std::nullopt},
    {"path:extension", std::nullopt},
    {"path:folder_name", std::nullopt},
    {"path:is_absolute", std::nullopt},
    {"path:join", std::nullopt},
    {"path:normalize", std::nullopt},
    {"path:resolve", std::nullopt},
    {"path:resolve_folder", std::nullopt},
    {"resources:close", std::nullopt},
    {"shell:execute", 1},
    {"shell:spawn", 2},
    {"tray:create", std::nullopt},
    {"tray:find_by_id", std::nullopt},
    {"tray:remove_by_id", std::nullopt},
    {"tray:set_icon", std::nullopt},
    {"tray:set_icon_as_template", std::nullopt},
    {"tray:set_menu", std::nullopt},
    {"tray:set_menu_on_left_click", std::nullopt},
    {"tray:set_show_menu_on_left_click", std::nullopt},
    {"tray:set_temp_folder", std::nullopt},
    {"tray:set_title", std::nullopt},
    {"tray:set_tooltip", std::nullopt},
    {"tray:set_visible", std::nullopt},
    {"updater:check", std::nullopt},
    {"updater:download", std::nullopt},
    {"updater:download_and_install", std::nullopt},
    {"updater:install", std::nullopt},
    {"webview:list_all", std::nullopt},
    {"webview:position", std::nullopt},
    {"webview:size", std::nullopt},
    {"webview:toggle_devtools", std::nullopt},
    {"window:available_monitors", std::nullopt},
    {"window:current_monitor", std::nullopt},
    {"window:cursor_position", std::nullopt},
    {"window:display_handle", std::nullopt},
    {"window:inner_position", std::nullopt},
    {"window:inner_size", std::nullopt},
    {"window:is_always_on_top", std::nullopt},
    {"window:is_closable", std::nullopt},
    {"window:is_decorated", std::nullopt},
    {"window:is_enabled", std::nullopt},
    {"window:is_focused", std::nullopt},
    {"window:is_fullscreen", std::nullopt},
    {"window:is_maximizable", std::nullopt},
    {"window:is_maximized", std::nullopt},
    {"window:is_minimizable", std::nullopt},
    {"window:is_minimized", std::nullopt},
    {"window:is_resizable", std::nullopt},
    {"window:is_visible", std::nullopt},
    {"window:list_all", std::nullopt},
    {"window:monitor_at_point", std::nullopt},
    {"window:native_handle", std::nullopt},
    {"window:outer_position", std::nullopt},
    {"window:outer_size", std::nullopt},
    {"window:primary_monitor", std::nullopt},
    {"window:scale_factor", std::nullopt},
    {"window:theme", std::nullopt},
    {"window:title", std::nullopt},
    {"window:toggle_maximize", std::nullopt},
}};

constexpr std::array<std::string_view, 1> kWindows{"main"};

const OperationScope* find_scope(const PagePermissions& permissions, int id) {
  const auto it = std::ranges::find(permissions.scopes, id, &OperationScope::id);
  return it == permissions.scopes.end() ? nullptr : &*it;
}

bool names(std::span<const ScopedProgram> programs, const ScopedProgram& program) {
  return std::ranges::any_of(programs, [&](const ScopedProgram& p) {
    return p.name == program.name && p.sidecar == program.sidecar;
  });
}

}  // namespace

const PagePermissions& page_permissions() {
  static const PagePermissions permissions{
      .allowed = kAllowed,
      .denied = {},
      .scopes = kScopes,
      .window_patterns = kWindows,
      .origin = CallOrigin::local,
  };
  return permissions;
}

Status admit_operation(const PagePermissions& permissions, const OperationCall& call) {
  const std::string key = std::string(call.family) + ":" + std::string(call.command);
  if (std::ranges::find(permissions.window_patterns, call.window) ==
      permissions.window_patterns.end()) {
    return fail("Operation " + key + " is not allowed for window " + std::string(call.window));
  }
  if (call.origin != permissions.origin)
    return fail("Operation " + key + " is not allowed for this page");
  const auto entry = std::ranges::lower_bound(permissions.allowed, std::string_view(key), {},
                                              &AllowedOperation::key);
  if (std::ranges::find(permissions.denied, std::string_view(key)) != permissions.denied.end() ||
      entry == permissions.allowed.end() || entry->key != key) {
    return fail("Operation " + key + " is not allowed");
  }
  if (!entry->scope_id) return {};
  const OperationScope* scope = find_scope(permissions, *entry->scope_id);
  if (!call.program) return fail("Operation " + key + " names no program");
  if (!scope || names(scope->deny, *call.program) || !names(scope->allow, *call.program)) {
    return fail("Program " + std::string(call.program->name) + " is not allowed");
  }
  return {};
}

}  // namespace dpz
