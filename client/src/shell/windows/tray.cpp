#include "shell/windows/tray.h"

#include <shellapi.h>

#include <vector>

#include "platform/windows/win32.h"
#include "shell/windows/window_owner.h"

namespace dpz::win {

namespace {

constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kTrayIconId = 1;
constexpr const wchar_t* kTrayClass = L"DPZAttendanceTray";

class NotificationTray : public Tray {
 public:
  NotificationTray(const TrayRecord& record, HICON icon,
                   std::function<void(const std::string&)> on_menu, std::function<void()> on_show)
      : record_(record), icon_(icon), on_menu_(std::move(on_menu)), on_show_(std::move(on_show)) {}
  ~NotificationTray() override {
    remove();
    if (window_) DestroyWindow(window_);
  }

  Status create();

 private:
  bool add();
  // Else the icon stays in the notification area until the pointer passes it.
  void remove();
  void show_menu();
  static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);

  const TrayRecord& record_;
  HICON icon_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void()> on_show_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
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
  added_ = Shell_NotifyIconW(NIM_ADD, &data);
  data.uVersion = NOTIFYICON_VERSION_4;
  if (added_) Shell_NotifyIconW(NIM_SETVERSION, &data);
  return added_;
}

void NotificationTray::remove() {
  if (!added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

// The menu's command ids are the items' places in the record, from 1.
void NotificationTray::show_menu() {
  HMENU menu = CreatePopupMenu();
  for (std::size_t i = 0; i < record_.menu.size(); ++i) {
    AppendMenuW(menu, MF_STRING, i + 1, win32::to_utf16(record_.menu[i].label).c_str());
  }
  POINT at{};
  GetCursorPos(&at);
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
    // Version 4: the event in the low word. Only a left-button release (or
    // its keyboard form) shows the window; the right button opens the menu.
    switch (LOWORD(l)) {
      case WM_LBUTTONUP:
      case NIN_SELECT:
      case NIN_KEYSELECT:
        if (tray->on_show_) tray->on_show_();
        break;
      case WM_CONTEXTMENU: tray->show_menu(); break;
      default: break;
    }
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(w) == 0) {
    const std::size_t chosen = LOWORD(w);
    if (chosen >= 1 && chosen <= tray->record_.menu.size() && tray->on_menu_)
      tray->on_menu_(tray->record_.menu[chosen - 1].id);
    return 0;
  }
  if (tray->taskbar_created_ && message == tray->taskbar_created_ && tray->added_) {
    tray->add();
    return 0;
  }
  if (message == WM_NCDESTROY) tray->window_ = nullptr;
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

Result<std::unique_ptr<Tray>> build_tray(const TrayRecord& record, HICON icon,
                                         std::function<void(const std::string&)> on_menu,
                                         std::function<void()> on_show) {
  auto tray =
      std::make_unique<NotificationTray>(record, icon, std::move(on_menu), std::move(on_show));
  if (const Status made = tray->create(); !made) return fail(made.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace dpz::win
