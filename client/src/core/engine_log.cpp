#include "core/engine_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "core/folders.h"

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
  const std::string path = engine_log_path(app).string();

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line keeps lines from two writers apart as far as the
  // system allows; a short or failed write is not retried.
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace dpz
