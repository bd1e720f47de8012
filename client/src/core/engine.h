// Starting, stopping and restarting the engine.
#pragma once

#include <string_view>

namespace dpz {

struct App;

// Clears away stray engines, then hands the supervisor to a worker thread.
// A supervisor still alive from an earlier start is retired: it ends at the
// top of its loop without starting another engine.
void start_engine(App& app);

// Asks the supervisor to end, kills the engine it started and every other
// engine process of this user; returns when they are gone.
void stop_engine(App& app);

// Stops, waits a bounded time for the supervisor to end, and starts a new one.
void restart_engine(App& app);

// Kills every process of the current user that is an engine by its
// executable name (other than this process), each with the group it leads,
// and waits until they are gone.
void kill_stray_engines();

// The number of engine processes of the current user, by the same rule.
int count_engine_processes();

// Whether an executable name is an engine's: it begins with
// "attendance-engine", in any case. A name the system may have cut short
// counts when it matches as far as it goes.
bool is_engine_process_name(std::string_view name, bool may_be_cut = false);

}  // namespace dpz
