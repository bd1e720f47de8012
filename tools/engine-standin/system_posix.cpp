// The stand-in on POSIX systems: signals, reaping, sockets.
#include "system.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace standin {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void reap_children() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void set_listen_options(httplib::Server& server) {
  // The library's default also sets SO_REUSEPORT, which would let two
  // engines share one fixed port; a busy port has to fail instead.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
}

// Found among the process's own descriptors, so that a fault can answer raw
// bytes or drop the connection.
int connection_fd(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
      continue;
    }
    sockaddr_storage peer{}, local{};
    socklen_t peer_len = sizeof peer, local_len = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        peer.ss_family != AF_INET || local.ss_family != AF_INET) {
      continue;
    }
    const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
    const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
    if (ntohs(p->sin_port) == req.remote_port && ntohs(l->sin_port) == req.local_port) {
      return fd;
    }
  }
  return -1;
}

void shut_connection(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace standin
