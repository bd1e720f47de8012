// The Linux install: the package is a .tar.gz of the installed client folder.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/installer.h"
#include "platform/system_folders.h"

namespace dpz::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClientFile = "dpz-attendance";
constexpr const char* kEngineFile = "attendance-engine";
constexpr const char* kDesktopFile = "dpz-attendance.desktop";

// A regular file (not a link) that its owner may run.
bool is_runnable_file(const fs::path& file) {
  struct stat st{};
  return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

bool is_client_folder(const fs::path& dir) {
  struct stat st{};
  return is_runnable_file(dir / kClientFile) && is_runnable_file(dir / kEngineFile) &&
         lstat((dir / kDesktopFile).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives every folder below `dir` (and `dir`) owner rwx again, so that a
// tree that came with closed folders can be removed.
void open_up_folders(const fs::path& dir) {
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  (void)chmod(dir.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    open_up_folders(it->path());
  }
}

// Removes a folder tree; a tree that cannot be removed is an error that
// names it.
Status remove_tree(const fs::path& dir) {
  std::error_code error;
  fs::remove_all(dir, error);
  if (error) {
    open_up_folders(dir);
    error.clear();
    fs::remove_all(dir, error);
  }
  if (error) return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
  return {};
}

// The unpacked copy of a package: removed when dropped unless released; a
// refusal removes it at once and says so when that fails.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path dir) : dir_(std::move(dir)) {}
  ~StagingFolder() {
    if (!dir_.empty()) (void)remove_tree(dir_);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  void release() { dir_.clear(); }

  Status refuse(std::string message) {
    if (auto removed = remove_tree(dir_); !removed) {
      message +=
          "; its unpacked copy could not be removed from " + dir_.string() + ": " + removed.error();
    }
    dir_.clear();
    return fail(std::move(message));
  }

 private:
  fs::path dir_;
};

struct ReadArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? quoted_input(text) : "unknown archive error";
}

// The mode an unpacked entry gets: what the package gives, less group and
// other write and the set-id and sticky bits; a folder is always open to
// its owner and a file always readable and writable by it, so the client
// can read, check and remove whatever it unpacked.
mode_t unpacked_mode(mode_t type, mode_t mode) {
  mode &= 0755;
  return type == AE_IFDIR ? (mode | S_IRWXU) : (mode | S_IRUSR | S_IWUSR);
}

std::string unpacks_too_large(std::uint64_t limit) {
  return "it unpacks to more than " + std::to_string(limit) + " bytes";
}

// Unpacks files, folders and links below `into`; anything else, any name
// that would leave `into`, and more than `max_bytes` of file content in all,
// fails the whole unpack.
Status unpack(int package_fd, const fs::path& into, std::uint64_t max_bytes) {
  std::unique_ptr<archive, ReadArchiveFree> in(archive_read_new());
  std::unique_ptr<archive, WriteArchiveFree> out(archive_write_disk_new());
  if (!in || !out) return fail("out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (lseek(package_fd, 0, SEEK_SET) != 0) return fail(os_error_text(errno));
  if (archive_read_open_fd(in.get(), package_fd, 64 * 1024) != ARCHIVE_OK) {
    return fail(archive_text(in.get()));
  }
  std::uint64_t unpacked = 0;  // file content written so far
  archive_entry* entry = nullptr;
  int read = ARCHIVE_OK;
  while ((read = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    while (name.starts_with("./")) name.erase(0, 2);
    if (name.empty() || name == ".") continue;
    const fs::path relative(name);
    if (relative.is_absolute() ||
        std::ranges::any_of(relative, [](const fs::path& p) { return p == ".."; })) {
      return fail("an entry would leave the folder: " + quoted_input(name));
    }
    const auto type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) ||
        archive_entry_hardlink(entry)) {
      return fail("an entry is neither a file, a folder nor a link: " + quoted_input(name));
    }
    const auto declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared < 0 || static_cast<std::uint64_t>(declared) > max_bytes - unpacked)
      return fail(unpacks_too_large(max_bytes));
    if (type != AE_IFLNK)
      archive_entry_set_perm(entry, unpacked_mode(type, archive_entry_perm(entry)));
    archive_entry_set_pathname(entry, (into / relative).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(archive_text(out.get()));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t entry_end = 0;  // the file's length as far as written
    int data = ARCHIVE_OK;
    while ((data = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      entry_end = std::max<std::uint64_t>(entry_end, static_cast<std::uint64_t>(offset) + size);
      if (entry_end > max_bytes - unpacked) return fail(unpacks_too_large(max_bytes));
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return fail(archive_text(out.get()));
    }
    if (data != ARCHIVE_EOF) return fail(archive_text(in.get()));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(archive_text(out.get()));
    unpacked += std::max<std::uint64_t>(entry_end, static_cast<std::uint64_t>(declared));
  }
  if (read != ARCHIVE_EOF) return fail(archive_text(in.get()));
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_text(out.get()));
  return {};
}

// Swaps the folders at `a` and `b` in one step where the file system can;
// else with two renames, the first undone when the second fails.
Status swap_folders(const fs::path& a, const fs::path& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
  const fs::path aside = b.string() + ".swap";
  if (rename(b.c_str(), aside.c_str()) != 0) return fail(os_error_text(errno));
  if (rename(a.c_str(), b.c_str()) != 0) {
    const int error = errno;
    (void)rename(aside.c_str(), b.c_str());
    return fail(os_error_text(error));
  }
  if (rename(aside.c_str(), a.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

// In the detached helper: runs `client`, and once its program has been
// loaded removes `old_dir`. Only calls that are safe after fork.
[[noreturn]] void run_helper(int pidfd, char* const client_argv[], char* const remove_argv[]) {
  setsid();
  if (fork() != 0) _exit(0);  // the helper's own child lives on, detached
  if (pidfd != 3) {
    dup2(pidfd, 3);
    pidfd = 3;
  }
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) dup2(null_fd, 0);
  close_range(4, ~0U, 0);
  pollfd wait{.fd = pidfd, .events = POLLIN, .revents = 0};
  while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
  close(pidfd);
  int loaded[2];
  if (pipe2(loaded, O_CLOEXEC) != 0) _exit(1);
  const pid_t client = fork();
  if (client == 0) {
    close(loaded[0]);
    execv(client_argv[0], client_argv);
    const char failed = 1;
    (void)!write(loaded[1], &failed, 1);
    _exit(127);
  }
  close(loaded[1]);
  char byte = 0;
  ssize_t got = 0;
  while ((got = read(loaded[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  // The new client did not start: keep the old folder for the operator.
  if (client < 0 || got != 0) _exit(1);
  execv(remove_argv[0], remove_argv);
  _exit(1);
}

Status start_after_exit(int wait_for_pid, const fs::path& client, const fs::path& old_dir) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, wait_for_pid, 0));
  if (pidfd < 0) return fail(os_error_text(errno));
  std::string client_path = client.string();
  std::string rm = "/bin/rm", rf = "-rf", dashes = "--", old_path = old_dir.string();
  char* client_argv[] = {client_path.data(), nullptr};
  char* remove_argv[] = {rm.data(), rf.data(), dashes.data(), old_path.data(), nullptr};
  const pid_t helper = fork();
  if (helper == 0) run_helper(pidfd, client_argv, remove_argv);
  const int error = errno;
  close(pidfd);
  if (helper < 0) return fail(os_error_text(error));
  int status = 0;
  while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

}  // namespace

std::string_view update_target() { return "linux-x86_64"; }

Result<StagedPackage> StagedPackage::create() {
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  if (error) return fail("no temporary folder for the package: " + error.message());
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (folder / ".dpz-attendance-package-XXXXXX").string();
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return fail("could not make a file for the package: " + os_error_text(errno));
  return StagedPackage(fd);
}

StagedPackage::StagedPackage(StagedPackage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

StagedPackage::~StagedPackage() {
  if (fd_ >= 0) close(fd_);
}

Status StagedPackage::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("could not write the package: " + os_error_text(errno));
    }
    size_ += static_cast<std::uint64_t>(written);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status StagedPackage::with_content(const std::function<Status(std::string_view)>& use) const {
  if (size_ == 0) return use({});
  void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (mapped == MAP_FAILED) return fail("could not read the package: " + os_error_text(errno));
  const Status result = use(std::string_view(static_cast<const char*>(mapped), size_));
  munmap(mapped, size_);
  return result;
}

int current_pid() { return static_cast<int>(getpid()); }

// An update here runs no installer program: the old folder goes once the new
// client has started (start_after_exit).
void remove_started_installers(const fs::path& /*folder*/, std::chrono::milliseconds /*patience*/) {
}

Result<fs::path> installed_client_dir() {
  auto dir = executable_dir();
  if (!dir) return fail(dir.error());
  if (!is_client_folder(*dir))
    return fail("the client is not running from an installed folder (" + dir->string() + ")");
  return *dir;
}

Status install_package(const StagedPackage& package, const fs::path& install_dir, int wait_for_pid,
                       std::uint64_t max_unpacked_bytes) {
  if (!is_client_folder(install_dir)) {
    return fail("the client is not running from an installed folder (" + install_dir.string() +
                ")");
  }
  std::string pattern =
      (install_dir.parent_path() / ("." + install_dir.filename().string() + ".update-XXXXXX"))
          .string();
  if (!mkdtemp(pattern.data()))
    return fail("could not make a folder for the new version: " + os_error_text(errno));
  const fs::path staging = pattern;
  StagingFolder unpacked_copy(staging);

  if (auto unpacked = unpack(package.descriptor(), staging, max_unpacked_bytes); !unpacked) {
    return unpacked_copy.refuse("the package could not be unpacked: " + unpacked.error());
  }
  if (!is_client_folder(staging))
    return unpacked_copy.refuse("the package does not hold a runnable client");
  struct stat old_mode{};
  if (stat(install_dir.c_str(), &old_mode) == 0)
    (void)chmod(staging.c_str(), (old_mode.st_mode & 0755) | S_IRWXU);

  if (auto swapped = swap_folders(staging, install_dir); !swapped) {
    return unpacked_copy.refuse("could not put the new version in place: " + swapped.error());
  }
  // From here the old version lies at `staging`.
  if (auto started = start_after_exit(wait_for_pid, install_dir / kClientFile, staging); !started) {
    if (auto back = swap_folders(staging, install_dir); !back) {
      unpacked_copy.release();  // it holds the old version: keep it
      return fail("could not start the new version (" + started.error() +
                  ") nor put the old one back (" + back.error() + "); the old version is in " +
                  staging.string());
    }
    return unpacked_copy.refuse("could not start the new version: " + started.error());
  }
  unpacked_copy.release();
  return {};
}

}  // namespace dpz::platform
