// One file compiled into the executable, brotli-compressed by the build.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace dpz {

struct EmbeddedFile {
  std::string_view key;             // "/index.html", "icons/icon.png"
  const unsigned char* compressed;  // brotli stream
  std::size_t compressed_size;
  std::size_t size;  // size once decompressed
};

// Generated at build time from src/ and client/icons/.
extern const EmbeddedFile kPageFiles[];
extern const std::size_t kPageFilesCount;
extern const EmbeddedFile kIconFiles[];
extern const std::size_t kIconFilesCount;

inline std::span<const EmbeddedFile> page_files() { return {kPageFiles, kPageFilesCount}; }
inline std::span<const EmbeddedFile> icon_files() { return {kIconFiles, kIconFilesCount}; }

}  // namespace dpz
