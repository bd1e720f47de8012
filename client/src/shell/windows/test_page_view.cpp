#include "shell/windows/test_page_view.h"

#include <cstdlib>
#include <deque>
#include <map>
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
  static void create(PageViewEvents events, ProcessFailed failed, ViewLog log, ViewMade made);
  ~TestPageView() override;

  void set_document_script(const std::string& script, std::function<void(Status)> ready) override;
  void navigate(const std::string& uri) override;
  void evaluate(const std::string& script) override;

 private:
  struct Addition {
    std::string script;
    std::function<void(Status)> ready;
  };

  // The answer the view is handed over with, and its planned failure.
  struct Creation {
    ViewMade made;
    std::optional<ViewError> failure;
  };
  // The next failure of each call of a made view, by the call's name.
  using CallFailures = std::map<std::string, HRESULT, std::less<>>;

  TestPageView(PageViewEvents events, ProcessFailed failed, ViewLog log)
      : events_(std::move(events)), failed_(std::move(failed)), log_(std::move(log)) {}
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  void created();
  void script_added();
  void start_navigation(const std::string& uri);
  bool take_copy_data(const COPYDATASTRUCT& data);

  PageViewEvents events_;
  ProcessFailed failed_;
  ViewLog log_;
  std::shared_ptr<CallFailures> call_failures_ = std::make_shared<CallFailures>();
  HWND window_ = nullptr;
  // The script new documents run, and those being added, oldest first.
  std::optional<std::string> script_;
  std::deque<Addition> additions_;
  std::deque<std::string> navigations_;
  std::deque<ViewProcess> failures_;
  std::optional<Creation> creation_;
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

// The `count`-th entry (counting from 0) of `variable`'s comma-separated
// entries, if it has one.
std::optional<std::string> planned_entry(const wchar_t* variable, int count) {
  const wchar_t* value = _wgetenv(variable);
  if (!value) return std::nullopt;
  std::vector<std::string> entries;
  const std::string text = win32::to_utf8(value);
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    entries.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (count >= static_cast<int>(entries.size())) return std::nullopt;
  return entries[static_cast<std::size_t>(count)];
}

HRESULT code_of(const std::string& text) {
  return static_cast<HRESULT>(std::strtoul(text.c_str(), nullptr, 0));
}

// The failure the variable names for this creation of the process, if any:
// an entry "CODE" fails the making of the environment, "CALL:CODE" the
// view's call CALL while it is being made.
std::optional<ViewError> planned_failure() {
  static int creations = 0;
  const auto entry = planned_entry(L"DPZ_ATTENDANCE_TEST_VIEW_FAILURES", creations++);
  if (!entry) return std::nullopt;
  const std::size_t colon = entry->rfind(':');
  const HRESULT code = code_of(colon == std::string::npos ? *entry : entry->substr(colon + 1));
  if (colon != std::string::npos) return view_call_error(entry->substr(0, colon), code);
  return ViewError{"the web view's environment: " + win32::hresult_text(code),
                   static_cast<std::uint32_t>(code)};
}

// The next call `call` of a made view: its planned failure, once, or S_OK.
HRESULT planned(std::map<std::string, HRESULT, std::less<>>& failures, std::string_view call) {
  const auto found = failures.find(call);
  if (found == failures.end()) return S_OK;
  const HRESULT hr = found->second;
  failures.erase(found);
  return hr;
}

std::optional<ViewProcess> process_named(const std::string& name) {
  if (name == "browser") return ViewProcess::browser;
  if (name == "renderer") return ViewProcess::renderer;
  if (name == "unresponsive") return ViewProcess::unresponsive_renderer;
  if (name == "gpu") return ViewProcess::gpu;
  if (name == "utility") return ViewProcess::utility;
  return std::nullopt;
}

}  // namespace

std::optional<HRESULT> planned_dialog_failure() {
  // Dialogs are made on the main thread only.
  static int dialogs = 0;
  const auto entry = planned_entry(L"DPZ_ATTENDANCE_TEST_DIALOG_FAILURES", dialogs++);
  if (!entry) return std::nullopt;
  return code_of(*entry);
}

bool test_page_view_requested() {
  const wchar_t* value = _wgetenv(L"DPZ_ATTENDANCE_TEST_NO_WEBVIEW");
  return value && std::wstring_view(value) == L"1";
}

void create_test_page_view(PageViewEvents events, ProcessFailed failed, ViewLog log,
                           ViewMade made) {
  TestPageView::create(std::move(events), std::move(failed), std::move(log), std::move(made));
}

void TestPageView::create(PageViewEvents events, ProcessFailed failed, ViewLog log, ViewMade made) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  const WNDCLASSEXW made_class = window_class(kClass, window_proc);
  RegisterClassExW(&made_class);  // fails harmlessly when a view made it before
  std::unique_ptr<TestPageView> view(
      new TestPageView(std::move(events), std::move(failed), std::move(log)));
  view->window_ =
      CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, view.get());
  if (!view->window_ || !PostMessageW(view->window_, kCreated, 0, 0)) {
    const std::string error = win32::last_error_text();
    view.reset();
    made(std::unexpected(ViewError{"the test view: " + error, 0x80004005}));
    return;
  }
  // The window owns its view until it is handed over.
  view->creation_ = Creation{std::move(made), planned_failure()};
  view.release();
}

// Hands the view over, or fails as planned (the view goes then).
void TestPageView::created() {
  if (!creation_) return;
  Creation creation = std::move(*creation_);
  creation_.reset();
  std::unique_ptr<TestPageView> made(this);
  if (creation.failure) {
    made.reset();
    creation.made(std::unexpected(*creation.failure));
    return;
  }
  write_line("view", "created");
  creation.made(std::move(made));
}

TestPageView::~TestPageView() {
  if (window_) DestroyWindow(window_);
}

void TestPageView::set_document_script(const std::string& script,
                                       std::function<void(Status)> ready) {
  if (const HRESULT hr = planned(*call_failures_, "AddScriptToExecuteOnDocumentCreated");
      FAILED(hr)) {
    if (ready) ready(fail(win32::hresult_text(hr)));
    return;
  }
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
  if (!call_succeeded(log_, "Navigate", planned(*call_failures_, "Navigate"))) return;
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

void TestPageView::evaluate(const std::string& script) {
  if (!call_succeeded(log_, "ExecuteScript", planned(*call_failures_, "ExecuteScript"))) return;
  write_line("evaluate", as_json(script));
}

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
    failures_.push_back(*process);
    PostMessageW(window_, kProcessFailed, 0, 0);
    return true;
  }
  if (sent.contains("fail_call") && sent["fail_call"].is_string()) {
    const std::string code = sent.value("code", std::string("0x80004005"));
    (*call_failures_)[sent["fail_call"].get<std::string>()] =
        static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 0));
    return true;
  }
  if (sent.contains("source") && sent["source"].is_string() && events_.message) {
    // As the web view's: a message that cannot be read is dropped.
    if (!call_succeeded(log_, "get_WebMessageAsJson",
                        planned(*call_failures_, "get_WebMessageAsJson")))
      return true;
    events_.message(sent["source"].get<std::string>(), sent.value("message", Json()).dump(),
                    [failures = call_failures_, log = log_](const std::string& answer) {
                      if (call_succeeded(log, "PostWebMessageAsJson",
                                         planned(*failures, "PostWebMessageAsJson")))
                        write_line("post", answer);
                    });
    return true;
  }
  return false;
}

LRESULT CALLBACK TestPageView::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* view = window_owner<TestPageView>(window, message, l);
  switch (message) {
    // What these messages stand for waits in the view: their parameters
    // are never read.
    case kCreated:
      if (view) view->created();
      return 0;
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
      if (view && !view->failures_.empty()) {
        const ViewProcess process = view->failures_.front();
        view->failures_.pop_front();
        if (view->failed_) view->failed_(process, "simulated by the test view");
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
