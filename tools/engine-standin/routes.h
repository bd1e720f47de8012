// The engine's HTTP API as far as the stand-in implements it.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "state.h"

namespace standin {

// Adds every API route and the test control to `server`. Handlers keep a
// reference to `state`, which must outlive the server.
void register_routes(httplib::Server& server, StandinState& state);

// The status object as GET /api/status answers it; counts as one status
// answer for the figures that move. Takes the state's lock.
nlohmann::json current_status(StandinState& state);

// Starts `state` afresh on a scenario's document (see scenarios.h); the
// caller holds the state's lock. False for an unknown scenario.
bool load_scenario(StandinState& state, const std::string& name);

}  // namespace standin
