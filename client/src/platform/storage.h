// File-system services of the data folder and backup commands. Every error
// is the system's text: "<message> (os error N)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace dpz::platform {

// The free space of the volume that holds `folder`: all of its free blocks
// times the block size, with no per-user quota (blocks kept for the
// superuser count as free).
Result<std::uint64_t> volume_free_space(const std::filesystem::path& folder);

// Creates the folder and any missing parents; an existing folder is fine,
// while an existing file of that name is an error.
Status create_folder_tree(const std::filesystem::path& folder);

// Reads the whole of a regular file of at most `limit` bytes. Anything else
// (a folder, a pipe, a device, a longer file, a read that fails after the
// open, as for a process that ended meanwhile) is an error; nothing blocks.
Result<std::string> read_file(const std::filesystem::path& file, std::size_t limit);

// Creates a file under a new name "<prefix>XXXXXX" in `folder` (never an
// existing name, never through a link), writes `bytes` into it and closes
// it. Answers the new file's path; removing it is the caller's.
Result<std::filesystem::path> create_fresh_file(const std::filesystem::path& folder,
                                                std::string_view prefix, std::string_view bytes);

// Opens `file` for appending (creating it), writes `bytes` in one write and
// closes it again. A link at `file` is not followed: the write fails.
Status append_to_file(const std::filesystem::path& file, std::string_view bytes);

// Removes the file and flushes the removal to the disk (on Linux, its
// folder's entries), so that a crash does not bring it back. A missing
// file is fine.
Status remove_file_durably(const std::filesystem::path& file);

class ReplacementFile;

// Copies the content and the permission bits of `from` (links followed)
// into a replacement for `to` and flushes it to the disk; `to` is untouched
// until the answer is committed, so several copies can take their places
// together once all of them are whole. A link at `to` is replaced, never
// written through.
// The content is copied by the kernel (copy_file_range, which shares the
// blocks where the file system can); where the kernel refuses that for the
// pair of files, by reading and writing.
Result<ReplacementFile> copy_to_replacement(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

// Whether both paths name one existing file (same device and inode, links
// followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether both paths lie on one volume (links followed).
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// A file opened for reading. Opening never blocks, not even on a pipe.
class SourceFile {
 public:
  static Result<SourceFile> open(const std::filesystem::path& file);

  // The size of the open file; an error for anything but a regular file.
  Result<std::uint64_t> regular_size() const;
  SourceFile(SourceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SourceFile& operator=(SourceFile&&) = delete;
  ~SourceFile();

  // Reads up to `size` bytes; 0 at the end. An interrupted read is retried.
  Result<std::size_t> read(char* buffer, std::size_t size);

  // Moves the position of the next read to `offset` bytes from the start.
  Status seek(std::uint64_t offset);

 private:
  explicit SourceFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A new file for `target` that is written in a temporary file beside it and
// takes its place only when complete, so that a failure leaves whatever was
// at `target` untouched. Its mode is `mode` (by default readable and
// writable by its owner only). Dropped before `commit`, the temporary file is
// removed. The temporary file is named ".dpz-replace-XXXXXX" and is locked
// while its owner holds it, so one left by a killed process can be told from
// one still being written; creating a replacement removes such leftovers in
// its folder first.
enum class LinkAtTarget { Follow, Replace };

class ReplacementFile {
 public:
  // Fails when the temporary file cannot be created, when `target` is a
  // folder, or when its name is too long for its folder, as taking its
  // place would. With `Follow` a link at `target` is followed and the file it
  // points to is replaced; with `Replace` the link itself is.
  static Result<ReplacementFile> create(const std::filesystem::path& target, unsigned mode = 0600,
                                        LinkAtTarget link = LinkAtTarget::Follow);
  ReplacementFile(ReplacementFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        temporary_(std::exchange(other.temporary_, {})),
        target_(std::move(other.target_)),
        position_(other.position_),
        flushed_(other.flushed_) {}
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile() { discard(); }

  Status append(std::string_view bytes);
  Status write_at(std::uint64_t offset, std::string_view bytes);
  std::uint64_t position() const { return position_; }

  // Flushes what was written to the disk.
  Status flush();

  // Flushes the file to the disk (unless nothing was written since `flush`)
  // and moves it over the target.
  Status commit();

  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  ReplacementFile(int fd, std::filesystem::path temporary, std::filesystem::path target)
      : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {}
  void discard();

  // The copy writes into the temporary file with the kernel's copy.
  friend Result<ReplacementFile> copy_to_replacement(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

  int fd_ = -1;
  std::filesystem::path temporary_;
  std::filesystem::path target_;
  std::uint64_t position_ = 0;
  bool flushed_ = false;
};

// copy_to_replacement, committed at once: `to` never holds a cut-off copy.
inline Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto copy = copy_to_replacement(from, to);
  if (!copy) return fail(copy.error());
  return copy->commit();
}

// Removes the temporary files of replacements in `folder` that no one holds
// any more: those left behind by a process that was killed or ran out of
// disk. Errors are ignored.
void remove_abandoned_replacements(const std::filesystem::path& folder);

// Removes the file at `file` (a link as itself; never a folder), a read-only
// one too. Errors are ignored.
void remove_file(const std::filesystem::path& file);

// Removes the folders "<prefix>..." in `parent` that no TemporaryFolder
// holds any more: those left behind by a process that was killed. Errors
// are ignored.
void remove_abandoned_temporary_folders(const std::filesystem::path& parent,
                                        std::string_view prefix);

// The space of the volume that holds `folder` that this user may still
// fill: the free blocks not kept for the superuser, times the block size
// (on Windows, the free space that a quota leaves to this user).
Result<std::uint64_t> volume_available_space(const std::filesystem::path& folder);

// A fresh folder "<prefix>XXXXXX" in `parent`, removed with everything in
// it when dropped (links in it are removed, never followed). On Linux it is
// readable by its owner only; on Windows it takes the permissions `parent`
// passes on, as the data folder beside it does. It is locked while its owner
// holds it, so that one left by a killed process can be told from one in
// use; creating one removes such leftovers with the same prefix in `parent`
// first.
class TemporaryFolder {
 public:
  static Result<TemporaryFolder> create(const std::filesystem::path& parent,
                                        std::string_view prefix);
  TemporaryFolder(TemporaryFolder&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  ~TemporaryFolder() { remove(); }

  const std::filesystem::path& path() const { return path_; }

 private:
  TemporaryFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void remove();

  // Holds the lock; on Windows, the folder open without leave to delete it.
  int fd_ = -1;
  std::filesystem::path path_;
};

// Copies the content of `from` (links followed) into a new file `to` with
// mode 0600 (on Windows, the permissions its folder passes on); a file or
// link already at `to` is an error. On Linux the copy shares the blocks of
// `from` (a reflink) where the file system can, else the kernel copies the
// content, else it is read and written; on Windows it is the system's copy.
// Nothing is flushed to the disk: for copies that matter only while this
// process runs. A copy that fails is removed.
Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace dpz::platform
