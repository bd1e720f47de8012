// The notification-area icon and its menu.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "config/app_config.h"

namespace dpz::gtk {

class Tray {
 public:
  virtual ~Tray() = default;
};

// Builds the tray with the configuration's tooltip and menu; `on_menu`
// receives the clicked item's id. The secondary activation of the icon (a middle click,
// or a plain click where the host sends one) acts as "open".
Result<std::unique_ptr<Tray>> build_tray(const AppConfig& config, const IconImage& icon,
                                         std::function<void(const std::string&)> on_menu);

}  // namespace dpz::gtk
