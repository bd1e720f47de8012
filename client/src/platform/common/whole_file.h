// Reading a whole regular file through SourceFile, the same way on every
// system; each storage layer gives its own error text for a file past the
// limit.
#pragma once

#include <string>
#include <vector>

#include "platform/storage.h"

namespace dpz::platform {

inline Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t limit,
                                           std::string (*too_large)()) {
  auto source = SourceFile::open(file);
  if (!source) return fail(source.error());
  auto size = source->regular_size();
  if (!size) return fail(size.error());
  if (*size > limit) return fail(too_large());
  // The size is a hint only: files under /proc say 0, and a file may grow.
  std::string bytes;
  std::vector<char> piece(4096);
  for (;;) {
    auto got = source->read(piece.data(), piece.size());
    if (!got) return fail(got.error());
    if (*got == 0) return bytes;
    if (bytes.size() + *got > limit) return fail(too_large());
    bytes.append(piece.data(), *got);
  }
}

}  // namespace dpz::platform
