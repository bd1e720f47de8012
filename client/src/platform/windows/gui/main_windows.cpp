// The Windows client's entry: the process's DPI awareness, the
// configuration on a thread with a large stack, the shell and the command
// table, then the message loop.
#include <windows.h>

#include <cstdio>
#include <optional>

#include "config/app_config.h"
#include "core/app.h"
#include "core/commands.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/windows/gui/win_shell.h"
#include "platform/windows/gui/window_icon.h"

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Sizes are logical pixels: the manifest says nothing of DPI, so the
// process asks for per-monitor awareness itself, before any window or the
// icon's size is read, on systems old and new.
void become_dpi_aware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using ContextFn = BOOL(WINAPI*)(HANDLE);
  if (auto fn = reinterpret_cast<ContextFn>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (fn(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
  }
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using AwarenessFn = HRESULT(WINAPI*)(int);
    if (auto fn = reinterpret_cast<AwarenessFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
      if (SUCCEEDED(fn(2))) return;  // PROCESS_PER_MONITOR_DPI_AWARE
    }
  }
  SetProcessDPIAware();
}

int run_app() {
  become_dpi_aware();
  std::optional<dpz::AppConfig> config;
  auto built = dpz::platform::run_on_thread_with_stack(kContextStack, [&config] {
    try {
      config = dpz::build_app_config(dpz::win::load_default_window_icon);
    } catch (...) {
      std::fputs("the application context failed during its creation\n", stderr);
      dpz::platform::end_process(101);
    }
  });
  if (!built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", built.error().c_str());
    return 101;
  }

  dpz::win::WinShell shell(*config);
  dpz::App app(*config, shell);
  dpz::CommandTable commands(app, dpz::client_commands());
  return shell.run(app, commands);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { dpz::platform::end_process(run_app()); }
