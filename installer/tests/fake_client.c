/* A stand-in for the client and the engine in the installer's tests: it
   appends "<name> <version> started" to the file that DPZ_INSTALLER_TEST_LOG
   names, then, given "--hold-until FILE", keeps running (so that its program
   file stays in use, as a running client's does) until FILE exists, and
   appends "<name> <version> exiting" just before it ends. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#ifndef FAKE_VERSION
#define FAKE_VERSION "0"
#endif

static void note(const char* name, const char* what) {
  const char* log = getenv("DPZ_INSTALLER_TEST_LOG");
  if (!log) return;
  FILE* f = fopen(log, "ab");
  if (!f) return;
  fprintf(f, "%s %s %s\n", name, FAKE_VERSION, what);
  fclose(f);
}

int main(int argc, char** argv) {
  char self[MAX_PATH];
  const char* name = self;
  if (GetModuleFileNameA(NULL, self, MAX_PATH) == 0) strcpy(self, "?");
  for (const char* p = self; *p; ++p)
    if (*p == '\\') name = p + 1;
  note(name, "started");
  if (argc == 3 && strcmp(argv[1], "--hold-until") == 0) {
    while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES) Sleep(100);
  }
  note(name, "exiting");
  return 0;
}
