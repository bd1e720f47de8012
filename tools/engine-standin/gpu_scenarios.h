// The GPU situations the stand-in can report: the `gpu` part of the status
// object's `resources`, and what a change of the GPU mode or a retry does.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

// The GPU part every scenario starts with: no GPU detected, running on CPU.
nlohmann::json default_gpu();

// Names: "no-gpu" (no `gpu` part at all), "not-detected" (the default of
// every scenario), "active" (two GPUs with figures), "telemetry-unavailable",
// "detected-disabled", "provider-error", "required-unavailable",
// "initializing", "failed" (with elapsed and retry seconds). Applies the
// named situation to `document` (its gpu part and, where the situation
// needs one, the GPU mode setting); false for an unknown name.
bool apply_gpu_scenario(nlohmann::json& document, const std::string& name);

// After the GPU mode setting changed to `mode` ("auto", "off", "required"):
// the state the GPU part moves to.
void apply_gpu_mode(nlohmann::json& document, const std::string& mode);

// A GPU retry: the GPU part shows the back end initializing.
void start_gpu_retry(nlohmann::json& document);

// The end of a retry: "active" or "failed".
void finish_gpu_retry(nlohmann::json& document, const std::string& outcome);

// Moves the figures of the GPUs that report some, for the `call`-th status answer.
void move_gpu_figures(nlohmann::json& status, std::int64_t call);

}  // namespace standin
