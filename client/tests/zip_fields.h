// Fields of a zip archive that tests compare, read straight from its bytes:
// no reader program is needed, so the suites of every system can use it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace dpz::test {

// The archive with every entry's date and time zeroed, in the local
// headers and the central directory: two exports of the same files then
// agree byte for byte.
inline std::string without_times(std::string zip) {
  const auto u16 = [&zip](std::size_t at) {
    return std::size_t(std::uint8_t(zip[at])) | std::size_t(std::uint8_t(zip[at + 1])) << 8;
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::size_t at = 0;
  while (at + 30 <= zip.size() && u32(at) == 0x04034b50) {
    zip.replace(at + 10, 4, 4, '\0');
    at += 30 + u16(at + 26) + u16(at + 28) + u32(at + 18);
  }
  while (at + 46 <= zip.size() && u32(at) == 0x02014b50) {
    zip.replace(at + 12, 4, 4, '\0');
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  EXPECT_EQ(u32(at), 0x06054b50u) << "the end record follows the central directory";
  return zip;
}

}  // namespace dpz::test
