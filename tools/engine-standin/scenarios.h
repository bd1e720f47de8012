// The stand-in's made-up site: status documents for the scenarios that
// tests and developers start from, and the figures that move on each call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

// The one-time password that the stand-in accepts for every number.
inline constexpr const char* kTestOtp = "123456";

// Scenario names: "not-activated", "activated-0", "activated-1",
// "activated-2" (the number is the number of sites), "cameras" (sites and
// cameras in every state, see cameras.h), "large-site" (see
// large_site_document). Returns nothing for an unknown name.
std::optional<nlohmann::json> scenario_document(const std::string& name,
                                                const std::string& device_id,
                                                const std::string& data_dir);

// The document of an activated device with `sites` sites (0 to 2).
nlohmann::json activated_document(int sites, const std::string& device_id,
                                  const std::string& data_dir);

// A large site's document: 12 sites of 5 online cameras each and 2,000
// workers named "Worker <n>" with ids "L-0001"..., worker n on site n % 12 + 1.
nlohmann::json large_site_document(const std::string& device_id, const std::string& data_dir);

// The document of a device that is not (or no longer) activated.
nlohmann::json not_activated_document(const std::string& device_id, const std::string& data_dir);

// Moves the heartbeat times and resource figures of `status` for the
// `call`-th status answer; its shape (lists, ids, states) stays as it is.
void move_live_figures(nlohmann::json& status, std::int64_t call, double uptime_seconds);

// The current time as ISO 8601 text in UTC with milliseconds.
std::string now_iso();

}  // namespace standin
