// What the stand-in knows about itself; shared by all request handlers.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

struct StandinState {
    std::filesystem::path home;
    std::string device_id;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    // Handlers run on several server threads; take this before touching
    // anything below.
    std::mutex mutex;
    bool activated = false;
    bool dpz_connected = false;
    nlohmann::json sites = nlohmann::json::array();
    nlohmann::json cameras = nlohmann::json::array();
    int outbox_pending = 0;
    int outbox_failed = 0;
    nlohmann::json gallery_status = nlohmann::json::array();
    nlohmann::json local_events = nlohmann::json::array();
    nlohmann::json resources = nlohmann::json::object();
};

}  // namespace standin
