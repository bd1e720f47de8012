// engine.log: one line per message, appended in batches, and kept bounded by
// moving a full log aside to engine.log.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dpz {

class DataDir;

// Past this size engine.log is moved to engine.log.1, replacing an older
// one, and a new engine.log is begun.
inline constexpr std::uint64_t kEngineLogLimit = 64ull << 20;

// "[<unix seconds>] <message>\n"
std::string format_log_line(std::int64_t unix_seconds, std::string_view message);

// The line for `message` at the present time.
std::string log_line_now(std::string_view message);

// Appends one line to engine.log in the data folder in force. Never fails:
// a line that cannot be written is lost.
void append_engine_log(const DataDir& data_dir, std::string_view message);

// Appends lines made by log_line_now in one write, first moving a log that
// they would take past kEngineLogLimit aside. Never fails.
void append_engine_log_lines(const DataDir& data_dir, std::string_view lines);

// The last `limit` characters of the log file, an invalid UTF-8 sequence
// counting as one U+FFFD; nullopt when it cannot be read. Only the end of
// the file that can hold them is read, however long the log has grown.
std::optional<std::string> read_log_tail(const std::filesystem::path& file, std::size_t limit);

}  // namespace dpz
