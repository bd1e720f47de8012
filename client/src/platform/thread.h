// Running one piece of work on a thread with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace dpz::platform {

// Runs `work` on a new thread with `stack_bytes` of stack and waits for it.
// Fails with the system's reason when the thread cannot be created.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace dpz::platform
