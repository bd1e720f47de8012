// Putting a verified update package in place of the installed client.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace dpz::platform {

// The key of this platform's entry in the update manifest.
std::string_view update_target();

// A downloaded package, written to a file of its own as it arrives so that
// it is never held whole in memory. The file has no name in any folder: it
// goes with its owner, and with the process when that is killed.
class StagedPackage {
 public:
  // A new, empty file in the system's temporary folder.
  static Result<StagedPackage> create();
  StagedPackage(StagedPackage&& other) noexcept;
  StagedPackage& operator=(StagedPackage&&) = delete;
  ~StagedPackage();

  Status append(std::string_view bytes);
  std::uint64_t size() const { return size_; }

  // Hands the whole content to `use`, mapped from the file rather than
  // copied into memory. An empty package is an empty view.
  Status with_content(const std::function<Status(std::string_view)>& use) const;

  // The open file, for reading from the start.
  int descriptor() const { return fd_; }

 private:
  explicit StagedPackage(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Installs `package` (already verified) over the installed client folder
// `install_dir`: unpacks it beside that folder, checks that it holds a
// runnable client, swaps the two folders (putting the old one back when
// anything after the swap fails), and arranges that once process
// `wait_for_pid` has ended the new client starts and, after it started, the
// old folder is removed. On success the caller ends its process.
//
// The unpacked files get modes that their owner can always remove (folders
// owner rwx, nothing writable by group or others), and the unpack stops
// once the files' sizes add up to more than `max_unpacked_bytes`. A refused
// package's unpacked copy is removed; when that fails too, the error says
// so and where it lies.
Status install_package(const StagedPackage& package, const std::filesystem::path& install_dir,
                       int wait_for_pid, std::uint64_t max_unpacked_bytes);

// The folder the running client was installed to, or why it was not.
Result<std::filesystem::path> installed_client_dir();

// This process.
int current_pid();

// Removes the installers that updates wrote to `folder` (the temporary
// folder) and started, where the system's updates leave such files (Windows;
// a Linux update leaves nothing there). The one that started this client may
// still be ending (the system keeps a running program's file), so those in
// use are tried again twice a second for up to `patience`. Errors are
// ignored.
void remove_started_installers(const std::filesystem::path& folder,
                               std::chrono::milliseconds patience);

}  // namespace dpz::platform
