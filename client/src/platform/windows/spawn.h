// Starting a Windows process with exactly three inherited handles.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

struct StartedProcess {
  win32::UniqueHandle process;
  win32::UniqueHandle thread;
  DWORD id = 0;
};

// Starts `command_line` (`application` null: found by the system's program
// search) with `flags`, no environment or working folder of its own, and
// the three handles as its standard input, output and error; no other
// handle of this process is inherited. The handles are made inheritable
// for this one start only and must not be inheritable otherwise: so a
// child started at the same moment by another thread, through here or by
// any other means, never holds them (a pipe it held would not end when
// its owner does).
Result<StartedProcess> start_process(const wchar_t* application, const std::string& command_line,
                                     DWORD flags, HANDLE input, HANDLE output, HANDLE error);

// The null device for reading: a standard input with nothing in it.
Result<win32::UniqueHandle> open_empty_input();

}  // namespace dpz::platform
