#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/common/whole_file.h"
#include "platform/storage.h"

namespace dpz::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplacementPrefix = ".dpz-replace-";

std::unexpected<std::string> os_fail(int error_number) { return fail(os_error_text(error_number)); }

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_folder_itself(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds `file`, "." for a bare name.
fs::path folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Flushes a folder's entries (a rename in it) to the disk; errors ignored.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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

// Copies from `from`'s position to `to` at `position` with copy_file_range
// until the end, moving both on. Stops without an error where the kernel
// refuses the copy for these files (another file system, a file system or a
// file that does not support it) or finds nothing more, so that reading and
// writing can take over from there; answers the error number of any other
// failure.
std::expected<void, int> copy_by_kernel(int from, int to, std::uint64_t& position) {
  constexpr std::size_t kChunk = 1 << 30;
  for (;;) {
    auto out = static_cast<loff_t>(position);
    const auto n = ::copy_file_range(from, nullptr, to, &out, kChunk, 0);
    if (n > 0) {
      position += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return {};
    switch (errno) {
      case EINTR: continue;
      case EXDEV:
      case EINVAL:
      case EOPNOTSUPP:
      case ENOSYS:
      case EPERM:
      case EBADF:
      case ETXTBSY: return {};
      default: return std::unexpected(errno);
    }
  }
}

// Reads what is left of `from` from its position and writes it to `to` at
// `position`, which it advances, for files the kernel cannot copy between.
// Answers 0 or the system's error number.
int copy_by_reading(int from, int to, std::uint64_t& position) {
  std::vector<char> buffer(128 * 1024);
  for (;;) {
    const auto n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (const int error_number =
            pwrite_all(to, buffer.data(), static_cast<std::size_t>(n), position))
      return error_number;
    position += static_cast<std::uint64_t>(n);
  }
}

// The names in `folder` that begin with `prefix`; none when it cannot be read.
std::vector<std::string> names_starting_with(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) return names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(prefix)) names.emplace_back(name);
  }
  return names;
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

Result<std::string> read_file(const fs::path& file, std::size_t limit) {
  return read_whole_file(file, limit, [] { return os_error_text(EFBIG); });
}

Result<fs::path> create_fresh_file(const fs::path& folder, std::string_view prefix,
                                   std::string_view bytes) {
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  // mkostemp creates the name exclusively: an existing file or link of that
  // name is never opened.
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  fs::path created(pattern);
  if (const int error_number = write_all(fd.get(), bytes.data(), bytes.size())) {
    ::unlink(pattern.c_str());
    return os_fail(error_number);
  }
  return created;
}

Status append_to_file(const fs::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return os_fail(errno);
  const auto written = ::write(fd.get(), bytes.data(), bytes.size());
  if (written < 0) return os_fail(errno);
  return {};
}

Status remove_file_durably(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  sync_folder(folder_of(file));
  return {};
}

Result<ReplacementFile> copy_to_replacement(const fs::path& from, const fs::path& to) {
  Fd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (source.get() < 0) return os_fail(errno);
  struct stat st{};
  if (::fstat(source.get(), &st) != 0) return os_fail(errno);
  auto target = ReplacementFile::create(to, st.st_mode & 07777, LinkAtTarget::Replace);
  if (!target) return fail(target.error());
  if (target->fd_ < 0) return os_fail(EBADF);
  // Whatever the kernel's copy takes is copied; the rest, all of it when the
  // kernel refuses this pair of files, is read and written.
  auto copied = copy_by_kernel(source.get(), target->fd_, target->position_);
  if (!copied) return os_fail(copied.error());
  if (const int error_number = copy_by_reading(source.get(), target->fd_, target->position_))
    return os_fail(error_number);
  if (auto flushed = target->flush(); !flushed) return fail(flushed.error());
  return std::move(*target);
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa{};
  struct stat sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool same_volume(const fs::path& a, const fs::path& b) {
  struct stat sa{};
  struct stat sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// --- SourceFile ---------------------------------------------------------------------

Result<SourceFile> SourceFile::open(const fs::path& file) {
  // Non-blocking, so that a pipe in a file's place cannot hold the caller;
  // for a regular file the flag changes nothing.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  return SourceFile(fd);
}

Result<std::uint64_t> SourceFile::regular_size() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return os_fail(errno);
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return os_fail(EINVAL);
  return static_cast<std::uint64_t>(st.st_size);
}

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

Status SourceFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return os_fail(errno);
  return {};
}

// --- ReplacementFile ------------------------------------------------------------------

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, unsigned mode,
                                                LinkAtTarget link) {
  fs::path final_path = target;
  std::error_code ec;
  if (link == LinkAtTarget::Follow && fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) final_path = std::move(resolved);
  }
  const bool folder_in_place = link == LinkAtTarget::Follow ? is_folder(final_path.string())
                                                            : is_folder_itself(final_path.string());
  if (folder_in_place) return os_fail(EISDIR);

  const fs::path folder = folder_of(final_path);
  // The temporary name is short: a target name that the folder cannot hold
  // would only fail when the file is complete.
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if ((name_max > 0 &&
       final_path.filename().native().size() > static_cast<std::size_t>(name_max)) ||
      final_path.native().size() >= PATH_MAX)
    return os_fail(ENAMETOOLONG);
  remove_abandoned_replacements(folder);
  const std::string pattern_text = (folder / (std::string(kReplacementPrefix) + "XXXXXX")).string();
  for (;;) {
    std::string pattern = pattern_text;
    // mkostemp creates the file with mode 0600.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return os_fail(errno);
    ReplacementFile file(fd, fs::path(pattern), final_path);
    // The lock tells a file being written from one left behind. Another
    // export may have taken the new file for a leftover and removed it
    // between its creation and the lock: then a fresh one is made.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) return os_fail(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return os_fail(errno);
    if (!locked || st.st_nlink == 0) {
      file.temporary_.clear();
      continue;
    }
    if (mode != 0600 && ::fchmod(fd, mode) != 0) return os_fail(errno);
    return file;
  }
}

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

Status ReplacementFile::append(std::string_view bytes) {
  if (fd_ < 0) return os_fail(EBADF);
  flushed_ = false;
  if (const int error_number = pwrite_all(fd_, bytes.data(), bytes.size(), position_))
    return os_fail(error_number);
  position_ += bytes.size();
  return {};
}

Status ReplacementFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) return os_fail(EBADF);
  flushed_ = false;
  if (const int error_number = pwrite_all(fd_, bytes.data(), bytes.size(), offset))
    return os_fail(error_number);
  return {};
}

Status ReplacementFile::flush() {
  if (fd_ < 0) return os_fail(EBADF);
  if (::fsync(fd_) != 0) return os_fail(errno);
  flushed_ = true;
  return {};
}

Status ReplacementFile::commit() {
  if (fd_ < 0) return os_fail(EBADF);
  int error_number = !flushed_ && ::fsync(fd_) != 0 ? errno : 0;
  if (::close(std::exchange(fd_, -1)) != 0 && !error_number) error_number = errno;
  if (!error_number && ::rename(temporary_.c_str(), target_.c_str()) != 0) error_number = errno;
  if (error_number) {
    discard();
    return os_fail(error_number);
  }
  temporary_.clear();
  sync_folder(folder_of(target_));
  return {};
}

void remove_abandoned_replacements(const fs::path& folder) {
  for (const std::string& name : names_starting_with(folder, kReplacementPrefix)) {
    const fs::path path = folder / name;
    // Never through a link, never blocking on whatever else sits there.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat held{};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    // A writer holds its lock until it commits or discards: a file that
    // can be locked is no one's.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named{};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino)
      continue;
    ::unlink(path.c_str());
  }
}

// Unlinking needs no leave of the file itself: a read-only one goes too.
void remove_file(const fs::path& file) { ::unlink(file.c_str()); }

// --- TemporaryFolder and copies that live only as long as the process needs them ------

namespace {

// Removes `folder` and what it holds, never following a link; errors ignored.
void remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

void remove_abandoned_temporary_folders(const fs::path& parent, std::string_view prefix) {
  for (const std::string& name : names_starting_with(parent, prefix)) {
    const fs::path path = parent / name;
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) continue;
    // An owner holds its lock until the folder is gone: one that can be
    // locked is no one's.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat held{};
    struct stat named{};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      continue;
    remove_tree(path);
  }
}

Result<std::uint64_t> volume_available_space(const fs::path& folder) {
  struct statvfs info{};
  if (::statvfs(folder.c_str(), &info) != 0) return os_fail(errno);
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

Result<TemporaryFolder> TemporaryFolder::create(const fs::path& parent, std::string_view prefix) {
  remove_abandoned_temporary_folders(parent, prefix);
  const std::string pattern_text = (parent / (std::string(prefix) + "XXXXXX")).string();
  for (;;) {
    std::string pattern = pattern_text;
    // mkdtemp makes the folder with mode 0700 under a name that did not exist.
    if (!::mkdtemp(pattern.data())) return os_fail(errno);
    const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Taken for a leftover and removed by another process before it was
      // locked: a fresh one is made.
      if (errno == ENOENT) continue;
      return os_fail(errno);
    }
    TemporaryFolder folder(fd, fs::path(pattern));
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) return os_fail(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return os_fail(errno);
    if (!locked || st.st_nlink == 0) {
      folder.path_.clear();  // another process's to remove
      continue;
    }
    return folder;
  }
}

void TemporaryFolder::remove() {
  // Removed while still locked, so that no other process takes it for a
  // leftover half-way.
  if (!path_.empty()) remove_tree(std::exchange(path_, {}));
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Status copy_to_new_file(const fs::path& from, const fs::path& to) {
  Fd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (source.get() < 0) return os_fail(errno);
  Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (target.get() < 0) return os_fail(errno);
  // A reflink shares the blocks at once; file systems without it refuse.
  if (::ioctl(target.get(), FICLONE, source.get()) == 0) return {};
  std::uint64_t position = 0;
  auto copied = copy_by_kernel(source.get(), target.get(), position);
  int error_number =
      copied ? copy_by_reading(source.get(), target.get(), position) : copied.error();
  if (error_number) {
    ::unlink(to.c_str());
    return os_fail(error_number);
  }
  return {};
}

}  // namespace dpz::platform
