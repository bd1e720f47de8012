// File-system services of the data folder and backup commands. Every error
// is the system's text: "<message> (os error N)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace dpz::platform {

// The free space of the volume that holds `folder`: all of its free blocks
// times the block size, with no per-user quota (blocks kept for the
// superuser count as free).
Result<std::uint64_t> volume_free_space(const std::filesystem::path& folder);

// Creates the folder and any missing parents; an existing folder is fine,
// while an existing file of that name is an error.
Status create_folder_tree(const std::filesystem::path& folder);

// Writes `bytes` to `file`, creating it or replacing its content.
Status write_file(const std::filesystem::path& file, std::string_view bytes);

// Opens `file` for appending (creating it), writes `bytes` in one write and
// closes it again.
Status append_to_file(const std::filesystem::path& file, std::string_view bytes);

// Copies the content and the permission bits of `from` (links followed) to
// `to`, creating it or replacing its content.
Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether both paths name one existing file (same device and inode, links
// followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// A file opened for reading.
class SourceFile {
 public:
  static Result<SourceFile> open(const std::filesystem::path& file);
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&&) = delete;
  ~SourceFile();

  // Reads up to `size` bytes; 0 at the end. An interrupted read is retried.
  Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  explicit SourceFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A new file for `target` that is written in a temporary file beside it and
// takes its place only when complete, so that a failure leaves whatever was
// at `target` untouched. Its mode is `mode` (by default readable and
// writable by its owner only). Dropped before `commit`, the temporary file is
// removed.
class ReplacementFile {
 public:
  // Fails when the temporary file cannot be created, or when `target` is a
  // folder. A link at `target` is followed: the file it points to is replaced.
  static Result<ReplacementFile> create(const std::filesystem::path& target, unsigned mode = 0600);
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  Status append(std::string_view bytes);
  Status write_at(std::uint64_t offset, std::string_view bytes);
  std::uint64_t position() const { return position_; }

  // Flushes the file to the disk and moves it over the target.
  Status commit();

  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  ReplacementFile(int fd, std::filesystem::path temporary, std::filesystem::path target)
      : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {}
  void discard();

  int fd_ = -1;
  std::filesystem::path temporary_;
  std::filesystem::path target_;
  std::uint64_t position_ = 0;
};

}  // namespace dpz::platform
