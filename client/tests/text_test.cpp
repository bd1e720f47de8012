#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dpz {
namespace {

// The check passes runs of ASCII in words: every sequence is tried at every
// offset from a word's start and with ASCII after it, and must be judged as
// decoding it character by character judges it.
TEST(IsValidUtf8, JudgesEverySequenceWhereverItFallsInAWord) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"nothing", "", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"the last scalar value", "\xF4\x8F\xBF\xBF", true},
      {"just below the surrogates", "\xED\x9F\xBF", true},
      {"just above the surrogates", "\xEE\x80\x80", true},
      {"DEL and NUL", std::string("\x7F\0", 2), true},
      {"a lone continuation byte", "\x80", false},
      {"an overlong slash", "\xC0\xAF", false},
      {"an overlong three-byte form", "\xE0\x80\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past the last scalar value", "\xF4\x90\x80\x80", false},
      {"a five-byte lead", "\xF8\x88\x80\x80\x80", false},
      {"0xFF", "\xFF", false},
      {"a character cut short", "\xE2\x82", false},
      {"a lead byte before ASCII",
       "\xC3"
       "a",
       false},
      {"a continuation too many", "\xC3\xA9\xA9", false},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9, 40}) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) +
                     " ASCII bytes, before " + std::to_string(after));
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid);
        EXPECT_EQ(decode_utf8(text).has_value(), c.valid);
      }
    }
  }
}

}  // namespace
}  // namespace dpz
