/*
 * Reads the engine's port announcements from its standard output: parse_port_announcements cuts a
 * payload into lines and passes each to parse_port_line, which keeps a non-zero decimal port after
 * the prefix.
 */
#include "core/port_announcement.h"

#include <string>

#include "base/text.h"

namespace dpz {

namespace {
constexpr std::string_view kPrefix = "ENGINE_PORT=";
}

std::optional<std::uint16_t> parse_port_line(std::string_view line) {
  const std::string trimmed = trim_unicode(line);
  if (!std::string_view(trimmed).starts_with(kPrefix)) return std::nullopt;
  const std::string number = trim_unicode(std::string_view(trimmed).substr(kPrefix.size()));

  std::string_view digits = number;
  // A lone "+" is left empty here and refused below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after every digit keeps the 32-bit value small: "70000" is refused at its fifth
    // digit, before any overflow.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::vector<std::uint16_t> parse_port_announcements(std::string_view payload) {
  const std::string text = utf8_lossy(payload);
  std::vector<std::uint16_t> ports;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    const bool terminated = end != std::string::npos;
    if (!terminated) end = text.size();
    std::string_view line = std::string_view(text).substr(begin, end - begin);
    if (terminated && line.ends_with('\r')) line.remove_suffix(1);
    if (auto port = parse_port_line(line)) ports.push_back(*port);
    // A payload ending in "\n" moves begin to text.size(), so no empty last line is parsed.
    begin = end + 1;
  }
  return ports;
}

}  // namespace dpz
