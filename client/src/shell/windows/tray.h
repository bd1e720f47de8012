// The notification-area icon and its menu.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "config/app_config.h"

namespace dpz::win {

class Tray {
 public:
  virtual ~Tray() = default;
};

// Builds the icon with the configuration's tooltip and menu; `on_menu`
// receives the chosen item's id. A left-button release on the icon (or its
// keyboard form) runs `on_show`; the right button (or the menu key) opens
// the menu at the icon's anchor. The icon comes back when the taskbar is
// made again (tried again a few times, spaced, when that fails; each
// failure goes to `log`), and goes with the tray.
Result<std::unique_ptr<Tray>> build_tray(const TrayRecord& record, HICON icon,
                                         std::function<void(const std::string&)> on_menu,
                                         std::function<void()> on_show,
                                         std::function<void(const std::string&)> log);

}  // namespace dpz::win
