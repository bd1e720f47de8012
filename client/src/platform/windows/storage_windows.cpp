// Files and folders on Windows, through Win32 with UTF-16 names. The open
// files that the shared interface keeps as descriptors are C runtime
// descriptors over Win32 handles (_open_osfhandle), so closing one closes the
// handle. Errors are Win32 codes with the system's text.
#include <fcntl.h>
#include <io.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/whole_file.h"
#include "platform/storage.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::wstring_view kReplacementPrefix = L".dpz-replace-";
// The longest name of a file in a folder, in UTF-16 units.
constexpr std::size_t kLongestName = 255;
// A single WriteFile or ReadFile moves at most this much.
constexpr std::size_t kIoChunk = 1u << 30;

std::unexpected<std::string> os_fail(DWORD code) { return fail(win32::error_text(code)); }
std::unexpected<std::string> last_fail() { return os_fail(::GetLastError()); }

DWORD attributes_of(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

// Links to folders count as folders.
bool is_folder(const std::wstring& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_link(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Deletes a file, a read-only one too (the system refuses to delete those,
// and a copy keeps the attribute of its source). A link is deleted as itself.
bool delete_file(const std::wstring& path) {
  if (::DeleteFileW(path.c_str())) return true;
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
    return false;
  ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return ::DeleteFileW(path.c_str());
}

// The folder above `path` by its text: trailing separators do not count.
// Empty when there is none; a drive's root keeps its separator.
std::wstring parent_text(std::wstring path) {
  while (path.size() > 1 && is_separator(path.back()) && !(path.size() == 3 && path[1] == L':')) {
    path.pop_back();
  }
  std::size_t cut = path.size();
  while (cut > 0 && !is_separator(path[cut - 1])) --cut;
  if (cut == 0) return {};
  path.resize(cut);
  while (path.size() > 1 && is_separator(path.back())) path.pop_back();
  if (path.size() == 2 && path[1] == L':') path += L'\\';
  return path;
}

// Creates the folder, going up only as far as folders are missing; the
// error is the one of the first creation that fails for another reason. A
// file in the way answers ERROR_ALREADY_EXISTS.
DWORD make_folders(const std::wstring& path) {
  if (path.empty()) return ERROR_SUCCESS;
  if (::CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
  const DWORD first = ::GetLastError();
  if (is_folder(path)) return ERROR_SUCCESS;
  if (first != ERROR_PATH_NOT_FOUND) return first;
  const std::wstring parent = parent_text(path);
  if (parent.empty() || parent == path) return first;
  if (const DWORD error = make_folders(parent)) return error;
  if (::CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
  const DWORD second = ::GetLastError();
  return is_folder(path) ? ERROR_SUCCESS : second;
}

std::wstring random_suffix() {
  static constexpr std::wstring_view kLetters =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::wstring suffix(6, L'\0');
  for (auto& c : suffix) c = kLetters[pick(generator)];
  return suffix;
}

// Creates a new file under `prefix` and a random suffix in `folder`, never
// opening anything that was there: an existing name, link or not, makes
// another name be tried. Others may read it while it is held but neither
// write nor remove it.
Result<std::pair<win32::UniqueHandle, fs::path>> create_new_file(const fs::path& folder,
                                                                 std::wstring_view prefix) {
  for (;;) {
    fs::path path = folder / (std::wstring(prefix) + random_suffix());
    win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return std::pair{std::move(file), std::move(path)};
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return os_fail(error);
  }
}

DWORD write_all_at(HANDLE file, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(size, kIoChunk));
    if (!::WriteFile(file, data, piece, &written, &at)) return ::GetLastError();
    data += written;
    size -= written;
    offset += written;
  }
  return ERROR_SUCCESS;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Hands a handle over to a C runtime descriptor, which then owns it.
Result<int> to_descriptor(win32::UniqueHandle file, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), flags | _O_BINARY);
  if (fd < 0) return os_fail(ERROR_TOO_MANY_OPEN_FILES);
  file.release();
  return fd;
}

struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> identity_of(const fs::path& path) {
  const win32::UniqueHandle file(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Where a link at `path` leads, as the system names the file it ends at;
// nullopt when it leads nowhere.
std::optional<fs::path> final_path_of(const fs::path& path) {
  const win32::UniqueHandle file(
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(length);
  }
}

fs::path folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(L".") : folder;
}

bool move_over(const fs::path& from, const fs::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// A read-only file at `to` is replaced too, as a rename replaces it
// elsewhere; the system refuses to move over one.
Status move_into_place(const fs::path& from, const fs::path& to) {
  if (move_over(from, to)) return {};
  const DWORD error = ::GetLastError();
  const DWORD attributes = attributes_of(to);
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return os_fail(error);
  }
  if (!::SetFileAttributesW(to.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
    return os_fail(error);
  if (move_over(from, to)) return {};
  const DWORD second = ::GetLastError();
  ::SetFileAttributesW(to.c_str(), attributes);
  return os_fail(second);
}

}  // namespace

namespace {

struct DiskSpace {
  std::uint64_t available = 0;  // what a quota leaves to this user
  std::uint64_t free = 0;       // the volume's own
};

Result<DiskSpace> disk_space_of(const fs::path& folder) {
  std::wstring root(std::max<std::size_t>(folder.native().size() + 2, MAX_PATH), L'\0');
  if (!::GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())))
    return last_fail();
  root.resize(std::wcslen(root.c_str()));
  ULARGE_INTEGER available{};
  ULARGE_INTEGER free{};
  if (!::GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, &free)) return last_fail();
  return DiskSpace{available.QuadPart, free.QuadPart};
}

}  // namespace

Result<std::uint64_t> volume_free_space(const fs::path& folder) {
  auto space = disk_space_of(folder);
  if (!space) return fail(space.error());
  return space->free;
}

Result<std::uint64_t> volume_available_space(const fs::path& folder) {
  auto space = disk_space_of(folder);
  if (!space) return fail(space.error());
  return space->available;
}

Status create_folder_tree(const fs::path& folder) {
  if (const DWORD error = make_folders(folder.native())) return os_fail(error);
  return {};
}

Result<std::string> read_file(const fs::path& file, std::size_t limit) {
  return read_whole_file(file, limit, [] { return win32::error_text(ERROR_FILE_TOO_LARGE); });
}

Result<fs::path> create_fresh_file(const fs::path& folder, std::string_view prefix,
                                   std::string_view bytes) {
  auto created = create_new_file(folder, win32::to_utf16(prefix));
  if (!created) return fail(created.error());
  auto& [file, path] = *created;
  if (const DWORD error = write_all_at(file.get(), bytes.data(), bytes.size(), 0)) {
    file.reset();
    delete_file(path);
    return os_fail(error);
  }
  return path;
}

Status append_to_file(const fs::path& file, std::string_view bytes) {
  // Others may read, write and remove the file meanwhile. A link is opened
  // as itself and then refused, so nothing is written through it.
  const win32::UniqueHandle out(
      ::CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out) return last_fail();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(out.get(), &info)) return last_fail();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return os_fail(ERROR_CANT_ACCESS_FILE);
  DWORD written = 0;
  if (!::WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    return last_fail();
  return {};
}

// NTFS logs the removal itself; a folder cannot be flushed as a file can.
Status remove_file_durably(const fs::path& file) {
  if (!delete_file(file.native())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return os_fail(error);
  }
  return {};
}

// The system's own copy, content and attributes, into a fresh name beside the
// target, which is then held open again until it is committed: the target
// never holds a cut-off copy, and a link at the target is replaced, never
// written through.
Result<ReplacementFile> copy_to_replacement(const fs::path& from, const fs::path& to) {
  auto target = ReplacementFile::create(to, 0600, LinkAtTarget::Replace);
  if (!target) return fail(target.error());
  // The copy makes the fresh file itself, as a new file (over an existing
  // one the system's copy keeps that one's attributes), so the replacement
  // gives up its name; should anyone take the name meanwhile, the copy fails.
  ::_close(std::exchange(target->fd_, -1));
  delete_file(target->temporary_);
  if (!::CopyFileW(from.c_str(), target->temporary_.c_str(), TRUE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS) target->temporary_.clear();  // not ours any more
    return os_fail(error);
  }
  // The copy keeps a read-only source's attribute, which would refuse the
  // write access its flush needs (and the engine's own writes once it is in
  // place): the engine's files are its to write, whatever their source was.
  const DWORD copied = attributes_of(target->temporary_);
  if (copied != INVALID_FILE_ATTRIBUTES && (copied & FILE_ATTRIBUTE_READONLY) &&
      !::SetFileAttributesW(target->temporary_.c_str(), copied & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return last_fail();
  }
  // Held again as a replacement is: others may read it but neither write nor
  // remove it, and a link put in its place is not opened.
  win32::UniqueHandle copy(::CreateFileW(target->temporary_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!copy) return last_fail();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(copy.get(), &size)) return last_fail();
  auto fd = to_descriptor(std::move(copy), _O_RDWR);
  if (!fd) return fail(fd.error());
  target->fd_ = *fd;
  target->position_ = static_cast<std::uint64_t>(size.QuadPart);
  if (auto flushed = target->flush(); !flushed) return fail(flushed.error());
  return std::move(*target);
}

bool same_file(const fs::path& a, const fs::path& b) {
  const auto first = identity_of(a);
  const auto second = identity_of(b);
  return first && second && *first == *second;
}

bool same_volume(const fs::path& a, const fs::path& b) {
  const auto first = identity_of(a);
  const auto second = identity_of(b);
  return first && second && first->volume == second->volume;
}

// --- SourceFile ---------------------------------------------------------------------

Result<SourceFile> SourceFile::open(const fs::path& file) {
  win32::UniqueHandle source(::CreateFileW(file.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source) return last_fail();
  auto fd = to_descriptor(std::move(source), _O_RDONLY);
  if (!fd) return fail(fd.error());
  return SourceFile(*fd);
}

Result<std::uint64_t> SourceFile::regular_size() const {
  const HANDLE file = handle_of(fd_);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK) return os_fail(ERROR_INVALID_FUNCTION);
  if (!::GetFileInformationByHandle(file, &info)) return last_fail();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return os_fail(ERROR_DIRECTORY);
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::_close(fd_);
}

Result<std::size_t> SourceFile::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const auto piece = static_cast<DWORD>(std::min(size, kIoChunk));
  if (!::ReadFile(handle_of(fd_), buffer, piece, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return os_fail(error);
  }
  return got;
}

Status SourceFile::seek(std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_of(fd_), to, nullptr, FILE_BEGIN)) return last_fail();
  return {};
}

// --- ReplacementFile ------------------------------------------------------------------

// `mode` has no counterpart here: the new file gets the folder's inherited
// permissions, as every file a user creates.
Result<ReplacementFile> ReplacementFile::create(const fs::path& target, unsigned /*mode*/,
                                                LinkAtTarget link) {
  fs::path final_path = target;
  const DWORD attributes = attributes_of(target.native());
  if (link == LinkAtTarget::Follow && is_link(attributes)) {
    if (auto resolved = final_path_of(target)) final_path = std::move(*resolved);
  }
  const DWORD final_attributes = attributes_of(final_path.native());
  const bool folder_in_place =
      final_attributes != INVALID_FILE_ATTRIBUTES &&
      (final_attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (link == LinkAtTarget::Follow || !(final_attributes & FILE_ATTRIBUTE_REPARSE_POINT));
  if (folder_in_place) return os_fail(ERROR_ACCESS_DENIED);

  const fs::path folder = folder_of(final_path);
  // The temporary name is short: a target name longer than a name may be
  // would only fail when the file is complete.
  if (final_path.filename().native().size() > kLongestName)
    return os_fail(ERROR_FILENAME_EXCED_RANGE);
  remove_abandoned_replacements(folder);
  auto created = create_new_file(folder, kReplacementPrefix);
  if (!created) return fail(created.error());
  auto& [file, temporary] = *created;
  auto fd = to_descriptor(std::move(file), _O_RDWR);
  if (!fd) {
    delete_file(temporary);
    return fail(fd.error());
  }
  return ReplacementFile(*fd, std::move(temporary), std::move(final_path));
}

void ReplacementFile::discard() {
  if (fd_ >= 0) ::_close(std::exchange(fd_, -1));
  if (!temporary_.empty()) delete_file(std::exchange(temporary_, {}));
}

Status ReplacementFile::append(std::string_view bytes) {
  if (fd_ < 0) return os_fail(ERROR_INVALID_HANDLE);
  flushed_ = false;
  if (const DWORD error = write_all_at(handle_of(fd_), bytes.data(), bytes.size(), position_))
    return os_fail(error);
  position_ += bytes.size();
  return {};
}

Status ReplacementFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) return os_fail(ERROR_INVALID_HANDLE);
  flushed_ = false;
  if (const DWORD error = write_all_at(handle_of(fd_), bytes.data(), bytes.size(), offset))
    return os_fail(error);
  return {};
}

Status ReplacementFile::flush() {
  if (fd_ < 0) return os_fail(ERROR_INVALID_HANDLE);
  if (!::FlushFileBuffers(handle_of(fd_))) return last_fail();
  flushed_ = true;
  return {};
}

Status ReplacementFile::commit() {
  if (fd_ < 0) return os_fail(ERROR_INVALID_HANDLE);
  const DWORD error =
      flushed_ || ::FlushFileBuffers(handle_of(fd_)) ? ERROR_SUCCESS : ::GetLastError();
  ::_close(std::exchange(fd_, -1));
  if (error) {
    discard();
    return os_fail(error);
  }
  if (auto moved = move_into_place(temporary_, target_); !moved) {
    discard();
    return moved;
  }
  temporary_.clear();
  return {};
}

// A replacement being written is open without leave to remove it, so only
// those no one holds any more can be removed.
void remove_abandoned_replacements(const fs::path& folder) {
  WIN32_FIND_DATAW found{};
  const fs::path pattern = folder / (std::wstring(kReplacementPrefix) + L"*");
  const win32::Unique<HANDLE, &::FindClose> listing(::FindFirstFileW(pattern.c_str(), &found));
  if (!listing) return;
  std::vector<fs::path> candidates;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    candidates.push_back(folder / found.cFileName);
  } while (::FindNextFileW(listing.get(), &found));
  for (const auto& path : candidates) delete_file(path);
}

void remove_file(const fs::path& file) {
  if (!is_folder(file.native())) delete_file(file);
}

// --- TemporaryFolder and copies that live only as long as the process needs them ------

namespace {

// Opens the folder at `path` itself (a link is opened as the link) to list
// and delete it. `share_delete` lets others delete it too: an owner holds
// its folder without, so that opening it so fails for everyone else while
// it is held.
win32::UniqueHandle open_folder_to_delete(const fs::path& path, bool share_delete) {
  const DWORD share =
      FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? DWORD{FILE_SHARE_DELETE} : DWORD{0});
  return win32::UniqueHandle(::CreateFileW(
      path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The names and attributes of what the open folder holds, listed through
// its handle: a listing by name opens the folder again, which a handle with
// leave to delete it need not allow.
std::vector<std::pair<std::wstring, DWORD>> entries_of(HANDLE folder) {
  std::vector<std::pair<std::wstring, DWORD>> entries;
  // LONGLONG keeps the records the system writes aligned.
  std::vector<LONGLONG> buffer(8192);
  while (::GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
    const auto* record = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..")
        entries.emplace_back(std::move(name), entry->FileAttributes);
      if (entry->NextEntryOffset == 0) break;
      record += entry->NextEntryOffset;
    }
  }
  return entries;
}

// Removes the folder held open through `folder` at `path`, and what it
// holds, never following a link: a link is removed as itself, and
// read-only files go too. The folder is emptied while it is held, so that
// no other process takes it for a leftover half-way. Errors are ignored.
void remove_held_folder(win32::UniqueHandle folder, const fs::path& path) {
  for (const auto& [name, attributes] : entries_of(folder.get())) {
    const fs::path entry = path / name;
    const bool is_folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (is_folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (auto inner = open_folder_to_delete(entry, true)) {
        remove_held_folder(std::move(inner), entry);
        continue;
      }
    }
    if (is_folder) {
      ::RemoveDirectoryW(entry.c_str());
      continue;
    }
    delete_file(entry);
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const bool marked = ::SetFileInformationByHandle(folder.get(), FileDispositionInfo, &disposition,
                                                   sizeof disposition);
  folder.reset();
  if (!marked) ::RemoveDirectoryW(path.c_str());
}

// Removes the folders "<prefix>..." in `parent` that no TemporaryFolder
// holds any more. Errors are ignored.
void remove_abandoned_temporary_folders(const fs::path& parent, std::wstring_view prefix) {
  WIN32_FIND_DATAW found{};
  const fs::path pattern = parent / (std::wstring(prefix) + L"*");
  std::vector<fs::path> candidates;
  {
    const win32::Unique<HANDLE, &::FindClose> listing(::FindFirstFileW(pattern.c_str(), &found));
    if (!listing) return;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        candidates.push_back(parent / found.cFileName);
    } while (::FindNextFileW(listing.get(), &found));
  }
  for (const auto& path : candidates) {
    // Held while it is removed: an owner that made it a moment ago cannot
    // take it meanwhile and makes another.
    win32::UniqueHandle folder = open_folder_to_delete(path, true);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder || !::GetFileInformationByHandle(folder.get(), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    remove_held_folder(std::move(folder), path);
  }
}

}  // namespace

void remove_abandoned_temporary_folders(const fs::path& parent, std::string_view prefix) {
  remove_abandoned_temporary_folders(parent, std::wstring_view(win32::to_utf16(prefix)));
}

Result<TemporaryFolder> TemporaryFolder::create(const fs::path& parent, std::string_view prefix) {
  const std::wstring wide_prefix = win32::to_utf16(prefix);
  remove_abandoned_temporary_folders(parent, wide_prefix);
  // Bounded, should the system refuse every fresh folder to its maker.
  for (int attempt = 1;; ++attempt) {
    fs::path path = parent / (wide_prefix + random_suffix());
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS) continue;
      return os_fail(error);
    }
    win32::UniqueHandle folder = open_folder_to_delete(path, false);
    if (!folder) {
      // Taken for a leftover by another process before it was held: that
      // one removes it, and a fresh one is made.
      const DWORD error = ::GetLastError();
      if (attempt < 100 && (error == ERROR_FILE_NOT_FOUND || error == ERROR_SHARING_VIOLATION ||
                            error == ERROR_ACCESS_DENIED))
        continue;
      ::RemoveDirectoryW(path.c_str());
      return os_fail(error);
    }
    auto fd = to_descriptor(std::move(folder), _O_RDONLY);
    if (!fd) {
      ::RemoveDirectoryW(path.c_str());
      return fail(fd.error());
    }
    return TemporaryFolder(*fd, std::move(path));
  }
}

void TemporaryFolder::remove() {
  if (fd_ < 0) return;
  // The descriptor owns the handle it holds: the removal works through a
  // duplicate of it, so the folder stays held until it is empty.
  win32::UniqueHandle folder;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle_of(fd_), ::GetCurrentProcess(), folder.put(),
                         0, FALSE, DUPLICATE_SAME_ACCESS))
    folder.reset();
  ::_close(std::exchange(fd_, -1));
  const fs::path path = std::exchange(path_, {});
  if (!folder) folder = open_folder_to_delete(path, true);
  if (folder) remove_held_folder(std::move(folder), path);
}

Status copy_to_new_file(const fs::path& from, const fs::path& to) {
  // The system's copy makes `to` as a new file and fails on anything there,
  // a link included, so nothing is written through one.
  if (::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS))
    return {};
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) delete_file(to);
  return os_fail(error);
}

}  // namespace dpz::platform
