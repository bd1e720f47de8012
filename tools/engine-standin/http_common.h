// Response helpers shared by all routes: the JSON envelope and CORS.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace standin {

// 2xx answers: {"data": ...}
void send_data(httplib::Response& res, const nlohmann::json& data, int status = 200);

// Errors: {"error": "<message>"}
void send_error(httplib::Response& res, int status, const std::string& message);

// Parses a JSON object body; answers 400 and gives nothing when it is not
// one. An empty (or blank) body counts as an empty object.
std::optional<nlohmann::json> object_body(const httplib::Request& req, httplib::Response& res);

// Installs what every answer needs whatever route produced it: CORS headers
// (the page runs under a custom scheme, so any origin is allowed), answers
// to preflights, the error envelope for errors the server raises itself
// (unknown routes, bad requests) and for exceptions in handlers.
void install_common_handling(httplib::Server& server);

}  // namespace standin
