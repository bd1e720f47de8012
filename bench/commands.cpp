// The client's data folder move and backup export, run and timed from inside
// one process for the benchmark; or only their copy or compress step; or the
// engine log read back.
//
//   bench-commands backup ARCHIVE      whole export_data_backup
//   bench-commands move FOLDER         whole set_data_dir with the copy
//   bench-commands compress DATA ARCHIVE   the archive writing alone
//   bench-commands copy FROM TO            the copy of the engine's files alone
//   bench-commands log DATA                read_engine_log on DATA/engine.log
//
// The whole commands start the engine first as the client does (from
// settings.json under XDG_CONFIG_HOME), print "ready" once it has announced
// its port, and wait for a line on standard input before they begin, so that
// an outside observer can watch the engine meanwhile. Each prints the
// seconds the command took and keeps the engine running until a second line
// arrives.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "config/app_config.h"
#include "core/app.h"
#include "core/backup.h"
#include "core/commands.h"
#include "core/data_folder.h"
#include "core/engine.h"
#include "core/startup.h"

namespace {

using Clock = std::chrono::steady_clock;

class NoWindow : public dpz::Shell {
 public:
  void post_to_main(std::function<void()> fn) override { fn(); }
  void request_exit(int) override {}
  dpz::Status create_tray() override { return {}; }
  void show_main_window() override {}
  void emit_event(std::string_view, const std::string&) override {}
  dpz::DialogAnswer choose_folder(const dpz::FolderDialogRequest&) override { return std::nullopt; }
  dpz::DialogAnswer choose_save_file(const dpz::SaveDialogRequest&) override {
    return std::nullopt;
  }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool wait_for_port(dpz::App& app) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (app.engine.port() == 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int report(const dpz::Status& done, double taken) {
  if (!done) {
    std::fprintf(stderr, "bench-commands: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("%.3f\n", taken);
  std::fflush(stdout);
  return 0;
}

int whole_command(const std::string& mode, const std::string& target) {
  const dpz::AppConfig config =
      dpz::build_app_config([](const std::string&) { return std::nullopt; });
  NoWindow shell;
  dpz::App app(config, shell);
  if (!dpz::prepare_engine(app) || !wait_for_port(app)) {
    std::fprintf(stderr, "bench-commands: the engine did not start\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string go;
  std::getline(std::cin, go);

  const auto start = Clock::now();
  dpz::Status done;
  if (mode == "backup") {
    done = dpz::export_data_backup(app, target);
  } else if (auto moved = dpz::set_data_dir(app, target, true); !moved) {
    done = std::unexpected(moved.error());
  }
  const int code = report(done, seconds_since(start));
  // The observer says when it has seen the engine back.
  std::getline(std::cin, go);
  app.engine.stop();
  return code;
}

// The command as the page calls it, on a data folder whose log is there.
int read_log(const std::string& data_dir) {
  const dpz::AppConfig config =
      dpz::build_app_config([](const std::string&) { return std::nullopt; });
  NoWindow shell;
  dpz::App app(config, shell);
  app.data_dir.set(data_dir);
  dpz::CommandTable table(app, dpz::client_commands());
  std::string answered;
  const auto start = Clock::now();
  table.invoke("read_engine_log", dpz::Json::object(), [&](dpz::Result<dpz::Json> answer) {
    if (answer && answer->is_string()) answered = answer->get<std::string>();
  });
  const double taken = seconds_since(start);
  if (answered.empty() || answered == "No engine log yet.")
    return report(std::unexpected("the log was not read: " + answered), taken);
  return report({}, taken);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "backup" || mode == "move") && argc == 3) return whole_command(mode, argv[2]);
  if (mode == "compress" && argc == 4) {
    const auto start = Clock::now();
    const dpz::Status done = dpz::write_backup_archive(argv[3], argv[2]);
    return report(done, seconds_since(start));
  }
  if (mode == "copy" && argc == 4) {
    const auto start = Clock::now();
    dpz::Status done = dpz::copy_engine_files(argv[2], argv[3]);
    if (done) done = dpz::settle_copy(argv[3]);
    return report(done, seconds_since(start));
  }
  if (mode == "log" && argc == 3) return read_log(argv[2]);
  std::fprintf(stderr,
               "usage: bench-commands backup ARCHIVE | move FOLDER | compress DATA ARCHIVE | copy "
               "FROM TO | log DATA\n");
  return 2;
}
