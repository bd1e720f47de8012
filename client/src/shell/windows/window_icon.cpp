/*
 * Moves the client's icon resource between a handle and an RGBA pixel buffer.
 * load_default_window_icon reads it at the system icon size, turns GDI's BGRA order into RGBA and
 * takes transparency from the mask when the image has no alpha. icon_handle builds a 32-bit alpha
 * icon from such a buffer. load_small_icon loads the resource at the small size for a DPI, and
 * local_app_data finds the local application-data folder, falling back to the temp folder.
 */
#include "shell/windows/window_icon.h"

#include <shlobj.h>

#include <vector>

namespace dpz::win {

std::optional<IconImage> load_default_window_icon(const std::string& png) {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  // GetSystemMetrics returns 0 on failure; 32 is used then.
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;
  HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, width, height, 0));
  if (!icon) return std::nullopt;
  ICONINFO info{};
  // GetIconInfo hands back bitmaps the caller owns; they are deleted below whichever way the
  // reading goes.
  const bool have_info = GetIconInfo(icon, &info);
  std::optional<IconImage> image;
  // A monochrome icon has no color bitmap and gives nullopt.
  if (have_info && info.hbmColor) {
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    header.bmiHeader.biHeight = -height;  // top-down
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    // Four bytes per pixel, so 32x32 gives 4096 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    HDC screen = GetDC(nullptr);
    const bool read = GetDIBits(screen, info.hbmColor, 0, height, pixels.data(), &header,
                                DIB_RGB_COLORS) == height;
    bool alpha = false;
    // Any nonzero alpha byte means the icon carries its own transparency and the mask is not read.
    for (std::size_t i = 3; i < pixels.size(); i += 4) alpha = alpha || pixels[i] != 0;
    // Starts true, so an image with alpha, or with no mask, passes the check below unchanged.
    bool masked = true;
    if (read && !alpha && info.hbmMask) {
      // No alpha at all: the mask says what is transparent.
      std::vector<std::uint8_t> mask(pixels.size());
      // Read through the same 32-bit header, each mask pixel comes out as four bytes, so mask[i]
      // lines up with pixel i / 4; 0 (black) marks an opaque pixel.
      masked = GetDIBits(screen, info.hbmMask, 0, height, mask.data(), &header, DIB_RGB_COLORS) ==
               height;
      for (std::size_t i = 0; masked && i < pixels.size(); i += 4)
        pixels[i + 3] = mask[i] == 0 ? 255 : 0;
    }
    ReleaseDC(nullptr, screen);
    if (read && masked) {
      // GDI rows are BGRA; swapping bytes 0 and 2 gives RGBA.
      for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
      image = IconImage{.width = width, .height = height, .rgba = std::move(pixels), .png = png};
    }
  }
  if (have_info) {
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  return image;
}

HICON icon_handle(const IconImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  // With these masks each pixel sits in memory as B, G, R, A, so the loop below swaps red and blue
  // back from the RGBA buffer.
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // The i + 3 bound stops at the last whole pixel if rgba is shorter than width x height x 4.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{.fIcon = TRUE, .xHotspot = 0, .yHotspot = 0, .hbmMask = mask, .hbmColor = color};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies the bitmaps, so both are released whether or not an icon was made.
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return icon;
}

UniqueIcon load_small_icon(UINT dpi) {
  using Fn = int(WINAPI*)(int, UINT);
  static const auto metric_for_dpi = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  const auto metric = [dpi](int index) {
    // A dpi of 0, or a user32 without GetSystemMetricsForDpi, falls back to the system-wide
    // metric.
    return dpi && metric_for_dpi ? metric_for_dpi(index, dpi) : GetSystemMetrics(index);
  };
  int width = metric(SM_CXSMICON);
  int height = metric(SM_CYSMICON);
  if (width <= 0) width = 16;
  if (height <= 0) height = 16;
  // Given an explicit size, LoadImageW picks the frame of the resource nearest to it.
  return UniqueIcon(static_cast<HICON>(LoadImageW(
      GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, width, height, 0)));
}

std::filesystem::path local_app_data() {
  PWSTR path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path) {
    folder = path;
  }
  // CoTaskMemFree accepts null and is also called when the lookup failed.
  CoTaskMemFree(path);
  // When no folder came back, the temp folder is used.
  if (folder.empty()) folder = std::filesystem::temp_directory_path();
  return folder;
}

}  // namespace dpz::win
