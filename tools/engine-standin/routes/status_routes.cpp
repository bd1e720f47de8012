// Health, status and the configuration refresh.
#include "feature_routes.h"

#include "../http_common.h"
#include "../routes.h"
#include "../scenarios.h"
#include "../test_control.h"

namespace standin {

void register_status_routes(httplib::Server& server, StandinState& state) {
  api_get(server, state, "/api/health",
          [](const httplib::Request&, httplib::Response& res) { send_data(res, {{"ok", true}}); });

  api_get(server, state, "/api/status",
          [&state](const httplib::Request&, httplib::Response& res) { send_status(state, res); });

  api_post(server, state, "/api/config/refresh",
           [&state](const httplib::Request&, httplib::Response& res) {
             {
               std::lock_guard lock(state.mutex);
               if (!state.document.value("activated", false)) {
                 send_error(res, 409, "This device is not activated.");
                 return;
               }
               state.document["lastHeartbeatAt"] = now_iso();
               state.document["lastHeartbeatSource"] = "configuration refresh";
             }
             send_status(state, res);
           });
}

}  // namespace standin
