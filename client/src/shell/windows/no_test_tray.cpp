/*
 * Without test tray hooks, re-adding the tray icon never fails.
 */
#include "shell/windows/test_tray.h"

namespace dpz::win {

bool test_tray_readd_fails() { return false; }

}  // namespace dpz::win
