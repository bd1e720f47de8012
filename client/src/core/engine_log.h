// engine.log: one line per message, opened, appended and closed each time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dpz {

struct App;

// "[<unix seconds>] <message>\n"
std::string format_log_line(std::int64_t unix_seconds, std::string_view message);

// Appends one line to engine.log in the data folder in force. Never fails:
// a line that cannot be written is lost.
void append_engine_log(App& app, std::string_view message);

}  // namespace dpz
