// The view of test runs, where no WebView2 runtime exists: the running
// client's bridge, guard and commands are driven from outside the process.
// What the page would send arrives as WM_COPYDATA on a message-only window
// of class "DPZAttendanceTestPage", holding {"source": uri, "message": json};
// {"navigate": uri} is a navigation the page starts itself and {"fail":
// process} a failed process of the view ("browser", "renderer",
// "unresponsive", "gpu", "utility"). What the client does to the page goes
// to standard output, one line each: "view created", "script <the script a
// new document runs, as JSON, or null>", "navigate <uri>", "cancelled
// <uri>", "post <json>" (an answer) and "evaluate <script as JSON>".
//
// Like the runtime, it makes itself, adds document scripts and runs
// navigations asynchronously, each a message of its own (which only wakes
// it: what they stand for waits in the view). The variable
// DPZ_ATTENDANCE_TEST_VIEW_FAILURES (comma-separated) makes the first
// creations of the process fail in turn: an HRESULT fails the environment,
// "CALL:HRESULT" the web view's call CALL while the view is made (as
// "get_Settings:0x80004005"). Once made, {"fail_call": CALL, "code":
// HRESULT} makes the next call CALL of the view fail ("Navigate",
// "ExecuteScript", "PostWebMessageAsJson", "get_WebMessageAsJson",
// "AddScriptToExecuteOnDocumentCreated"), as the web view's would. Only
// the test switch ever makes one.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "shell/windows/page_view.h"

namespace dpz::win {

// Whether this run shows the test view in place of the web view
// ("DPZ_ATTENDANCE_TEST_NO_WEBVIEW=1"). Only a build with the tests has the
// test view and reads the switch (test_page_view.cpp); a release build's
// answer is always no (no_test_page_view.cpp), so a user's environment
// never opens the client's bridge to other programs.
bool test_page_view_requested();

// Makes the test view, or fails as the variable says; `made` runs later.
void create_test_page_view(PageViewEvents events, ProcessFailed failed, ViewLog log, ViewMade made);

// The failure that DPZ_ATTENDANCE_TEST_DIALOG_FAILURES (HRESULTs,
// comma-separated) plans for the making of the next file dialog, the first
// code for the first dialog and so on; nullopt once they are used up, and
// always in a release build.
std::optional<HRESULT> planned_dialog_failure();

}  // namespace dpz::win
