// Routes as data: each feature answers a table of method, pattern and a
// named handler, and one loop adds the tables to the server.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "http_common.h"
#include "state.h"

namespace standin {

enum class Method { Get, Post, Delete };

// Answers one request. Handlers share `state` and take its lock themselves.
using RouteHandler = void (*)(StandinState& state, const httplib::Request& req,
                              httplib::Response& res);

struct Route {
  Method method;
  // As httplib takes it: a regular expression matched against the whole
  // path, whose groups land in req.matches.
  std::string pattern;
  RouteHandler handler;
};

using RouteTable = std::vector<Route>;

// The engine's API: requests are logged with their bodies and pass the test
// control's fault rules (which name exact paths) before the handler runs.
void add_api_routes(httplib::Server& server, StandinState& state, const RouteTable& table);

// The stand-in's own control routes: neither logged nor subject to faults.
void add_control_routes(httplib::Server& server, StandinState& state, const RouteTable& table);

// A handler of a JSON object body. As a table's handler, with_body<handler>
// parses the body first and answers 400 without calling it when the body
// is not an object (a blank body counts as an empty one).
using BodyHandler = void (*)(StandinState& state, const nlohmann::json& body,
                             httplib::Response& res);

template <BodyHandler Handler>
void with_body(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  if (auto body = object_body(req, res)) {
    Handler(state, *body, res);
  }
}

}  // namespace standin
