// The client's entry: builds the configuration, the shell and the command
// table, then hands the main thread to the event loop.
#include "client.h"
#include "shell/gtk/shell.h"

int main(int argc, char** argv) {
  using dpz::gtk::GtkShell;
  GtkShell::note_stop_signals();
  dpz::platform::end_process(dpz::run_client<GtkShell>(
      GtkShell::decode_png, [argc, argv](GtkShell& shell) { return shell.run(argc, argv); }));
}
