/*
 * Gives test runs a page view with no browser behind it. Each call made on the view is written to
 * standard output as one line of a kind and its text. What the page would send arrives as
 * WM_COPYDATA on a hidden message-only window, as JSON with a source and a message, and is handed
 * to the events' message callback. test_page_view_requested is true only when
 * DPZ_ATTENDANCE_TEST_NO_WEBVIEW is exactly "1".
 */
#include "platform/windows/gui/test_page_view.h"

#include <cstdlib>
#include <string>

#include "core/commands.h"
#include "platform/windows/gui/window_owner.h"

namespace dpz::win {

namespace {

// Owns a message-only window whose procedure finds this view through window_owner, from the
// pointer passed at creation.
class TestPageView final : public PageView {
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

constexpr const wchar_t* kClass = L"DPZAttendanceTestPage";

// Each call gives one "kind text" line in a single WriteFile; with no standard output handle,
// nothing is written.
void write_line(const std::string& kind, const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return;
  const std::string line = kind + " " + text + "\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Scripts are written as JSON strings escaped to ASCII, so their newlines cannot break the
// one-line format.
std::string as_json(const std::string& text) { return Json(text).dump(-1, ' ', true); }

}  // namespace

bool test_page_view_requested() {
  const wchar_t* value = _wgetenv(L"DPZ_ATTENDANCE_TEST_NO_WEBVIEW");
  // An unset variable or any value other than "1" leaves the real view in use.
  return value && std::wstring_view(value) == L"1";
}

std::unique_ptr<PageView> make_test_page_view(PageViewEvents events) {
  return TestPageView::create(std::move(events));
}

std::unique_ptr<TestPageView> TestPageView::create(PageViewEvents events) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = kClass;
  RegisterClassExW(&window_class);  // fails harmlessly when a view made it before
  std::unique_ptr<TestPageView> view(new TestPageView(std::move(events)));
  // HWND_MESSAGE makes a window that is never shown; view.get() is the creation parameter, which
  // lets window_proc find the view. A failed creation leaves window_ null, and the view is still
  // returned.
  view->window_ =
      CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, view.get());
  return view;
}

TestPageView::~TestPageView() {
  if (window_) DestroyWindow(window_);
}

void TestPageView::set_document_script(const std::string& script) {
  write_line("script", as_json(script));
}

// Loads at once: the navigation starts, and commits when it is let go. The
// line comes last, so that a reader who has seen it has also seen the script
// (and its token) of the load.
void TestPageView::navigate(const std::string& uri) {
  // A refused uri fires no content_loading but still gets its navigate line.
  if (events_.navigation_starting && events_.navigation_starting(uri) && events_.content_loading) {
    events_.content_loading();
  }
  write_line("navigate", uri);
}

void TestPageView::post_json(const std::string& json) { write_line("post", json); }

void TestPageView::evaluate(const std::string& script) { write_line("evaluate", as_json(script)); }

LRESULT CALLBACK TestPageView::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* view = window_owner<TestPageView>(window, message, l);
  // Other messages, and any that come before the view is known, go to the default procedure.
  if (message == WM_COPYDATA && view && view->events_.message) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
    // cbData bytes are taken as they are, with no terminator needed; malformed JSON parses to a
    // non-object and is refused with FALSE.
    const Json sent = Json::parse(std::string(static_cast<const char*>(data->lpData), data->cbData),
                                  nullptr, false);
    if (!sent.is_object() || !sent.contains("source") || !sent["source"].is_string()) {
      return FALSE;
    }
    // A missing message becomes null, and it is dumped back to text, so the host gets the same
    // JSON text form as from a real view.
    view->events_.message(sent["source"].get<std::string>(), sent.value("message", Json()).dump());
    return TRUE;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace dpz::win
