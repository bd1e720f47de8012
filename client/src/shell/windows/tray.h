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
// keyboard form) runs `on_show`; the right button opens the menu. The icon
// comes back when the taskbar is made again, and goes with the tray.
Result<std::unique_ptr<Tray>> build_tray(const TrayRecord& record, HICON icon,
                                         std::function<void(const std::string&)> on_menu,
                                         std::function<void()> on_show);

}  // namespace dpz::win
