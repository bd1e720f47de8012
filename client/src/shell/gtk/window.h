// Window "main" of the GTK shell: made for the window record with the
// default icon, a close request that hides it, and the page's message
// dialogs.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "config/app_config.h"

namespace dpz::gtk {

class MainWindow {
 public:
  // Makes the window of `application` (which owns it); `icon`, if any, is
  // its icon and every window's default.
  MainWindow(GtkApplication* application, const WindowRecord& record,
             const std::optional<IconImage>& icon);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* handle() const { return GTK_WINDOW(window_); }
  // Puts `content` (the page's view) in the window, which then owns it.
  void set_content(GtkWidget* content);
  // Shows the window and its content for the first time.
  void show_first();
  // Shows, unminimises and focuses the window.
  void show();
  // The page's alert or confirm as a modal message dialog of the window;
  // `answered` (if any) takes whether OK was chosen.
  void message_box(const std::string& text, bool confirm, std::function<void(bool)> answered);

 private:
  const WindowRecord& record_;
  GtkWidget* window_;  // owned by the application
};

}  // namespace dpz::gtk
