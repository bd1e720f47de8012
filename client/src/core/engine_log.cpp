#include "core/engine_log.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "core/folders.h"
#include "platform/storage.h"

namespace dpz {

namespace {

// The log can grow without bound (an engine that fails in a loop writes
// lines each time), and the whole of it is checked on the main thread:
// pieces this large keep the reads few, and still fit the processor's cache
// while they are checked.
constexpr std::size_t kLogPiece = 256 * 1024;
constexpr std::size_t kCarriedBytes = 3;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the whole characters in `bytes`: a character cut by the end of
// a piece waits for the next one.
std::size_t whole_characters_end(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto lead = static_cast<unsigned char>(bytes[size - back]);
    if (is_continuation(static_cast<char>(lead))) continue;
    const std::size_t length = lead < 0xC0   ? 1
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF8 ? 4
                                             : 1;
    return length > back ? size - back : size;
  }
  return size;  // no lead byte: the check then finds the fault
}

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

}  // namespace

std::string format_log_line(std::int64_t unix_seconds, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds) + "] ";
  line.append(message);
  line += '\n';
  return line;
}

void append_engine_log(App& app, std::string_view message) {
  using namespace std::chrono;
  const auto seconds =
      duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  const std::string line = format_log_line(seconds < 0 ? 0 : seconds, message);
  // Opened, appended and closed for every line; a line that cannot be
  // written is lost.
  (void)platform::append_to_file(engine_log_path(app), line);
}

std::optional<std::string> read_log_tail(const std::filesystem::path& file, std::size_t limit) {
  auto source = platform::SourceFile::open(file);
  if (!source || !source->regular_size()) return std::nullopt;
  // A character takes four bytes at most: these last bytes of the file
  // always hold the answer.
  const std::size_t keep_bytes = 4 * limit + 4;
  std::string tail;
  // Large pieces into one buffer, each checked while it is fresh in the
  // cache; up to three bytes of a character cut by the end of a piece are
  // carried to the front of the next one.
  std::vector<char> buffer(kCarriedBytes + kLogPiece);
  std::size_t carried = 0;
  for (;;) {
    auto got = source->read(buffer.data() + carried, kLogPiece);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    const std::string_view bytes(buffer.data(), carried + *got);
    const std::string_view whole = bytes.substr(0, whole_characters_end(bytes));
    if (!is_valid_utf8(whole)) return std::nullopt;
    if (whole.size() >= keep_bytes) {
      tail.assign(whole.substr(whole.size() - keep_bytes));
    } else {
      tail.append(whole);
      if (tail.size() > 2 * keep_bytes) tail.erase(0, tail.size() - keep_bytes);
    }
    carried = bytes.size() - whole.size();
    std::memmove(buffer.data(), buffer.data() + whole.size(), carried);
  }
  if (carried != 0) return std::nullopt;  // the file ends inside a character
  return last_characters(tail, limit);
}

}  // namespace dpz
