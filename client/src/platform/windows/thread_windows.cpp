#include <process.h>

#include "platform/thread.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace {
unsigned __stdcall run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}
}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  // _beginthreadex rather than CreateThread, so that the C runtime's
  // per-thread state is set up for the work.
  const auto thread = reinterpret_cast<HANDLE>(
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_work, &work,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return fail(win32::last_error_text());
  const win32::UniqueHandle owned(thread);
  ::WaitForSingleObject(owned.get(), INFINITE);
  return {};
}

}  // namespace dpz::platform
