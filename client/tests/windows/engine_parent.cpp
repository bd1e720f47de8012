// Stands in for a client that dies: starts the program named by its first
// argument through the client's child-process support, on the data folder
// named by its second, writes the child's process id as a line, and waits
// to be ended from outside.
#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "platform/paths.h"
#include "platform/process.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path home(argv[2]);
  auto child = dpz::platform::spawn_child(
      argv[1], {"--port", "0", "--home", dpz::platform::path_text(home)});
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  std::printf("%d\n", child->handle->pid());
  std::fflush(stdout);
  for (;;) ::Sleep(INFINITE);
}
