// The stand-in's API routes, one file per feature. A new feature: one file
// routes/<feature>_routes.cpp defining <feature>_routes(), a table of method,
// pattern and named handler declared below, and one entry in the list of
// tables in register_routes (routes.cpp). The build picks up every file in
// this folder.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "../route_table.h"
#include "../state.h"

namespace standin {

RouteTable status_routes();
RouteTable activation_routes();
RouteTable resources_routes();
RouteTable camera_routes();
RouteTable calibration_routes();
RouteTable tuning_routes();
RouteTable workers_routes();
RouteTable enrolment_routes();
// What the cameras see during manual enrolment and what its save answers:
// control routes of the stand-in's own.
RouteTable enrolment_control_routes();

// Brings back the activation that client.json in the home folder remembers
// (the stand-in starts not activated otherwise). The caller holds the lock.
void restore_activation(StandinState& state);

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

// A handler of one camera's route. As a table's handler, on_camera<handler>
// parses the JSON object body (400 otherwise), takes the state's lock and
// finds the camera (404 "Camera not found." otherwise), then runs `handler`
// on the camera in the document. It sends its own answer and returns false,
// or returns true to answer with the status object once the lock is
// released.
using CameraHandler = bool (*)(StandinState& state, nlohmann::json& camera,
                               const nlohmann::json& body, const httplib::Request& req,
                               httplib::Response& res);
void run_on_camera(StandinState& state, const httplib::Request& req, httplib::Response& res,
                   CameraHandler handler);

template <CameraHandler Handler>
void on_camera(StandinState& state, const httplib::Request& req, httplib::Response& res) {
  run_on_camera(state, req, res, Handler);
}

// Sets the cutoff in force of a camera of the status document: `source` is
// "calibrated", "manual" or "default" (the last one: not calibrated).
void set_camera_cutoff(nlohmann::json& camera, int threshold, const std::string& source);

// The cutoff in force of a camera, percent.
int camera_cutoff(const nlohmann::json& camera);
// The worker of the status document with this id, or null; the caller
// holds the state's lock.
nlohmann::json* find_worker(nlohmann::json& document, const std::string& worker_id);

}  // namespace standin
