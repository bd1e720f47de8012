#include "core/engine.h"

#include "core/app.h"

namespace dpz {

// The supervisor lands here next; until then the engine is not started.
void start_engine(App&) {}

void stop_engine(App& app) {
  app.engine.stop_requested.exchange(true);
  std::unique_ptr<ChildHandle> child;
  {
    std::lock_guard lock(app.engine.child_mutex);
    child = std::move(app.engine.child);
  }
  if (child) (void)child->kill();
}

void restart_engine(App& app) {
  stop_engine(app);
  app.engine.stop_requested.exchange(false);
  start_engine(app);
}

}  // namespace dpz
