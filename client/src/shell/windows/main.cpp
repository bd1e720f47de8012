// The Windows client's entry: the process's DPI awareness, then the client
// with its Windows shell and the message loop.
#include <windows.h>

#include <thread>

#include "client.h"
#include "platform/installer.h"
#include "platform/system_folders.h"
#include "shell/windows/shell.h"
#include "shell/windows/window_icon.h"

namespace {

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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  become_dpi_aware();
  // The installer of an update that started this client ends soon after:
  // its file goes then, away from the window's thread.
  std::thread([] {
    dpz::platform::remove_started_installers(dpz::platform::temp_dir(), std::chrono::minutes(2));
  }).detach();
  dpz::platform::end_process(dpz::run_client<dpz::win::WinShell>(
      dpz::win::load_default_window_icon, [](dpz::win::WinShell& shell) { return shell.run(); }));
}
