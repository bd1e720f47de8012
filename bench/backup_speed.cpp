// The backup's speed, for bench/backup-speed: the archive writing alone,
// or the whole export_data_backup with the engine running, while a thread
// asks the engine for its health every 10 ms over HTTP as the page would.
//
//   bench-backup-speed compress DATA ARCHIVE
//       prints "wall=S cpu=S"
//   bench-backup-speed export ARCHIVE
//       starts the engine as the client does (settings.json under
//       XDG_CONFIG_HOME), then exports; prints "wall=S cpu=S down=S", down
//       being the longest time without a health answer.
// CPU is this process's (the engine is another one), the health thread's
// few requests included.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "config/app_config.h"
#include "core/app.h"
#include "core/backup.h"
#include "core/engine.h"
#include "core/startup.h"

namespace {

using Clock = std::chrono::steady_clock;

class NoWindow : public dpz::Shell {
 public:
  void post_to_main(std::function<void()> fn) override { fn(); }
  void request_exit(int) override {}
  void emit_event(std::string_view, const std::string&) override {}
  dpz::Status create_tray() override { return {}; }
  void show_main_window() override {}
  dpz::DialogAnswer choose_folder(const dpz::FolderDialogRequest&) override { return std::nullopt; }
  dpz::DialogAnswer choose_save_file(const dpz::SaveDialogRequest&) override {
    return std::nullopt;
  }
};

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// One GET /api/health on 127.0.0.1:port; whether it was answered with 200.
bool healthy(std::uint16_t port) {
  if (port == 0) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval limit{.tv_sec = 0, .tv_usec = 200'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    char answer[64] = {};
    ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(request.size()) &&
         ::recv(fd, answer, sizeof answer - 1, 0) > 12 &&
         std::string_view(answer).substr(9, 3) == "200";
  }
  ::close(fd);
  return ok;
}

int compress(const char* data, const char* archive) {
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  const dpz::Status done = dpz::write_backup_archive(archive, data);
  const auto end = Clock::now();
  if (!done) {
    std::fprintf(stderr, "bench-backup-speed: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("wall=%.3f cpu=%.3f\n", seconds_between(start, end), cpu_seconds() - cpu);
  return 0;
}

int whole_export(const char* archive) {
  const dpz::AppConfig config =
      dpz::build_app_config([](const std::string&) { return std::nullopt; });
  NoWindow shell;
  dpz::App app(config, shell);
  if (!dpz::prepare_engine(app)) return 1;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!healthy(app.engine.port())) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "bench-backup-speed: the engine did not start\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::atomic<bool> exported{false};
  std::atomic<double> longest{0};
  std::thread watch([&] {
    auto last = Clock::now();
    for (;;) {
      const bool up = healthy(app.engine.port());
      const auto now = Clock::now();
      if (up) {
        longest = std::max(longest.load(), seconds_between(last, now));
        last = now;
        // Watched until the engine answers again after the export.
        if (exported) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  const dpz::Status done = dpz::export_data_backup(app, archive);
  const auto end = Clock::now();
  const double used = cpu_seconds() - cpu;
  exported = true;
  watch.join();
  app.engine.stop();
  if (!done) {
    std::fprintf(stderr, "bench-backup-speed: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("wall=%.3f cpu=%.3f down=%.3f\n", seconds_between(start, end), used, longest.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "compress" && argc == 4) return compress(argv[2], argv[3]);
  if (mode == "export" && argc == 3) return whole_export(argv[2]);
  std::fprintf(stderr, "usage: bench-backup-speed compress DATA ARCHIVE | export ARCHIVE\n");
  return 2;
}
