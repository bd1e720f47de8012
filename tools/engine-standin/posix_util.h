// Small POSIX helpers: an owning file descriptor and whole-file writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace standin {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.fd_, -1));
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying on EINTR and short writes.
// Returns false on any other error (e.g. the reader went away).
bool write_all(int fd, std::string_view data);

// Creates `path` with `content` only if it does not exist yet. The content
// goes to a temporary file first and is then linked into place, so a reader
// (or a hard kill) never sees a half-written file and an existing file is
// never replaced. Returns true if the file was created by this call.
// Throws std::system_error on failure.
bool create_file_once(const std::filesystem::path& path, std::string_view content);

// Replaces `path` with `content` atomically (temporary file + rename).
void write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Appends `line` to `path` with a single write (O_APPEND), creating it if needed.
void append_line(const std::filesystem::path& path, std::string_view line);

}  // namespace standin
