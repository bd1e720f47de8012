// The stand-in's test control: a request log, fault rules per path and the
// routes under /__standin/ through which tests steer it. The real engine
// has none of this.
#pragma once

#include <httplib.h>

#include "state.h"

namespace standin {

// Installs the control routes and a hook that logs, and applies fault rules
// to, requests for paths that no API route serves (they get 404).
// `state` must outlive the server.
void install_test_control(httplib::Server& server, StandinState& state);

// Wraps the handler of an API route: its requests are logged with their
// bodies and pass the fault rules first. `pattern` is the route's pattern as
// httplib takes it (fault rules still name exact paths); paths that no
// pattern matches get 404 after the same logging and faults.
httplib::Server::Handler guarded(StandinState& state, const std::string& pattern,
                                 httplib::Server::Handler handler);

}  // namespace standin
