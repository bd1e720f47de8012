// The stand-in's test control: a request log, fault rules per path and the
// routes under /__standin/ through which tests steer it. The real engine
// has none of this.
#pragma once

#include <httplib.h>

#include "state.h"

namespace standin {

// Installs the control routes and a hook that logs, and applies fault rules
// to, requests for paths that no API route below serves (they get 404).
// `state` must outlive the server.
void install_test_control(httplib::Server& server, StandinState& state);

// Register an API route whose requests are logged with their bodies and
// pass the fault rules before `handler` runs. `path` is a pattern as httplib
// takes it (a regular expression matched against the whole path; its groups
// land in req.matches); fault rules still name exact paths.
void api_get(httplib::Server& server, StandinState& state, const std::string& path,
             httplib::Server::Handler handler);
void api_post(httplib::Server& server, StandinState& state, const std::string& path,
              httplib::Server::Handler handler);
void api_delete(httplib::Server& server, StandinState& state, const std::string& path,
                httplib::Server::Handler handler);

}  // namespace standin
