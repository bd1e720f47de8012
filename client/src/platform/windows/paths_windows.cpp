// Paths on Windows: UTF-16 names, "\" and "/" both separate, a drive letter
// is compared without regard to case.
#include <vector>

#include "base/text.h"
#include "platform/paths.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_drive(std::string_view text) {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

struct FolderComponents {
  std::string drive;     // the letter in lower case and ":", or empty
  bool network = false;  // begins with two separators: a share or a device
  bool rooted = false;
  std::vector<std::string_view> names;
  friend bool operator==(const FolderComponents&, const FolderComponents&) = default;
};

FolderComponents components(std::string_view path) {
  FolderComponents parts;
  if (has_drive(path)) {
    parts.drive = {static_cast<char>(path[0] | 0x20), ':'};
    path.remove_prefix(2);
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    parts.network = true;
  }
  parts.rooted = !path.empty() && is_separator(path[0]);
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view name = path.substr(0, end);
    if (!name.empty() && name != ".") parts.names.push_back(name);
    path.remove_prefix(end == path.size() ? end : end + 1);
  }
  return parts;
}

}  // namespace

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(win32::to_utf16(text));
}

std::string path_text(const std::filesystem::path& path) { return win32::to_utf8(path.native()); }

// A drive letter followed by a separator, or a network or device path
// ("\\server\share", "\\?\C:\", "\\.\pipe"). "C:", "C:x" and "\x" depend on
// the current drive or folder and are not absolute.
bool is_absolute_path_text(std::string_view text) {
  if (has_drive(text)) return text.size() >= 3 && is_separator(text[2]);
  return text.size() >= 2 && is_separator(text[0]) && is_separator(text[1]);
}

bool same_folder(std::string_view a, std::string_view b) { return components(a) == components(b); }

// "file:///C:/x" is "C:\x"; a host other than "localhost" names a network
// share ("file://server/share/x" is "\\server\share\x"), and so does a
// path that begins with two slashes ("file:////server/share"). A path with
// no drive and no server depends on the current drive: not a local path.
std::optional<std::string> file_uri_path_text(std::string_view host, std::string_view path) {
  std::string text;
  if (!host.empty() && !equal_ignoring_ascii_case(host, "localhost")) {
    if (path.size() < 2) return std::nullopt;  // a server without a share
    text.append("\\\\").append(host).append(path);
  } else if (path.size() >= 3 && is_separator(path[0]) && has_drive(path.substr(1))) {
    text = path.substr(1);
    if (text.size() == 2) text += '\\';
  } else if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1])) {
    text = path;
  } else {
    return std::nullopt;
  }
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (!is_absolute_path_text(text)) return std::nullopt;
  return text;
}

}  // namespace dpz::platform
