// The engine's resource settings, the learned CCTV templates and the GPU retry.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "../gpu_scenarios.h"
#include "../http_common.h"
#include "../routes.h"
#include "feature_routes.h"

namespace standin {

using nlohmann::json;

namespace {

// The JSON type that fits demands of each setting.
enum class Kind { Number, Flag, Text };

// The settings POST /api/resources takes, each optional.
const std::vector<std::pair<const char*, Kind>>& setting_keys() {
  // Built once on first use; save_resources reads it twice, first to check the body and then to
  // copy it.
  static const std::vector<std::pair<const char*, Kind>> keys = {
      {"cpuCores", Kind::Number},    {"maxCameraWorkers", Kind::Number},
      {"aiInterval", Kind::Number},  {"matchThreshold", Kind::Number},
      {"gpuMode", Kind::Text},       {"gpuMemoryMb", Kind::Number},
      {"detector", Kind::Text},      {"detectSize", Kind::Number},
      {"minFaceSize", Kind::Number}, {"selfLearning", Kind::Flag},
      {"motionGate", Kind::Flag},    {"flipTta", Kind::Flag},
  };
  return keys;
}

bool fits(const json& value, Kind kind) {
  switch (kind) {
    // Integers and fractions both pass here, so cpuCores 2.5 is accepted and later cut to 2 in
    // allocate.
    case Kind::Number: return value.is_number();
    case Kind::Flag: return value.is_boolean();
    case Kind::Text: return value.is_string();
  }
  // Reached only for a value outside the three kinds.
  return false;
}

json& object_at(json& parent, const char* key) {
  // A missing member, or one that is not an object, is replaced with an empty object and its old
  // value is lost; callers can then index into the result.
  if (!parent.contains(key) || !parent[key].is_object()) {
    parent[key] = json::object();
  }
  return parent[key];
}

// What the engine would make of the settings: the allocation it reports.
void allocate(json& resources) {
  // resources["settings"] must already be an object, because value() needs one, and save_resources
  // makes sure of this before calling.
  const json& settings = resources["settings"];
  json& allocation = object_at(resources, "allocation");
  // With an 8-core machine, a missing or zero cpuCores is automatic and gives 6 cores, while
  // cpuCores 12 is capped at 8. On a 2-core machine automatic gives max(1, 0) = 1.
  const int machine_cores = resources["detected"].value("cpuCores", 1);
  const int cores = static_cast<int>(settings.value("cpuCores", 0.0));
  const bool automatic = cores <= 0;
  allocation["cpuCoresAutomatic"] = automatic;
  allocation["cpuCoresConfigured"] = automatic ? 0 : cores;
  allocation["cpuCores"] =
      automatic ? std::max(1, machine_cores - 2) : std::min(cores, machine_cores);
  allocation["cpuCoresEffective"] = allocation["cpuCores"];
  const int workers = static_cast<int>(settings.value("maxCameraWorkers", 0.0));
  // A missing, zero or negative maxCameraWorkers becomes 4.
  allocation["maxCameraWorkers"] = workers > 0 ? workers : 4;
  allocation["gpuMemoryMb"] = settings.value("gpuMemoryMb", 0.0);
}

void save_resources(StandinState& state, const json& body, httplib::Response& res) {
  // Every key is checked before any is stored, so a request with a single bad value changes
  // nothing.
  for (const auto& [key, kind] : setting_keys()) {
    if (body.contains(key) && !fits(body[key], kind)) {
      send_error(res, 400, std::string("Invalid value for ") + key + ".");
      return;
    }
  }
  // An absent gpuMode counts as "auto" for this check; fits has already made sure a present one is
  // text.
  const std::string mode = body.value("gpuMode", std::string("auto"));
  if (mode != "auto" && mode != "off" && mode != "required") {
    send_error(res, 400, "Invalid value for gpuMode.");
    return;
  }
  {
    std::lock_guard lock(state.mutex);
    json& resources = object_at(state.document, "resources");
    // Creates detected as an object when it is missing, because allocate reads cpuCores from it.
    object_at(resources, "detected");
    json& settings = object_at(resources, "settings");
    for (const auto& [key, kind] : setting_keys()) {
      if (body.contains(key)) {
        settings[key] = body[key];
      }
    }
    allocate(resources);
    // The mode is applied from the stored settings, so a body without gpuMode keeps the mode saved
    // earlier.
    apply_gpu_mode(state.document, settings.value("gpuMode", std::string("auto")));
  }
  send_status(state, res);
}

void clear_learned(StandinState& state, const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  json& vision = object_at(state.document, "vision");
  // The answer reports the template count before clearing, or 0 when there was none.
  const json cleared = vision.value("learnedTemplates", json(0));
  vision["learnedTemplates"] = 0;
  vision["learnedWorkers"] = 0;
  send_data(res, {{"cleared", cleared}});
}

void retry_gpu(StandinState& state, const httplib::Request&, httplib::Response& res) {
  {
    std::lock_guard lock(state.mutex);
    start_gpu_retry(state.document);
    state.gpu_retry_pending = true;
    // Ties the retry to the status call one past the current count.
    state.gpu_retry_call = state.status_calls + 1;
  }
  send_status(state, res);
}

}  // namespace

RouteTable resources_routes() {
  return {
      {Method::Post, "/api/resources", with_body<save_resources>},
      {Method::Post, "/api/vision/learned/clear", clear_learned},
      {Method::Post, "/api/gpu/retry", retry_gpu},
  };
}

}  // namespace standin
