// engine.log: one line per message, opened, appended and closed each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dpz {

struct App;

// "[<unix seconds>] <message>\n"
std::string format_log_line(std::int64_t unix_seconds, std::string_view message);

// Appends one line to engine.log in the data folder in force. Never fails:
// a line that cannot be written is lost.
void append_engine_log(App& app, std::string_view message);

// The last `limit` characters of the log file, or nullopt when it cannot be
// read or is not UTF-8 anywhere. The file is read once in pieces, so memory
// stays bounded however long the log has grown.
std::optional<std::string> read_log_tail(const std::filesystem::path& file, std::size_t limit);

}  // namespace dpz
