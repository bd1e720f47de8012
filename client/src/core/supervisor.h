// The supervisor task: keeps the engine running on the data folder in force.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/process.h"

namespace dpz {

struct App;

inline constexpr std::string_view kEngineProgram = "attendance-engine";

// Runs until a stop is requested or a later start or stop has retired it
// (`generation` is the one its start handed out). Meant for a worker thread.
void supervise_engine(App& app, std::uint64_t generation);

// The engine program beside the client's executable. Fails only when that
// folder cannot be determined; a missing file shows when it is spawned.
Result<std::filesystem::path> find_engine_program(App& app);

// How an event is written into engine.log after "engine: ":
// Stdout([69, 78, ...]), Stderr([...]), Error("text"),
// Terminated(code: Some(0), signal: None).
std::string describe_event(const ChildEvent& event);

}  // namespace dpz
