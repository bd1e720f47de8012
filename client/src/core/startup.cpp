#include "core/startup.h"

#include <cstdio>

#include "base/text.h"
#include "core/app.h"
#include "core/engine.h"
#include "core/engine_log.h"
#include "core/folders.h"
#include "core/settings.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace dpz {

namespace fs = std::filesystem;

fs::path startup_data_dir(std::string_view data_dir_setting) {
  const std::string configured = trim_unicode(data_dir_setting);
  if (!configured.empty()) {
    const fs::path folder = platform::path_from_text(configured);
    std::error_code ec;
    if (platform::is_absolute_path_text(configured)) {
      fs::create_directories(folder, ec);
      if (!ec && fs::is_directory(folder, ec)) return folder;
    }
  }
  fs::path home = default_home_dir();
  std::error_code ignored;
  fs::create_directories(home, ignored);
  return home;
}

bool prepare_engine(App& app) {
  const LauncherSettings settings = load_settings(app.config.identity);
  app.data_dir.set(startup_data_dir(settings.data_dir));

  const bool configured = !trim_unicode(settings.data_dir).empty();
  if (configured || folder_has_data(default_home_dir())) {
    // A configured folder that failed the tests still starts the engine:
    // it then runs on the default home, the folder in force.
    app.engine.start();
    return true;
  }
  append_engine_log(app.data_dir, "waiting for the user to choose a data folder");
  return false;
}

namespace {

Status try_set_up(App& app) {
  prepare_engine(app);
  if (!app.config.default_window_icon) return fail("default window icon missing");
  return app.shell.create_tray();
}

}  // namespace

void set_up(App& app) {
  if (auto ready = try_set_up(app); !ready) {
    std::fprintf(stderr, "%s\n", ready.error().c_str());
    // An engine started before the failure must not outlive its client.
    quit(app, 101);
  }
}

void on_tray_menu(App& app, std::string_view id) {
  if (id == "open") {
    app.shell.show_main_window();
  } else if (id == "quit") {
    quit(app, 0);
  }
}

void quit(App& app, int code) {
  app.engine.stop();
  app.shell.request_exit(code);
}

void end_after_event_loop(App& app, int code) {
  app.engine.stop_for_exit();
  platform::end_process(code);
}

ShellEvents shell_events(App& app) {
  return {
      .first_activation = [&app] { set_up(app); },
      .tray_item = [&app](std::string_view item) { on_tray_menu(app, item); },
      .loop_ended = [&app](int code) { end_after_event_loop(app, code); },
      .log = [&app](std::string_view line) { append_engine_log(app.data_dir, line); },
      // Ended by the system as by the tray's "Quit": the engine goes too.
      .end_requested = [&app] { quit(app, 0); },
  };
}

}  // namespace dpz
