// The client's entry: builds the configuration, the shell and the command
// table, then hands the main thread to the event loop.
#include <cstdio>
#include <optional>

#include "config/app_config.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/startup.h"
#include "platform/linux/gui/gtk_shell.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The shell, the application object and the command table, each complete
// when constructed. The shell comes first, as the application reports to
// it; it is handed the core's answers to its events and the command table,
// which it uses only once it runs, after all three exist.
struct Client {
  explicit Client(const dpz::AppConfig& config)
      : shell(config, dpz::shell_events(app), commands),
        app(config, shell),
        commands(app, dpz::client_commands()) {}

  dpz::gtk::GtkShell shell;
  dpz::App app;
  dpz::CommandTable commands;
};

int run_app(int argc, char** argv) {
  std::optional<dpz::AppConfig> config;
  auto built = dpz::platform::run_on_thread_with_stack(kContextStack, [&config] {
    try {
      config = dpz::build_app_config(dpz::gtk::GtkShell::decode_png);
    } catch (...) {
      std::fputs("the application context failed during its creation\n", stderr);
      dpz::platform::end_process(101);
    }
  });
  if (!built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", built.error().c_str());
    return 101;
  }

  Client client(*config);
  return client.shell.run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { dpz::platform::end_process(run_app(argc, argv)); }
