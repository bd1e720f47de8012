// Child processes started by the client, and the current user's process table.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace dpz {

// What a running child emits. Output arrives line by line: one payload per
// line with its line ending, and a last unterminated piece when the stream
// ends, so a line written in two pieces still arrives whole.
struct ChildStdout {
  std::string bytes;
};
struct ChildStderr {
  std::string bytes;
};
struct ChildError {
  std::string message;
};
struct ChildTerminated {
  std::optional<int> code;
  std::optional<int> signal;
};
using ChildEvent = std::variant<ChildStdout, ChildStderr, ChildError, ChildTerminated>;

class ChildHandle {
 public:
  virtual ~ChildHandle() = default;  // releasing a handle never stops the child

  // Ends the child together with the processes it started, and returns once
  // the child itself is gone.
  virtual Status kill() = 0;
  virtual int pid() const = 0;
};

class ChildEvents {
 public:
  // Releasing the receiver before its end waits for the child to end.
  virtual ~ChildEvents() = default;

  // Blocks for the next event; nullopt once the child has ended and its
  // output has been read. The last event is always a ChildTerminated.
  virtual std::optional<ChildEvent> next() = 0;

  // Blocks for the next event and answers it with every event that has
  // arrived meanwhile, in order; empty where next() would answer nullopt.
  // The child's reader holds a bounded number of events: a child that
  // writes faster than they are taken waits on its output.
  virtual std::vector<ChildEvent> next_batch() = 0;
};

struct SpawnedChild {
  std::unique_ptr<ChildEvents> events;
  std::unique_ptr<ChildHandle> handle;
};

namespace platform {

// Ends the process at once with `code`, after flushing standard output and
// error; no destructor runs, no worker is waited for.
[[noreturn]] void end_process(int code);

// The file name of a program called `name` on this system.
std::string program_file_name(std::string_view name);

// Starts `program` with `args`, in a group of its own that a kill ends as a
// whole. Nothing else ends it: a child outlives a client that ends without a
// stop (a crash, a kill), and the next start's clean-up of stray engines
// ends it then. The child inherits the client's environment and working
// folder, reads nothing (standard input is empty) and holds no other
// descriptor of the client; its standard output and error are read into
// events.
Result<SpawnedChild> spawn_child(const std::filesystem::path& program,
                                 const std::vector<std::string>& args);

// The clean-up of stray engines, run by every start and stop of the engine:
// ends every engine process by its executable name, this system's way, and
// returns once the clean-up has finished. Never fails.
void kill_stray_engines();

// The number of engine processes running, by this system's count.
int count_engine_processes();

// After a stop: returns once this system can tell that the engine's files
// are at rest, and after `limit` at the latest. Never ends a process itself.
void wait_until_engine_files_at_rest(std::chrono::milliseconds limit);

// A live process of the current user, other than this one.
struct OwnProcess {
  int pid = 0;
  std::string name;              // the file name of its executable
  bool name_may_be_cut = false;  // the system only knew a shortened name
};
std::vector<OwnProcess> list_own_processes();

// Kills the process, together with its group when it leads one. Never
// touches this process's own group.
void kill_process_and_group(int pid);

// Waits until none of the processes is alive any more, at most `limit`.
void wait_until_gone(const std::vector<int>& pids, std::chrono::milliseconds limit);

}  // namespace platform
}  // namespace dpz
