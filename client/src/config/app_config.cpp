/*
 * Builds the client's whole configuration in one initializer: identity, the 1280 by 820 main
 * window with its 980 by 640 minimum, the tray tooltip and its two menu entries, updater settings
 * taken from the release values, the engine program's name, and the page files and permissions.
 * Only the window icon is filled afterwards.
 */
#include "config/app_config.h"

#include "config/assets.h"
#include "config/release.h"

namespace dpz {

AppConfig build_app_config(const PngDecoder& decode_png) {
  AppConfig config{
      .identity = {.product_name = "DPZ Attendance",
                   .version = release::version(),
                   .identifier = "com.dunothpravikzorvat.attendance",
                   .package_name = "dpz-attendance",
                   .description = "DPZ attendance client",
                   .authors = ""},
      .window = {.label = "main",
                 .title = "DPZ Attendance",
                 .page = "index.html",
                 .width = 1280,
                 .height = 820,
                 .min_width = 980,
                 .min_height = 640,
                 .resizable = true,
                 .visible = true,
                 .focused = true},
      .tray = {.tooltip = "Dunoth Pravik Zorvat \u00B7 Attendance Client",
               .menu = {{.id = "open", .label = "Open DPZ Attendance"},
                        {.id = "quit", .label = "Quit"}}},
      .updater = {.endpoints = {release::update_endpoint()},
                  .pubkey = release::update_pubkey(),
                  .install_mode = "passive",
                  .ca_file = release::update_ca_file()},
      .engine_program = "attendance-engine",
      .page_files = page_files(),
      .default_window_icon = std::nullopt,
      .permissions = page_permissions(),
  };
  // The icon stays nullopt unless icons/icon.png is embedded and decompresses; then whatever
  // decode_png returns is stored, so a decoder that answers nullopt leaves no icon.
  if (const EmbeddedFile* icon = find_embedded(icon_files(), "icons/icon.png")) {
    if (auto png = decompress(*icon)) config.default_window_icon = decode_png(*png);
  }
  return config;
}

}  // namespace dpz
