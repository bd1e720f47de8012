#include "core/tasks.h"

#include <cstdio>
#include <exception>

namespace dpz {

namespace {

// A throw must not end the process from a worker: it is reported on
// standard error and the worker ends.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "a background task failed: %s\n", error.what());
  } catch (...) {
    std::fputs("a background task failed\n", stderr);
  }
}

}  // namespace

void TaskRunner::spawn(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  workers_.push_back(Worker{std::thread([task = std::move(task), done] {
                              run_guarded(task);
                              done->store(true);
                            }),
                            done});
}

void TaskRunner::join_all() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
}

}  // namespace dpz
