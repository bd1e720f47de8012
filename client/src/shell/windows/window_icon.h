// The default window icon: resource 32512 at the system's icon size, as
// pixels for the configuration, and back as a handle for the window and
// the notification area.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "platform/windows/win32.h"

namespace dpz::win {

// Reads icon resource 32512 of the client at SM_CXICON x SM_CYICON as RGBA;
// nullopt when it is missing or unreadable. `png` (the embedded PNG the
// other system decodes) is kept alongside.
std::optional<IconImage> load_default_window_icon(const std::string& png);

// An icon handle made from `image`, or null.
HICON icon_handle(const IconImage& image);

using UniqueIcon = win32::Unique<HICON, &::DestroyIcon>;

// Icon resource 32512 at the small icon size of `dpi` (0: the system's),
// drawn from the frame made for that size rather than the large icon
// scaled down: the notification area's and the caption's icon. Null when
// the resource is missing.
UniqueIcon load_small_icon(UINT dpi = 0);

// The user's local application-data folder.
std::filesystem::path local_app_data();

}  // namespace dpz::win
