/*
 * Keeps the bytes after the last line break in partial_ between feed calls, so a line split across
 * reads comes out whole once its "\n" arrives; finish hands that rest out and empties the buffer.
 */
#include "base/output_lines.h"

#include <utility>

namespace dpz {

std::vector<std::string> OutputLines::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  partial_.append(bytes);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = partial_.find('\n', begin);
    if (end == std::string::npos) {
      // Without a break, the rest waits until it reaches kLongestPiece: 150 KiB with no "\n" gives
      // two 64 KiB pieces and keeps 22 KiB.
      if (partial_.size() - begin < kLongestPiece) break;
      lines.push_back(partial_.substr(begin, kLongestPiece));
      begin += kLongestPiece;
      continue;
    }
    if (end + 1 - begin > kLongestPiece) {
      lines.push_back(partial_.substr(begin, kLongestPiece));
      begin += kLongestPiece;
      continue;
    }
    lines.push_back(partial_.substr(begin, end + 1 - begin));
    begin = end + 1;
  }
  partial_.erase(0, begin);
  return lines;
}

std::optional<std::string> OutputLines::finish() {
  if (partial_.empty()) return std::nullopt;
  return std::exchange(partial_, std::string());
}

}  // namespace dpz
