/*
 * Builds the JSON envelopes every route answers with, and installs server-wide handlers so that
 * preflights, errors the server raises and exceptions in handlers all reach the client in the same
 * {"error": ...} shape. Routes call send_data, send_error and object_body, while
 * install_common_handling is run once on the server before it listens.
 */
#include "http_common.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>

namespace standin {

namespace {

// Gives the text for errors the server raises without a body; unlisted statuses fall back by
// class, so 429 gives "Request failed" and 502 gives "Internal error".
const char* reason_for(int status) {
  switch (status) {
    case 400: return "Bad request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 408: return "Request timeout";
    case 409: return "Conflict";
    case 413: return "Payload too large";
    case 414: return "URI too long";
    case 415: return "Unsupported media type";
    case 416: return "Range not satisfiable";
    case 422: return "Unprocessable entity";
    case 503: return "Service unavailable";
    default: return status >= 500 ? "Internal error" : "Request failed";
  }
}

void add_cors_headers(const httplib::Request& req, httplib::Response& res) {
  // Echoes the caller's Origin, or "*" when none is sent; Vary tells caches that the answer
  // depends on that header.
  std::string origin = req.get_header_value("Origin");
  res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
  res.set_header("Vary", "Origin");
}

}  // namespace

void send_data(httplib::Response& res, const nlohmann::json& data, int status) {
  res.status = status;
  res.set_content(nlohmann::json{{"data", data}}.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

void install_common_handling(httplib::Server& server) {
  // Preflight for any path.
  server.Options(R"(.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    std::string asked = req.get_header_value("Access-Control-Request-Headers");
    // Allows exactly the headers the preflight asked for, defaulting to content-type; the browser
    // may reuse this answer for 600 seconds.
    res.set_header("Access-Control-Allow-Headers", asked.empty() ? "content-type" : asked);
    res.set_header("Access-Control-Max-Age", "600");
  });

  // Errors the server produces on its own arrive here with an empty body;
  // errors our handlers send already carry the envelope.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
          send_error(res, res.status, reason_for(res.status));
        }
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res,
                                  std::exception_ptr ep) {
    // Rethrowing is the only way to read the message out of an exception_ptr; anything not derived
    // from std::exception keeps this placeholder.
    std::string what = "unknown exception";
    try {
      if (ep) {
        std::rethrow_exception(ep);
      }
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "standin: " << req.method << " " << req.path << " failed: " << what << std::endl;
    // The exception text goes to stderr only; the client gets a fixed message.
    send_error(res, 500, "Internal error");
  });

  // Runs for every answer written, 2xx, errors and 404 alike.
  server.set_post_routing_handler(add_cors_headers);
}

std::optional<nlohmann::json> object_body(const httplib::Request& req, httplib::Response& res) {
  // all_of over an empty range is true, so a zero-length body also counts as blank.
  const bool blank = std::all_of(req.body.begin(), req.body.end(),
                                 [](unsigned char c) { return std::isspace(c) != 0; });
  if (blank) {
    return nlohmann::json::object();
  }
  // With exceptions off, malformed text yields a discarded value, which is not an object, so it
  // gets the same 400 as a valid array or number.
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) {
    send_error(res, 400, "Invalid JSON body.");
    return std::nullopt;
  }
  return body;
}

}  // namespace standin
