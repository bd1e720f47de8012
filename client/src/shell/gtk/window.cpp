/*
 * Builds the GTK main window from its window record and covers the ways the shell shows the window
 * and asks the user something. The record is held by reference for the dialogs' title, so it must
 * outlive the window. Closing only hides the window, so `show` later brings back the same window
 * with its content.
 */
#include "shell/gtk/window.h"

#include <memory>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/png.h"

namespace dpz::gtk {

MainWindow::MainWindow(GtkApplication* application, const WindowRecord& record,
                       const std::optional<IconImage>& icon)
    : record_(record), window_(gtk_application_window_new(application)) {
  gtk_window_set_title(GTK_WINDOW(window_), record.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), record.width, record.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), record.resizable);
  GdkGeometry limits{};
  limits.min_width = record.min_width;
  limits.min_height = record.min_height;
  // Only GDK_HINT_MIN_SIZE is passed, so the other fields of `limits` are ignored.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (icon) {
    GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from_icon(*icon));
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.get());
    // The window and the default icon each take their own reference, so this pixbuf's reference
    // can be dropped when it leaves scope.
    gtk_window_set_default_icon(pixbuf.get());
  }
  // A close request hides the window; the client lives on in the tray.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     // Returning TRUE stops the default handler, which would destroy the window.
                     return TRUE;
                   }),
                   nullptr);
}

void MainWindow::set_content(GtkWidget* content) {
  gtk_container_add(GTK_CONTAINER(window_), content);
}

void MainWindow::show_first() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::show() {
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::message_box(const std::string& text, bool confirm,
                             std::function<void(bool)> answered) {
  // The "%s" format keeps any percent sign in the page's text from being read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), record_.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  using Holder = std::function<void(bool)>;
  auto holder = std::make_unique<Holder>(std::move(answered));
  // The dialog owns the connection: it goes with the dialog, and the holder
  // with it through the destroy-notify.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        // Only OK answers true; Cancel, Escape or closing the dialog answer false. An empty
        // `answered` is skipped.
        if (auto& pending = *static_cast<Holder*>(data)) pending(response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      holder.release(),
      [](gpointer data, GClosure*) { std::unique_ptr<Holder>(static_cast<Holder*>(data)); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace dpz::gtk
