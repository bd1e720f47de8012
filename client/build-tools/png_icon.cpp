// Writes an icon file whose frames are the given PNG files, stored as PNG
// (an image tool would store the small frames as bitmaps).
//   png_icon OUT.ico a.png b.png ...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads four bytes as big-endian; in a PNG the IHDR width sits at byte 16 and the height at 20,
// inside the 24 bytes main requires.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Little-endian, as the icon format stores it: 0x0120 gives 0x20 then 0x01.
void put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: png_icon OUT.ico a.png ...\n", stderr);
    return 2;
  }
  std::vector<std::string> frames;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A missing file reads as empty and is rejected here; only bytes 1 to 3 of the PNG signature
    // are compared.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) {
      std::fprintf(stderr, "png_icon: %s is not a PNG file\n", argv[i]);
      return 1;
    }
    frames.push_back(std::move(bytes));
  }
  std::string out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, static_cast<unsigned>(frames.size()));
  // Data starts after the 6-byte header and a 16-byte entry per frame: with two frames, the first
  // image begins at 38.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * frames.size());
  for (const auto& frame : frames) {
    const std::uint32_t width = big_endian(frame, 16);
    const std::uint32_t height = big_endian(frame, 20);
    // The byte holds 1 to 255; 256 and anything larger are written as 0.
    out += static_cast<char>(width >= 256 ? 0 : width);  // 0 stands for 256
    out += static_cast<char>(height >= 256 ? 0 : height);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(frame.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(frame.size());
  }
  for (const auto& frame : frames) out += frame;
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return file ? 0 : 1;
}
