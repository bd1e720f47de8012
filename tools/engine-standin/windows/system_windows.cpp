// The stand-in on Windows.
#include "../system.h"

namespace standin {

// A write to a closed pipe fails here without a signal.
void ignore_broken_pipes() {}

// Ended processes leave nothing to collect.
void reap_children() {}

void set_listen_options(httplib::Server& server) {
  // Exclusive use: a busy port has to fail, never be shared.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
  });
}

// Raw answers and dropped connections need the request's socket, which
// there is no way to find here; those faults answer as the server does.
int connection_fd(const httplib::Request&) { return -1; }

void shut_connection(int) {}

}  // namespace standin
