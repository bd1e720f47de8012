// Test program kept running by display_fixture.sh for a whole test run: a
// user of wine's desktop. Wine starts its desktop program for the first
// process that needs the desktop and ends it a second after the last one has
// gone; the desktop program keeps the standard error of the process that
// started it. Started here, with no test's output among its handles, it
// lives as long as the run, and no test starts it with ctest's pipe as its
// standard error (ctest would then wait for the desktop program to end).
// Writes "ready" once the desktop is up.

#include <windows.h>

#include <cstdio>

int main() {
  if (!::GetDesktopWindow()) return 1;
  std::puts("ready");
  std::fflush(stdout);
  ::Sleep(INFINITE);
}
