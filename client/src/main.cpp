// The client's entry: builds the configuration, the shell and the command
// table, then hands the main thread to the event loop.
#include <cstdio>
#include <optional>

#include "config/app_config.h"
#include "core/app.h"
#include "core/commands.h"
#include "platform/linux/gui/gtk_shell.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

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

  dpz::gtk::GtkShell shell(*config);
  dpz::App app(*config, shell);
  dpz::CommandTable commands(app, dpz::client_commands());
  return shell.run(app, commands, argc, argv);
}

}  // namespace

int main(int argc, char** argv) { dpz::platform::end_process(run_app(argc, argv)); }
