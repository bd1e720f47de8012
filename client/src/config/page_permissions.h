// What the page may call of the shell's built-in operations, as fixed data.
// The client's eleven commands stand outside this table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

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
  std::string_view key;
  std::optional<int> scope_id;
};

// Where a call comes from: the client's own embedded page, or anything else.
enum class CallOrigin { local, remote };

struct PagePermissions {
  std::span<const AllowedOperation> allowed;  // sorted by key
  std::span<const std::string_view> denied;
  std::span<const OperationScope> scopes;
  std::span<const std::string_view> window_patterns;
  CallOrigin origin;  // the only origin granted anything
};

// The table, built once with the configuration.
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
