/*
 * Release builds: automation is never requested, whatever the environment holds.
 */
#include "shell/gtk/test_settings.h"

namespace dpz::gtk::test_settings {

bool automation_requested() { return false; }

}  // namespace dpz::gtk::test_settings
