// The helpers of posix_util.h on Windows: C runtime descriptors over Win32
// handles, and renames that either replace atomically or fail when the name
// is taken.
#include <windows.h>

#include <io.h>
#include <process.h>

#include <system_error>

#include "../posix_util.h"
#include "../utf8_path.h"

namespace standin {

namespace {

// Reads the error code at the moment of the throw, so a caller that makes other Win32 calls first
// has to put the code back with SetLastError beforehand.
[[noreturn]] void throw_last_error(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// The temporary name sits in the same directory as the target, so the later rename stays on one
// volume; for example, "state.json" in process 42 becomes ".state.json.tmp.42".
std::filesystem::path temp_name_for(const std::filesystem::path& path) {
  std::wstring name(L".");
  name.append(path.filename().native()).append(L".tmp.").append(std::to_wstring(::_getpid()));
  return path.parent_path() / name;
}

// Owns one Win32 handle and closes it on scope exit; copying is deleted so that no handle is
// closed twice.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, while other calls use null, so both count
  // as invalid.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// WriteFile may write fewer bytes than asked, so the loop drops what was written and retries until
// nothing is left; it returns false on the first failure and leaves the error code for the caller.
bool write_handle(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
      return false;
    }
    data.remove_prefix(written);
  }
  return true;
}

// CREATE_ALWAYS truncates a temporary file left over from an earlier run, and share mode 0 keeps
// others out during the write; the handle is closed before the caller renames the file.
void write_new_file(const std::filesystem::path& path, std::string_view content) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw_last_error("cannot create " + utf8_text(path));
  if (!write_handle(file.get(), content)) throw_last_error("cannot write " + utf8_text(path));
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

// Straight to the handle, past the C runtime's text mode, so that the bytes
// written are the bytes that arrive.
bool write_all(int fd, std::string_view data) {
  return write_handle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), data);
}

// The exists check only spares the write; under a race, the rename below decides, and a taken name
// yields false rather than an exception.
bool create_file_once(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return false;
  const auto tmp = temp_name_for(path);
  write_new_file(tmp, content);
  // Without leave to replace, the rename fails when the name is taken.
  if (::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  // The error is saved first because DeleteFileW may overwrite it.
  const DWORD error = ::GetLastError();
  ::DeleteFileW(tmp.c_str());
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  ::SetLastError(error);
  throw_last_error("cannot create " + utf8_text(path));
}

// On a failed replace, the temporary file is removed and the target keeps its old content.
void write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  const auto tmp = temp_name_for(path);
  write_new_file(tmp, content);
  if (!::MoveFileExW(tmp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    ::SetLastError(error);
    throw_last_error("cannot replace " + utf8_text(path));
  }
}

void append_line(const std::filesystem::path& path, std::string_view line) {
  // FILE_APPEND_DATA without GENERIC_WRITE sends every write to the end of the file; OPEN_ALWAYS
  // creates a missing file, and the share flags let other readers and appenders keep it open.
  Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw_last_error("cannot open " + utf8_text(path));
  if (!write_handle(file.get(), line)) throw_last_error("cannot write " + utf8_text(path));
}

}  // namespace standin
