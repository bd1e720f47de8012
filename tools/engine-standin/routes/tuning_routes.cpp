// Hand-set face matching of one camera: its settings, the figures that let
// the page preview them (recent faces, calibration answers, load), saving
// and going back to the defaults.
//
// The recent faces are a fixed made-up set that the settings in force name
// or not; "high" detail makes the machine fall behind. The camera with id 10
// ("Shared Lane" of the scenario "cameras") answers without limits, as a
// broken engine answer would.
#include "feature_routes.h"

#include <array>
#include <cmath>
#include <optional>

#include "../cameras.h"
#include "../http_common.h"
#include "../scenarios.h"

namespace standin {

using nlohmann::json;

namespace {

// GET reads and POST saves at this pattern, and "/reset" is added for going back to the defaults.
const std::string kTuningRoute = std::string("/api/cameras/") + kCameraIdPattern + "/tuning";
constexpr std::int64_t kCameraWithoutLimits = 10;

// low and high are inclusive, and title names the setting in error messages.
struct Limit {
  const char* key;
  const char* title;
  int low;
  int high;
};
// The order matters: read_settings takes entry 0 as the threshold and entries 1 to 3 as lead,
// confirmFrames and minFace.
constexpr std::array kLimits = {
    Limit{"threshold", "Match cutoff", 35, 90}, Limit{"lead", "Lead over the next worker", 5, 40},
    Limit{"confirmFrames", "Frames to confirm", 1, 3}, Limit{"minFace", "Smallest face", 20, 160}};

struct RecentFace {
  // A face without a score is never identified and gets no lead in the answer.
  std::optional<double> score;
  double lead;
  int width;
};
constexpr std::array<RecentFace, 10> kRecent = {{{0.71, 0.22, 96},
                                                 {0.64, 0.18, 72},
                                                 {std::nullopt, 0, 0},
                                                 {0.58, 0.09, 54},
                                                 {0.49, 0.12, 38},
                                                 {0.83, 0.31, 120},
                                                 {std::nullopt, 0, 30},
                                                 {0.66, 0.20, 64},
                                                 {0.55, 0.05, 44},
                                                 {0.61, 0.16, 80}}};

struct Detail {
  const char* name;
  int detect_size;
  int detect_ms;
  int analysis_ms;
};
constexpr std::array kDetails = {Detail{"standard", 0, 38, 84}, Detail{"fast", 1600, 19, 41},
                                 Detail{"high", 2880, 86, 190}};

// An unknown name falls back to the first entry, "standard".
const Detail& detail_of(const std::string& name) {
  for (const auto& d : kDetails) {
    if (name == d.name) {
      return d;
    }
  }
  return kDetails.front();
}

json tuning_object(const StandinState& state, std::int64_t camera_id, const json& camera) {
  const auto found = state.tunings.find(camera_id);
  // A camera with no saved tuning uses the values of TuningValues{}.
  const TuningValues values = found == state.tunings.end() ? TuningValues{} : found->second;
  const int cutoff = camera_cutoff(camera);
  const Detail& detail = detail_of(values.detail);
  const bool keeping_up = values.detail != "high";

  json recent = json::array();
  for (const auto& face : kRecent) {
    // A face is named when both its score and its lead, as percent, reach the limits. For example,
    // with cutoff 60 and lead 10, {0.64, 0.18} is named, while {0.58, 0.09} is not because 58 <
    // 60. With confirmFrames 2, secondsToId is 0.4 + 0.6 = 1.0.
    const bool named = face.score && *face.score * 100 >= cutoff && face.lead * 100 >= values.lead;
    json out = {{"score", face.score ? json(*face.score) : json(nullptr)},
                {"identified", named},
                {"width", face.width},
                {"secondsToId", named ? json(0.4 + 0.3 * values.confirm_frames) : json(nullptr)}};
    if (face.score) {
      out["lead"] = face.lead;
    }
    recent.push_back(std::move(out));
  }
  json answers = json::array();
  // The answers come from this camera's calibration run, and the list stays empty when it has
  // none.
  if (const auto run = state.calibrations.find(camera_id); run != state.calibrations.end()) {
    for (const auto& a : run->second.answers) {
      answers.push_back({{"yes", a.yes}, {"score", a.score}, {"others", a.others}});
    }
  }

  json out = {{"current",
               {{"threshold", cutoff},
                {"lead", values.lead},
                {"confirmFrames", values.confirm_frames},
                {"minFace", values.min_face},
                {"detail", values.detail}}},
              {"defaults",
               {{"threshold", kDefaultCutoff},
                {"lead", TuningValues{}.lead},
                {"confirmFrames", TuningValues{}.confirm_frames},
                {"minFace", TuningValues{}.min_face},
                {"detail", TuningValues{}.detail}}},
              {"limits", json::object()},
              {"recent", std::move(recent)},
              {"answers", std::move(answers)},
              {"load",
               {{"keepingUp", keeping_up},
                {"analysisEverySeconds", keeping_up ? 0.5 : 1.4},
                {"targetSeconds", 0.5},
                {"frameWidth", 1920},
                {"frameHeight", 1080},
                {"analysisMs", detail.analysis_ms},
                {"hwDecode", true}}},
              {"detector", "stand-in face detector"},
              {"detectSize", detail.detect_size},
              {"device", "CPU"},
              {"detectMs", detail.detect_ms},
              {"aiInterval", 0.5}};
  for (const auto& limit : kLimits) {
    // Each limit is sent as a [low, high] pair.
    out["limits"][limit.key] = {limit.low, limit.high};
  }
  if (camera_id == kCameraWithoutLimits) {
    // The answer for this camera has no limits key at all, not even an empty one.
    out.erase("limits");
  }
  return out;
}

// The settings of a save, checked against the limits; answers an error
// message, empty when they are good.
std::string read_settings(const json& body, TuningValues& values, int& threshold) {
  // Every limit is required: a missing key reads as null and fails the number test. 40.0 passes
  // the whole-number test and 40.5 fails it. The first failure is the one answered, and values and
  // threshold are written only when all checks pass.
  std::array<int, kLimits.size()> numbers{};
  for (std::size_t i = 0; i < kLimits.size(); ++i) {
    const auto& limit = kLimits[i];
    const json value = body.value(limit.key, json());
    if (!value.is_number() || value.get<double>() != std::floor(value.get<double>()) ||
        value.get<double>() < limit.low || value.get<double>() > limit.high) {
      return std::string(limit.title) + " must be a whole number from " +
             std::to_string(limit.low) + " to " + std::to_string(limit.high) + ".";
    }
    numbers[i] = value.get<int>();
  }
  // A missing detail reads as empty text and is refused.
  const std::string detail = text_of(body, "detail");
  if (detail != "standard" && detail != "fast" && detail != "high") {
    return "Detection detail must be standard, fast or high.";
  }
  threshold = numbers[0];
  // The braces fill TuningValues' members in declaration order from lead, confirmFrames, minFace
  // and detail.
  values = {numbers[1], numbers[2], numbers[3], detail};
  return {};
}

// Runs `change` on the camera under the lock and answers its tuning object,
// or 404 for an unknown camera.
template <typename Change>
void with_camera(StandinState& state, std::int64_t camera_id, httplib::Response& res,
                 Change change) {
  std::lock_guard lock(state.mutex);
  json* camera = camera_or_404(state, camera_id, res);
  // A change that returns false has already sent its own error, so no tuning object follows.
  if (!camera || !change(*camera)) {
    return;
  }
  send_data(res, tuning_object(state, camera_id, *camera));
}

void show_tuning(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  with_camera(state, camera_id_of(req), res, [](json&) { return true; });
}

void save_tuning(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  // The body is parsed before the lock, and a settings error stores nothing for the camera.
  const auto body = object_body(req, res);
  if (!body) {
    return;
  }
  const std::int64_t camera_id = camera_id_of(req);
  with_camera(state, camera_id, res, [&](json& camera) {
    TuningValues values;
    int threshold = 0;
    if (auto problem = read_settings(*body, values, threshold); !problem.empty()) {
      send_error(res, 400, problem);
      return false;
    }
    state.tunings[camera_id] = values;
    // The cutoff is kept on the camera itself with source "manual", while the other values go into
    // state.tunings.
    set_camera_cutoff(camera, threshold, "manual");
    return true;
  });
}

void reset_tuning(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  const std::int64_t camera_id = camera_id_of(req);
  with_camera(state, camera_id, res, [&](json& camera) {
    // Erasing the saved values makes tuning_object fall back to the defaults, and the cutoff
    // returns to kDefaultCutoff with source "default".
    state.tunings.erase(camera_id);
    set_camera_cutoff(camera, kDefaultCutoff, "default");
    return true;
  });
}

}  // namespace

RouteTable tuning_routes() {
  return {
      {Method::Get, kTuningRoute, show_tuning},
      {Method::Post, kTuningRoute, save_tuning},
      {Method::Post, kTuningRoute + "/reset", reset_tuning},
  };
}

}  // namespace standin
