/*
 * Converts icons between PNG bytes and GdkPixbuf. decode_png feeds the bytes to a PNG-only loader,
 * gives the result an alpha channel and copies it row by row into tightly packed RGBA. It also
 * keeps the original PNG bytes. pixbuf_from_icon goes back, reading the RGBA with a stride of
 * width times four.
 */
#include "shell/gtk/png.h"

#include "shell/gtk/gobject_ptr.h"

namespace dpz::gtk {

GdkPixbuf* pixbuf_from_icon(const IconImage& icon) {
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon's vector.
  GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  // rgba must hold width*height*4 bytes; a 16x16 icon needs 1024.
  return gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                   icon.height, icon.width * 4);
}

std::optional<IconImage> decode_png(const std::string& png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // The loader is always closed, even after a failed write, and both steps must succeed.
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return std::nullopt;
  GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!loaded) return std::nullopt;
  // With FALSE nothing becomes transparent; a 3-channel image gains an opaque alpha channel and
  // comes out as 4 channels.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0));
  IconImage icon;
  icon.width = gdk_pixbuf_get_width(pixbuf.get());
  icon.height = gdk_pixbuf_get_height(pixbuf.get());
  icon.png = png;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  icon.rgba.reserve(static_cast<std::size_t>(icon.width) * icon.height * 4);
  for (int y = 0; y < icon.height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    // Only width*4 bytes of each row are copied, dropping padding: width 10 with a rowstride of 44
    // copies 40 bytes per row.
    icon.rgba.insert(icon.rgba.end(), row, row + icon.width * 4);
  }
  return icon;
}

}  // namespace dpz::gtk
