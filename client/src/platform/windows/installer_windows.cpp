// Updates on Windows: the verified package is an installer, which is written
// to the temporary folder and started in its passive mode; it replaces the
// installed client once this process has ended and starts the new one.
#include <fcntl.h>
#include <io.h>

#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/installer.h"
#include "platform/system_folders.h"
#include "platform/windows/command_line.h"
#include "platform/windows/spawn.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace fs = std::filesystem;

namespace {

// The installer's switch for the passive mode: only its progress is shown.
constexpr std::string_view kPassiveSwitch = "/P";
constexpr std::wstring_view kInstallerPrefix = L"dpz-attendance-update-";

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

Result<fs::path> write_installer(std::string_view package) {
  std::random_device random;
  for (;;) {
    const fs::path path =
        temp_dir() / (std::wstring(kInstallerPrefix) + std::to_wstring(random()) + L".exe");
    win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return fail(win32::last_error_text());
    }
    while (!package.empty()) {
      DWORD written = 0;
      const auto piece = static_cast<DWORD>(std::min<std::size_t>(package.size(), 1u << 30));
      if (!::WriteFile(file.get(), package.data(), piece, &written, nullptr)) {
        const std::string error = win32::last_error_text();
        file.reset();
        ::DeleteFileW(path.c_str());
        return fail(error);
      }
      package.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file.get())) return fail(win32::last_error_text());
    return path;
  }
}

// The installers in `folder` that could not be removed (still running).
std::vector<fs::path> remove_installers_once(const fs::path& folder) {
  std::vector<fs::path> found;
  {
    WIN32_FIND_DATAW entry{};
    const fs::path pattern = folder / (std::wstring(kInstallerPrefix) + L"*.exe");
    const win32::Unique<HANDLE, &::FindClose> listing(::FindFirstFileW(pattern.c_str(), &entry));
    if (!listing) return {};
    do {
      if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        found.push_back(folder / entry.cFileName);
    } while (::FindNextFileW(listing.get(), &entry));
  }
  std::vector<fs::path> in_use;
  for (auto& path : found) {
    if (::DeleteFileW(path.c_str())) continue;
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
      in_use.push_back(std::move(path));
  }
  return in_use;
}

}  // namespace

void remove_started_installers(const fs::path& folder, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!remove_installers_once(folder).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

std::string_view update_target() { return "windows-x86_64"; }

// The package's file is deleted when its last handle closes, with this
// process at the latest, so it never outlives its owner; it is kept in
// memory where the system can.
Result<StagedPackage> StagedPackage::create() {
  std::random_device random;
  for (;;) {
    const fs::path path = temp_dir() / (L".dpz-attendance-package-" + std::to_wstring(random()));
    win32::UniqueHandle file(::CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return fail("could not make a file for the package: " + win32::last_error_text());
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      return fail("could not make a file for the package: " +
                  win32::error_text(ERROR_TOO_MANY_OPEN_FILES));
    }
    file.release();
    return StagedPackage(fd);
  }
}

StagedPackage::StagedPackage(StagedPackage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

StagedPackage::~StagedPackage() {
  if (fd_ >= 0) ::_close(fd_);
}

Status StagedPackage::append(std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(size_);
    at.OffsetHigh = static_cast<DWORD>(size_ >> 32);
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handle_of(fd_), bytes.data(), piece, &written, &at)) {
      return fail("could not write the package: " + win32::last_error_text());
    }
    size_ += written;
    bytes.remove_prefix(written);
  }
  return {};
}

Status StagedPackage::with_content(const std::function<Status(std::string_view)>& use) const {
  if (size_ == 0) return use({});
  const win32::UniqueHandle mapping(
      ::CreateFileMappingW(handle_of(fd_), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return fail("could not read the package: " + win32::last_error_text());
  const void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (!view) return fail("could not read the package: " + win32::last_error_text());
  const Status result = use(std::string_view(static_cast<const char*>(view), size_));
  ::UnmapViewOfFile(view);
  return result;
}

// The package is an installer of the whole client: nothing is unpacked here,
// so `max_unpacked_bytes` has nothing to limit.
Status install_package(const StagedPackage& package, const fs::path& /*install_dir*/,
                       int /*wait_for_pid*/, std::uint64_t /*max_unpacked_bytes*/) {
  Result<fs::path> installer = fail("");
  if (auto read = package.with_content([&](std::string_view content) -> Status {
        installer = write_installer(content);
        if (!installer) return fail(installer.error());
        return {};
      });
      !read) {
    return fail(read.error());
  }
  auto input = open_empty_input();
  if (!input) return fail(input.error());
  // The installer waits for the files of this client itself, so nothing of
  // it is waited for here.
  auto started = start_process(
      installer->c_str(),
      command_line({win32::to_utf8(installer->native()), std::string(kPassiveSwitch)}), 0,
      input->get(), input->get(), input->get());
  if (!started) return fail(started.error());
  return {};
}

Result<fs::path> installed_client_dir() { return executable_dir(); }

int current_pid() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace dpz::platform
