#include "shell/windows/test_page_view.h"

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "platform/windows/win32.h"
#include "shell/windows/window_owner.h"

namespace dpz::win {

class TestPageView : public WindowPageView {
 public:
  // Makes a view, or fails as the variable says; `made` runs later.
  static void create(PageViewEvents events, ProcessFailed failed, ViewMade made);
  ~TestPageView() override;

  void set_document_script(const std::string& script, std::function<void(Status)> ready) override;
  void navigate(const std::string& uri) override;
  void evaluate(const std::string& script) override;

 private:
  struct Addition {
    std::string script;
    std::function<void(Status)> ready;
  };

  TestPageView(PageViewEvents events, ProcessFailed failed)
      : events_(std::move(events)), failed_(std::move(failed)) {}
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  void script_added();
  void start_navigation(const std::string& uri);
  bool take_copy_data(const COPYDATASTRUCT& data);

  PageViewEvents events_;
  ProcessFailed failed_;
  HWND window_ = nullptr;
  // The script new documents run, and those being added, oldest first.
  std::optional<std::string> script_;
  std::deque<Addition> additions_;
  std::deque<std::string> navigations_;
};

namespace {

constexpr const wchar_t* kClass = L"DPZAttendanceTestPage";
constexpr UINT kCreated = WM_APP + 1;
constexpr UINT kScriptAdded = WM_APP + 2;
constexpr UINT kNavigationStarted = WM_APP + 3;
constexpr UINT kProcessFailed = WM_APP + 4;

void write_line(const std::string& kind, const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return;
  const std::string line = kind + " " + text + "\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string as_json(const std::string& text) { return Json(text).dump(-1, ' ', true); }

// The code that `variable` (codes, comma-separated) names for the
// `count`-th planned event, counting from 0, if any.
std::optional<std::uint32_t> planned_code(const wchar_t* variable, int count) {
  const wchar_t* value = _wgetenv(variable);
  if (!value) return std::nullopt;
  std::vector<std::uint32_t> codes;
  for (const wchar_t* at = value; *at;) {
    wchar_t* end = nullptr;
    codes.push_back(static_cast<std::uint32_t>(std::wcstoul(at, &end, 0)));
    at = *end == L',' ? end + 1 : end + std::wcslen(end);
  }
  if (count >= static_cast<int>(codes.size())) return std::nullopt;
  return codes[static_cast<std::size_t>(count)];
}

// The failure the variable names for this creation of the process, if any.
std::optional<std::uint32_t> planned_failure() {
  static int creations = 0;
  return planned_code(L"DPZ_ATTENDANCE_TEST_VIEW_FAILURES", creations++);
}

std::optional<ViewProcess> process_named(const std::string& name) {
  if (name == "browser") return ViewProcess::browser;
  if (name == "renderer") return ViewProcess::renderer;
  if (name == "unresponsive") return ViewProcess::unresponsive_renderer;
  if (name == "gpu") return ViewProcess::gpu;
  if (name == "utility") return ViewProcess::utility;
  return std::nullopt;
}

// A view until it is handed over, and the answer it is handed over with.
struct Creation {
  TestPageView* view;
  ViewMade made;
  std::optional<std::uint32_t> failure;
};

}  // namespace

std::optional<HRESULT> planned_dialog_failure() {
  // Dialogs are made on the main thread only.
  static int dialogs = 0;
  const auto code = planned_code(L"DPZ_ATTENDANCE_TEST_DIALOG_FAILURES", dialogs++);
  if (!code) return std::nullopt;
  return static_cast<HRESULT>(*code);
}

bool test_page_view_requested() {
  const wchar_t* value = _wgetenv(L"DPZ_ATTENDANCE_TEST_NO_WEBVIEW");
  return value && std::wstring_view(value) == L"1";
}

void create_test_page_view(PageViewEvents events, ProcessFailed failed, ViewMade made) {
  TestPageView::create(std::move(events), std::move(failed), std::move(made));
}

void TestPageView::create(PageViewEvents events, ProcessFailed failed, ViewMade made) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  const WNDCLASSEXW made_class = window_class(kClass, window_proc);
  RegisterClassExW(&made_class);  // fails harmlessly when a view made it before
  auto* view = new TestPageView(std::move(events), std::move(failed));
  view->window_ =
      CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, view);
  auto* creation = new Creation{view, std::move(made), planned_failure()};
  if (!view->window_ ||
      !PostMessageW(view->window_, kCreated, 0, reinterpret_cast<LPARAM>(creation))) {
    const std::string error = win32::last_error_text();
    delete view;
    ViewMade failed = std::move(creation->made);
    delete creation;
    failed(std::unexpected(ViewError{"the test view: " + error, 0x80004005}));
  }
}

TestPageView::~TestPageView() {
  if (window_) DestroyWindow(window_);
}

void TestPageView::set_document_script(const std::string& script,
                                       std::function<void(Status)> ready) {
  additions_.push_back({script, std::move(ready)});
  PostMessageW(window_, kScriptAdded, 0, 0);
}

// An addition that a later one superseded is taken out again at once, as
// the web view's own does: the script in place stays until the latest is.
void TestPageView::script_added() {
  if (additions_.empty()) return;
  Addition added = std::move(additions_.front());
  additions_.pop_front();
  if (!additions_.empty()) return;
  script_ = std::move(added.script);
  if (added.ready) added.ready({});
}

void TestPageView::navigate(const std::string& uri) {
  navigations_.push_back(uri);
  PostMessageW(window_, kNavigationStarted, 0, 0);
}

// The document is made with the script in place at this moment. The line
// "navigate" comes last, so that a reader who has seen it has also seen the
// script (and its token) of the load.
void TestPageView::start_navigation(const std::string& uri) {
  if (!events_.navigation_starting || !events_.navigation_starting(uri)) {
    write_line("cancelled", uri);
    return;
  }
  write_line("script", script_ ? as_json(*script_) : "null");
  if (events_.content_loading) events_.content_loading();
  write_line("navigate", uri);
}

void TestPageView::evaluate(const std::string& script) { write_line("evaluate", as_json(script)); }

bool TestPageView::take_copy_data(const COPYDATASTRUCT& data) {
  const Json sent =
      Json::parse(std::string(static_cast<const char*>(data.lpData), data.cbData), nullptr, false);
  if (!sent.is_object()) return false;
  if (sent.contains("navigate") && sent["navigate"].is_string()) {
    navigations_.push_back(sent["navigate"].get<std::string>());
    PostMessageW(window_, kNavigationStarted, 0, 0);
    return true;
  }
  if (sent.contains("fail") && sent["fail"].is_string()) {
    const auto process = process_named(sent["fail"].get<std::string>());
    if (!process || !failed_) return false;
    // Like the runtime's event, outside the sender's call.
    PostMessageW(window_, kProcessFailed, static_cast<WPARAM>(*process), 0);
    return true;
  }
  if (sent.contains("source") && sent["source"].is_string() && events_.message) {
    events_.message(sent["source"].get<std::string>(), sent.value("message", Json()).dump(),
                    [](const std::string& answer) { write_line("post", answer); });
    return true;
  }
  return false;
}

LRESULT CALLBACK TestPageView::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* view = window_owner<TestPageView>(window, message, l);
  switch (message) {
    case kCreated: {
      std::unique_ptr<Creation> creation(reinterpret_cast<Creation*>(l));
      std::unique_ptr<TestPageView> made(creation->view);
      if (creation->failure) {
        made.reset();
        creation->made(std::unexpected(
            ViewError{"the web view's environment: " +
                          win32::hresult_text(static_cast<HRESULT>(*creation->failure)),
                      *creation->failure}));
        return 0;
      }
      write_line("view", "created");
      creation->made(std::move(made));
      return 0;
    }
    case kScriptAdded:
      if (view) view->script_added();
      return 0;
    case kNavigationStarted:
      if (view && !view->navigations_.empty()) {
        const std::string uri = std::move(view->navigations_.front());
        view->navigations_.pop_front();
        view->start_navigation(uri);
      }
      return 0;
    case kProcessFailed:
      if (view && view->failed_) {
        const auto process = static_cast<ViewProcess>(w);
        view->failed_(process, "simulated by the test view");
      }
      return 0;
    case WM_COPYDATA:
      if (view) return view->take_copy_data(*reinterpret_cast<const COPYDATASTRUCT*>(l));
      break;
    default: break;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace dpz::win
