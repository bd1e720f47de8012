// What the page may call of the shell's built-in operations, as fixed data.
// The client's eleven commands stand outside this table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dpz {

// A program a child-process operation may name. `sidecar` means the program
// shipped beside the client, not one looked up on the system.
struct ScopedProgram {
  std::string_view name;
  bool sidecar;
};

// The rule of one operation scope: programs allowed, programs denied.
struct OperationScope {
  int id;
  std::span<const ScopedProgram> allow;
  std::span<const ScopedProgram> deny;
};

// One allowed operation: `family:command`, granted to the windows and the
// origin below, and limited by a scope when `scope_id` is set.
struct AllowedOperation {
  std::string key;
  std::optional<int> scope_id;
};

// Where a call comes from: the client's own embedded page, or anything else.
enum class CallOrigin { local, remote };

// One of the shell's permission manifests: for each command of its family
// the permissions "allow-<command>" and "deny-<command>" (one command each,
// no description, no scope), and its default set. The core's manifest has no
// commands: its default set is the default sets of the core families it
// names. A manifest grants nothing by itself; a grant names its permissions.
struct PermissionManifest {
  std::string_view name;                                // the family, or "core"
  std::span<const std::string_view> default_commands;   // allowed by the default set
  std::span<const std::string_view> other_commands;     // defined, outside the default set
  std::span<const std::string_view> included_defaults;  // manifests whose default sets it takes in
};

// A permission granted to the page: "<manifest>:<permission>", the
// permission being "allow-<command>", "deny-<command>" or "default"; a
// child-process permission carries the id of the scope that limits it.
struct Grant {
  std::string_view permission;
  std::optional<int> scope_id;
};

struct PagePermissions {
  std::span<const AllowedOperation> allowed;  // sorted by key
  std::span<const std::string> denied;        // sorted `family:command` keys
  std::span<const OperationScope> scopes;
  std::span<const std::string_view> window_patterns;
  CallOrigin origin;                              // the only origin granted anything
  std::span<const Grant> grants;                  // what `allowed` and `denied` come from
  std::span<const PermissionManifest> manifests;  // the shell's, as data; they grant nothing
};

// The operations that `grants` open and close, given the permissions that
// `manifests` define; an unknown manifest or permission, or an operation
// granted twice with different scopes, is refused with its name.
struct ResolvedGrants {
  std::vector<AllowedOperation> allowed;  // sorted by key
  std::vector<std::string> denied;        // sorted
};
Result<ResolvedGrants> resolve_grants(std::span<const PermissionManifest> manifests,
                                      std::span<const Grant> grants);

// The table, resolved once from the grants and the manifests.
const PagePermissions& page_permissions();

// A call of a built-in operation, as the guard sees it. `program` is set for
// the child-process operations.
struct OperationCall {
  std::string_view window;
  CallOrigin origin;
  std::string_view family;
  std::string_view command;
  std::optional<ScopedProgram> program;
};

// Whether `permissions` admits `call`; the refusal carries the text the page
// receives.
Status admit_operation(const PagePermissions& permissions, const OperationCall& call);

}  // namespace dpz
