// The stand-in's cameras and sites: how they are built, found and counted.
// Every feature that reads or changes cameras (live frames, calibration,
// tuning, manual enrolment) goes through these, on the status document held
// in StandinState (the caller holds the state's lock).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

// What a made-up camera looks like; everything else takes the values of a
// healthy camera registered by this device.
struct CameraSpec {
  std::int64_t id = 0;
  std::string label;
  std::string status = "ONLINE";  // empty: the field is left out
  bool online = true;
  bool paused = false;
  bool whitelisted = true;
  bool rtsp = true;
  bool can_remove = true;
  std::string owner = "Site server";
  std::string approval = "APPROVED";
  std::string mode = "BOTH";  // empty: the field is left out
  // cutoff: "calibrated", "manual", "default" or "" (no cutoff object)
  std::string cutoff = "calibrated";
};

// A camera of `site` (a site object; null leaves the camera without one).
nlohmann::json make_camera(const CameraSpec& spec, const nlohmann::json& site);

// A site; `limit` null leaves cameraLimit out.
nlohmann::json make_site(std::int64_t id, const std::string& dpz_id, const std::string& name,
                         const nlohmann::json& limit);

// The document's camera list (made an empty list when missing or not one).
nlohmann::json& camera_list(nlohmann::json& document);
nlohmann::json& site_list(nlohmann::json& document);

// The camera with this cameraId, or nullptr.
nlohmann::json* find_camera(nlohmann::json& document, std::int64_t camera_id);

// The site whose dpzId, or whose id as text when it has no dpzId, is `key`
// (the value the page sends as siteDpzId), or nullptr.
nlohmann::json* find_site(nlohmann::json& document, const std::string& key);

// Whether `camera` counts against `site`: same dpzId (as text) or same id.
bool camera_in_site(const nlohmann::json& camera, const nlohmann::json& site);

// The site's camera slots: cameraLimit, 5 when missing or 0, at least 1.
std::int64_t site_camera_limit(const nlohmann::json& site);

// Cameras counted against `site`.
std::int64_t cameras_in_site(nlohmann::json& document, const nlohmann::json& site);

// An id for a new camera: one above the largest in use.
std::int64_t next_camera_id(nlohmann::json& document);

// The document of the scenario "cameras": an activated device whose sites
// cover every slot rule and whose cameras cover every state the page shows.
nlohmann::json cameras_document(const std::string& device_id, const std::string& data_dir);

}  // namespace standin
