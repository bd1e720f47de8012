#include "cameras.h"

#include <algorithm>
#include <optional>

#include "scenarios.h"

namespace standin {

using nlohmann::json;

namespace {

// A string value comes back as is and any other value as its JSON text, so an id 3 gives "3". A
// missing key, a null value or a non-object gives an empty string, which callers treat as absent.
std::string text_or_empty(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) {
    return {};
  }
  const json& value = object[key];
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return value.dump();
}

// The page compares ids as numbers; the stand-in keeps them integers but
// accepts numbers written as text too.
std::optional<double> number_of(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) {
    return std::nullopt;
  }
  const json& value = object[key];
  if (value.is_number()) {
    return value.get<double>();
  }
  if (value.is_string()) {
    try {
      std::size_t used = 0;
      // stod reads a leading number and ignores the rest, so the result counts only when every
      // character was used: "12" gives 12, "12a" gives nothing, and "" throws and is caught.
      const double n = std::stod(value.get<std::string>(), &used);
      if (used == value.get_ref<const std::string&>().size()) {
        return n;
      }
    } catch (...) {
    }
  }
  return std::nullopt;
}

// Writes an empty array into the document when the entry is missing or not an array, even on a
// read, so callers may iterate or push_back without checks.
json& list_at(json& document, const char* key) {
  if (!document.contains(key) || !document[key].is_array()) {
    document[key] = json::array();
  }
  return document[key];
}

// Any kind other than "calibrated" or "manual" falls to the uncalibrated default, whose threshold
// is the same 62 as kDefaultCutoff.
json cutoff_of(const std::string& kind) {
  if (kind == "calibrated") {
    return {{"threshold", 62},
            {"calibrated", true},
            {"source", "calibrated"},
            {"calibratedAt", "2026-12-10T16:40:00Z"}};
  }
  if (kind == "manual") {
    return {{"threshold", 58.6}, {"calibrated", true}, {"source", "manual"}};
  }
  return {{"threshold", 62}, {"calibrated", false}, {"source", "default"}, {"calibratedAt", ""}};
}

}  // namespace

// The uid is derived from the id, so camera 7 gets "CAM-4107". A null site leaves siteId,
// siteDpzId and siteName out, which is how unassigned cameras are made.
json make_camera(const CameraSpec& spec, const json& site) {
  json camera = {{"cameraId", spec.id},
                 {"uid", "CAM-" + std::to_string(4100 + spec.id)},
                 {"label", spec.label}};
  if (site.is_object()) {
    camera["siteId"] = site["id"];
    camera["siteDpzId"] = site["dpzId"];
    camera["siteName"] = site["name"];
  }
  if (!spec.status.empty()) {
    camera["status"] = spec.status;
  }
  camera["approvalStatus"] = spec.approval;
  camera["paused"] = spec.paused;
  camera["ipWhitelisted"] = spec.whitelisted;
  camera["cameraOnline"] = spec.online;
  camera["rtspConfigured"] = spec.rtsp;
  // Sending needs all three conditions, so camera 3 of the scenario, online but paused, gets
  // false.
  camera["sendAllowed"] = spec.online && spec.whitelisted && !spec.paused;
  camera["canRemove"] = spec.can_remove;
  camera["sourceDeviceName"] = spec.owner;
  // An offline or non-whitelisted camera gets empty strings here rather than missing fields.
  camera["allowedIp"] = spec.whitelisted ? "203.0.113.24" : "";
  camera["lastEventAt"] = spec.online ? "2026-12-13T08:02:11Z" : "";
  if (!spec.mode.empty()) {
    camera["attendanceMode"] = spec.mode;
  }
  if (!spec.cutoff.empty()) {
    camera["cutoff"] = cutoff_of(spec.cutoff);
  }
  return camera;
}

// The limit is stored exactly as given, 0 and negatives included; site_camera_limit decides what
// it means.
json make_site(std::int64_t id, const std::string& dpz_id, const std::string& name,
               const json& limit) {
  json site = {{"id", id}, {"dpzId", dpz_id}, {"name", name}};
  if (!limit.is_null()) {
    site["cameraLimit"] = limit;
  }
  return site;
}

json& camera_list(json& document) { return list_at(document, "cameras"); }

json& site_list(json& document) { return list_at(document, "sites"); }

// Ids are compared as doubles, so a cameraId stored as the text "4" still matches 4. Entries
// without a readable id are skipped, and the first match wins.
json* find_camera(json& document, std::int64_t camera_id) {
  for (auto& camera : camera_list(document)) {
    const auto id = number_of(camera, "cameraId");
    if (id && *id == static_cast<double>(camera_id)) {
      return &camera;
    }
  }
  return nullptr;
}

// dpzId takes precedence; the id, as JSON text, is used only when dpzId is missing, null or empty.
// An empty key never matches, so a request without a site finds nothing.
json* find_site(json& document, const std::string& key) {
  for (auto& site : site_list(document)) {
    std::string value = text_or_empty(site, "dpzId");
    if (value.empty()) {
      value = text_or_empty(site, "id");
    }
    if (!key.empty() && value == key) {
      return &site;
    }
  }
  return nullptr;
}

// The dpzId text is tried first, then numeric ids. Camera 10 of the scenario keeps siteDpzId
// "S-1001" but has siteId 3, so it counts against both North Gate Yard and East Fence.
bool camera_in_site(const json& camera, const json& site) {
  if (text_or_empty(camera, "siteDpzId") == text_or_empty(site, "dpzId")) {
    return true;
  }
  const auto camera_site = number_of(camera, "siteId");
  const auto site_id = number_of(site, "id");
  return camera_site && site_id && *camera_site == *site_id;
}

// A missing, non-numeric or zero limit gives 5. Any other value is truncated and raised to at
// least 1, so 2 stays 2, 2.7 becomes 2 and -3 becomes 1.
std::int64_t site_camera_limit(const json& site) {
  const auto limit = number_of(site, "cameraLimit");
  if (!limit || *limit == 0) {
    return 5;
  }
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(*limit));
}

// Each camera is tested against the site on its own, so a camera claimed by two sites counts once
// for each.
std::int64_t cameras_in_site(json& document, const json& site) {
  const auto& cameras = camera_list(document);
  return std::count_if(cameras.begin(), cameras.end(),
                       [&](const json& camera) { return camera_in_site(camera, site); });
}

// Ids are truncated to integers and gaps are not reused: ids 1, 2 and 9 give 10. With no readable
// ids the first id is 1.
std::int64_t next_camera_id(json& document) {
  std::int64_t largest = 0;
  for (const auto& camera : camera_list(document)) {
    if (const auto id = number_of(camera, "cameraId")) {
      largest = std::max(largest, static_cast<std::int64_t>(*id));
    }
  }
  return largest + 1;
}

json cameras_document(const std::string& device_id, const std::string& data_dir) {
  json doc = activated_document(0, device_id, data_dir);
  // Slot rules: no limit (5), a full site, 0 (5), below 1 (1).
  const json north = make_site(1, "S-1001", "North Gate Yard", nullptr);
  // Cameras 3 and 4 below both go to this site, filling its limit of 2.
  const json dock = make_site(2, "S-1002", "Dock 4 Warehouse", 2);
  const json east = make_site(3, "S-1003", "East Fence", 0);
  const json pump = make_site(4, "S-1004", "Pump House", -3);
  doc["sites"] = json::array({north, dock, east, pump});

  auto& cameras = camera_list(doc);
  cameras.push_back(make_camera({.id = 1, .label = "Main Gate"}, north));
  cameras.push_back(make_camera({.id = 2,
                                 .label = "Tool Store",
                                 .status = "NO_RTSP",
                                 .online = false,
                                 .rtsp = false,
                                 .cutoff = "default"},
                                north));
  cameras.push_back(
      make_camera({.id = 3, .label = "Loading Bay", .paused = true, .cutoff = "manual"}, dock));
  cameras.push_back(make_camera({.id = 4,
                                 .label = "Dock Door",
                                 .status = "GPU_INITIALIZING",
                                 .online = false,
                                 .whitelisted = false,
                                 .mode = "QR",
                                 .cutoff = "default"},
                                dock));
  cameras.push_back(make_camera({.id = 5,
                                 .label = "Fence North",
                                 .status = "GPU_REQUIRED_UNAVAILABLE",
                                 .online = false,
                                 .can_remove = false,
                                 .owner = "Gatehouse PC"},
                                east));
  cameras.push_back(make_camera({.id = 6,
                                 .label = "Back Gate",
                                 .status = "AUTH_FAILED",
                                 .online = false,
                                 .mode = "FACE",
                                 .cutoff = ""},
                                east));
  cameras.push_back(make_camera(
      {.id = 7, .label = "Canteen", .status = "RECONNECTING", .online = false, .mode = ""}, east));
  cameras.push_back(make_camera(
      {.id = 8, .label = "Yard Overflow", .status = "STARTING", .online = false}, north));
  // Removed by the employer and tied to no site: listed as unassigned.
  json old_entrance = make_camera(
      {.id = 9, .label = "Old Entrance", .status = "", .online = false, .approval = "REVOKED"},
      nullptr);
  cameras.push_back(old_entrance);
  // Claimed by one site at the DPZ server and by another locally: listed under both.
  json shared = make_camera({.id = 10, .label = "Shared Lane"}, north);
  shared["siteId"] = 3;
  cameras.push_back(shared);

  // Counts every entry, the unassigned camera included, so this is 10.
  doc["resources"]["workload"]["cameras"] = cameras.size();
  return doc;
}

}  // namespace standin
