#include "routes.h"

#include "http_common.h"

namespace standin {

namespace {

nlohmann::json status_of(StandinState& state) {
    std::lock_guard lock(state.mutex);
    return {
        {"activated", state.activated},
        {"dpzConnected", state.dpz_connected},
        {"sites", state.sites},
        {"cameras", state.cameras},
        {"outbox", {{"pending", state.outbox_pending}, {"failed", state.outbox_failed}}},
        {"gallery", {{"status", state.gallery_status}}},
        {"localEvents", state.local_events},
        {"resources", state.resources},
    };
}

}  // namespace

void register_routes(httplib::Server& server, StandinState& state) {
    install_common_handling(server);

    server.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        send_data(res, {{"ok", true}});
    });

    server.Get("/api/status", [&state](const httplib::Request&, httplib::Response& res) {
        send_data(res, status_of(state));
    });
}

}  // namespace standin
