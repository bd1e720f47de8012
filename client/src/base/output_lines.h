// Cuts a child's output stream into lines, whatever pieces it arrives in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dpz {

class OutputLines {
 public:
  // A line longer than this is handed out in pieces of this size, so that
  // output without line breaks cannot grow without bound.
  static constexpr std::size_t kLongestPiece = 64 * 1024;

  // Adds bytes read from the stream; returns the lines completed by them,
  // each with its "\n" (and a "\r" before it, if any).
  std::vector<std::string> feed(std::string_view bytes);

  // The unterminated rest, if there is one: at the end of the stream, or
  // when the writer has gone quiet in the middle of a line.
  std::optional<std::string> finish();

  // Whether bytes without a line ending are waiting.
  bool pending() const { return !partial_.empty(); }

 private:
  std::string partial_;
};

}  // namespace dpz
