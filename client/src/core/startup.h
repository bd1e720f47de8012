// Set-up's decisions: the data folder in force and whether to start the engine.
#pragma once

#include <filesystem>

namespace dpz {

struct App;

// The configured folder when it is non-blank, absolute, creatable and a
// folder; else the default home, created with its parents (errors ignored).
std::filesystem::path startup_data_dir(const App& app);

// Stores the start-up data folder in the states, then starts the engine when
// a folder is configured or the default home already holds engine data, or
// else writes to engine.log that the client waits for a folder. Answers
// whether the engine was started.
bool prepare_engine(App& app);

}  // namespace dpz
