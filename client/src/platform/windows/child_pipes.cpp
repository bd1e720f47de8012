/*
 * Reads a child's standard output and error on Windows through named pipes. The client keeps at
 * most one overlapped read outstanding for each stream, and each read signals its own manual-reset
 * event. wait starts any missing reads, then blocks on those events and, if asked, on the process
 * handle, and it reports every stream that is ready. read then takes the finished read's bytes,
 * its end or its failure. Those bytes live in the pipe's buffer and stay valid only until the next
 * wait starts a new read into that buffer.
 */
#include "platform/windows/child_pipes.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace dpz::platform {

using win32::UniqueHandle;

Result<std::pair<UniqueHandle, UniqueHandle>> make_output_pipe() {
  // Combining the process id with a per-process counter gives each pipe its own name.
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name already exists.
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\dpz-attendance-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1));
  // The pipe has a single instance, no outbound buffer and an inbound buffer of kBufferSize.
  UniqueHandle reading(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      WindowsChildPipes::kBufferSize, 0, nullptr));
  if (!reading) return fail(win32::last_error_text());
  UniqueHandle writing(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!writing) return fail(win32::last_error_text());
  return std::pair{std::move(reading), std::move(writing)};
}

WindowsChildPipes::WindowsChildPipes(UniqueHandle out, UniqueHandle err, HANDLE process)
    : process_(process) {
  pipes_[0].handle = std::move(out);
  pipes_[1].handle = std::move(err);
  // The events are manual-reset, so the zero-timeout checks in wait and read test the signal
  // without clearing it.
  for (auto& pipe : pipes_) pipe.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// A read still under way writes into this object: it is cancelled first.
WindowsChildPipes::~WindowsChildPipes() {
  close(ChildStream::output);
  close(ChildStream::error);
}

void WindowsChildPipes::start_read(Pipe& pipe) {
  pipe.overlapped = OVERLAPPED{};
  pipe.overlapped.hEvent = pipe.event.get();
  // A read that completes at once counts as pending too. read collects its result from the event
  // and GetOverlappedResult.
  if (::ReadFile(pipe.handle.get(), pipe.buffer.data(), kBufferSize, nullptr, &pipe.overlapped) ||
      ::GetLastError() == ERROR_IO_PENDING) {
    pipe.reading = true;
  } else {
    // An error such as a broken pipe is kept for read to report, and wait then answers at once.
    pipe.start_error = ::GetLastError();
  }
}

PipesSeen WindowsChildPipes::wait(std::optional<std::chrono::milliseconds> limit,
                                  bool watch_child) {
  PipesSeen seen;
  std::vector<HANDLE> waits;
  for (auto& pipe : pipes_) {
    if (!pipe.handle) continue;
    // A stored error must be delivered before a new read is started.
    if (!pipe.reading && pipe.start_error == ERROR_SUCCESS) start_read(pipe);
    if (pipe.reading) waits.push_back(pipe.event.get());
  }
  if (watch_child) waits.push_back(process_);
  // A read that failed as it was started has its answer already.
  const bool answered = std::ranges::any_of(
      pipes_, [](const Pipe& pipe) { return pipe.handle && pipe.start_error != ERROR_SUCCESS; });
  DWORD wait_ms = INFINITE;
  if (answered) {
    wait_ms = 0;
  } else if (limit) {
    // The limit is clamped to 0..INFINITE-1 so a long limit never becomes an endless wait. For
    // example, 5000 ms stays 5000 and -3 becomes 0.
    wait_ms = static_cast<DWORD>(std::clamp<long long>(limit->count(), 0, INFINITE - 1));
  }
  if (waits.empty()) {
    // With nothing to wait on and no limit, wait returns at once with nothing readable.
    if (wait_ms != INFINITE) ::Sleep(wait_ms);
  } else if (::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                                      wait_ms) == WAIT_FAILED) {
    // A timeout is not a failure. The checks below still run after either outcome.
    seen.failure = win32::last_error_text();
  }
  // Every stream that is ready, not only the first that woke the wait, so
  // that one busy stream cannot keep the other waiting.
  const auto signalled = [](HANDLE handle) {
    return ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
  };
  for (std::size_t i = 0; i < pipes_.size(); ++i) {
    const Pipe& pipe = pipes_[i];
    if (!pipe.handle) continue;
    seen.readable[i] =
        pipe.start_error != ERROR_SUCCESS || (pipe.reading && signalled(pipe.event.get()));
  }
  seen.child_may_have_ended = watch_child && signalled(process_);
  return seen;
}

PipeRead WindowsChildPipes::finish_with(DWORD error) {
  // A broken pipe or end of file means the child closed its writing end.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return PipeEnded{};
  return PipeFailed{win32::error_text(error)};
}

PipeRead WindowsChildPipes::read(ChildStream stream) {
  Pipe& pipe = this->pipe(stream);
  // The stored error is reported once and then cleared.
  if (pipe.start_error != ERROR_SUCCESS) return finish_with(std::exchange(pipe.start_error, 0));
  if (!pipe.reading || ::WaitForSingleObject(pipe.event.get(), 0) != WAIT_OBJECT_0) {
    return PipeDry{};
  }
  // Clearing `reading` lets the next wait start a new read into the same buffer.
  pipe.reading = false;
  DWORD count = 0;
  if (!::GetOverlappedResult(pipe.handle.get(), &pipe.overlapped, &count, FALSE)) {
    return finish_with(::GetLastError());
  }
  return PipeBytes{std::string_view(pipe.buffer.data(), count)};
}

void WindowsChildPipes::close(ChildStream stream) {
  Pipe& pipe = this->pipe(stream);
  if (pipe.reading) {
    ::CancelIoEx(pipe.handle.get(), &pipe.overlapped);
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe.handle.get(), &pipe.overlapped, &ignored, TRUE);
    pipe.reading = false;
  }
  pipe.start_error = ERROR_SUCCESS;
  // Without a handle, wait and reading skip this stream.
  pipe.handle.reset();
}

std::optional<ChildEnd> WindowsChildPipes::reap() {
  // The answer is nullopt while the process still runs.
  if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
  ChildEnd end;
  DWORD code = 0;
  // If the exit code cannot be read, the error is recorded and the code stays 0.
  if (!::GetExitCodeProcess(process_, &code)) end.error = win32::last_error_text();
  // No signals here: the code is the process's own, 1 after a kill.
  // Crash codes (NTSTATUS, e.g. 0xC0000005) read as negative numbers.
  end.status.code = static_cast<int>(code);
  return end;
}

}  // namespace dpz::platform
