// The engine's HTTP API as far as the stand-in implements it.
#pragma once

#include <httplib.h>

#include "state.h"

namespace standin {

// Adds every API route to `server`. Handlers keep a reference to `state`,
// which must outlive the server.
void register_routes(httplib::Server& server, StandinState& state);

}  // namespace standin
