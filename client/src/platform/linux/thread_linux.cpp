/*
 * Runs one function on a new POSIX thread with a chosen stack size and blocks until it finishes.
 * The thread receives a pointer to the caller's `work`, which stays valid because the caller joins
 * before it returns.
 */
#include <pthread.h>

#include "base/text.h"
#include "platform/thread.h"

namespace dpz::platform {

namespace {
void* run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // The thread is created only if the stack size was accepted, so a rejected size is reported
  // instead of being dropped.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_work, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  // Joining keeps `work` alive for the whole run.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace dpz::platform
