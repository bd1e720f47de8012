// One client per user where the session bus cannot promise it: a lock file
// and a socket beside it in the user's runtime folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dpz::gtk {

class InstanceLock {
 public:
  enum class Outcome {
    Primary,      // this launch holds the lock (and listens for later ones
                  // unless `detail` says why it cannot)
    Forwarded,    // another client holds it and was asked to show its window
    Unreachable,  // another client holds it but did not take the knock
    Unavailable,  // no lock could be made; the launch goes on without one
  };
  struct Acquired {
    Outcome kind;
    std::string detail;  // what went wrong, for standard error
  };

  virtual ~InstanceLock() = default;

  // `on_second_launch` runs on the main thread when a later launch knocks.
  static Acquired acquire(const std::string& identifier, std::function<void()> on_second_launch,
                          std::unique_ptr<InstanceLock>& held);
};

}  // namespace dpz::gtk
