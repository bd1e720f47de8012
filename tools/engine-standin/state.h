// What the stand-in knows about itself; shared by all request handlers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera_matching.h"

namespace standin {

// One rule of the test control: requests to `path` (and `method`, when not
// empty) misbehave as described, `times` times (0: until cleared).
struct FaultRule {
  std::int64_t id = 0;
  std::string path;
  std::string method;
  int times = 0;
  int used = 0;

  long delay_ms = 0;
  bool hold = false;  // wait until released through the control route
  bool drop = false;  // close the connection without an answer

  std::optional<int> status;
  std::optional<std::string> error;         // answer {"error": error}
  std::optional<std::string> raw_body;      // answer exactly these bytes
  std::string content_type = "text/plain";  // of raw_body
};

struct LoggedRequest {
  std::int64_t seq = 0;
  std::string method;
  std::string path;
  std::string body;
  std::int64_t fault = 0;  // id of the rule that hit it, 0 for none
};

// One manual enrolment capture session; a camera has at most one.
struct EnrolSession {
  std::string capture_id;
  std::string worker_id;
  bool photo = false;
};

// What the stand-in's manual enrolment sees and answers; tests steer it
// through /__standin/enrolment, a reset puts it back.
struct EnrolmentSteer {
  int faces = 1;
  std::optional<bool> ready;  // unset: ready exactly when one face is in view
  nlohmann::json warning;     // null: no look-alike warning on capture
  bool require_confirmation = false;
  nlohmann::json matches = nlohmann::json::array();
};

struct StandinState {
  std::filesystem::path home;
  std::string device_id;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Handlers run on several server threads; take this before touching
  // anything below.
  std::mutex mutex;

  // The status object as the engine would answer it, minus the figures
  // that move by themselves (heartbeats, resource figures) when `moving`.
  nlohmann::json document = nlohmann::json::object();
  bool moving = true;
  std::int64_t status_calls = 0;
  int sites_after_activation = 1;

  // Cameras: snapshot answers still to refuse with 503 before a camera's
  // first frame, and the number of frames drawn so far, by camera id.
  std::map<std::int64_t, int> frames_pending;
  std::int64_t frames_drawn = 0;
  // A GPU retry under way ends, as `gpu_retry_outcome` says ("active" or
  // "failed"), at the first status answer after the one of the retry.
  bool gpu_retry_pending = false;
  std::int64_t gpu_retry_call = 0;
  std::string gpu_retry_outcome = "active";

  // Activation in progress.
  std::string otp_phone;
  std::string activation_token;

  // Face matching per camera id.
  std::map<std::int64_t, CalibrationRun> calibrations;
  std::map<std::int64_t, TuningValues> tunings;

  // Test control: fault rules, the request log and held requests.
  // Route patterns (httplib matches them as regular expressions) whose
  // handlers apply the faults themselves.
  std::vector<std::regex> api_routes;
  std::vector<FaultRule> faults;
  std::int64_t next_fault_id = 1;
  std::vector<LoggedRequest> requests;
  std::int64_t next_request_seq = 1;
  int held = 0;
  std::int64_t release_generation = 0;
  std::condition_variable released;

  // Manual enrolment: capture sessions by camera id.
  std::map<std::int64_t, EnrolSession> enrol_sessions;
  std::int64_t next_capture = 1;
  std::int64_t preview_frames = 0;
  EnrolmentSteer enrol_steer;
};

}  // namespace standin
