/*
 * Decodes, checks and re-encodes UTF-8 by stepping through bytes with one strict decoder,
 * next_scalar. Lossy decoding puts U+FFFD wherever that decoder fails, and trimming decodes the
 * lossy output again to test each code point against White_Space. The validity check skips ASCII
 * eight bytes at a time and hands only the other bytes to the decoder.
 */
#include "base/text.h"

#include <cstring>

namespace dpz {
namespace {

// Reads one scalar value at `i`; returns nullopt for an invalid sequence and
// leaves `i` after the bytes that were consumed (at least one).
std::optional<char32_t> next_scalar(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx four; a stray
  // continuation byte or F8 and above fails after consuming one byte.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  std::size_t k = i + 1;
  for (int n = 0; n < extra; ++n, ++k) {
    // A sequence cut short by the end or by a non-continuation byte leaves i on that byte, so
    // "\xC3A" yields one failure and then 'A'.
    if (k >= s.size() || (byte(k) & 0xC0) != 0x80) {
      i = k;  // resynchronise on the byte that broke the sequence
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  i = k;
  // Rejects overlongs (C0 80 decodes to 0, below 0x80), surrogates (ED A0 80 gives 0xD800) and F4
  // 90 80 80, which gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// The end of the run of ASCII bytes that begins at `i`.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  std::uint64_t word;
  while (s.size() - i >= sizeof word) {
    std::memcpy(&word, s.data() + i, sizeof word);
    // The mask tests the high bit of all eight bytes at once; memcpy allows unaligned positions,
    // and a tail shorter than eight bytes is checked one byte at a time.
    if ((word & 0x8080808080808080u) != 0) break;
    i += sizeof word;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::optional<std::vector<char32_t>> decode_utf8(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto cp = next_scalar(bytes, i);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  // Logs of gigabytes are checked on the main thread, and they are nearly
  // all ASCII: that is passed a word at a time, at memory speed, and only
  // the other characters are decoded.
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    i = ascii_run_end(bytes, i);
    // A single invalid sequence anywhere makes the whole text invalid.
    if (i < size && !next_scalar(bytes, i)) return false;
  }
  return true;
}

// Picks 1 to 4 bytes by range; U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  // A character counts as one byte plus the continuation bytes after it, without validation; "é"
  // with limit 1 keeps both bytes, and limit 0 gives an empty string.
  for (std::size_t taken = 0; end < text.size() && taken < limit; ++taken) {
    do {
      ++end;
    } while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
  }
  return std::string(text.substr(0, end));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    append_utf8(out, next_scalar(bytes, i).value_or(U'\uFFFD'));
  }
  return out;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string trim_unicode(std::string_view text) {
  std::string lossy = utf8_lossy(text);
  // The lossy text consists of valid scalars only, so this decode does not fail and value_or never
  // takes effect.
  auto cps = decode_utf8(lossy).value_or(std::vector<char32_t>{});
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && is_unicode_space(cps[begin])) ++begin;
  while (end > begin && is_unicode_space(cps[end - 1])) --end;
  std::string out;
  for (std::size_t k = begin; k < end; ++k) append_utf8(out, cps[k]);
  return out;
}

// Only A–Z are folded, so "É" and "é" still differ.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace dpz
