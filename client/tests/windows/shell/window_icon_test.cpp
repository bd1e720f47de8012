// The default window icon: resource 32512 (linked into this test program as
// into the client) read at the system's icon size, and the handle the window
// and the notification area get from it.
#include "shell/windows/window_icon.h"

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

// The notification area's and the caption's icon: drawn for its size from
// the resource's own frames, at the system's DPI and at a window's.
TEST(WindowIcon, TheSmallIconIsLoadedAtTheSmallSizeOfEachDpi) {
  struct Case {
    UINT dpi;
    int size;
  };
  const std::vector<Case> cases = {
      {0, GetSystemMetrics(SM_CXSMICON)}, {96, 16}, {144, 24}, {192, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const win::UniqueIcon icon = win::load_small_icon(c.dpi);
    ASSERT_TRUE(icon);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon.get(), &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, c.size);
    EXPECT_EQ(bitmap.bmHeight, c.size);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
}

}  // namespace
}  // namespace dpz::test
