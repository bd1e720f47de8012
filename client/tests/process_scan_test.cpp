// The scan of the user's processes while processes come and go around it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <thread>

#include "file_support.h"
#include "platform/process.h"

namespace dpz::test {
namespace {

// Starts short-lived children and reaps them until told to stop, so that
// processes end between the scan's open and read of their files.
class Churn {
 public:
  Churn() : thread_([this] { run(); }) {}
  ~Churn() {
    stop_ = true;
    thread_.join();
  }
  int started() const { return started_.load(); }

 private:
  void run() {
    std::mt19937 rng(7);
    std::deque<pid_t> children;
    while (!stop_) {
      const auto lifetime = static_cast<useconds_t>(rng() % 2000);
      const pid_t child = ::fork();
      if (child == 0) {
        ::usleep(lifetime);
        ::_exit(0);
      }
      if (child > 0) {
        children.push_back(child);
        ++started_;
      }
      while (children.size() > 32 || (stop_ && !children.empty())) {
        ::waitpid(children.front(), nullptr, 0);
        children.pop_front();
      }
    }
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
  }

  std::atomic<bool> stop_ = false;
  std::atomic<int> started_ = 0;
  std::thread thread_;
};

TEST(OwnProcessScan, NeverThrowsWhileProcessesComeAndGo) {
  const pid_t steady = ::fork();
  ASSERT_GE(steady, 0);
  if (steady == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that failed
    ::pause();
    ::_exit(0);
  }
  {
    Churn churn;
    // Fifty scans, or as many as fit in 20 s where scans are slow (a loaded
    // machine, a sanitizer build), but never fewer than three.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int scan = 0; scan < 50 && (scan < 3 || std::chrono::steady_clock::now() < until);
         ++scan) {
      std::vector<platform::OwnProcess> found;
      ASSERT_NO_THROW(found = platform::list_own_processes());
      EXPECT_TRUE(std::ranges::any_of(found, [&](const auto& p) { return p.pid == steady; }))
          << "a process that lives on is counted in scan " << scan;
    }
    EXPECT_GT(churn.started(), 0);
  }
  ::kill(steady, SIGKILL);
  ::waitpid(steady, nullptr, 0);
}

}  // namespace
}  // namespace dpz::test
