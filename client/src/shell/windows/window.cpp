/*
 * Creates and runs the shell's main window so that its client area matches the window record in
 * logical pixels at the DPI of the monitor it lands on. create registers the class and passes the
 * new MainWindow as the creation parameter, so proc can find it from WM_NCCREATE on. It then
 * corrects the size when that monitor's DPI differs from the system's. proc turns close requests
 * into hiding, keeps the minimum track size and caption icon in step with the DPI, and passes
 * moves, focus, one-shot timers and the session's end to the MainWindowEvents callbacks.
 */
#include "shell/windows/window.h"

#include "platform/windows/win32.h"
#include "shell/windows/window_owner.h"

namespace dpz::win {

namespace {

constexpr const wchar_t* kMainClass = L"DPZAttendanceMain";

// Logical pixels at `dpi`.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// The window size whose client area is `width` x `height` logical pixels
// at `dpi`: the frame's own parts (borders, caption) are those of that DPI
// too, which AdjustWindowRectEx would take from the system's DPI instead.
SIZE frame_for_client(int width, int height, DWORD style, UINT dpi) {
  using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  // Looked up once per process and kept; it is null where user32 has no such function, and the
  // system-DPI adjustment below is used then.
  static const auto adjust_for_dpi = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT frame{0, 0, scaled(width, dpi), scaled(height, dpi)};
  if (!adjust_for_dpi || !adjust_for_dpi(&frame, style, FALSE, 0, dpi))
    AdjustWindowRectEx(&frame, style, FALSE, 0);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

UINT window_dpi(HWND window) {
  using Fn = UINT(WINAPI*)(HWND);
  static const auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  // A null window skips GetDpiForWindow and takes the screen's DPI, which is how callers ask for
  // the system DPI.
  const UINT dpi = fn && window ? fn(window) : 0;
  if (dpi) return dpi;
  HDC screen = GetDC(nullptr);
  const int fallback = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // 96 is the baseline that scaled divides by.
  return fallback > 0 ? static_cast<UINT>(fallback) : 96;
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const WindowRecord& record, HICON big,
                                                       HICON small, MainWindowEvents events) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW main_class = window_class(kMainClass, proc);
  main_class.hIcon = big;
  main_class.hIconSm = small;
  main_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  main_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  // Any registration failure returns the system's error text before a MainWindow exists.
  if (!RegisterClassExW(&main_class)) return fail(win32::last_error_text());

  // Passed as lpCreateParams below; window_owner stores it at WM_NCCREATE, so proc reaches this
  // object while CreateWindowExW is still running and before window_ is set.
  std::unique_ptr<MainWindow> made(new MainWindow(record, std::move(events)));
  const DWORD style = record.resizable ? WS_OVERLAPPEDWINDOW
                                       : (WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
  // The first size uses the system DPI because the monitor the window lands on is only known once
  // the window exists.
  SIZE frame = frame_for_client(record.width, record.height, style, window_dpi(nullptr));
  HWND window =
      CreateWindowExW(0, kMainClass, win32::to_utf16(record.title).c_str(), style, CW_USEDEFAULT,
                      CW_USEDEFAULT, frame.cx, frame.cy, nullptr, nullptr, module, made.get());
  // On failure `made` is destroyed with window_ still null, so its destructor destroys nothing.
  if (!window) return fail(win32::last_error_text());
  made->window_ = window;
  // Made on a monitor of another DPI than the system's: sized for its own.
  if (const UINT dpi = window_dpi(window); dpi != window_dpi(nullptr)) {
    frame = frame_for_client(record.width, record.height, style, dpi);
    SetWindowPos(window, nullptr, 0, 0, frame.cx, frame.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  // Loaded at the window's own DPI; the class's `small` icon stays as the default.
  made->set_caption_icon(window_dpi(window));
  if (record.visible) {
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    if (record.focused) SetForegroundWindow(window);
  }
  return made;
}

// DestroyWindow sends WM_NCDESTROY through proc, which clears window_; a window already destroyed
// elsewhere has left window_ null and is skipped.
MainWindow::~MainWindow() {
  if (window_) DestroyWindow(window_);
}

void MainWindow::show() {
  ShowWindow(window_, SW_SHOW);
  // SW_SHOW alone leaves a minimised window minimised, so it is restored afterwards.
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  SetForegroundWindow(window_);
  SetFocus(window_);
}

void MainWindow::set_timer(UINT_PTR id, UINT milliseconds) {
  // Setting an id that is still pending replaces that timer; proc kills each timer on its first
  // tick, so a timer set here fires once.
  SetTimer(window_, id, milliseconds, nullptr);
}

void MainWindow::message_box(const std::string& text, bool confirm,
                             std::function<void(bool)> answered) {
  // The box is modal, so this call returns only when it is dismissed and `answered` runs before
  // message_box returns; an alert has only OK and so answers true.
  const int chosen =
      MessageBoxW(window_, win32::to_utf16(text).c_str(), win32::to_utf16(record_.title).c_str(),
                  confirm ? MB_OKCANCEL | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION);
  if (answered) answered(chosen == IDOK);
}

// The old icon goes only once the window has let it go.
void MainWindow::set_caption_icon(UINT dpi) {
  UniqueIcon icon = load_small_icon(dpi);
  // When no icon loads, the current caption icon stays in place.
  if (!icon) return;
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon.get()));
  caption_icon_ = std::move(icon);
}

LRESULT CALLBACK MainWindow::proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* self = window_owner<MainWindow>(window, message, l);
  if (!self) return DefWindowProcW(window, message, w, l);
  switch (message) {
    case WM_CLOSE:
      // A close request hides the window; the client lives on in the tray.
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_GETMINMAXINFO: {
      // The record's minimum client size is turned into a frame at the window's current DPI, using
      // the style the window has now.
      const SIZE frame = frame_for_client(self->record_.min_width, self->record_.min_height,
                                          static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)),
                                          window_dpi(window));
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      limits->ptMinTrackSize = {frame.cx, frame.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // HIWORD of wParam is the new vertical DPI; the caption icon is reloaded at it before the
      // resize.
      self->set_caption_icon(HIWORD(w));
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      // Applying the rectangle Windows suggests resizes the window for the new DPI.
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
    case WM_MOVE:
      if (self->events_.moved) self->events_.moved();
      // Breaks rather than returns, so DefWindowProcW still handles the message.
      break;
    case WM_SETFOCUS:
      if (self->events_.focused) self->events_.focused();
      break;
    case WM_TIMER:
      // Killed before the handler runs, so each timer fires once, and the handler may set the same
      // id again.
      KillTimer(window, w);
      if (self->events_.timer) self->events_.timer(w);
      return 0;
    case WM_ENDSESSION:
      // wParam is nonzero only when the session really ends, not when an ending was cancelled.
      if (w && self->events_.session_ending) self->events_.session_ending();
      return 0;
    // No message follows this one; clearing window_ keeps the destructor from destroying the
    // handle again.
    case WM_NCDESTROY: self->window_ = nullptr; break;
    default: break;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace dpz::win
