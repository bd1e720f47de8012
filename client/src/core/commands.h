// The command table: the one way in which the page reaches the client's code.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dpz {

struct App;

using Json = nlohmann::ordered_json;

// Takes the one answer of a call: a JSON value, or a plain-text rejection.
using Reply = std::function<void(Result<Json>)>;

// A `Path` is a string that holds no NUL character: the system would take
// the name as cut short there.
enum class ArgType { String, Path, Boolean };
// A shared task's calls that arrive while it runs wait for its answer
// instead of starting another run (for a command without arguments).
enum class RunMode { AtOnce, Task, SharedTask };

struct ArgSpec {
  std::string_view name;
  ArgType type;
};

using CommandFn = std::function<void(App&, const Json& args, Reply reply)>;

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunMode mode;
  CommandFn run;
};

class CommandTable {
 public:
  CommandTable(App& app, std::vector<CommandSpec> commands);

  // Handles a call from the page. Returns false, and leaves `reply` alone,
  // for a name that is not in the table. Arguments are checked before any
  // command code runs. Task commands run on a worker thread and answer on
  // the main thread.
  bool invoke(std::string_view name, const Json& args, Reply reply);

  struct SharedRuns;

 private:
  App& app_;
  std::vector<CommandSpec> commands_;
  std::shared_ptr<SharedRuns> shared_runs_;
};

// The eleven commands of the client.
std::vector<CommandSpec> client_commands();

// Text for a name that is not in the table.
std::string command_not_found(std::string_view name);

}  // namespace dpz
