#include "core/supervisor.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/app.h"
#include "core/engine_log.h"
#include "core/folders.h"
#include "core/port_announcement.h"
#include "platform/paths.h"

namespace dpz {

namespace {

void append_bytes(std::string& out, const std::string& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += ']';
}

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : utf8_lossy(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string optional_number(const std::optional<int>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

std::string describe_event(const ChildEvent& event) {
  std::string out;
  if (const auto* stdout_bytes = std::get_if<ChildStdout>(&event)) {
    out = "Stdout(";
    append_bytes(out, stdout_bytes->bytes);
  } else if (const auto* stderr_bytes = std::get_if<ChildStderr>(&event)) {
    out = "Stderr(";
    append_bytes(out, stderr_bytes->bytes);
  } else if (const auto* error = std::get_if<ChildError>(&event)) {
    out = "Error(";
    append_quoted(out, error->message);
  } else {
    const auto& end = std::get<ChildTerminated>(event);
    out = "Terminated(code: " + optional_number(end.code) +
          ", signal: " + optional_number(end.signal);
  }
  out += ')';
  return out;
}

Result<std::filesystem::path> find_engine_program(App& app) {
  const auto& dir = app.engine_program_dir;
  if (!dir) return fail(dir.error());
  if (dir->empty()) return fail("the client's folder is unknown");
  return *dir / platform::program_file_name(kEngineProgram);
}

// Keeps `running_` truthful: set while any supervisor is alive.
class EngineControl::Presence {
 public:
  explicit Presence(EngineControl& engine) : engine_(engine) {
    std::lock_guard lock(engine_.supervisors_mutex_);
    ++engine_.live_supervisors_;
    engine_.running_.exchange(true);
  }
  ~Presence() {
    {
      std::lock_guard lock(engine_.supervisors_mutex_);
      if (--engine_.live_supervisors_ == 0) engine_.running_.exchange(false);
    }
    engine_.wake_waiters();
  }
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

 private:
  EngineControl& engine_;
};

void EngineControl::wake_waiters() {
  // Taking the lock orders this after any waiter's look at the flags.
  {
    std::lock_guard lock(wake_mutex_);
  }
  wake_.notify_all();
}

void EngineControl::pause(std::uint64_t generation) {
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(retry_pause_ms_.load()),
                 [&] { return should_end(generation); });
}

bool EngineControl::should_end(std::uint64_t generation) const {
  return stop_requested_.load() || generation_.load() != generation;
}

// Puts the new child in the slot, releasing (not killing) an earlier handle.
// A stop or a newer start that came after this supervisor's check at the top
// of its loop gets the child killed instead: whoever stops takes the slot
// under the same lock, so either it finds this child there or this
// supervisor sees its flags.
void EngineControl::hand_over_child(std::unique_ptr<ChildHandle> handle, std::uint64_t generation) {
  std::unique_ptr<ChildHandle> released;
  {
    std::lock_guard lock(child_mutex_);
    if (!should_end(generation)) released = std::exchange(child_, std::move(handle));
  }
  if (handle) (void)handle->kill();
}

// Stores `port` for the supervisor of `generation` unless a later start or
// stop has retired it. The look at the generation and the store are one step
// under `port_mutex_`, and a new supervisor's own stores take the same lock
// after its start retired the old one: the output of a killed engine that an
// outdated supervisor reads late never replaces the new run's port.
bool EngineControl::store_port(std::uint16_t port, std::uint64_t generation) {
  std::lock_guard lock(port_mutex_);
  if (should_end(generation)) return false;
  port_.exchange(port);
  return true;
}

void EngineControl::announce_ports(const std::string& payload, std::uint64_t generation,
                                   std::string& log_lines) {
  for (const std::uint16_t port : parse_port_announcements(payload)) {
    if (!store_port(port, generation)) return;
    log_lines += log_line_now("engine bound port " + std::to_string(port));
  }
}

void EngineControl::supervise(std::uint64_t generation) {
  Presence presence(*this);
  App& app = app_;
  for (;;) {
    if (!store_port(0, generation)) return;

    const auto program = find_engine_program(app);
    if (!program) {
      append_engine_log(app.data_dir, "sidecar lookup failed: " + program.error());
      pause(generation);
      continue;
    }

    const std::string folder = platform::path_text(app.data_dir.path());
    append_engine_log(app.data_dir, "starting engine with data folder " + folder);
    const std::vector<std::string> args{"--port", "0", "--home", folder};
    auto spawned = platform::spawn_child(*program, args);
    if (!spawned) {
      append_engine_log(app.data_dir, "engine spawn failed: " + spawned.error());
      pause(generation);
      continue;
    }
    append_engine_log(app.data_dir, "engine started");
    hand_over_child(std::move(spawned->handle), generation);

    // The events that arrived together are written with one append: an
    // engine that writes fast is held to the pace of the log, not of one
    // open and close of the file per line.
    for (auto batch = spawned->events->next_batch(); !batch.empty();
         batch = spawned->events->next_batch()) {
      std::string log_lines;
      for (const ChildEvent& event : batch) {
        if (const auto* output = std::get_if<ChildStdout>(&event))
          announce_ports(output->bytes, generation, log_lines);
        log_lines += log_line_now("engine: " + describe_event(event));
      }
      append_engine_log_lines(app.data_dir, log_lines);
    }
    append_engine_log(app.data_dir, "engine exited; restarting in 3 seconds");
    spawned->events.reset();
    pause(generation);
  }
}

}  // namespace dpz
