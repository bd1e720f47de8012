/*
 * Draws a synthetic camera frame as raw RGB pixels and packs it by hand into a minimal PNG.
 * draw_frame_png builds unfiltered scanlines and deflates them with zlib's compress2. It then
 * writes the PNG signature followed by IHDR, IDAT and IEND chunks, each written by put_chunk as
 * length, type, data and a CRC-32.
 */
#include "frames.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace standin {

namespace {

// PNG stores integers big-endian, so the most significant byte comes first.
void put_u32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// The CRC covers the four type bytes and the data but not the length, hence body joins the two.
// std::string(type, 4) drops the literal's terminating null.
void put_chunk(std::string& out, const char (&type)[5], const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  const auto crc =
      ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string draw_frame_png(int width, std::int64_t camera_id, std::int64_t frame) {
  width = std::clamp(width, 64, 1920);
  // Width 64 gives a height of 36, and width 1920 gives 1080.
  const int height = std::max(36, width * 9 / 16);
  // hue lies in 0..95; camera 3 gives 141 % 96 = 45.
  const auto hue = static_cast<int>((camera_id * 47) % 96);

  // Raw scanlines, each led by filter type 0 (none).
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * 3));
  // At width 640, frame 10 puts the band at 370 and the box at 110 % (640 - 106) = 110.
  const int band = static_cast<int>((frame * 37) % width);
  const int box_w = width / 6, box_h = height / 3;
  const int box_x = static_cast<int>((frame * 11) % std::max(1, width - box_w));
  const int box_y = height / 4;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      std::array<int, 3> rgb = {20 + hue / 2, 30 + (y * 90) / height, 60 + hue + (x * 60) / width};
      if (x >= band && x < band + width / 20) {
        rgb = {220, 226, 236};
      }
      const bool on_box_x = x >= box_x && x < box_x + box_w;
      const bool on_box_y = y >= box_y && y < box_y + box_h;
      // The outline is two pixels thick on the top and left sides and one pixel on the bottom and
      // right.
      const bool edge = (on_box_x && (y == box_y || y == box_y + box_h - 1 || y == box_y + 1)) ||
                        (on_box_y && (x == box_x || x == box_x + box_w - 1 || x == box_x + 1));
      if (edge) {
        rgb = {40, 200, 90};
      }
      for (int c : rgb) {
        raw.push_back(static_cast<unsigned char>(std::clamp(c, 0, 255)));
      }
    }
  }

  // compressBound is the worst-case size, so compress2 cannot run out of room; the string is then
  // cut to the real size. Level 1 favours speed over size.
  uLongf packed_size = ::compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(),
                  static_cast<uLong>(raw.size()), 1) != Z_OK) {
    throw std::runtime_error("could not compress a frame");
  }
  packed.resize(packed_size);

  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", std::string());
  return png;
}

}  // namespace standin
