// Real file systems with set properties for tests: a small tmpfs, a
// read-only view of a folder. Mounting needs privileges; a test skips when
// the system refuses.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace dpz::test {

class ScopedMount {
 public:
  // A tmpfs of `bytes` at `folder` (created when missing).
  static std::optional<ScopedMount> tmpfs(const std::filesystem::path& folder, std::uint64_t bytes,
                                          std::string& why_not) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_not = std::strerror(errno);
      return std::nullopt;
    }
    return ScopedMount(folder);
  }

  // `source` seen read-only at `folder` (created when missing).
  static std::optional<ScopedMount> read_only_view(const std::filesystem::path& source,
                                                   const std::filesystem::path& folder,
                                                   std::string& why_not) {
    std::filesystem::create_directories(folder);
    if (::mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_not = std::strerror(errno);
      return std::nullopt;
    }
    ScopedMount mounted(folder);
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why_not = std::strerror(errno);
      return std::nullopt;
    }
    return mounted;
  }

  ScopedMount(ScopedMount&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  ScopedMount& operator=(ScopedMount&&) = delete;
  ~ScopedMount() {
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }

 private:
  explicit ScopedMount(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace dpz::test
