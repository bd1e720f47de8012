// The client's compiled-in configuration: identity, window, tray, updater,
// page files, icons and the page's permissions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/embedded_file.h"
#include "config/page_permissions.h"

namespace dpz {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::string authors;
};

struct WindowRecord {
  std::string label;
  std::string title;
  std::string page;
  int width;
  int height;
  int min_width;
  int min_height;
  bool resizable;
  bool visible;
  bool focused;
};

// An item of the tray's menu: the id the shell reports when it is chosen,
// and its label.
struct TrayItem {
  std::string id;
  std::string label;
};

// The tray icon's tooltip and its menu, in order.
struct TrayRecord {
  std::string tooltip;
  std::vector<TrayItem> menu;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;        // the minisign public-key file, Base64-encoded as a whole
  std::string install_mode;  // "passive"
  std::string ca_file;       // empty: the system's certificate store
  long connect_timeout_seconds = 30;
  long stall_timeout_seconds = 60;  // below one byte per second for this long
  // A server that keeps sending a little, above that floor, is still given
  // up: a manifest after this long in all,
  long manifest_deadline_seconds = 60;
  // a package after this long plus one second for every so many bytes of
  // its announced length (a link of about 128 kbit/s).
  long package_deadline_seconds = 120;
  std::uint64_t package_deadline_bytes_per_second = 16 * 1024;
  // A manifest is a few hundred bytes; anything this long is no manifest.
  std::uint64_t max_manifest_bytes = 1024 * 1024;
  // What a download and an unpack may take at most: several times a
  // release's size, so that only a broken or hostile server reaches them.
  std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_unpacked_bytes = std::uint64_t{4} << 30;
};

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  std::string png;                 // the file it was decoded from
};

struct AppConfig {
  Identity identity;
  WindowRecord window;
  TrayRecord tray;
  UpdaterSettings updater;
  std::string engine_program;  // looked up beside the client's executable
  std::span<const EmbeddedFile> page_files;
  std::optional<IconImage> default_window_icon;
  PagePermissions permissions;  // what the page may call of the built-in operations
};

// Turns PNG bytes into pixels; the platform supplies it.
using PngDecoder = std::function<std::optional<IconImage>(const std::string& png)>;

// Builds the configuration once. The default window icon comes from the
// embedded "icons/icon.png"; without it (or when it cannot be decoded) the
// configuration carries none and start-up refuses to go on.
AppConfig build_app_config(const PngDecoder& decode_png);

}  // namespace dpz
