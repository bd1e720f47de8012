#include "core/engine_log.h"

#include <chrono>

#include "core/folders.h"
#include "platform/storage.h"

namespace dpz {

std::string format_log_line(std::int64_t unix_seconds, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds) + "] ";
  line.append(message);
  line += '\n';
  return line;
}

void append_engine_log(App& app, std::string_view message) {
  using namespace std::chrono;
  const auto seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  const std::string line = format_log_line(seconds < 0 ? 0 : seconds, message);
  // Opened, appended and closed for every line; a line that cannot be
  // written is lost.
  (void)platform::append_to_file(engine_log_path(app), line);
}

}  // namespace dpz
