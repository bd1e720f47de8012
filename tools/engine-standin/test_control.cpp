#include "test_control.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <string_view>
#include <thread>

#include "gpu_scenarios.h"
#include "http_common.h"
#include "posix_util.h"
#include "route_table.h"
#include "routes.h"
#include "system.h"

namespace standin {

using nlohmann::json;

namespace {

constexpr std::string_view kControlPrefix = "/__standin/";
// A held request gives up by itself after this long, so that a forgotten
// hold cannot keep a server thread forever.
constexpr auto kLongestHold = std::chrono::seconds(30);

bool is_control(const httplib::Request& req) {
  return std::string_view(req.path).starts_with(kControlPrefix);
}

// Writes a complete answer straight to the connection and closes our side,
// bypassing the server's own answer (which then fails to write).
void answer_raw(const httplib::Request& req, const FaultRule& rule) {
  // When no socket matches, nothing is written, and the caller's 500 status becomes the answer.
  const int fd = connection_fd(req);
  if (fd < 0) {
    return;
  }
  const std::string origin = req.get_header_value("Origin");
  const std::string& body = *rule.raw_body;
  // Status defaults to 200, and Origin is echoed, or * when absent. Content-Length is always sent,
  // even as 0, but Content-Type only for a non-empty body.
  std::string out = "HTTP/1.1 " + std::to_string(rule.status.value_or(200)) + " Fault\r\n";
  out += "Access-Control-Allow-Origin: " + (origin.empty() ? std::string("*") : origin) + "\r\n";
  out += "Vary: Origin\r\n";
  if (!body.empty()) {
    out += "Content-Type: " + rule.content_type + "\r\n";
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  write_all(fd, out);
  shut_connection(fd);
}

void drop_connection(const httplib::Request& req) {
  const int fd = connection_fd(req);
  if (fd >= 0) {
    shut_connection(fd);
  }
}

// Optional fields appear only when set, and the content type is not reported.
json rule_json(const FaultRule& rule) {
  json out = {{"id", rule.id},       {"path", rule.path}, {"method", rule.method},
              {"times", rule.times}, {"used", rule.used}, {"delayMs", rule.delay_ms},
              {"hold", rule.hold},   {"drop", rule.drop}};
  if (rule.status) out["status"] = *rule.status;
  if (rule.error) out["error"] = *rule.error;
  if (rule.raw_body) out["body"] = *rule.raw_body;
  return out;
}

json request_json(const LoggedRequest& entry) {
  return {{"seq", entry.seq},
          {"method", entry.method},
          {"path", entry.path},
          {"body", entry.body},
          {"fault", entry.fault}};
}

// Reads a fault rule from a control request's body; nothing when malformed.
std::optional<FaultRule> parse_rule(const json& body, std::string& problem) {
  // A missing or non-string path is rejected up front. Other fields default as in FaultRule, and a
  // wrong type for any of them throws a json exception that becomes the problem text.
  FaultRule rule;
  if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
    problem = "A fault needs a path.";
    return std::nullopt;
  }
  try {
    rule.path = body["path"].get<std::string>();
    rule.method = body.value("method", std::string());
    rule.times = body.value("times", 0);
    rule.delay_ms = body.value("delayMs", 0L);
    rule.hold = body.value("hold", false);
    rule.drop = body.value("drop", false);
    if (body.contains("status")) rule.status = body["status"].get<int>();
    if (body.contains("error")) rule.error = body["error"].get<std::string>();
    if (body.contains("body")) rule.raw_body = body["body"].get<std::string>();
    rule.content_type = body.value("contentType", rule.content_type);
  } catch (const json::exception& e) {
    problem = std::string("Bad fault: ") + e.what();
    return std::nullopt;
  }
  return rule;
}

enum class Outcome { Proceed, Answered };

// Logs the request and applies the first matching fault rule. Answers
// Answered when the fault produced the whole answer.
Outcome apply_faults(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  // Every request is logged with the id of the rule that hit it, or 0. Rules are tried in the
  // order added and match on the exact path, and an empty method matches any method. A rule with
  // times 0 never runs out. The hit is copied so the lock can be dropped before sleeping or
  // holding.
  std::optional<FaultRule> hit;
  {
    std::lock_guard lock(state.mutex);
    LoggedRequest entry{state.next_request_seq++, req.method, req.path, req.body, 0};
    for (auto& rule : state.faults) {
      const bool exhausted = rule.times > 0 && rule.used >= rule.times;
      if (exhausted || rule.path != req.path ||
          (!rule.method.empty() && rule.method != req.method)) {
        continue;
      }
      rule.used += 1;
      entry.fault = rule.id;
      hit = rule;
      break;
    }
    state.requests.push_back(std::move(entry));
  }
  if (!hit) {
    return Outcome::Proceed;
  }

  // Sleeps outside the lock, so other requests are not blocked meanwhile.
  if (hit->delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(hit->delay_ms));
  }
  // Waits for the generation to change rather than for any wakeup, so spurious wakeups keep
  // waiting. After kLongestHold the request goes on as if released.
  if (hit->hold) {
    std::unique_lock lock(state.mutex);
    const auto generation = state.release_generation;
    state.held += 1;
    state.released.wait_for(lock, kLongestHold,
                            [&] { return state.release_generation != generation; });
    state.held -= 1;
  }

  // A drop wins over a raw body, which wins over error or status. The 500 matters only when no
  // socket was found and the server's own answer gets out.
  if (hit->drop) {
    drop_connection(req);
    res.status = 500;
    return Outcome::Answered;
  }
  if (hit->raw_body) {
    answer_raw(req, *hit);
    res.status = 500;
    return Outcome::Answered;
  }
  // An error alone answers 500, and a status alone answers with the default message.
  if (hit->error || hit->status) {
    send_error(res, hit->status.value_or(500), hit->error.value_or("Injected failure"));
    return Outcome::Answered;
  }
  return Outcome::Proceed;  // only delayed or held: answer as usual
}

// Callers hold the mutex. Bumping the generation wakes every request held at that moment, while
// holds that start later wait for the next release.
void release_all(StandinState& state) {
  state.release_generation += 1;
  state.released.notify_all();
}

// ---- the control routes --------------------------------------------------------

// Starts over: a scenario's document, no faults, an empty log.
void reset(StandinState& state, const json& body, httplib::Response& res) {
  {
    // Runs under one lock. The scenario defaults to not-activated, moving to true and
    // sitesAfterActivation to 1. Counters, faults, the log and enrolment state are cleared, and
    // then held requests are released.
    std::lock_guard lock(state.mutex);
    const std::string scenario = body.value("scenario", std::string("not-activated"));
    if (!load_scenario(state, scenario)) {
      send_error(res, 400, "Unknown scenario: " + scenario);
      return;
    }
    const std::string gpu = body.value("gpu", std::string());
    if (!gpu.empty() && !apply_gpu_scenario(state.document, gpu)) {
      send_error(res, 400, "Unknown GPU scenario: " + gpu);
      return;
    }
    const std::string retry = body.value("gpuRetry", std::string("active"));
    if (retry != "active" && retry != "failed") {
      send_error(res, 400, "Unknown GPU retry outcome: " + retry);
      return;
    }
    state.gpu_retry_outcome = retry;
    state.moving = body.value("moving", true);
    state.sites_after_activation = body.value("sitesAfterActivation", 1);
    state.status_calls = 0;
    state.faults.clear();
    state.requests.clear();
    state.enrol_sessions.clear();
    state.enrol_steer = EnrolmentSteer{};
    release_all(state);
  }
  send_data(res, {{"ok", true}});
}

// Merges a JSON merge patch (RFC 7386) into the status document.
void patch_status(StandinState& state, const json& body, httplib::Response& res) {
  // moving is taken out of the patch and set on the state, so it never lands in the document. The
  // rest merges by merge-patch rules, where a null value removes a member.
  json patch = body;
  std::lock_guard lock(state.mutex);
  if (patch.contains("moving")) {
    state.moving = patch["moving"].get<bool>();
    patch.erase("moving");
  }
  state.document.merge_patch(patch);
  send_data(res, state.document);
}

void show_state(StandinState& state, const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  send_data(res, {{"document", state.document},
                  {"moving", state.moving},
                  {"statusCalls", state.status_calls},
                  {"held", state.held},
                  {"otpPhone", state.otp_phone},
                  {"activationToken", state.activation_token}});
}

// Parses before locking. Ids come from a counter that clearing never resets, so they stay unique.
void add_fault(StandinState& state, const json& body, httplib::Response& res) {
  std::string problem;
  auto rule = parse_rule(body, problem);
  if (!rule) {
    send_error(res, 400, problem);
    return;
  }
  std::lock_guard lock(state.mutex);
  rule->id = state.next_fault_id++;
  state.faults.push_back(*rule);
  send_data(res, rule_json(*rule));
}

void list_faults(StandinState& state, const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  json rules = json::array();
  for (const auto& rule : state.faults) {
    rules.push_back(rule_json(rule));
  }
  send_data(res, rules);
}

// Also releases any held requests.
void clear_faults(StandinState& state, const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  state.faults.clear();
  release_all(state);
  send_data(res, {{"ok", true}});
}

// Reports how many requests were held when the release was sent.
void release_held(StandinState& state, const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  const int held = state.held;
  release_all(state);
  send_data(res, {{"released", held}});
}

void list_requests(StandinState& state, const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  json entries = json::array();
  for (const auto& entry : state.requests) {
    entries.push_back(request_json(entry));
  }
  send_data(res, entries);
}

void clear_requests(StandinState& state, const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  state.requests.clear();
  send_data(res, {{"ok", true}});
}

RouteTable control_routes() {
  return {
      {Method::Post, "/__standin/reset", with_body<reset>},
      {Method::Post, "/__standin/status", with_body<patch_status>},
      {Method::Get, "/__standin/state", show_state},
      {Method::Post, "/__standin/faults", with_body<add_fault>},
      {Method::Get, "/__standin/faults", list_faults},
      {Method::Delete, "/__standin/faults", clear_faults},
      {Method::Post, "/__standin/release", release_held},
      {Method::Get, "/__standin/requests", list_requests},
      {Method::Delete, "/__standin/requests", clear_requests},
  };
}

}  // namespace

void install_test_control(httplib::Server& server, StandinState& state) {
  // Paths without a route: their bodies are never read, the rest applies.
  server.set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
    using Handled = httplib::Server::HandlerResponse;
    // OPTIONS and control paths are never logged or faulted. Paths of guarded routes are left to
    // their wrapper, so each request is faulted once. Handled sends the fault's answer without
    // routing.
    if (req.method == "OPTIONS" || is_control(req)) {
      return Handled::Unhandled;
    }
    {
      std::lock_guard lock(state.mutex);
      // regex_match requires the pattern to match the whole path.
      for (const auto& route : state.api_routes) {
        if (std::regex_match(req.path, route)) {
          return Handled::Unhandled;
        }
      }
    }
    return apply_faults(state, req, res) == Outcome::Answered ? Handled::Handled
                                                              : Handled::Unhandled;
  });

  add_control_routes(server, state, control_routes());
}

// Records the route's pattern so that pre-routing skips it, and wraps the handler to apply faults
// after routing. Call it while registering routes, before serving, or a request could be logged
// and faulted twice.
httplib::Server::Handler guarded(StandinState& state, const std::string& path,
                                 httplib::Server::Handler handler) {
  {
    std::lock_guard lock(state.mutex);
    state.api_routes.emplace_back(path);
  }
  return
      [&state, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        // Answered means the fault already set or wrote the answer, so the handler does not run.
        if (apply_faults(state, req, res) == Outcome::Proceed) {
          handler(req, res);
        }
      };
}

}  // namespace standin
