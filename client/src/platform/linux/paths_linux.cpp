// Paths here: "/" separates, bytes are names, letter case counts.
#include <vector>

#include "base/text.h"
#include "platform/paths.h"

namespace dpz::platform {

namespace {

// A path reduced to whether it starts at the root and its names in order, so that paths written
// differently can compare equal.
struct FolderComponents {
  bool rooted = false;
  std::vector<std::string_view> names;
  friend bool operator==(const FolderComponents&, const FolderComponents&) = default;
};

FolderComponents components(std::string_view path) {
  FolderComponents parts;
  parts.rooted = path.starts_with('/');
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    // Doubled or trailing slashes give empty names, which are dropped along with ".", while ".."
    // is kept: "/a//b/./" gives rooted with {a, b}, but "a/../b" stays three names.
    if (!name.empty() && name != ".") parts.names.push_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(text); }

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

bool is_absolute_path_text(std::string_view text) { return text.starts_with('/'); }

// Compares the text only, without the file system, so links and ".." are never resolved.
bool same_folder(std::string_view a, std::string_view b) { return components(a) == components(b); }

// Only this machine's files: no host, or "localhost".
std::optional<std::string> file_uri_path_text(std::string_view host, std::string_view path) {
  // The host is compared ignoring ASCII case, so "LOCALHOST" passes; any other host gives no path.
  if (!host.empty() && !equal_ignoring_ascii_case(host, "localhost")) return std::nullopt;
  return std::string(path);
}

}  // namespace dpz::platform
