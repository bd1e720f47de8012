/*
 * Turns route tables into httplib registrations. bound wraps each Route's plain function pointer
 * in an httplib handler that captures the shared state by reference, and add calls the server
 * method that matches the route's Method. API tables also pass through guarded before they are
 * added; control tables do not.
 */
#include "route_table.h"

#include <utility>

#include "test_control.h"

namespace standin {

namespace {

void add(httplib::Server& server, Method method, const std::string& pattern,
         httplib::Server::Handler handler) {
  switch (method) {
    case Method::Get: server.Get(pattern, std::move(handler)); break;
    case Method::Post: server.Post(pattern, std::move(handler)); break;
    case Method::Delete: server.Delete(pattern, std::move(handler)); break;
  }
}

// The lambda holds `state` by reference, so the state must outlive the server; the function
// pointer is captured by value.
httplib::Server::Handler bound(StandinState& state, RouteHandler handler) {
  return [&state, handler](const httplib::Request& req, httplib::Response& res) {
    handler(state, req, res);
  };
}

}  // namespace

void add_api_routes(httplib::Server& server, StandinState& state, const RouteTable& table) {
  for (const Route& route : table) {
    add(server, route.method, route.pattern,
        guarded(state, route.pattern, bound(state, route.handler)));
  }
}

void add_control_routes(httplib::Server& server, StandinState& state, const RouteTable& table) {
  for (const Route& route : table) {
    add(server, route.method, route.pattern, bound(state, route.handler));
  }
}

}  // namespace standin
