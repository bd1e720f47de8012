// attendance-engine (development stand-in)
//
// Keeps the engine's side of the contract with the client: it prepares its
// home directory, serves a small HTTP API on 127.0.0.1 and announces the
// port as "ENGINE_PORT=<port>" on stdout once it is listening. Flags and
// STANDIN_* variables make it misbehave on purpose for the client's tests.

#include "child_process.h"
#include "home_dir.h"
#include "options.h"
#include "posix_util.h"
#include "routes.h"
#include "routes/feature_routes.h"
#include "state.h"
#include "stop_conditions.h"
#include "system.h"
#include "utf8_path.h"

#include <httplib.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace standin {
namespace {

constexpr const char* kHost = "127.0.0.1";

// Runs the server's accept loop on its own thread; stops and joins it when
// going out of scope.
class ServerThread {
 public:
  explicit ServerThread(httplib::Server& server)
      : server_(server), thread_([this] {
          server_.listen_after_bind();
          finished_ = true;
        }) {}

  ~ServerThread() {
    // stop() only has an effect once the loop runs.
    while (!finished_ && !server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.stop();
    thread_.join();
  }

  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Waits until the accept loop runs; false if it ended instead.
  bool wait_until_running() const {
    while (!server_.is_running()) {
      if (finished_) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  httplib::Server& server_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

using Reason = StopConditions::Reason;

int exit_code_for(Reason reason, const Options& opt) {
  return reason == Reason::Signal ? 0 : opt.exit_code;
}

// Writes the port announcement, possibly in two pieces. Returns the stop
// reason if we were told to stop half-way.
Reason announce_port(int port, const Options& opt, StopConditions& stop) {
  const int fd = opt.port_on_stderr ? STDERR_FILENO : STDOUT_FILENO;
  const std::string digits = std::to_string(port);
  const std::string eol = opt.port_no_eol ? "" : opt.crlf ? "\r\n" : "\n";
  const std::string prefix = "ENGINE_PORT=";

  if (!opt.split_port_line_ms) {
    write_all(fd, prefix + digits + eol);
    return Reason::None;
  }
  const std::size_t cut = digits.size() > 2 ? 2 : 1;
  write_all(fd, prefix + digits.substr(0, cut));
  if (auto r = stop.wait_for(std::chrono::milliseconds(*opt.split_port_line_ms));
      r != Reason::None) {
    return r;
  }
  write_all(fd, digits.substr(cut) + eol);
  return Reason::None;
}

int run(const Options& opt, const std::string& argv0, StopConditions& stop) {
  HomeDir home(path_from_utf8(opt.home));

  StandinState state;
  state.home = home.path();
  state.device_id = home.device_id();

  if (opt.spawn_child) {
    pid_t child = spawn_sleeper(argv0, opt.pid_file);
    std::cerr << "standin: started child process " << child << std::endl;
  }

  httplib::Server server;
  server.set_keep_alive_timeout(1);  // keeps shutdown quick with idle connections
  set_listen_options(server);
  // Without it a small answer sent in two writes waits for the client's
  // delayed acknowledgement (about 40 ms a request). Connections accepted
  // on the listening socket inherit the option.
  server.set_tcp_nodelay(true);
  register_routes(server, state);
  {
    std::lock_guard lock(state.mutex);
    if (!load_scenario(state, opt.scenario)) {
      std::cerr << "standin: unknown scenario '" << opt.scenario << "'" << std::endl;
      return 2;
    }
    // An activation that client.json remembers outlives a restart, whatever
    // document the stand-in starts from.
    restore_activation(state);
  }

  int port = opt.port;
  if (port == 0) {
    port = server.bind_to_any_port(kHost);
    if (port <= 0) {
      std::cerr << "standin: cannot bind a port on " << kHost << std::endl;
      return 1;
    }
  } else if (!server.bind_to_port(kHost, port)) {
    std::cerr << "standin: cannot bind " << kHost << ":" << port << std::endl;
    return 1;
  }

  ServerThread server_thread(server);
  if (!server_thread.wait_until_running()) {
    std::cerr << "standin: server loop ended unexpectedly" << std::endl;
    return 1;
  }
  std::cerr << "standin engine listening on " << kHost << ":" << port << std::endl;

  if (opt.print_before) {
    write_all(STDOUT_FILENO, *opt.print_before);
  }
  if (auto r = stop.wait_for(std::chrono::milliseconds(opt.port_delay_ms)); r != Reason::None) {
    return exit_code_for(r, opt);
  }
  if (!opt.no_port) {
    if (auto r = announce_port(port, opt, stop); r != Reason::None) {
      return exit_code_for(r, opt);
    }
  }

  Reason reason = stop.wait(reap_children);
  std::cerr << "standin: stopping (" << (reason == Reason::Signal ? "signal" : "exit-after elapsed")
            << ")" << std::endl;
  return exit_code_for(reason, opt);
}

void print_usage() {
  std::cerr << "usage: attendance-engine --port N --home DIR [--exit-after SECONDS]\n"
               "         [--exit-code N] [--fail-start] [--port-delay MS] [--port-on-stderr]\n"
               "         [--print-before TEXT] [--split-port-line MS] [--no-port] [--crlf] "
               "[--port-no-eol]\n"
               "         [--spawn-child] [--pid-file PATH]\n";
}

}  // namespace
}  // namespace standin

int main(int argc, char** argv) {
  using namespace standin;
  const auto started = StopConditions::Clock::now();

  const std::vector<std::string> args = command_line_arguments(argc, argv);
  const std::string argv0 = argc > 0 ? argv[0] : "attendance-engine";

  if (!args.empty() && args[0] == kChildSleeperFlag) {
    return run_sleeper(std::vector<std::string>(args.begin() + 1, args.end()));
  }

  Options opt;
  try {
    opt = parse_options(args, process_environment());
  } catch (const UsageError& e) {
    std::cerr << "standin: " << e.what() << std::endl;
    print_usage();
    return 2;
  }

  try {
    if (opt.pid_file) {
      append_line(path_from_utf8(*opt.pid_file), std::to_string(::getpid()) + "\n");
    }
    if (opt.fail_start) {
      std::cerr << "standin: failing start as asked" << std::endl;
      return 3;
    }

    ignore_broken_pipes();

    std::optional<StopConditions::Clock::time_point> deadline;
    if (opt.exit_after_seconds) {
      deadline = started + std::chrono::duration_cast<StopConditions::Clock::duration>(
                               std::chrono::duration<double>(*opt.exit_after_seconds));
    }
    StopConditions stop(deadline);
    return run(opt, argv0, stop);
  } catch (const std::exception& e) {
    std::cerr << "standin: " << e.what() << std::endl;
    return 1;
  }
}
