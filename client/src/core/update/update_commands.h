// The update commands: the check, and the install with the engine's stop.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace dpz {

struct App;

// Asks the update server; keeps what it offers in PendingUpdate and answers
// {"version", "currentVersion"}, or null when nothing newer is offered.
Result<nlohmann::ordered_json> check_update(App& app);

// Takes the pending update, downloads and verifies it with "update-progress"
// events, stops the engine, waits until no engine process is left and
// installs it; on success asks the client to exit with code 0. Every failure
// from the stop on restarts the engine first.
Status install_update(App& app);

inline constexpr const char* kUpdateProgressEvent = "update-progress";

}  // namespace dpz
