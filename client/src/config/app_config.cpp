#include "config/app_config.h"

#include "config/assets.h"

namespace dpz {
namespace {

// The key update signatures are checked against: the minisign public-key
// file, Base64-encoded as a whole. Its secret half never enters the tree.
constexpr const char* kUpdaterPubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkQzQkQxMTEyRjQ1M0Q0NApSV1JFUFVVdkVkRTd2YTcrQmJsUHFBbVFQcGtTYisxZUVBOHNWaEFETHdQYVlKS3B0V0EyWEEweAo=";

constexpr const char* kUpdateEndpoint =
    "https://updates.dunothpravikzorvat.com/downloads/attendance/updates/latest.json";

}  // namespace

AppConfig build_app_config(const PngDecoder& decode_png) {
  AppConfig config{
      .identity = {.product_name = "DPZ Attendance",
                   .version = DPZ_VERSION,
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
      .updater = {.endpoints = {kUpdateEndpoint}, .pubkey = kUpdaterPubkey, .install_mode = "passive"},
      .engine_program = "attendance-engine",
      .page_files = page_files(),
      .default_window_icon = std::nullopt,
  };
  if (const EmbeddedFile* icon = find_embedded(icon_files(), "icons/icon.png")) {
    if (auto png = decompress(*icon)) config.default_window_icon = decode_png(*png);
  }
  return config;
}

}  // namespace dpz
