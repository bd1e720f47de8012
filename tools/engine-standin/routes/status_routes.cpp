// Health, status and the configuration refresh.
#include "feature_routes.h"

#include "../http_common.h"
#include "../routes.h"
#include "../scenarios.h"

namespace standin {

namespace {

// Touches no state and takes no lock.
void health(StandinState&, const httplib::Request&, httplib::Response& res) {
  send_data(res, {{"ok", true}});
}

void status(StandinState& state, const httplib::Request&, httplib::Response& res) {
  send_status(state, res);
}

void refresh_config(StandinState& state, const httplib::Request&, httplib::Response& res) {
  {
    std::lock_guard lock(state.mutex);
    // Only an activated device may refresh, and a missing activated flag counts as not activated.
    if (!state.document.value("activated", false)) {
      send_error(res, 409, "This device is not activated.");
      return;
    }
    state.document["lastHeartbeatAt"] = now_iso();
    state.document["lastHeartbeatSource"] = "configuration refresh";
  }
  // The status answer is built after the block that holds the lock has closed.
  send_status(state, res);
}

}  // namespace

RouteTable status_routes() {
  return {
      {Method::Get, "/api/health", health},
      {Method::Get, "/api/status", status},
      {Method::Post, "/api/config/refresh", refresh_config},
  };
}

}  // namespace standin
