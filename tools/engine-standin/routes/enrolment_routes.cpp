// Manual enrolment: capture sessions on a camera, live previews, one photo,
// look-alike warnings and the confirmed save into the worker's manual vectors.
#include "feature_routes.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "../cameras.h"
#include "../http_common.h"
#include "../scenarios.h"

namespace standin {

using nlohmann::json;

namespace {

// Escapes the five characters that XML treats as markup, so a camera label can sit inside the SVG
// text element. For example "A&B" becomes "A&amp;B", and every other byte is copied unchanged.
std::string xml_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Keeps only letters, digits and - _ . ~ and writes every other byte as '%' plus two uppercase hex
// digits, so the SVG can travel inside a data: URL. A space becomes "%20" and '<' becomes "%3C".
// Reading each byte as unsigned char keeps std::isalnum defined for bytes above 127, so the two
// bytes of the label's middle dot are encoded one at a time.
std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // Four bytes hold the '%', the two hex digits and the terminating null that snprintf writes.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A picture of the camera's view: its label, a frame number that changes
// with every call, and one circle per face in view.
std::string view_image(const std::string& label, std::int64_t frame, int faces,
                       const char* background) {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='320' height='240'>";
  svg += std::string("<rect width='320' height='240' fill='") + background + "'/>";
  svg += "<text x='12' y='26' fill='#e2e8f0' font-family='sans-serif' font-size='14'>" +
         xml_text(label) + " \xC2\xB7 frame " + std::to_string(frame) + "</text>";
  // At most six circles are drawn, 45 apart from x=70, so the sixth lands at x=295 inside the
  // 320-wide picture. A face count of zero or below draws none, and any count above six still
  // draws six.
  for (int i = 0; i < faces && i < 6; ++i) {
    svg += "<circle cx='" + std::to_string(70 + i * 45) +
           "' cy='130' r='20' fill='none' stroke='#86efac' stroke-width='3'/>";
  }
  svg += "</svg>";
  return "data:image/svg+xml," + percent_encoded(svg);
}

// True only when the worker's siteIds array holds a value equal to the camera's siteId. A missing
// siteId, a missing siteIds or a siteIds that is not an array gives false. The test is JSON
// equality, so the number 3 and the text "3" do not match.
bool on_site(const json& worker, const json& camera) {
  if (!camera.contains("siteId") || !worker.contains("siteIds") || !worker["siteIds"].is_array()) {
    return false;
  }
  for (const json& site : worker["siteIds"]) {
    if (site == camera["siteId"]) {
      return true;
    }
  }
  return false;
}

// What every session route needs: the parsed body, the camera and the
// session that the body's captureId names. Answers the error itself and
// gives null when any of them is missing. The caller holds the lock.
struct SessionCall {
  json body;
  std::int64_t camera_id = 0;
  EnrolSession* session = nullptr;
};

// The checks run in a fixed order: the body first (400), then the camera (404), then the session.
// The captureId must be non-empty and equal to the session now stored for this camera. A captureId
// left over from a session that a later start replaced therefore gets 409.
std::optional<SessionCall> session_call(StandinState& state, const httplib::Request& req,
                                        httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) {
    return std::nullopt;
  }
  const std::int64_t camera_id = camera_id_of(req);
  if (!camera_or_404(state, camera_id, res)) {
    return std::nullopt;
  }
  const auto found = state.enrol_sessions.find(camera_id);
  const std::string capture_id = text_of(*body, "captureId");
  if (capture_id.empty() || found == state.enrol_sessions.end() ||
      found->second.capture_id != capture_id) {
    send_error(res, 409, "This capture session has ended. Start a new one.");
    return std::nullopt;
  }
  // The session pointer refers to the entry in state.enrol_sessions, so callers use it only under
  // the lock they already hold and before they erase that entry.
  return SessionCall{std::move(*body), camera_id, &found->second};
}

// Accepts only a body whose slot equals 1; a missing slot or any other value answers 400.
bool slot_one(const json& body, httplib::Response& res) {
  if (!body.contains("slot") || body["slot"] != 1) {
    send_error(res, 400, "Only photo slot 1 exists.");
    return false;
  }
  return true;
}

// Gives the current steer and one entry per open session. ready is null while no override is set,
// and previews then judge readiness by the face count alone.
json steer_json(const StandinState& state) {
  const EnrolmentSteer& steer = state.enrol_steer;
  json sessions = json::array();
  for (const auto& [camera_id, session] : state.enrol_sessions) {
    sessions.push_back({{"cameraId", camera_id},
                        {"captureId", session.capture_id},
                        {"dpzWorkerId", session.worker_id},
                        {"photo", session.photo}});
  }
  return {{"faces", steer.faces},     {"ready", steer.ready ? json(*steer.ready) : json()},
          {"warning", steer.warning}, {"requireConfirmation", steer.require_confirmation},
          {"matches", steer.matches}, {"sessions", sessions}};
}

void start_enrolment(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) {
    return;
  }
  // The body is parsed before the lock is taken. The checks below then run in order (approval,
  // RTSP, worker, site, DPZ), and any failure leaves the existing sessions as they were.
  std::lock_guard lock(state.mutex);
  json* camera = camera_or_404(state, camera_id_of(req), res);
  if (!camera) {
    return;
  }
  // A camera without approvalStatus counts as not approved.
  if (camera->value("approvalStatus", std::string()) != "APPROVED") {
    send_error(res, 409, "This camera is not approved.");
    return;
  }
  if (!camera->value("rtspConfigured", false)) {
    send_error(res, 409, "This camera has no RTSP stream.");
    return;
  }
  const std::string worker_id = text_of(*body, "dpzWorkerId");
  json* worker = find_worker(state.document, worker_id);
  if (!worker) {
    send_error(res, 404, "Worker not found.");
    return;
  }
  if (!on_site(*worker, *camera)) {
    send_error(res, 409, "This camera is not on the worker's site.");
    return;
  }
  // The DPZ link is read from the document's dpzConnected flag, and a missing flag counts as not
  // connected.
  if (!state.document.value("dpzConnected", false)) {
    send_error(res, 502, "Could not reach DPZ; manual enrollment needs it.");
    return;
  }
  // A camera runs one session: a new start ends the one before.
  const std::string capture_id = "cap-" + std::to_string(state.next_capture++);
  // Assigning over the map entry drops the earlier session, so its capture id stops matching and
  // its later calls get 409. next_capture grows only on a successful start, which gives "cap-0",
  // "cap-1" and so on, each one distinct for the run.
  state.enrol_sessions[camera_id_of(req)] = EnrolSession{capture_id, worker_id, false};
  send_data(res, {{"captureId", capture_id}, {"slots", 1}});
}

// Needs no body and no session. A preview is ready only when the camera has a session and either
// the steer's ready override is true or, with no override, exactly one face is in view. For
// example, with faces 2 and no override ready is false; an override of true makes it true, but
// still only inside a session.
void enrolment_preview(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  json* camera = camera_or_404(state, camera_id_of(req), res);
  if (!camera) {
    return;
  }
  const EnrolmentSteer& steer = state.enrol_steer;
  const bool in_session = state.enrol_sessions.contains(camera_id_of(req));
  const bool ready = in_session && steer.ready.value_or(steer.faces == 1);
  // preview_frames is shared with capture_photo, so every preview and every capture gets a new
  // frame number and a different image.
  const std::int64_t frame = ++state.preview_frames;
  send_data(res, {{"image", view_image(camera->value("label", std::string("Camera")), frame,
                                       steer.faces, "#1e293b")},
                  {"count", steer.faces},
                  {"ready", ready},
                  {"frame", frame}});
}

void capture_photo(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  auto call = session_call(state, req, res);
  if (!call || !slot_one(call->body, res)) {
    return;
  }
  // A taken photo must be cleared through retake before it can be captured again.
  if (call->session->photo) {
    send_error(res, 409, "Photo 1 is already captured. Retake it first.");
    return;
  }
  if (state.enrol_steer.faces != 1) {
    send_error(res, 422, "Exactly one face must be in view.");
    return;
  }
  // Quality is always 0.91, and a warning is added only when the steer holds a non-null one.
  call->session->photo = true;
  json answer = {{"slot", 1},
                 {"quality", 0.91},
                 {"preview", view_image("Photo 1", ++state.preview_frames, 1, "#334155")}};
  if (!state.enrol_steer.warning.is_null()) {
    answer["warning"] = state.enrol_steer.warning;
  }
  send_data(res, answer);
}

void retake_photo(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  auto call = session_call(state, req, res);
  if (!call || !slot_one(call->body, res)) {
    return;
  }
  // Clears the flag without checking that it was set, so retaking an empty slot also answers
  // cleared.
  call->session->photo = false;
  send_data(res, {{"slot", 1}, {"cleared", true}});
}

void confirm_enrolment(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  auto call = session_call(state, req, res);
  if (!call) {
    return;
  }
  if (!call->session->photo) {
    send_error(res, 409, "Take the photo first.");
    return;
  }
  if (!state.document.value("dpzConnected", false)) {
    send_error(res, 502, "Could not reach DPZ to save the embeddings.");
    return;
  }
  // When the steer demands confirmation and the body lacks confirmMismatch true, the answer is
  // data rather than an error. The session stays open so the client can send the same call again
  // with confirmMismatch set.
  const bool agreed = call->body.value("confirmMismatch", false);
  if (state.enrol_steer.require_confirmation && !agreed) {
    send_data(res, {{"requiresConfirmation", true}, {"matches", state.enrol_steer.matches}});
    return;
  }
  json* worker = find_worker(state.document, call->session->worker_id);
  if (!worker) {
    send_error(res, 404, "Worker not found.");
    return;
  }
  // For example, manualCount 2 and selfCount 3 become manualCount 3 and embeddingCount 6.
  const int manual = worker->value("manualCount", 0) + 1;
  (*worker)["manualCount"] = manual;
  (*worker)["embeddingCount"] = manual + worker->value("selfCount", 0);
  (*worker)["hasFaceData"] = true;
  (*worker)["matchSource"] = "MANUAL";
  (*worker)["lastManualCaptureAt"] = now_iso();
  // The session ends only after a successful save. Every failure above keeps it open, so the
  // client can try again with the same captureId.
  state.enrol_sessions.erase(call->camera_id);
  send_data(res, {{"saved", true},
                  {"dpzWorkerId", (*worker)["dpzWorkerId"]},
                  {"manualCount", manual},
                  {"matchSource", "MANUAL"}});
}

void cancel_enrolment(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  auto call = session_call(state, req, res);
  if (!call) {
    return;
  }
  // Only a session whose captureId matches can be cancelled; any other call gets 409 from
  // session_call.
  state.enrol_sessions.erase(call->camera_id);
  send_data(res, {{"cancelled", true}});
}

// Test control: what the cameras see and what the save answers; the answer
// also lists the open sessions.
void steer_enrolment(StandinState& state, const json& body, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  EnrolmentSteer& steer = state.enrol_steer;
  // Each key is optional and is applied in the order faces, ready, warning, requireConfirmation,
  // matches. A value of the wrong type throws and answers 400, but keys before it stay applied.
  // For example, {"faces":2,"ready":"yes"} sets faces to 2 and then fails on ready.
  try {
    if (body.contains("faces")) steer.faces = body["faces"].get<int>();
    if (body.contains("ready")) {
      // A null ready clears the override, so previews judge readiness by the face count again.
      steer.ready =
          body["ready"].is_null() ? std::nullopt : std::optional<bool>(body["ready"].get<bool>());
    }
    if (body.contains("warning")) steer.warning = body["warning"];
    if (body.contains("requireConfirmation"))
      steer.require_confirmation = body["requireConfirmation"].get<bool>();
    if (body.contains("matches")) steer.matches = body["matches"];
  } catch (const json::exception& e) {
    send_error(res, 400, std::string("Bad enrolment steer: ") + e.what());
    return;
  }
  send_data(res, steer_json(state));
}

void show_enrolment_steer(StandinState& state, const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(state.mutex);
  send_data(res, steer_json(state));
}

}  // namespace

RouteTable enrolment_routes() {
  // Every route carries the camera id captured by kCameraIdPattern and goes through the steps
  // start, preview, capture-one, retake (optional), then confirm or cancel.
  const std::string base = std::string("/api/cameras/") + kCameraIdPattern + "/manual-enroll/";
  return {
      {Method::Post, base + "start", start_enrolment},
      {Method::Get, base + "preview", enrolment_preview},
      {Method::Post, base + "capture-one", capture_photo},
      {Method::Post, base + "retake", retake_photo},
      {Method::Post, base + "confirm", confirm_enrolment},
      {Method::Post, base + "cancel", cancel_enrolment},
  };
}

RouteTable enrolment_control_routes() {
  return {
      {Method::Post, "/__standin/enrolment", with_body<steer_enrolment>},
      {Method::Get, "/__standin/enrolment", show_enrolment_steer},
  };
}

}  // namespace standin
