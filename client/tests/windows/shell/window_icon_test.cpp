// The default window icon: resource 32512 (linked into this test program as
// into the client) read at the system's icon size, and the handle the window
// and the notification area get from it.
#include "platform/windows/gui/window_icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace dpz::test {
namespace {

// The pixels of `icon` as RGBA, or empty.
std::vector<std::uint8_t> icon_pixels(HICON icon, int width, int height) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  std::vector<std::uint8_t> pixels;
  if (info.hbmColor) {
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    header.bmiHeader.biHeight = -height;  // top-down
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, info.hbmColor, 0, height, pixels.data(), &header, DIB_RGB_COLORS) !=
        height)
      pixels.clear();
    ReleaseDC(nullptr, screen);
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    DeleteObject(info.hbmColor);
  }
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return pixels;
}

TEST(WindowIcon, IsTheResourceAtTheSystemsIconSizeAndBecomesAnIconOfTheSamePixels) {
  const auto image = win::load_default_window_icon("the PNG");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(image->height, GetSystemMetrics(SM_CYICON));
  ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(image->width) * image->height * 4);
  EXPECT_EQ(image->png, "the PNG");
  // The icon has transparent corners and an opaque middle.
  EXPECT_EQ(image->rgba[3], 0);
  const std::size_t middle = (image->rgba.size() / 2 + image->width * 2) / 4 * 4;
  EXPECT_EQ(image->rgba[middle + 3], 255);

  const HICON icon = win::icon_handle(*image);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon_pixels(icon, image->width, image->height), image->rgba);
  DestroyIcon(icon);
}

}  // namespace
}  // namespace dpz::test
