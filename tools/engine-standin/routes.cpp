#include "routes.h"
#include "utf8_path.h"

#include <cmath>

#include "gpu_scenarios.h"
#include "http_common.h"
#include "route_table.h"
#include "routes/feature_routes.h"
#include "scenarios.h"
#include "test_control.h"

namespace standin {

using nlohmann::json;

void send_status(StandinState& state, httplib::Response& res) {
  send_data(res, current_status(state));
}

// Answers an empty string when the key is missing or is not a string, so callers cannot tell a
// missing field from a blank one.
std::string text_of(const json& body, const char* key) {
  if (body.contains(key) && body[key].is_string()) {
    return body[key].get<std::string>();
  }
  return {};
}

// Source "default" marks the cutoff as not calibrated, with an empty calibratedAt; any other
// source stamps the current time.
void set_camera_cutoff(json& camera, int threshold, const std::string& source) {
  const bool set = source != "default";
  camera["cutoff"] = {{"threshold", threshold},
                      {"calibrated", set},
                      {"source", source},
                      {"calibratedAt", set ? now_iso() : ""}};
}

int camera_cutoff(const json& camera) {
  const auto cutoff = camera.find("cutoff");
  if (cutoff == camera.end() || !cutoff->is_object()) {
    return kDefaultCutoff;
  }
  const auto threshold = cutoff->find("threshold");
  // Rounds a fractional threshold, so 61.6 becomes 62; a missing cutoff object, or a threshold
  // that is not a number, falls back to kDefaultCutoff.
  return threshold != cutoff->end() && threshold->is_number()
             ? static_cast<int>(std::lround(threshold->get<double>()))
             : kDefaultCutoff;
}

bool load_scenario(StandinState& state, const std::string& name) {
  auto doc = scenario_document(name, state.device_id, utf8_text(state.home));
  if (!doc) {
    return false;
  }
  state.document = std::move(*doc);
  state.otp_phone.clear();
  state.activation_token.clear();
  state.gpu_retry_pending = false;
  state.frames_pending.clear();
  state.calibrations.clear();
  state.tunings.clear();
  return true;
}

json current_status(StandinState& state) {
  std::lock_guard lock(state.mutex);
  state.status_calls += 1;
  // A pending GPU retry finishes on the first status answer whose count passes gpu_retry_call, and
  // only once, because the flag is then cleared.
  if (state.gpu_retry_pending && state.status_calls > state.gpu_retry_call) {
    finish_gpu_retry(state.document, state.gpu_retry_outcome);
    state.gpu_retry_pending = false;
  }
  // The moving figures are written onto this copy, so the stored document keeps its fixed values
  // between answers.
  json status = state.document;
  if (state.moving) {
    const std::chrono::duration<double> up = std::chrono::steady_clock::now() - state.started;
    move_live_figures(status, state.status_calls, up.count());
    move_gpu_figures(status, state.status_calls);
  }
  return status;
}

void register_routes(httplib::Server& server, StandinState& state) {
  install_common_handling(server);
  install_test_control(server, state);

  // One table per feature (routes/).
  for (const RouteTable& table :
       {status_routes(), activation_routes(), resources_routes(), camera_routes(),
        calibration_routes(), tuning_routes(), workers_routes(), enrolment_routes()}) {
    add_api_routes(server, state, table);
  }
  add_control_routes(server, state, enrolment_control_routes());
}

}  // namespace standin
