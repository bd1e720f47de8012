// Updates on Windows: the verified package is an installer, which is written
// to the temporary folder and started in its passive mode; it replaces the
// installed client once this process has ended and starts the new one.
#include <random>

#include "platform/folders.h"
#include "platform/installer.h"
#include "platform/windows/command_line.h"
#include "platform/windows/spawn.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace fs = std::filesystem;

namespace {

// The installer's switch for the passive mode: only its progress is shown.
constexpr std::string_view kPassiveSwitch = "/P";

Result<fs::path> write_installer(std::string_view package) {
  std::random_device random;
  for (;;) {
    const fs::path path =
        temp_dir() / (L"dpz-attendance-update-" + std::to_wstring(random()) + L".exe");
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

}  // namespace

std::string_view update_target() { return "windows-x86_64"; }

Status install_package(std::string_view package, const fs::path& /*install_dir*/,
                       int /*wait_for_pid*/) {
  auto installer = write_installer(package);
  if (!installer) return fail(installer.error());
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
