// How a child's standard output and error are read, on every system: the
// lines handed on, an unterminated rest handed on once the child goes quiet,
// and the end of reading, shortly after the child's own end even while a
// process it left behind keeps its pipes open. Each system gives the reader
// its pipes and its child through the small primitive ChildPipes.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/process.h"

namespace dpz::platform {

enum class ChildStream { output = 0, error = 1 };

// What one read of a stream gives.
struct PipeBytes {
  std::string_view bytes;  // valid until the next call on the pipes
};
struct PipeDry {};  // nothing more to read for now
struct PipeEnded {};
struct PipeFailed {
  std::string error;  // the system's text
};
using PipeRead = std::variant<PipeBytes, PipeDry, PipeEnded, PipeFailed>;

// What one wait saw.
struct PipesSeen {
  std::array<bool, 2> readable{};  // by ChildStream: worth a read
  bool child_may_have_ended = false;
  std::optional<std::string> failure;  // the wait itself failed: the system's text
};

// The child's end as the system reports it.
struct ChildEnd {
  ChildTerminated status;
  std::optional<std::string> error;  // asking for it failed: the system's text
};

// A child's two output pipes and the child itself, as a system offers them.
class ChildPipes {
 public:
  virtual ~ChildPipes() = default;

  // Waits until a stream not yet closed can be read or has ended, or, while
  // `watch_child`, the child may have ended; at most `limit` (none: no limit).
  virtual PipesSeen wait(std::optional<std::chrono::milliseconds> limit, bool watch_child) = 0;
  virtual PipeRead read(ChildStream stream) = 0;
  // Stops reading the stream; what is still in its pipe is dropped.
  virtual void close(ChildStream stream) = 0;
  // The child's end once it has ended (and been reaped where the system
  // asks for that); nullopt while it runs.
  virtual std::optional<ChildEnd> reap() = 0;
};

// Reads until the child has ended and its output has been read, handing on
// each line as it completes, errors as they happen and, last, the child's
// end. Output still arriving a short while after the child's end is read;
// a process the child left behind that holds its pipes open longer is not
// waited for.
void read_child_output(ChildPipes& pipes, const std::function<void(ChildEvent)>& hand_on);

}  // namespace dpz::platform
