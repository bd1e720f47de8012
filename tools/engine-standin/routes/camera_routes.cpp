// Cameras: the stream test, adding, pausing, the attendance mode, removal,
// and the live frames with what the engine detects in them.
#include "feature_routes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "../cameras.h"
#include "../frames.h"
#include "../http_common.h"

namespace standin {

using nlohmann::json;

namespace {

// A camera added through the API answers this many snapshot requests with
// 503 before its first frame, as a real stream takes a moment to open.
constexpr int kFramesBeforeFirst = 2;
// Labels are cut to this many bytes after trimming.
constexpr std::size_t kMaxLabel = 120;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Trims only spaces, tabs, CR and LF; text made only of these becomes empty.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool is_rtsp(const std::string& address) {
  const std::string low = lower(address);
  return low.starts_with("rtsp://") || low.starts_with("rtsps://");
}

// A missing flag, or one that is not a boolean (such as the string "true"), counts as false.
bool flag(const json& camera, const char* key) {
  return camera.contains(key) && camera[key].is_boolean() && camera[key].get<bool>();
}

// A document without dpzConnected counts as offline here, unlike the activation routes, which
// treat it as connected.
bool connected(const json& document) { return document.value("dpzConnected", false); }

// The stream test answers by what the address contains, so that tests and
// developers can ask for each outcome:
//   "wrongpass"   -> refused, with an error text
//   "unreachable" -> not reachable, with an error text
//   "noerror"     -> not ok, without an error field
//   "slow"        -> ok after 1.5 s
//   "720"         -> ok at 1280x720 (otherwise 1920x1080)
json stream_test(const std::string& address) {
  // The checks run in order and the first match wins: an address containing both "wrongpass" and
  // "720" is refused, while "slow720" waits and then answers 1280x720.
  if (!is_rtsp(address)) {
    return {{"ok", false}, {"error", "Only rtsp:// and rtsps:// addresses can be tested."}};
  }
  if (address.find("wrongpass") != std::string::npos) {
    return {{"ok", false}, {"error", "The camera refused the user name or password."}};
  }
  if (address.find("unreachable") != std::string::npos) {
    return {{"ok", false}, {"error", "Could not connect to the camera: connection timed out."}};
  }
  if (address.find("noerror") != std::string::npos) {
    return {{"ok", false}};
  }
  if (address.find("slow") != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  if (address.find("720") != std::string::npos) {
    return {{"ok", true}, {"width", 1280}, {"height", 720}};
  }
  return {{"ok", true}, {"width", 1920}, {"height", 1080}};
}

// One detection row of every kind the page distinguishes.
json detection_rows() {
  return json::array({
      {{"matched", true}, {"name", "Asha Verma"}, {"dpzWorkerId", "W-2001"}, {"matchScore", 91.26}},
      {{"matched", true}, {"dpzWorkerId", "W-2002"}, {"matchScore", 84.0}},
      {{"pending", true}},
      {{"matched", false},
       {"bestScore", 55.2},
       {"needScore", 62},
       {"bestLead", 3.4},
       {"needLead", 10},
       {"compared", true}},
      {{"matched", false}, {"compared", false}},
      {{"matched", false}, {"matchScore", 40.5}},
      json::object(),
  });
}

// Whether the camera gives frames at all, and whether it has a first one
// yet. The caller holds the lock.
bool streams(const json& camera) {
  // Cameras whose status is AUTH_FAILED give no frames, even when a stream is configured.
  return flag(camera, "rtspConfigured") && text_of(camera, "status") != "AUTH_FAILED";
}

bool has_frame(const StandinState& state, const json& camera, std::int64_t id) {
  // An entry in frames_pending means the camera's stream has not opened yet.
  return streams(camera) && !state.frames_pending.contains(id);
}

void refresh_workload(json& document) {
  if (document.contains("resources") && document["resources"].is_object() &&
      document["resources"].contains("workload")) {
    // Updates the camera count only when resources.workload already exists.
    document["resources"]["workload"]["cameras"] = camera_list(document).size();
  }
}

void test_stream(StandinState&, const json& body, httplib::Response& res) {
  const std::string address = trim(text_of(body, "rtsp"));
  if (address.empty()) {
    send_error(res, 400, "Enter an RTSP address to test.");
    return;
  }
  send_data(res, stream_test(address));
}

void add_camera(StandinState& state, const json& body, httplib::Response& res) {
  {
    std::lock_guard lock(state.mutex);
    json& doc = state.document;
    if (!doc.value("activated", false)) {
      send_error(res, 409, "This device is not activated.");
      return;
    }
    const std::string label = trim(text_of(body, "label")).substr(0, kMaxLabel);
    const std::string address = trim(text_of(body, "rtsp"));
    if (label.empty()) {
      send_error(res, 400, "Camera label is required.");
      return;
    }
    if (!is_rtsp(address)) {
      send_error(res, 400, "Enter a valid RTSP URL.");
      return;
    }
    if (!connected(doc)) {
      send_error(res, 502, "DPZ server connection required to save a camera.");
      return;
    }
    // A missing siteDpzId becomes an empty string, which then has to match a site to pass.
    const json* site = find_site(doc, text_of(body, "siteDpzId"));
    if (!site) {
      send_error(res, 404, "Unknown site.");
      return;
    }
    // Cameras already in the site are counted against the site's limit before the new one is
    // added.
    if (cameras_in_site(doc, *site) >= site_camera_limit(*site)) {
      send_error(res, 409, "This site has no camera slots left.");
      return;
    }
    const std::int64_t id = next_camera_id(doc);
    json camera = make_camera({.id = id,
                               .label = label,
                               .whitelisted = false,
                               .owner = doc.value("deviceName", ""),
                               .cutoff = "default"},
                              *site);
    camera["lastEventAt"] = "";
    camera_list(doc).push_back(std::move(camera));
    // The new camera's first two snapshot requests answer 503; see snapshot.
    state.frames_pending[id] = kFramesBeforeFirst;
    refresh_workload(doc);
  }
  send_status(state, res);
}

bool pause_camera(StandinState&, json& camera, const json& body, const httplib::Request&,
                  httplib::Response& res) {
  // Checks run in this order, so a malformed body answers 400 even for a camera managed by another
  // device.
  if (!body.contains("paused") || !body["paused"].is_boolean()) {
    send_error(res, 400, "paused must be true or false.");
    return false;
  }
  if (!flag(camera, "canRemove")) {
    send_error(res, 403, "This camera is managed by another device.");
    return false;
  }
  if (!flag(camera, "rtspConfigured")) {
    send_error(res, 409, "This camera has no RTSP stream.");
    return false;
  }
  const bool paused = body["paused"].get<bool>();
  camera["paused"] = paused;
  // Sending is allowed only when the camera is not paused, is online and is whitelisted.
  camera["sendAllowed"] = !paused && flag(camera, "cameraOnline") && flag(camera, "ipWhitelisted");
  return true;
}

// Answers the camera's id and mode, not the status.
bool set_attendance_mode(StandinState& state, json& camera, const json& body,
                         const httplib::Request&, httplib::Response& res) {
  const std::string mode = text_of(body, "mode");
  if (mode != "FACE" && mode != "QR" && mode != "BOTH") {
    send_error(res, 400, "Attendance mode must be FACE, QR or BOTH.");
  } else if (!connected(state.document)) {
    send_error(res, 502, "DPZ server connection required to change the attendance mode.");
  } else {
    camera["attendanceMode"] = mode;
    send_data(res, {{"cameraId", camera["cameraId"]}, {"attendanceMode", mode}});
  }
  // Always false, so run_on_camera does not send the status; this handler has already answered
  // with an error or with the camera's id and mode.
  return false;
}

bool remove_camera(StandinState& state, json& camera, const json&, const httplib::Request& req,
                   httplib::Response& res) {
  if (!flag(camera, "canRemove")) {
    send_error(res, 403, "This camera is managed by another device.");
    return false;
  }
  if (!connected(state.document)) {
    send_error(res, 502, "DPZ must be online to remove a camera.");
    return false;
  }
  auto& cameras = camera_list(state.document);
  // Matches by address, so only the element that camera_or_404 found is removed; `camera` refers
  // to an erased element afterwards and is not used again.
  cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                               [&camera](const json& c) { return &c == &camera; }),
                cameras.end());
  // Drops any pending first-frame count for the removed camera.
  state.frames_pending.erase(camera_id_of(req));
  refresh_workload(state.document);
  return true;
}

// Frames: answered before the status, so the handler sends its own answer.
void snapshot(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  const std::int64_t id = camera_id_of(req);
  std::int64_t frame = 0;
  {
    std::lock_guard lock(state.mutex);
    json* camera = camera_or_404(state, id, res);
    if (!camera) {
      return;
    }
    if (!flag(*camera, "rtspConfigured")) {
      send_error(res, 404, "This camera has no RTSP stream.");
      return;
    }
    if (!has_frame(state, *camera, id)) {
      // A new camera's stream opens after a few requests.
      auto pending = state.frames_pending.find(id);
      // With kFramesBeforeFirst at 2, the first request lowers the count to 1 and the second to 0,
      // which erases the entry; both answer 503, and the third request gets a frame. A camera
      // without an entry, such as one whose status is AUTH_FAILED, keeps answering 503.
      if (pending != state.frames_pending.end() && --pending->second <= 0) {
        state.frames_pending.erase(pending);
      }
      send_error(res, 503, "No frame from this camera yet.");
      return;
    }
    // One frame counter is shared by all cameras and advanced under the lock.
    frame = ++state.frames_drawn;
  }
  int width = 640;
  // A w value that does not start with a number leaves the width at 640; std::stoi reads leading
  // digits, so "320px" gives 320.
  if (req.has_param("w")) {
    try {
      width = std::stoi(req.get_param_value("w"));
    } catch (...) {
    }
  }
  res.set_header("Cache-Control", "no-store");
  // The PNG is drawn after the lock is released.
  res.set_content(draw_frame_png(width, id, frame), "image/png");
}

// Faces only in frames that exist.
bool detections(StandinState& state, json& camera, const json&, const httplib::Request& req,
                httplib::Response& res) {
  // Always false, so the status is not sent; the answer is the fixed detection rows, or an empty
  // array when the camera has no frame.
  send_data(res, has_frame(state, camera, camera_id_of(req)) ? detection_rows() : json::array());
  return false;
}

}  // namespace

// Reads the first capture group of the route pattern.
std::int64_t camera_id_of(const httplib::Request& req) { return std::stoll(req.matches[1].str()); }

// Sends the 404 itself, so callers only return when they get a null.
json* camera_or_404(StandinState& state, std::int64_t camera_id, httplib::Response& res) {
  json* camera = find_camera(state.document, camera_id);
  if (!camera) send_error(res, 404, "Camera not found.");
  return camera;
}

// The body is parsed before the lock is taken. A handler returns true to have the status sent,
// which happens after the lock is released because current_status takes it again.
void run_on_camera(StandinState& state, const httplib::Request& req, httplib::Response& res,
                   CameraHandler handler) {
  auto body = object_body(req, res);
  if (!body) {
    return;
  }
  {
    std::lock_guard lock(state.mutex);
    json* camera = camera_or_404(state, camera_id_of(req), res);
    // A handler that returns false has already sent its own answer.
    if (!camera || !handler(state, *camera, *body, req, res)) {
      return;
    }
  }
  send_status(state, res);
}

RouteTable camera_routes() {
  const std::string camera = std::string("/api/cameras/") + kCameraIdPattern;
  return {
      {Method::Post, "/api/test-rtsp", with_body<test_stream>},
      {Method::Post, "/api/cameras", with_body<add_camera>},
      {Method::Post, camera + "/pause", on_camera<pause_camera>},
      {Method::Post, camera + "/attendance-mode", on_camera<set_attendance_mode>},
      {Method::Delete, camera, on_camera<remove_camera>},
      {Method::Get, std::string("/snapshot/") + kCameraIdPattern, snapshot},
      {Method::Get, std::string("/api/detections/") + kCameraIdPattern, on_camera<detections>},
  };
}

}  // namespace standin
