// Window "main" of the Windows shell: made for the window record at the
// DPI of the monitor it lands on, its caption icon at that DPI, a close
// request that hides it, and the page's message boxes.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "config/app_config.h"
#include "shell/windows/window_icon.h"

namespace dpz::win {

// What the window reports, each on the main thread.
struct MainWindowEvents {
  // Its client area moved or changed size, or it took the focus: the page's
  // view follows.
  std::function<void()> moved;
  std::function<void()> focused;
  // A timer set with set_timer went off.
  std::function<void(UINT_PTR id)> timer;
  // The session ends: what a quit does must happen now.
  std::function<void()> session_ending;
};

class MainWindow {
 public:
  // Makes the window (shown when the record says so) with `big` as its
  // large icon; `small` is its class's small icon. Both must outlive it.
  static Result<std::unique_ptr<MainWindow>> create(const WindowRecord& record, HICON big,
                                                    HICON small, MainWindowEvents events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window_; }
  // Shows, unminimises and focuses the window.
  void show();
  void set_timer(UINT_PTR id, UINT milliseconds);
  // The page's alert or confirm as a message box owned by the window;
  // `answered` (if any) takes whether OK was chosen.
  void message_box(const std::string& text, bool confirm, std::function<void(bool)> answered);

 private:
  MainWindow(const WindowRecord& record, MainWindowEvents events)
      : record_(record), events_(std::move(events)) {}
  void set_caption_icon(UINT dpi);
  static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);

  const WindowRecord& record_;
  MainWindowEvents events_;
  HWND window_ = nullptr;
  // The small icon at the window's own DPI: its caption's.
  UniqueIcon caption_icon_;
};

}  // namespace dpz::win
