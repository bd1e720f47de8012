// How the shell answers a web view that cannot be made or whose processes
// fail: which creation failures are worth another try, what each kind of
// failed process calls for, and how often the page is brought back before
// the client gives up and says so. Apart from the view, so that it can be
// tested where no runtime exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace dpz::win {

using ViewClock = std::chrono::steady_clock;

// How many times a view is tried in a row before its failure is final.
inline constexpr int kViewCreationAttempts = 5;

// Whether a creation that failed with the HRESULT `code` at `attempt`
// (counted from 1) is tried again, and after how long; nullopt: the failure
// is final. Only a busy user-data folder is worth waiting for.
std::optional<std::chrono::milliseconds> view_creation_retry_delay(std::uint32_t code, int attempt);

// The view's process that failed, as the runtime reports it.
enum class ViewProcess {
  browser,
  renderer,
  unresponsive_renderer,
  frame_renderer,
  gpu,
  utility,
  other
};

std::string_view view_process_name(ViewProcess process);

enum class ViewAction {
  recreate,  // a new view in place of the old
  reload,    // the page loaded again in the same view
  log_only,  // the runtime restarts the process itself, or nothing more is done
  give_up,   // too many in a short time: the page cannot be shown
};

// Brings the page back after failures of the view's processes: one
// recreation at a time, and at most kRecoveriesPerMinute recreations and
// reloads within a minute; the next one gives up, once, for good.
class ViewRecovery {
 public:
  static constexpr int kRecoveriesPerMinute = 3;

  ViewAction process_failed(ViewProcess process, ViewClock::time_point now);
  // The recreation that process_failed asked for has ended, a view made or not.
  void recreation_ended() { recreating_ = false; }
  bool gave_up() const { return gave_up_; }

 private:
  bool recreating_ = false;
  bool gave_up_ = false;
  std::deque<ViewClock::time_point> recent_;
};

}  // namespace dpz::win
