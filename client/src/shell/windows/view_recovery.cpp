#include "shell/windows/view_recovery.h"

#include <algorithm>
#include <array>

namespace dpz::win {

namespace {

// HRESULTs of a user-data folder that another browser still holds: the
// previous client's browser after an update or a quick restart keeps it (and
// its files, which then refuse access) until it has ended.
constexpr std::array<std::uint32_t, 5> kBusyFolder{
    0x8007139F,  // ERROR_INVALID_STATE: in use by a browser of other settings
    0x80070020,  // ERROR_SHARING_VIOLATION
    0x80070021,  // ERROR_LOCK_VIOLATION
    0x800700AA,  // ERROR_BUSY
    0x80070005,  // E_ACCESSDENIED: files still being released
};

constexpr auto kFirstRetryDelay = std::chrono::milliseconds(500);
constexpr auto kRecoveryWindow = std::chrono::minutes(1);

}  // namespace

std::optional<std::chrono::milliseconds> view_creation_retry_delay(std::uint32_t code,
                                                                   int attempt) {
  if (attempt < 1 || attempt >= kViewCreationAttempts) return std::nullopt;
  if (std::find(kBusyFolder.begin(), kBusyFolder.end(), code) == kBusyFolder.end())
    return std::nullopt;
  // 0.5, 1, 2, 4 s: the folder's browser has 7.5 s to end.
  return kFirstRetryDelay * (1 << (attempt - 1));
}

std::string_view view_process_name(ViewProcess process) {
  switch (process) {
    case ViewProcess::browser: return "browser";
    case ViewProcess::renderer: return "renderer";
    case ViewProcess::unresponsive_renderer: return "unresponsive renderer";
    case ViewProcess::frame_renderer: return "frame renderer";
    case ViewProcess::gpu: return "GPU";
    case ViewProcess::utility: return "utility";
    case ViewProcess::other: break;
  }
  return "other";
}

ViewAction ViewRecovery::process_failed(ViewProcess process, ViewClock::time_point now) {
  ViewAction action = ViewAction::log_only;
  switch (process) {
    // The browser's end takes the whole view with it.
    case ViewProcess::browser: action = ViewAction::recreate; break;
    // The view lives on; its page is gone or stuck.
    case ViewProcess::renderer:
    case ViewProcess::unresponsive_renderer: action = ViewAction::reload; break;
    // The page has no frames of its own, and the runtime starts the GPU and
    // utility processes again by itself.
    default: return ViewAction::log_only;
  }
  // A view being made again is not there to reload, and the failures its
  // dead predecessor still reports are part of the one already handled.
  if (gave_up_ || recreating_) return ViewAction::log_only;
  while (!recent_.empty() && now - recent_.front() >= kRecoveryWindow) recent_.pop_front();
  if (recent_.size() >= kRecoveriesPerMinute) {
    gave_up_ = true;
    return ViewAction::give_up;
  }
  recent_.push_back(now);
  if (action == ViewAction::recreate) recreating_ = true;
  return action;
}

}  // namespace dpz::win
