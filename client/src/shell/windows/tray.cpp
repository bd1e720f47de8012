#include "shell/windows/tray.h"

#include <shellapi.h>
#include <windowsx.h>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/windows/win32.h"
#include "shell/windows/test_tray.h"
#include "shell/windows/window_owner.h"

namespace dpz::win {

namespace {

constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kTrayIconId = 1;
constexpr const wchar_t* kTrayClass = L"DPZAttendanceTray";
constexpr UINT_PTR kReaddTimer = 1;
// After the taskbar is made again, a failed re-add is tried again after
// these pauses: the new taskbar may not take icons yet.
constexpr std::array<std::chrono::seconds, 4> kReaddPauses{
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
    std::chrono::seconds(8)};

class NotificationTray : public Tray {
 public:
  NotificationTray(const TrayRecord& record, HICON icon,
                   std::function<void(const std::string&)> on_menu, std::function<void()> on_show,
                   std::function<void(const std::string&)> log)
      : record_(record),
        icon_(icon),
        on_menu_(std::move(on_menu)),
        on_show_(std::move(on_show)),
        log_(std::move(log)) {}
  ~NotificationTray() override {
    remove();
    if (window_) DestroyWindow(window_);
  }

  Status create();

 private:
  bool add();
  // Else the icon stays in the notification area until the pointer passes it.
  void remove();
  void delete_icon();
  // After the taskbar was made again: attempt `attempt` (from 0) to add the
  // icon anew.
  void readd(std::size_t attempt);
  void show_menu(POINT at);
  void log(const std::string& line) const {
    if (log_) log_(line);
  }
  static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);

  const TrayRecord& record_;
  HICON icon_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void()> on_show_;
  std::function<void(const std::string&)> log_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
  // The next re-add attempt, while one waits for its timer.
  std::optional<std::size_t> readd_attempt_;
};

Status NotificationTray::create() {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW tray_class = window_class(kTrayClass, proc);
  RegisterClassExW(&tray_class);  // fails harmlessly when a tray made it before
  // The tray's owner is a hidden top-level window: only those hear that the
  // taskbar was made again.
  window_ = CreateWindowExW(0, kTrayClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, module,
                            this);
  if (!window_) return fail(win32::last_error_text());
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  if (!add()) return fail("the notification-area icon cannot be added");
  return {};
}

bool NotificationTray::add() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayCallback;
  data.hIcon = icon_;
  const std::wstring tooltip = win32::to_utf16(record_.tooltip);
  wcsncpy(data.szTip, tooltip.c_str(), std::size(data.szTip) - 1);
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  data.uVersion = NOTIFYICON_VERSION_4;
  if (added_) Shell_NotifyIconW(NIM_SETVERSION, &data);
  return added_;
}

void NotificationTray::remove() {
  if (!added_) return;
  delete_icon();
  added_ = false;
}

void NotificationTray::delete_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
}

// The icon the old taskbar showed is gone with it (one still there is taken
// down first, so the add cannot fail on it).
void NotificationTray::readd(std::size_t attempt) {
  KillTimer(window_, kReaddTimer);
  readd_attempt_.reset();
  delete_icon();
  // Test builds can make the first re-adds fail, as a taskbar not ready would.
  if (!test_tray_readd_fails() && add()) {
    if (attempt > 0) log("the notification-area icon was added again");
    return;
  }
  if (attempt >= kReaddPauses.size()) {
    log("the notification-area icon could not be added again; giving up until the taskbar is "
        "made again");
    return;
  }
  const auto pause = kReaddPauses[attempt];
  log("the notification-area icon could not be added again; trying again in " +
      std::to_string(pause.count()) + " s");
  readd_attempt_ = attempt + 1;
  SetTimer(window_, kReaddTimer, static_cast<UINT>(pause.count() * 1000), nullptr);
}

// The menu's command ids are the items' places in the record, from 1. It
// opens at `at`, the icon's anchor, whether the mouse or the keyboard
// asked for it.
void NotificationTray::show_menu(POINT at) {
  HMENU menu = CreatePopupMenu();
  for (std::size_t i = 0; i < record_.menu.size(); ++i) {
    AppendMenuW(menu, MF_STRING, i + 1, win32::to_utf16(record_.menu[i].label).c_str());
  }
  // The usual dance of a notification-area menu: foreground first so that
  // a click elsewhere closes it, a null message after so that it can open
  // again at once.
  SetForegroundWindow(window_);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

LRESULT CALLBACK NotificationTray::proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* tray = window_owner<NotificationTray>(window, message, l);
  if (!tray) return DefWindowProcW(window, message, w, l);
  if (message == kTrayCallback) {
    // Version 4: the event in the low word of lParam, the icon's id in its
    // high word, and the icon's anchor (screen coordinates) in wParam. Only
    // a left-button release (or its keyboard form) shows the window; the
    // right button, or the menu key on the icon, opens the menu there.
    if (HIWORD(l) != kTrayIconId) return 0;
    switch (LOWORD(l)) {
      case WM_LBUTTONUP:
      case NIN_SELECT:
      case NIN_KEYSELECT:
        if (tray->on_show_) tray->on_show_();
        break;
      case WM_CONTEXTMENU: tray->show_menu({GET_X_LPARAM(w), GET_Y_LPARAM(w)}); break;
      default: break;
    }
    return 0;
  }
  if (message == WM_TIMER && w == kReaddTimer) {
    if (tray->readd_attempt_) tray->readd(*tray->readd_attempt_);
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(w) == 0) {
    const std::size_t chosen = LOWORD(w);
    if (chosen >= 1 && chosen <= tray->record_.menu.size() && tray->on_menu_)
      tray->on_menu_(tray->record_.menu[chosen - 1].id);
    return 0;
  }
  if (tray->taskbar_created_ && message == tray->taskbar_created_) {
    tray->readd(0);
    return 0;
  }
  if (message == WM_NCDESTROY) tray->window_ = nullptr;
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

Result<std::unique_ptr<Tray>> build_tray(const TrayRecord& record, HICON icon,
                                         std::function<void(const std::string&)> on_menu,
                                         std::function<void()> on_show,
                                         std::function<void(const std::string&)> log) {
  auto tray = std::make_unique<NotificationTray>(record, icon, std::move(on_menu),
                                                 std::move(on_show), std::move(log));
  if (const Status made = tray->create(); !made) return fail(made.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace dpz::win
