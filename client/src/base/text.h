// Text helpers: UTF-8 checks, Unicode white space and the system's error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dpz {

// Decodes strict UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
std::optional<std::vector<char32_t>> decode_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, putting U+FFFD in place of every invalid sequence.
std::string utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t cp);

// The first `limit` characters of UTF-8 text; the cut never splits a character.
std::string first_characters(std::string_view text, std::size_t limit);

// How much of an outside text (a caller's call, a server's answer) a
// message may quote: neither must be able to make the client's answer, and
// its memory, as large as what it sent.
inline constexpr std::size_t kQuotedCharacters = 200;

// What a text quotes of outside input: its first kQuotedCharacters characters.
inline std::string quoted_input(std::string_view input) {
  return first_characters(input, kQuotedCharacters);
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t cp);

// Trims Unicode white space from both ends of valid or lossy-decoded UTF-8.
std::string trim_unicode(std::string_view text);

// Whether two texts are equal when ASCII letters are compared without regard
// to case; every other byte must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The system's description of an error number: "<message> (os error N)".
// Each platform layer defines it for its own error numbers.
std::string os_error_text(int error_number);

}  // namespace dpz
