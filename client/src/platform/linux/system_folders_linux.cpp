/*
 * Locates this user's configuration folder, home folder and temporary folder on Linux, and the
 * folder of the running executable. Each lookup returns an answer or falls back rather than
 * failing, except the executable's folder, which reports the system's error text.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/text.h"
#include "platform/system_folders.h"

namespace dpz::platform {

namespace fs = std::filesystem;

std::optional<fs::path> account_home_dir() {
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, so 16384 bytes are used then.
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An error, a user missing from the database, or an empty home folder all give nullopt.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

// XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME, then the password database,
// each with ".config" appended.
std::optional<fs::path> user_config_dir() {
  // Read afresh on every call: the folder follows the environment in force.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') {
    return fs::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config";
  if (auto home = account_home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  // If temp_directory_path fails, for example because TMPDIR names no folder, "/tmp" is used.
  return ec ? fs::path("/tmp") : dir;
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  // /proc/self/exe is the kernel's link to the running executable, so its parent is the
  // executable's folder.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return self.parent_path();
}

}  // namespace dpz::platform
