#include "platform/common/child_output_reader.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/output_lines.h"

namespace dpz::platform {

namespace {

using Clock = std::chrono::steady_clock;

// After the child has ended, how long its output is still read while some
// process it left behind keeps the pipes open.
constexpr auto kDrainAfterEnd = std::chrono::seconds(1);
// How long a child may stay silent in the middle of a line before the
// unterminated rest is handed over as a line of its own: long enough for a
// line written in two pieces to join, short enough that a last line written
// without a line ending is seen while the child runs.
constexpr auto kQuietRest = std::chrono::milliseconds(750);
// After a failed wait, the pause before the next, so that a wait that keeps
// failing does not spin.
constexpr auto kRetryAfterFailedWait = std::chrono::milliseconds(100);

struct Stream {
  explicit Stream(ChildStream stream) : which(stream) {}
  ChildStream which;
  bool open = true;
  OutputLines lines;
  Clock::time_point last_read{};
};

const char* stream_name(ChildStream stream) {
  return stream == ChildStream::output ? "standard output" : "standard error";
}

class Reader {
 public:
  Reader(ChildPipes& pipes, const std::function<void(ChildEvent)>& hand_on)
      : pipes_(pipes), hand_on_(hand_on) {}

  void run() {
    std::optional<ChildTerminated> end;
    Clock::time_point drain_deadline{};
    for (;;) {
      const bool any_open = streams_[0].open || streams_[1].open;
      if (end && (!any_open || Clock::now() >= drain_deadline)) break;

      const PipesSeen seen = pipes_.wait(wait_limit(end ? &drain_deadline : nullptr), !end);
      if (seen.failure) {
        hand_on_(ChildError{"watching the child failed: " + *seen.failure});
        std::this_thread::sleep_for(kRetryAfterFailedWait);
      }
      for (auto& stream : streams_) {
        if (stream.open && seen.readable[static_cast<std::size_t>(stream.which)]) read(stream);
      }
      for (auto& stream : streams_) {
        if (stream.open && stream.lines.pending() &&
            Clock::now() >= stream.last_read + kQuietRest) {
          hand_on_line(stream, *stream.lines.finish());
        }
      }
      if (!end && seen.child_may_have_ended) {
        if (auto ended = pipes_.reap()) {
          if (ended->error) hand_on_(ChildError{"waiting for the child failed: " + *ended->error});
          end = ended->status;
          drain_deadline = Clock::now() + kDrainAfterEnd;
        }
      }
    }
    for (auto& stream : streams_) {
      if (stream.open) close(stream);
    }
    hand_on_(*end);
  }

 private:
  // Until the drain's deadline, if there is one, or until a pending rest is
  // due, whichever comes first; none: until something happens.
  std::optional<std::chrono::milliseconds> wait_limit(const Clock::time_point* deadline) const {
    std::optional<Clock::time_point> until;
    if (deadline) until = *deadline;
    for (const auto& stream : streams_) {
      if (!stream.open || !stream.lines.pending()) continue;
      const auto due = stream.last_read + kQuietRest;
      until = until ? std::min(*until, due) : due;
    }
    if (!until) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }

  void hand_on_line(const Stream& stream, std::string bytes) {
    if (stream.which == ChildStream::output) {
      hand_on_(ChildStdout{std::move(bytes)});
    } else {
      hand_on_(ChildStderr{std::move(bytes)});
    }
  }

  void close(Stream& stream) {
    if (auto rest = stream.lines.finish()) hand_on_line(stream, std::move(*rest));
    pipes_.close(stream.which);
    stream.open = false;
  }

  // Reads what is there; closes the stream at its end or on an error.
  void read(Stream& stream) {
    for (;;) {
      PipeRead got = pipes_.read(stream.which);
      if (const auto* bytes = std::get_if<PipeBytes>(&got)) {
        stream.last_read = Clock::now();
        for (auto& line : stream.lines.feed(bytes->bytes)) hand_on_line(stream, std::move(line));
        continue;
      }
      if (std::holds_alternative<PipeDry>(got)) return;
      if (const auto* failed = std::get_if<PipeFailed>(&got)) {
        hand_on_(ChildError{std::string("reading the child's ") + stream_name(stream.which) +
                            " failed: " + failed->error});
      }
      close(stream);
      return;
    }
  }

  ChildPipes& pipes_;
  const std::function<void(ChildEvent)>& hand_on_;
  std::array<Stream, 2> streams_{Stream{ChildStream::output}, Stream{ChildStream::error}};
};

}  // namespace

void read_child_output(ChildPipes& pipes, const std::function<void(ChildEvent)>& hand_on) {
  Reader(pipes, hand_on).run();
}

}  // namespace dpz::platform
