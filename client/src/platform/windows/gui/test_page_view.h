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

class TestPageView : public PageView {
 public:
  static std::unique_ptr<TestPageView> create(PageViewEvents events);
  ~TestPageView() override;

  void set_document_script(const std::string& script) override;
  void navigate(const std::string& uri) override;
  void post_json(const std::string& json) override;
  void evaluate(const std::string& script) override;

 private:
  explicit TestPageView(PageViewEvents events) : events_(std::move(events)) {}
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);

  PageViewEvents events_;
  HWND window_ = nullptr;
};

}  // namespace dpz::win
