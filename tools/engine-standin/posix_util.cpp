/*
 * Thin wrappers over open, write, link and rename that report failures as std::system_error
 * carrying errno. The whole-file writers share one scheme: content goes to a hidden temporary
 * beside the target, named from the target and this process id, and is then moved into place by
 * link to keep an existing file, or by rename to replace it.
 */
#include "posix_util.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace standin {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::filesystem::path temp_name_for(const std::filesystem::path& path) {
  std::string name(".");
  // For /h/client.json in process 1234 this gives /h/.client.json.tmp.1234; staying in the same
  // directory keeps link and rename on one file system.
  name.append(path.filename().string()).append(".tmp.").append(std::to_string(::getpid()));
  return path.parent_path() / name;
}

void write_new_file(const std::filesystem::path& path, std::string_view content) {
  // O_TRUNC overwrites any temporary of the same name this process left earlier.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    throw_errno("cannot create " + path.string());
  }
  if (!write_all(fd.get(), content)) {
    throw_errno("cannot write " + path.string());
  }
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A short write drops only what was written, and the loop sends the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool create_file_once(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    return false;
  }
  auto tmp = temp_name_for(path);
  write_new_file(tmp, content);
  // link fails with EEXIST if the target appeared after the exists check, so a racing creator's
  // file is never overwritten.
  int rc = ::link(tmp.c_str(), path.c_str());
  // Saved before unlink, which may change errno.
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) {
    return true;
  }
  if (link_errno == EEXIST) {
    return false;  // someone else got there first; keep theirs
  }
  errno = link_errno;
  throw_errno("cannot create " + path.string());
}

void write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  auto tmp = temp_name_for(path);
  write_new_file(tmp, content);
  // rename replaces an existing target in one step, so readers see either the old or the new
  // content.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    throw_errno("cannot replace " + path.string());
  }
}

void append_line(const std::filesystem::path& path, std::string_view line) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    throw_errno("cannot open " + path.string());
  }
  if (!write_all(fd.get(), line)) {
    throw_errno("cannot write " + path.string());
  }
}

}  // namespace standin
