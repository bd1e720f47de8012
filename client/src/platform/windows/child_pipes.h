// A child's output pipes on Windows, read with overlapped reads, and the
// child seen ending through its process handle: what the shared reader of a
// child's output (platform/common/child_output_reader.h) reads through.
#pragma once

#include <array>
#include <utility>

#include "base/result.h"
#include "platform/common/child_output_reader.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

// A pipe whose reading end this process reads with overlapped reads and
// whose writing end a child inherits (made inheritable by its start only).
Result<std::pair<win32::UniqueHandle, win32::UniqueHandle>> make_output_pipe();

class WindowsChildPipes final : public ChildPipes {
 public:
  // `process` must stay open while the pipes are read.
  WindowsChildPipes(win32::UniqueHandle out, win32::UniqueHandle err, HANDLE process);
  ~WindowsChildPipes() override;
  WindowsChildPipes(const WindowsChildPipes&) = delete;
  WindowsChildPipes& operator=(const WindowsChildPipes&) = delete;

  PipesSeen wait(std::optional<std::chrono::milliseconds> limit, bool watch_child) override;
  PipeRead read(ChildStream stream) override;
  void close(ChildStream stream) override;
  std::optional<ChildEnd> reap() override;

  static constexpr DWORD kBufferSize = 64 * 1024;

 private:
  // One read at a time; the next starts with the next wait, once the bytes
  // of the last have been taken.
  struct Pipe {
    win32::UniqueHandle handle;
    win32::UniqueHandle event;
    OVERLAPPED overlapped{};
    std::array<char, kBufferSize> buffer{};
    bool reading = false;
    DWORD start_error = ERROR_SUCCESS;  // a read that failed as it was started
  };

  Pipe& pipe(ChildStream stream) { return pipes_[static_cast<std::size_t>(stream)]; }
  void start_read(Pipe& pipe);
  static PipeRead finish_with(DWORD error);

  std::array<Pipe, 2> pipes_;
  HANDLE process_;
};

}  // namespace dpz::platform
