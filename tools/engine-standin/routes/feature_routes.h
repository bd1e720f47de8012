// The stand-in's API routes, one file per feature. A new feature: one file
// routes/<feature>_routes.cpp defining register_<feature>_routes, declared
// below, and one line calling it in register_routes (routes.cpp). The
// build picks up every file in this folder.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "../state.h"

namespace standin {

void register_status_routes(httplib::Server& server, StandinState& state);
void register_activation_routes(httplib::Server& server, StandinState& state);
void register_workers_routes(httplib::Server& server, StandinState& state);
void register_enrolment_routes(httplib::Server& server, StandinState& state);
void register_resources_routes(httplib::Server& server, StandinState& state);

// Brings back the activation that client.json in the home folder remembers
// (the stand-in starts not activated otherwise). The caller holds the lock.
void restore_activation(StandinState& state);
void register_camera_routes(httplib::Server& server, StandinState& state);
void register_calibration_routes(httplib::Server& server, StandinState& state);
void register_tuning_routes(httplib::Server& server, StandinState& state);

// Helpers shared by the route files.

// A status answer for an action: the same object GET /api/status gives.
void send_status(StandinState& state, httplib::Response& res);

// The text at `key` of a JSON object body; empty when missing or no text.
std::string text_of(const nlohmann::json& body, const char* key);

// Routes of one camera: `kCameraIdPattern` in the route's pattern captures
// the id (e.g. "/api/cameras/" + kCameraIdPattern + "/pause"), which
// camera_id_of reads back.
inline constexpr const char* kCameraIdPattern = R"((-?\d{1,15}))";
std::int64_t camera_id_of(const httplib::Request& req);

// The camera with `camera_id`, or null once 404 "Camera not found." is
// answered. The caller holds the state's lock.
nlohmann::json* camera_or_404(StandinState& state, std::int64_t camera_id, httplib::Response& res);

// A camera route's handler: the JSON object body is parsed (400 otherwise),
// the state's lock taken and the camera found (404 "Camera not found."
// otherwise), then `handler` runs on the camera in the document. It sends
// its own answer and returns false, or returns true to answer with the
// status object once the lock is released.
using CameraHandler = std::function<bool(nlohmann::json& camera, const nlohmann::json& body,
                                         const httplib::Request& req, httplib::Response& res)>;
httplib::Server::Handler camera_handler(StandinState& state, CameraHandler handler);

// Sets the cutoff in force of a camera of the status document: `source` is
// "calibrated", "manual" or "default" (the last one: not calibrated).
void set_camera_cutoff(nlohmann::json& camera, int threshold, const std::string& source);

// The cutoff in force of a camera, percent.
int camera_cutoff(const nlohmann::json& camera);
// The worker of the status document with this id, or null; the caller
// holds the state's lock.
nlohmann::json* find_worker(nlohmann::json& document, const std::string& worker_id);

}  // namespace standin
