// The client as each system's entry makes it: the configuration built on a
// thread with the context's large stack, then the shell, the application
// object and the command table.
#pragma once

#include <cstdio>
#include <optional>

#include "config/app_config.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/startup.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace dpz {

// The shell, the application object and the command table, each complete
// when constructed. The shell comes first, as the application reports to
// it; it is handed the core's answers to its events and the command table,
// which it uses only once it runs, after all three exist.
template <class ShellType>
struct Client {
  explicit Client(const AppConfig& config)
      : shell(config, shell_events(app), commands),
        app(config, shell),
        commands(app, client_commands()) {}

  ShellType shell;
  App app;
  CommandTable commands;
};

// Builds the configuration with `decode_png` on a thread with an 8 MiB
// stack, then the client, and answers what `run` answers for its shell:
// the code the process ends with. 101 when the thread cannot be made.
template <class ShellType, class Run>
int run_client(const PngDecoder& decode_png, Run run) {
  constexpr std::size_t kContextStack = 8 * 1024 * 1024;
  std::optional<AppConfig> config;
  auto built = platform::run_on_thread_with_stack(kContextStack, [&config, &decode_png] {
    try {
      config = build_app_config(decode_png);
    } catch (...) {
      std::fputs("the application context failed during its creation\n", stderr);
      platform::end_process(101);
    }
  });
  if (!built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", built.error().c_str());
    return 101;
  }
  Client<ShellType> client(*config);
  return run(client.shell);
}

}  // namespace dpz
