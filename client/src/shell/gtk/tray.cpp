/*
 * Puts the client's icon in the notification area through an Ayatana app indicator. The embedded
 * PNG is written into a folder under the user's runtime directory, and the indicator loads the
 * icon from there by name. A GTK menu is built from the configured items, and each item keeps its
 * id as object data. One shared activate handler hands that id to `on_menu` through the tray,
 * whose destructor disconnects those handlers.
 */
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/tray.h"

namespace dpz::gtk {
namespace {

constexpr const char* kIconName = "dpz-attendance-tray";

class IndicatorTray : public Tray {
 public:
  ~IndicatorTray() override {
    // Each handler's data is this tray, so disconnecting them here keeps a later activation from
    // reaching a destroyed tray.
    for (auto [item, handler] : handlers_) g_signal_handler_disconnect(item, handler);
  }

  GObjectPtr<AppIndicator> indicator;
  GtkWidget* menu = nullptr;  // owned by the indicator once set
  std::function<void(const std::string&)> on_menu;
  std::vector<std::pair<GtkWidget*, gulong>> handlers_;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<IndicatorTray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "dpz-id"));
  // An item without an id, or a tray without a callback, ignores the click.
  if (id && tray->on_menu) tray->on_menu(id);
}

// The indicator takes an icon by name from a folder, so the embedded icon is
// written once into the user's runtime folder.
Result<std::string> write_icon_folder(const IconImage& icon) {
  // g_mkdir_with_parents also succeeds when the folder already exists; mode 0700 keeps it to its
  // owner.
  GCharPtr folder(g_build_filename(g_get_user_runtime_dir(), "dpz-attendance", nullptr));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0)
    return fail("cannot create the tray icon folder");
  GCharPtr file(g_strconcat(folder.get(), "/", kIconName, ".png", nullptr));
  // Truncating replaces any icon a previous launch left behind. A failed open leaves the stream
  // failed, and the check below catches that too.
  std::ofstream out(file.get(), std::ios::binary | std::ios::trunc);
  out.write(icon.png.data(), static_cast<std::streamsize>(icon.png.size()));
  if (!out) return fail("cannot write the tray icon");
  return std::string(folder.get());
}

}  // namespace

Result<std::unique_ptr<Tray>> build_tray(const AppConfig& config, const IconImage& icon,
                                         std::function<void(const std::string&)> on_menu) {
  auto folder = write_icon_folder(icon);
  if (!folder) return fail(folder.error());

  auto tray = std::make_unique<IndicatorTray>();
  tray->on_menu = std::move(on_menu);
  tray->menu = gtk_menu_new();
  GtkWidget* open_item = nullptr;
  for (const TrayItem& entry : config.tray.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    // The item stores a pointer into the configuration's id rather than a copy, so the
    // configuration must outlive the menu.
    g_object_set_data(G_OBJECT(item), "dpz-id", const_cast<char*>(entry.id.c_str()));
    tray->handlers_.emplace_back(
        item, g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), tray.get()));
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
    // With no "open" entry, no item becomes the secondary target; with several, the last one wins.
    if (entry.id == "open") open_item = item;
  }
  gtk_widget_show_all(tray->menu);

  tray->indicator.reset(app_indicator_new_with_path(config.identity.identifier.c_str(), kIconName,
                                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                    folder->c_str()));
  if (!tray->indicator) return fail("cannot create the tray icon");
  app_indicator_set_title(tray->indicator.get(), config.tray.tooltip.c_str());
  app_indicator_set_menu(tray->indicator.get(), GTK_MENU(tray->menu));
  // A middle click (or a host's plain activation) opens the window; the
  // menu stays on the right button.
  app_indicator_set_secondary_activate_target(tray->indicator.get(), open_item);
  app_indicator_set_status(tray->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace dpz::gtk
