// The supervisor's own helpers: where the engine program is, and how the
// engine's events are written into engine.log. The supervisor itself is
// EngineControl's (engine.h); supervisor.cpp holds it with these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/process.h"

namespace dpz {

struct App;

// The engine program beside the client's executable. Fails only when that
// folder cannot be determined; a missing file shows when it is spawned.
Result<std::filesystem::path> find_engine_program(App& app);

// How an event is written into engine.log after "engine: ":
// Stdout([69, 78, ...]), Stderr([...]), Error("text"),
// Terminated(code: Some(0), signal: None).
std::string describe_event(const ChildEvent& event);

}  // namespace dpz
