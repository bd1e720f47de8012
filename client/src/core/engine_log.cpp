#include "core/engine_log.h"

#include <chrono>
#include <mutex>

#include "base/text.h"
#include "core/folders.h"
#include "platform/storage.h"

namespace dpz {

namespace fs = std::filesystem;

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The last `limit` characters of valid UTF-8.
std::string last_characters(std::string_view text, std::size_t limit) {
  std::size_t start = text.size();
  for (std::size_t taken = 0; start > 0 && taken < limit; ++taken) {
    do {
      --start;
    } while (start > 0 && is_continuation(text[start]));
  }
  return std::string(text.substr(start));
}

// Moves engine.log aside when `adding` bytes would take it past the limit.
// A failure leaves it where it is, to be tried again with the next lines.
// The supervisor and the main thread both write the log: one of them at a
// time looks and moves, so that two never move one log after the other and
// lose the first. Lines appended meanwhile to the log just moved end up in
// engine.log.1.
void make_room(const fs::path& log, std::size_t adding) {
  static std::mutex movers;
  std::lock_guard lock(movers);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(log, ec))) return;
  const std::uintmax_t size = fs::file_size(log, ec);
  if (ec || size == 0 || size + adding <= kEngineLogLimit) return;
  const fs::path old = fs::path(log).replace_filename(kOldEngineLogName);
  // Removed first: not every system's rename replaces a file.
  fs::remove(old, ec);
  fs::rename(log, old, ec);
}

}  // namespace

std::string format_log_line(std::int64_t unix_seconds, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds) + "] ";
  line.append(message);
  line += '\n';
  return line;
}

std::string log_line_now(std::string_view message) {
  using namespace std::chrono;
  const auto seconds =
      duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  return format_log_line(seconds < 0 ? 0 : seconds, message);
}

void append_engine_log(const DataDir& data_dir, std::string_view message) {
  append_engine_log_lines(data_dir, log_line_now(message));
}

void append_engine_log_lines(const DataDir& data_dir, std::string_view lines) {
  if (lines.empty()) return;
  const fs::path log = engine_log_path(data_dir);
  make_room(log, lines.size());
  // Opened, appended and closed for every batch; lines that cannot be
  // written are lost.
  (void)platform::append_to_file(log, lines);
}

std::optional<std::string> read_log_tail(const fs::path& file, std::size_t limit) {
  auto source = platform::SourceFile::open(file);
  if (!source) return std::nullopt;
  const auto size = source->regular_size();
  if (!size) return std::nullopt;
  // A character takes four bytes at most, and so does an invalid sequence
  // that becomes one U+FFFD: these last bytes of the file hold the answer,
  // after at most three bytes of a character cut by their start, which
  // therefore never reach it.
  const std::uint64_t keep = 4 * static_cast<std::uint64_t>(limit) + 4;
  if (*size > keep && !source->seek(*size - keep)) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(std::min(*size, keep)), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto got = source->read(bytes.data() + filled, bytes.size() - filled);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return last_characters(utf8_lossy(bytes), limit);
}

}  // namespace dpz
