// Stop conditions on Windows: a console's Ctrl+C, Ctrl+Break or close stands
// for the stop signals.

#include <windows.h>

#include <algorithm>

#include "../stop_conditions.h"

namespace standin {

namespace {
// Shared by the whole process and set by the most recently constructed StopConditions; the console
// handler reaches it from a thread the system starts.
HANDLE stop_event = nullptr;

BOOL WINAPI on_console_control(DWORD) {
  ::SetEvent(stop_event);
  // TRUE keeps the default handler, which ends the process, from running for Ctrl+C and
  // Ctrl+Break.
  return TRUE;
}
}  // namespace

struct StopConditions::Signals {
  // A manual-reset event that starts unset: once set, it stays set, so every later wait_for
  // returns Signal.
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Signals() { ::CloseHandle(event); }
};

StopConditions::StopConditions(std::optional<Clock::time_point> deadline)
    : deadline_(deadline), signals_(std::make_unique<Signals>()) {
  stop_event = signals_->event;
  ::SetConsoleCtrlHandler(on_console_control, TRUE);
}

StopConditions::~StopConditions() { ::SetConsoleCtrlHandler(on_console_control, FALSE); }

StopConditions::Reason StopConditions::wait_for(std::chrono::milliseconds duration) {
  using namespace std::chrono;
  const auto until = Clock::now() + duration;
  // A deadline inside the window wins: with a deadline 300 ms away and a duration of 1000 ms, the
  // wait ends after 300 ms with Deadline.
  const bool deadline_first = deadline_ && *deadline_ <= until;
  const auto target = deadline_first ? *deadline_ : until;
  for (;;) {
    // Rounding up keeps the wait from ending just short of the target; an early timeout simply
    // loops again.
    const auto left = ceil<milliseconds>(target - Clock::now()).count();
    const auto wait = static_cast<DWORD>(std::max<long long>(0, left));
    if (::WaitForSingleObject(signals_->event, wait) == WAIT_OBJECT_0) return Reason::Signal;
    if (Clock::now() >= target) return deadline_first ? Reason::Deadline : Reason::None;
  }
}

}  // namespace standin
