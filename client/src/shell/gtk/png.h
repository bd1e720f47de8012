// Icons between PNG bytes and GdkPixbuf.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>

#include "config/app_config.h"

namespace dpz::gtk {

// Decodes PNG bytes with gdk-pixbuf.
std::optional<IconImage> decode_png(const std::string& png);

// A pixbuf of the decoded icon; the caller owns the reference.
GdkPixbuf* pixbuf_from_icon(const IconImage& icon);

}  // namespace dpz::gtk
