// The client's start and end: set-up's decisions (the data folder in force,
// whether to start the engine, the tray), the quit and the exit.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/shell.h"

namespace dpz {

struct App;

// The folder settings.json's "dataDir" names when it is non-blank, absolute,
// creatable and a folder; else the default home, created with its parents
// (errors ignored).
std::filesystem::path startup_data_dir(std::string_view data_dir_setting);

// Reads settings.json once, stores the start-up data folder, then starts
// the engine when a folder is configured or the default home already holds
// engine data, or else writes to engine.log that the client waits for a
// folder. Answers whether the engine was started.
bool prepare_engine(App& app);

// The set-up step, once the window exists: the engine decision, the window
// icon and the tray. On failure the message goes to standard error, an
// engine already started is stopped and the exit with 101 is requested.
void set_up(App& app);

// The tray menu: "open" shows the window, "quit" quits with 0.
void on_tray_menu(App& app, std::string_view id);

// Stops the engine, then asks the event loop to end with `code`.
void quit(App& app, int code);

// The exit event, after the event loop has ended: stops the engine once more
// and ends the process right away. Nothing waits for the workers (a
// supervisor may still be in its pause), so the process never lingers
// without a window while it still holds the single-instance name.
[[noreturn]] void end_after_event_loop(App& app, int code);

// What the shell's events do: the first activation sets up, the tray items
// are on_tray_menu's, the end of the loop is end_after_event_loop and the
// system's request to end quits with 0.
ShellEvents shell_events(App& app);

}  // namespace dpz
