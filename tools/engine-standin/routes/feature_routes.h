// The stand-in's API routes, one file per feature. A new feature: one file
// routes/<feature>_routes.cpp defining register_<feature>_routes, declared
// below, and one line calling it in register_routes (routes.cpp). The
// build picks up every file in this folder.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

#include "../state.h"

namespace standin {

void register_status_routes(httplib::Server& server, StandinState& state);
void register_activation_routes(httplib::Server& server, StandinState& state);

// Helpers shared by the route files.

// A status answer for an action: the same object GET /api/status gives.
void send_status(StandinState& state, httplib::Response& res);

// The text at `key` of a JSON object body; empty when missing or no text.
std::string text_of(const nlohmann::json& body, const char* key);

}  // namespace standin
