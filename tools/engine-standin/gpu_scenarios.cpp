#include "gpu_scenarios.h"

#include <cstdint>

namespace standin {

using nlohmann::json;

// A machine with no GPU; "required" mode also falls back to this when nothing is detected.
json default_gpu() {
  return {{"state", "not_detected"},
          {"active", false},
          {"detected", false},
          {"message", "No GPU found; running on CPU"},
          {"provider", "CPU"},
          {"requestedProvider", "auto"},
          {"availableProviders", json::array({"CPU"})},
          {"telemetryAvailable", false},
          {"hardware", json::array()}};
}

namespace {

json gpu_card(int index, const char* name, int used, int total, double util, double temp,
              double watts) {
  return {{"index", index},
          {"name", name},
          {"memoryUsedMb", used},
          {"memoryTotalMb", total},
          {"utilizationPercent", util},
          {"temperatureC", temp},
          {"powerW", watts}};
}

json detected_hardware() {
  return json::array({gpu_card(0, "Vantor RX 3060", 2210, 12288, 37.0, 61.0, 92.4)});
}

// Adds an unnamed second card to the detected one, so the list holds two cards, one with an empty
// name.
json active() {
  json hardware = detected_hardware();
  hardware.push_back(gpu_card(1, "", 640, 4096, 8.0, 48.0, 21.0));
  return {
      {"state", "active"},
      {"active", true},
      {"detected", true},
      {"message", "GPU acceleration active"},
      {"driver", "550.54"},
      {"provider", "GpuExecutionProvider"},
      {"requestedProvider", "auto"},
      {"availableProviders", json::array({"GpuExecutionProvider", "CPUExecutionProvider"})},
      {"telemetryAvailable", true},
      {"hardware", hardware},
      {"totals", {{"memoryUsedMb", 2850}, {"memoryTotalMb", 16384}, {"utilizationPercent", 22.5}}},
      {"engineProcessMemoryMb", 1480},
      {"gpuState", "ready"}};
}

// The shared base of the states where a card is present but not in use: telemetry works, the
// provider is the CPU one and active is false. Callers pass the state and add their own fields.
json detected(const char* state) {
  return {
      {"state", state},
      {"active", false},
      {"detected", true},
      {"driver", "550.54"},
      {"provider", "CPUExecutionProvider"},
      {"requestedProvider", "auto"},
      {"availableProviders", json::array({"CPUExecutionProvider"})},
      {"telemetryAvailable", true},
      {"hardware", detected_hardware()},
      {"totals", {{"memoryUsedMb", 2210}, {"memoryTotalMb", 12288}, {"utilizationPercent", 37.0}}}};
}

// Unknown names give nullopt. "no-gpu" is absent here because it removes the entry instead of
// replacing it, which apply_gpu_scenario handles.
std::optional<json> scenario(const std::string& name) {
  if (name == "not-detected") {
    return default_gpu();
  }
  if (name == "active") {
    return active();
  }
  if (name == "telemetry-unavailable") {
    return json{
        {"state", "active"},
        {"active", true},
        {"detected", true},
        {"message", ""},
        {"provider", "DmlExecutionProvider"},
        {"requestedProvider", "DmlExecutionProvider"},
        {"availableProviders", json::array({"DmlExecutionProvider", "CPUExecutionProvider"})},
        {"directmlDll", true},
        {"directmlDllPresent", true},
        {"telemetryAvailable", false},
        {"hardware", json::array()}};
  }
  if (name == "detected-disabled") {
    return detected("detected_disabled");
  }
  if (name == "provider-error") {
    json gpu = detected("detected_unavailable");
    gpu["requestedProvider"] = "GpuExecutionProvider";
    gpu["providerError"] =
        "GpuExecutionProvider could not be loaded: libgpu-runtime.so.9 is missing";
    return gpu;
  }
  if (name == "required-unavailable") {
    json gpu = detected("required_unavailable");
    gpu["requestedProvider"] = "GpuExecutionProvider";
    gpu["providerError"] = "GPU is required but no GPU provider could be started";
    return gpu;
  }
  if (name == "initializing") {
    json gpu = detected("initializing");
    gpu["gpuState"] = "initializing";
    return gpu;
  }
  if (name == "failed") {
    json gpu = detected("detected_unavailable");
    gpu["gpuState"] = "failed";
    gpu["initElapsedSeconds"] = 42;
    gpu["retryInSeconds"] = 120;
    gpu["providerError"] = "GPU back end did not start within 40 s";
    return gpu;
  }
  return std::nullopt;
}

// A missing resources entry, or one that is not an object, is replaced by an empty object.
json& resources_of(json& document) {
  if (!document.contains("resources") || !document["resources"].is_object()) {
    document["resources"] = json::object();
  }
  return document["resources"];
}

void set_gpu_mode_setting(json& document, const char* mode) {
  json& resources = resources_of(document);
  if (!resources.contains("settings") || !resources["settings"].is_object()) {
    resources["settings"] = json::object();
  }
  resources["settings"]["gpuMode"] = mode;
}

}  // namespace

// An unknown name returns false and leaves the document unchanged.
bool apply_gpu_scenario(json& document, const std::string& name) {
  if (name == "no-gpu") {
    resources_of(document).erase("gpu");
    return true;
  }
  auto gpu = scenario(name);
  if (!gpu) {
    return false;
  }
  resources_of(document)["gpu"] = std::move(*gpu);
  // These two states go with a matching mode, so the setting changes along with the object.
  if (name == "required-unavailable") {
    set_gpu_mode_setting(document, "required");
  } else if (name == "detected-disabled") {
    set_gpu_mode_setting(document, "off");
  }
  return true;
}

// Returns without change when no GPU object exists. Every scenario name used below is one that
// scenario knows, so value() finds an object each time.
void apply_gpu_mode(json& document, const std::string& mode) {
  json& resources = resources_of(document);
  if (!resources.contains("gpu") || !resources["gpu"].is_object()) {
    return;
  }
  json& gpu = resources["gpu"];
  const bool detected = gpu.value("detected", false);
  const std::string state = gpu.value("state", std::string());
  // Only a detected card can be disabled; with nothing detected the object stays as it is.
  if (mode == "off") {
    if (detected) {
      gpu = scenario("detected-disabled").value();
    }
  } else if (mode == "required") {
    if (state != "active") {
      // When nothing is detected, default_gpu reads not_detected, so the next line sets the state
      // for both cases.
      gpu = detected ? scenario("required-unavailable").value() : default_gpu();
      gpu["state"] = "required_unavailable";
    }
  } else if (state == "detected_disabled") {
    gpu = active();
  } else if (state == "required_unavailable") {
    gpu["state"] = detected ? "detected_unavailable" : "not_detected";
    gpu.erase("providerError");
  }
}

// Replaces any current object, an active one too, with the initializing scenario until
// finish_gpu_retry ends the retry.
void start_gpu_retry(json& document) {
  json& resources = resources_of(document);
  json gpu = scenario("initializing").value();
  resources["gpu"] = std::move(gpu);
}

void finish_gpu_retry(json& document, const std::string& outcome) {
  // Any outcome other than "failed" counts as success.
  apply_gpu_scenario(document, outcome == "failed" ? "failed" : "active");
}

// Returns without change when resources, gpu or hardware is missing. Only cards that already have
// utilizationPercent change, and totals stay as they are.
void move_gpu_figures(json& status, std::int64_t call) {
  if (!status.contains("resources") || !status["resources"].is_object()) {
    return;
  }
  json& resources = status["resources"];
  if (!resources.contains("gpu") || !resources["gpu"].is_object()) {
    return;
  }
  json& gpu = resources["gpu"];
  if (!gpu.contains("hardware") || !gpu["hardware"].is_array()) {
    return;
  }
  // The value cycles through steps of 11 modulo 50: call 1 gives 16 percent and call 5 gives 10.
  const double wave = static_cast<double>((call * 11) % 50);
  for (auto& card : gpu["hardware"]) {
    if (card.is_object() && card.contains("utilizationPercent")) {
      card["utilizationPercent"] = 5.0 + wave;
    }
  }
}

}  // namespace standin
