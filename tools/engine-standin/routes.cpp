#include "routes.h"

#include "http_common.h"
#include "routes/feature_routes.h"
#include "scenarios.h"
#include "test_control.h"

namespace standin {

using nlohmann::json;

void send_status(StandinState& state, httplib::Response& res) {
    send_data(res, current_status(state));
}

std::string text_of(const json& body, const char* key) {
    if (body.contains(key) && body[key].is_string()) {
        return body[key].get<std::string>();
    }
    return {};
}

bool load_scenario(StandinState& state, const std::string& name) {
    auto doc = scenario_document(name, state.device_id, state.home.string());
    if (!doc) {
        return false;
    }
    state.document = std::move(*doc);
    state.otp_phone.clear();
    state.activation_token.clear();
    return true;
}

json current_status(StandinState& state) {
    std::lock_guard lock(state.mutex);
    state.status_calls += 1;
    json status = state.document;
    if (state.moving) {
        const std::chrono::duration<double> up = std::chrono::steady_clock::now() - state.started;
        move_live_figures(status, state.status_calls, up.count());
    }
    return status;
}

void register_routes(httplib::Server& server, StandinState& state) {
    {
        std::lock_guard lock(state.mutex);
        load_scenario(state, "not-activated");
    }
    install_common_handling(server);
    install_test_control(server, state);

    // One line per feature (routes/).
    register_status_routes(server, state);
    register_activation_routes(server, state);
}

}  // namespace standin
