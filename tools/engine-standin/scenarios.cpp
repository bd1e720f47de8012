#include "scenarios.h"

#include "cameras.h"
#include "gpu_scenarios.h"

#include <chrono>
#include <cstdio>

namespace standin {

using nlohmann::json;

namespace {

// Enters every document this file builds through not_activated_document, which the other builders
// start from.
constexpr const char* kEngineVersion = "2.8.0";

// Fixed host, settings, allocation, engine and workload figures. move_live_figures later
// overwrites some of them, and the builders set workload cameras to the real camera count.
json base_resources() {
  return {
      {"detected",
       {{"cpuCores", 8},
        {"cpuPhysicalCores", 4},
        {"cpuPercent", 12.5},
        {"load1", 0.84},
        {"memoryUsedMb", 5320},
        {"memoryTotalMb", 16384},
        {"memoryPercent", 32.5},
        {"swapUsedMb", 0},
        {"swapTotalMb", 2048},
        {"diskUsedMb", 182000},
        {"diskTotalMb", 476000},
        {"diskFreeMb", 294000},
        {"diskPercent", 38.2},
        {"diskReadRate", 0},
        {"diskWriteRate", 40960},
        {"netRecvRate", 181000},
        {"netSentRate", 12000}}},
      {"settings",
       {{"cpuCores", 0},
        {"maxCameraWorkers", 4},
        {"aiInterval", 0.5},
        {"matchThreshold", 62},
        {"gpuMode", "auto"},
        {"gpuMemoryMb", 0},
        {"detector", "auto"},
        {"detectSize", 640},
        {"minFaceSize", 40},
        {"selfLearning", true},
        {"motionGate", true},
        {"flipTta", true}}},
      {"allocation",
       {{"cpuCoresAutomatic", true},
        {"cpuCores", 6},
        {"cpuCoresConfigured", 0},
        {"cpuCoresEffective", 6},
        {"maxCameraWorkers", 4},
        {"gpuMemoryMb", 0}}},
      {"engine",
       {{"cpuPercent", 48.0},
        {"threads", 23},
        {"memoryMb", 612},
        {"memoryPercent", 3.7},
        {"storageMb", 318},
        {"dataMb", 22},
        {"modelsMb", 296},
        {"diskReadRate", 0},
        {"diskWriteRate", 8192},
        {"uptimeSeconds", 0}}},
      {"workload",
       {{"cameras", 0},
        {"activeWorkers", 0},
        {"maxWorkers", 4},
        {"processing", false},
        {"fps", 0},
        {"facesNow", 0},
        {"framesProcessed", 0}}},
      {"gpu", default_gpu()},
  };
}

json base_vision() {
  return {{"detector", "yunet"},
          {"detectSize", 640},
          {"threads", 4},
          {"timings", {{"detectMs", 14.2}, {"embedMs", 9.8}}},
          {"tracks", 0},
          {"framesSkipped", 0},
          {"policy", {{"threshold", 0.62}, {"margin", 0.06}}},
          {"learnedTemplates", 0},
          {"learnedWorkers", 0}};
}

// Any id other than 1 yields the second site, so only 1 and 2 give distinct sites.
json site(int id) {
  if (id == 1) {
    return {{"id", 1}, {"dpzId", "S-1001"}, {"name", "North Gate Yard"}, {"cameraLimit", 5}};
  }
  return {{"id", 2}, {"dpzId", "S-1002"}, {"name", "Dock 4 Warehouse"}, {"cameraLimit", 3}};
}

// RTSP counts as present unless the status is NO_RTSP. An online camera gets the calibrated cutoff
// and an offline one gets the default.
json camera(int camera_id, const json& of_site, const std::string& label, const std::string& status,
            bool online) {
  return make_camera({.id = camera_id,
                      .label = label,
                      .status = status,
                      .online = online,
                      .rtsp = status != "NO_RTSP",
                      .cutoff = online ? "calibrated" : "default"},
                     of_site);
}

// The flag and the total follow from the two counts: manual 4 and self 2 give embeddingCount 6 and
// hasFaceData true. The last manual capture time is empty when manual is 0.
json worker(const std::string& id, const std::string& name, int manual, int self,
            const std::string& source, json site_ids) {
  return {{"dpzWorkerId", id},
          {"name", name},
          {"hasFaceData", manual + self > 0},
          {"manualCount", manual},
          {"selfCount", self},
          {"embeddingCount", manual + self},
          {"matchSource", source},
          {"siteIds", std::move(site_ids)},
          {"lastManualCaptureAt", manual > 0 ? "2026-12-11T09:15:00Z" : ""}};
}

}  // namespace

// Floors the clock to milliseconds, then takes the calendar date and the time since that day's
// midnight. It prints them zero-padded, with a four-digit year and three-digit milliseconds, and a
// trailing Z for UTC.
std::string now_iso() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()),
                int(time.subseconds().count()));
  return text;
}

// dpzConnected starts true here and carries into the activated documents. The empty gallery status
// array keeps worker lookups valid but finds no one.
json not_activated_document(const std::string& device_id, const std::string& data_dir) {
  return {{"activated", false},
          {"dpzConnected", true},
          {"deviceId", device_id},
          {"version", kEngineVersion},
          {"dataDir", data_dir},
          {"outbox", 0},
          {"sites", json::array()},
          {"cameras", json::array()},
          {"gallery", {{"status", json::array()}}},
          {"localEvents", json::array()},
          {"resources", base_resources()},
          {"vision", base_vision()}};
}

// Adds activation and heartbeat fields for every value of `sites`. 0 leaves the lists empty, 1
// adds the first site's block, and 2 also adds the second's; any value above 2 acts as 2.
json activated_document(int sites, const std::string& device_id, const std::string& data_dir) {
  json doc = not_activated_document(device_id, data_dir);
  doc["activated"] = true;
  doc["deviceName"] = "Site server";
  doc["employerName"] = "Harbour Works Ltd";
  doc["lastHeartbeatAt"] = now_iso();
  doc["lastHeartbeatSource"] = "status sync";
  doc["lastDeviceHeartbeatAt"] = now_iso();
  doc["lastDeviceHeartbeatError"] = "";

  if (sites >= 1) {
    const json north = site(1);
    doc["sites"].push_back(north);
    doc["cameras"].push_back(camera(1, north, "Main Gate", "ONLINE", true));
    doc["cameras"].push_back(camera(2, north, "Tool Store", "NO_RTSP", false));
    // Assigned rather than appended, so the second site's workers below land after these.
    doc["gallery"]["status"] = json::array({
        worker("W-2001", "Asha Verma", 4, 2, "MANUAL", json::array({1})),
        worker("W-2002", "Ravi Kulkarni", 0, 3, "SELF", json::array({1})),
        worker("W-2003", "Meena Iyer", 2, 1, "SELF", json::array({1})),
        // An id with characters that must be URL-encoded in a path.
        worker("KH/07 #3?", "Farid Khan", 0, 0, "SELF", json::array({1})),
        worker("W-2005", "Lena Ortiz", 0, 2, "", json::array()),
    });
    doc["localEvents"] = json::array({
        {{"eventId", 501},
         {"cameraId", 1},
         {"occurredAt", "2026-12-13T07:58:40Z"},
         {"syncStatus", "SYNCED"}},
        {{"eventId", 502},
         {"cameraId", 1},
         {"occurredAt", "2026-12-13T08:02:11Z"},
         {"syncStatus", "PENDING"}},
    });
    doc["outbox"] = 1;
    doc["vision"]["learnedTemplates"] = 18;
    doc["vision"]["learnedWorkers"] = 3;
    doc["vision"]["tracks"] = 2;
  }
  if (sites >= 2) {
    const json dock = site(2);
    doc["sites"].push_back(dock);
    doc["cameras"].push_back(camera(3, dock, "Loading Bay", "ONLINE", true));
    doc["gallery"]["status"].push_back(
        worker("W-2004", "Joseph Dsouza", 0, 0, "SELF", json::array({2})));
    doc["gallery"]["status"].push_back(
        worker("W-2006", "Priya Nair", 1, 0, "MANUAL", json::array({1, 2})));
    doc["localEvents"].push_back({{"eventId", 503},
                                  {"cameraId", 3},
                                  {"occurredAt", "2026-12-13T08:05:27Z"},
                                  {"syncStatus", "REJECTED"}});
  }
  // Counted after all camera pushes, for example 2 cameras for one site and 3 for two.
  doc["resources"]["workload"]["cameras"] = doc["cameras"].size();
  return doc;
}

// Starts from activated_document with 0 sites, which gives the activation fields with empty lists,
// then adds 12 sites of 5 cameras each and 2,000 generated workers.
json large_site_document(const std::string& device_id, const std::string& data_dir) {
  json doc = activated_document(0, device_id, data_dir);
  constexpr int kSites = 12;
  constexpr int kCamerasPerSite = 5;
  constexpr int kWorkers = 2000;
  for (int s = 1; s <= kSites; ++s) {
    char dpz_id[16];
    std::snprintf(dpz_id, sizeof dpz_id, "S-%04d", 1000 + s);
    const json of_site = make_site(s, dpz_id, "Yard " + std::to_string(s), kCamerasPerSite);
    doc["sites"].push_back(of_site);
    for (int c = 1; c <= kCamerasPerSite; ++c) {
      // Camera ids run from 1 to 60 without gaps: site 2, camera 3 is (2 - 1) * 5 + 3 = 8.
      const int id = (s - 1) * kCamerasPerSite + c;
      doc["cameras"].push_back(camera(
          id, of_site, "Yard " + std::to_string(s) + " gate " + std::to_string(c), "ONLINE", true));
    }
  }
  json& workers = doc["gallery"]["status"];
  for (int w = 1; w <= kWorkers; ++w) {
    char id[16];
    std::snprintf(id, sizeof id, "L-%04d", w);
    // Manual is 0 for multiples of 3 and otherwise w % 4: w = 4 gives 0, w = 5 gives 1, w = 6
    // gives 0. Self is w % 5, so w = 60 has no face data.
    const int manual = w % 3 == 0 ? 0 : w % 4;
    const int self = w % 5;
    // Even workers use MANUAL and odd ones SELF. Worker w sits on site w % 12 + 1, so w = 12 lands
    // on site 1.
    workers.push_back(worker(id, "Worker " + std::to_string(w), manual, self,
                             w % 2 == 0 ? "MANUAL" : "SELF", json::array({(w % kSites) + 1})));
  }
  doc["resources"]["workload"]["cameras"] = doc["cameras"].size();
  return doc;
}

// Fixed names are checked first. The loop then accepts only activated-0 to activated-2, so
// activated-3 and any other name give nullopt.
std::optional<json> scenario_document(const std::string& name, const std::string& device_id,
                                      const std::string& data_dir) {
  if (name == "not-activated") {
    return not_activated_document(device_id, data_dir);
  }
  if (name == "cameras") {
    return cameras_document(device_id, data_dir);
  }
  if (name == "large-site") {
    return large_site_document(device_id, data_dir);
  }
  for (int sites = 0; sites <= 2; ++sites) {
    if (name == "activated-" + std::to_string(sites)) {
      return activated_document(sites, device_id, data_dir);
    }
  }
  return std::nullopt;
}

// Heartbeats move only for activated documents. A missing or non-object resources member ends the
// call, and each section is updated only when present as an object.
void move_live_figures(json& status, std::int64_t call, double uptime_seconds) {
  if (status.value("activated", false)) {
    const std::string now = now_iso();
    status["lastHeartbeatAt"] = now;
    status["lastDeviceHeartbeatAt"] = now;
  }
  if (!status.contains("resources") || !status["resources"].is_object()) {
    return;
  }
  json& resources = status["resources"];
  // wave cycles through 0 to 39. Call 6 gives 42 % 40 = 2, so detected CPU becomes 12 and engine
  // CPU 32.
  const double wave = static_cast<double>((call * 7) % 40);
  if (resources.contains("detected") && resources["detected"].is_object()) {
    resources["detected"]["cpuPercent"] = 10.0 + wave;
    // Steps by 4096 over nine calls: call 10 gives 150000 + 1 * 4096 = 154096.
    resources["detected"]["netRecvRate"] = 150000 + (call % 9) * 4096;
  }
  if (resources.contains("engine") && resources["engine"].is_object()) {
    resources["engine"]["cpuPercent"] = 30.0 + wave;
    resources["engine"]["uptimeSeconds"] = static_cast<std::int64_t>(uptime_seconds);
  }
  if (resources.contains("workload") && resources["workload"].is_object()) {
    // Frames grow by 25 per call, and fps cycles through 4, 5 and 6.
    resources["workload"]["framesProcessed"] = call * 25;
    resources["workload"]["fps"] = 4 + (call % 3);
  }
}

}  // namespace standin
