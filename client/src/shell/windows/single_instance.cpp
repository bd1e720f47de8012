#include "shell/windows/single_instance.h"

#include <shellapi.h>

#include "core/commands.h"
#include "shell/windows/window_owner.h"

namespace dpz::win {

namespace {

// Wakes the main thread to run what was posted; carries nothing.
constexpr UINT kRunPosted = WM_APP + 1;

// The class of the message-only window a later launch hands over to: one
// per identifier, so the name is the single-instance key too.
std::wstring instance_class(const std::string& identifier) {
  return win32::to_utf16(identifier) + L".instance";
}

// The arguments and folder a later launch hands over, as JSON text.
std::string hand_over_payload() {
  Json args = Json::array();
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(win32::to_utf8(argv[i]));
    LocalFree(argv);
  }
  std::wstring folder(MAX_PATH, L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  folder.resize(length < folder.size() ? length : 0);
  return Json{{"args", args}, {"cwd", win32::to_utf8(folder)}}.dump();
}

}  // namespace

InstanceClaim claim_instance(const std::string& identifier, win32::UniqueHandle& held) {
  const std::wstring key = L"Local\\" + win32::to_utf16(identifier);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, key.c_str());
  const DWORD opened = GetLastError();
  held.reset(mutex);
  // Only the launch that made the mutex is the first.
  if (held && opened != ERROR_ALREADY_EXISTS) return InstanceClaim::first;
  const std::wstring name = instance_class(identifier);
  const std::string payload = hand_over_payload();
  // The first launch may still be making its windows.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (HWND first = FindWindowExW(HWND_MESSAGE, nullptr, name.c_str(), nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(first, &pid);
      // Lets the first launch bring its window forward.
      AllowSetForegroundWindow(pid);
      COPYDATASTRUCT data{.dwData = 1,
                          .cbData = static_cast<DWORD>(payload.size()),
                          .lpData = const_cast<char*>(payload.data())};
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG, 10000, &result)) {
        return InstanceClaim::handed_over;
      }
      break;
    }
    Sleep(100);
  }
  return InstanceClaim::unreachable;
}

Result<std::unique_ptr<InstanceWindow>> InstanceWindow::create(
    const std::string& identifier, std::function<void()> second_launch) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  const std::wstring name = instance_class(identifier);
  WNDCLASSEXW made_class = window_class(name.c_str(), proc);
  if (!RegisterClassExW(&made_class)) return fail(win32::last_error_text());
  std::unique_ptr<InstanceWindow> made(new InstanceWindow(std::move(second_launch)));
  made->window_ = CreateWindowExW(0, name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  module, made.get());
  if (!made->window_) return fail(win32::last_error_text());
  // An elevated client still hears a later launch of the user's, which the
  // system would otherwise keep from sending to a process above its own.
  ChangeWindowMessageFilterEx(made->window_, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  return made;
}

InstanceWindow::~InstanceWindow() {
  if (window_) DestroyWindow(window_);
}

void InstanceWindow::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
  if (!woken_ && window_) woken_ = PostMessageW(window_, kRunPosted, 0, 0) != FALSE;
}

// Runs what was posted before this wake; what those post in turn waits for
// the next one, so that other messages are not starved.
void InstanceWindow::run_posted() {
  std::deque<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    due.swap(posted_);
    woken_ = false;
  }
  for (auto& fn : due) {
    if (fn) fn();
  }
}

LRESULT CALLBACK InstanceWindow::proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* self = window_owner<InstanceWindow>(window, message, l);
  if (message == kRunPosted) {
    // Whoever sent it, only the client's own queue is run.
    if (self) self->run_posted();
    return 0;
  }
  if (message == WM_COPYDATA && self) {
    // A later launch: its arguments and working folder are not used.
    self->post(self->second_launch_);
    return TRUE;
  }
  if (message == WM_NCDESTROY && self) {
    std::lock_guard lock(self->mutex_);
    self->window_ = nullptr;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace dpz::win
