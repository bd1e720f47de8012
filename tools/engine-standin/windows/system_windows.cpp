// The stand-in on Windows.
#include "../system.h"

#include <shellapi.h>

namespace standin {

// The narrow arguments follow the ANSI code page; the wide ones are whole.
std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, arg.data(), size, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  ::LocalFree(words);
  return args;
}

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
