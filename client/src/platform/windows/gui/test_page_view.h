// The view of test runs, where no WebView2 runtime exists: the running
// client's bridge, guard and commands are driven from outside the process.
// What the page would send arrives as WM_COPYDATA on a message-only window
// of class "DPZAttendanceTestPage", holding {"source": uri, "message": json};
// {"navigate": uri} is a navigation the page starts itself and {"fail":
// process} a failed process of the view ("browser", "renderer",
// "unresponsive", "gpu", "utility"). What the client does to the page goes
// to standard output, one line each: "view created", "script <the script a
// new document runs, as JSON, or null>", "navigate <uri>", "cancelled
// <uri>", "post <json>" and "evaluate <script as JSON>".
//
// Like the runtime, it makes itself, adds document scripts and runs
// navigations asynchronously, each a message of its own; the variable
// DPZ_ATTENDANCE_TEST_VIEW_FAILURES (HRESULTs, comma-separated) makes the
// first creations of the process fail with those codes in turn. Only the
// test switch ever makes one.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <optional>

#include "platform/windows/gui/page_view.h"

namespace dpz::win {

class TestPageView : public PageView {
 public:
  // Makes a view, or fails as the variable says; `made` runs later.
  static void create(PageViewEvents events, ViewMade made);
  ~TestPageView() override;

  void set_document_script(const std::string& script, std::function<void(Status)> ready) override;
  void navigate(const std::string& uri) override;
  void post_json(const std::string& json) override;
  void evaluate(const std::string& script) override;

 private:
  struct Addition {
    std::string script;
    std::function<void(Status)> ready;
  };

  explicit TestPageView(PageViewEvents events) : events_(std::move(events)) {}
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  void script_added();
  void start_navigation(const std::string& uri);
  bool take_copy_data(const COPYDATASTRUCT& data);

  PageViewEvents events_;
  HWND window_ = nullptr;
  // The script new documents run, and those being added, oldest first.
  std::optional<std::string> script_;
  std::deque<Addition> additions_;
  std::deque<std::string> navigations_;
};

}  // namespace dpz::win
