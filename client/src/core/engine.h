// Starting, stopping and restarting the engine.
#pragma once

namespace dpz {

struct App;

// Clears away stray engines, then hands the supervisor to a worker thread.
// The caller makes sure that no supervisor is alive.
void start_engine(App& app);

// Asks the supervisor to end, kills the engine it started and every other
// engine process of this user; returns when they are gone.
void stop_engine(App& app);

// Stops, waits for the supervisor to end, and starts a new one.
void restart_engine(App& app);

}  // namespace dpz
