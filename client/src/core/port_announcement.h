// The engine's port announcement: a line "ENGINE_PORT=<port>" on its standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dpz {

// The port that one line announces, if it is a valid announcement: the line
// trimmed of Unicode white space begins with exactly "ENGINE_PORT=", and the
// rest, trimmed, is an unsigned 16-bit decimal (one leading "+" and leading
// zeros allowed) other than 0.
std::optional<std::uint16_t> parse_port_line(std::string_view line);

// Every port announced in a payload of standard output, in order. The bytes
// are decoded as lossy UTF-8 and split at line feeds; a carriage return
// before a line feed belongs to the break, and a last piece without a line
// feed counts when it is not empty.
std::vector<std::uint16_t> parse_port_announcements(std::string_view payload);

}  // namespace dpz
