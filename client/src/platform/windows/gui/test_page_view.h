// The view of test runs, where no WebView2 runtime exists: the running
// client's bridge, guard and commands are driven from outside the process.
// What the page would send arrives as WM_COPYDATA on a message-only window
// of class "DPZAttendanceTestPage", holding {"source": uri, "message": json};
// what the client does to the page goes to standard output, one line each:
// "script <script as JSON>", "navigate <uri>", "post <json>" and
// "evaluate <script as JSON>". Only the test switch ever makes one.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/windows/gui/page_view.h"

namespace dpz::win {

// Whether this run shows the test view in place of the web view
// ("DPZ_ATTENDANCE_TEST_NO_WEBVIEW=1"). Only a build with the tests has the
// test view and reads the switch (test_page_view.cpp); a release build's
// answer is always no (no_test_page_view.cpp), so a user's environment
// never opens the client's bridge to other programs.
bool test_page_view_requested();

// The test view; null in a release build.
std::unique_ptr<PageView> make_test_page_view(PageViewEvents events);

}  // namespace dpz::win
