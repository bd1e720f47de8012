#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/storage.h"

namespace dpz::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> os_fail(int error_number) { return fail(os_error_text(error_number)); }

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder above `path` by its text: trailing separators do not count.
// Empty for a bare name, "/" for a name just below the root.
std::string parent_text(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "/" : path;
}

// Creates the folder, going up only as far as folders are missing; the
// error is the one of the first mkdir that fails for another reason.
int make_folders(const std::string& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int first = errno;
  if (first != ENOENT) return is_folder(path) ? 0 : first;
  const std::string parent = parent_text(path);
  if (parent.empty() || parent == path) return first;
  if (const int error_number = make_folders(parent)) return error_number;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int second = errno;
  return is_folder(path) ? 0 : second;
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int pwrite_all(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const auto n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::uint64_t> volume_free_space(const fs::path& folder) {
  struct statvfs info{};
  if (::statvfs(folder.c_str(), &info) != 0) return os_fail(errno);
  return static_cast<std::uint64_t>(info.f_bfree) * static_cast<std::uint64_t>(info.f_frsize);
}

Status create_folder_tree(const fs::path& folder) {
  if (const int error_number = make_folders(folder.string())) return os_fail(error_number);
  return {};
}

Status write_file(const fs::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_fail(errno);
  if (const int error_number = write_all(fd.get(), bytes.data(), bytes.size())) return os_fail(error_number);
  return {};
}

Status append_to_file(const fs::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return os_fail(errno);
  const auto written = ::write(fd.get(), bytes.data(), bytes.size());
  if (written < 0) return os_fail(errno);
  return {};
}

Status copy_file(const fs::path& from, const fs::path& to) {
  Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return os_fail(errno);
  struct stat st{};
  if (::fstat(source.get(), &st) != 0) return os_fail(errno);
  const mode_t mode = st.st_mode & 07777;
  Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (target.get() < 0) return os_fail(errno);
  // The mode given to open applies only to a new file and passes the umask.
  if (::fchmod(target.get(), mode) != 0) return os_fail(errno);
  std::vector<char> buffer(128 * 1024);
  for (;;) {
    const auto n = ::read(source.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    if (const int error_number = write_all(target.get(), buffer.data(), static_cast<std::size_t>(n))) {
      return os_fail(error_number);
    }
  }
  return {};
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa{};
  struct stat sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// --- SourceFile ---------------------------------------------------------------------

Result<SourceFile> SourceFile::open(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  return SourceFile(fd);
}

SourceFile::SourceFile(SourceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> SourceFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const auto n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_fail(errno);
  }
}

// --- ReplacementFile ------------------------------------------------------------------

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, unsigned mode) {
  fs::path final_path = target;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) final_path = std::move(resolved);
  }
  if (is_folder(final_path.string())) return os_fail(EISDIR);

  fs::path folder = final_path.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ".dpz-replace-XXXXXX").string();
  // mkostemp creates the file with mode 0600.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  ReplacementFile file(fd, fs::path(pattern), std::move(final_path));
  if (mode != 0600 && ::fchmod(fd, mode) != 0) return os_fail(errno);
  return file;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)),
      position_(other.position_) {}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

Status ReplacementFile::append(std::string_view bytes) {
  if (fd_ < 0) return os_fail(EBADF);
  if (const int error_number = pwrite_all(fd_, bytes.data(), bytes.size(), position_)) return os_fail(error_number);
  position_ += bytes.size();
  return {};
}

Status ReplacementFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) return os_fail(EBADF);
  if (const int error_number = pwrite_all(fd_, bytes.data(), bytes.size(), offset)) return os_fail(error_number);
  return {};
}

Status ReplacementFile::commit() {
  if (fd_ < 0) return os_fail(EBADF);
  int error_number = ::fsync(fd_) != 0 ? errno : 0;
  if (::close(std::exchange(fd_, -1)) != 0 && !error_number) error_number = errno;
  if (!error_number && ::rename(temporary_.c_str(), target_.c_str()) != 0) error_number = errno;
  if (error_number) {
    discard();
    return os_fail(error_number);
  }
  temporary_.clear();
  return {};
}

}  // namespace dpz::platform
