/*
 * Builds a WebView2 view inside a window and connects it to the page host. The loader DLL beside
 * the client is loaded at run time, and the view is made asynchronously: the environment first,
 * then the controller, then WebView2View::make, which runs each setup call through Steps and
 * answers `made` exactly once. The finished view passes web messages, the origin's resource
 * requests, navigation starts and content loading to the PageViewEvents it was given, and passes
 * failed processes to the shell. After setup, a failed call is only logged through call_succeeded.
 * A document script is replaced so that its successor is registered before it is removed.
 */
#include "shell/windows/page_view.h"

#include <WebView2.h>
#include <shlwapi.h>

#include <memory>
#include <utility>

#include "platform/paths.h"
#include "platform/system_folders.h"
#include "platform/windows/win32.h"
#include "shell/windows/com.h"

namespace dpz::win {

namespace {

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The loader ships beside the client: the static loader is built for
// another compiler, so it is loaded at run time.
struct Loader {
  // The two function pointers below come from this module and can be called only while it stays
  // loaded.
  HMODULE module = nullptr;
  CreateEnvironmentFn create = nullptr;
  BrowserVersionFn version = nullptr;
};

// Only the copy beside the client, by its full path: a bare name would be
// searched for in the current folder and along PATH too, where anyone may
// have put one. What it needs in turn comes from its own folder and the
// system's.
Result<Loader> load_loader() {
  // If the executable's folder cannot be found, the launch stops here, and the loader is never
  // looked for anywhere else.
  const auto folder = platform::executable_dir();
  if (!folder) return fail("the client's own folder: " + folder.error());
  const std::filesystem::path file = *folder / L"WebView2Loader.dll";
  Loader loader;
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs the absolute path built above, and makes the DLL's own
  // dependencies resolve from its folder; together with SYSTEM32, no other place is searched.
  loader.module = LoadLibraryExW(file.c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader.module) {
    return fail("WebView2Loader.dll cannot be loaded from " + platform::path_text(*folder) + ": " +
                win32::last_error_text());
  }
  loader.create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
      GetProcAddress(loader.module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.version = reinterpret_cast<BrowserVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(loader.module, "GetAvailableCoreWebView2BrowserVersionString")));
  // Both entry points are required: webview2_available uses the version query and create_webview2
  // uses the creator.
  if (!loader.create || !loader.version) return fail("WebView2Loader.dll lacks its entry points");
  return loader;
}

using win32::hresult_text;

// Takes a string the view allocated.
std::string take(LPWSTR text) {
  // A null pointer gives an empty string and nothing to free. Otherwise the text is converted
  // first and then released with CoTaskMemFree, so callers must never free it again.
  if (!text) return {};
  std::string utf8 = win32::to_utf8(text);
  CoTaskMemFree(text);
  return utf8;
}

// Any kind not listed here, including the unknown-process kind and kinds a newer runtime adds,
// becomes ViewProcess::other.
ViewProcess failed_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return ViewProcess::browser;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return ViewProcess::renderer;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return ViewProcess::unresponsive_renderer;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      return ViewProcess::frame_renderer;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED: return ViewProcess::gpu;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED: return ViewProcess::utility;
    default: return ViewProcess::other;
  }
}

// A call's result: a failure, or a success that gave nothing back, as an
// HRESULT (E_FAIL for the latter).
HRESULT returned(HRESULT hr, bool got) { return FAILED(hr) ? hr : got ? hr : E_FAIL; }

// The calls that make a view, in order: the first that fails is why no view
// was made, and none after it is made.
class Steps {
 public:
  // Once a step has failed, every later one is skipped. For example, if get_Settings fails, the
  // put_ calls on the still-null settings pointer never run.
  template <class Fn>
  void run(std::string_view call, Fn fn) {
    if (error_) return;
    // Only the first failure is kept, with the call's name and its HRESULT, through
    // view_call_error.
    if (const HRESULT hr = fn(); FAILED(hr)) error_ = view_call_error(call, hr);
  }
  const std::optional<ViewError>& error() const { return error_; }

 private:
  std::optional<ViewError> error_;
};

class WebView2View final : public WindowPageView {
 public:
  // The view of `controller`, once each call that makes it has succeeded.
  static MadeView make(HWND window, Com<ICoreWebView2Environment> environment,
                       Com<ICoreWebView2Controller> controller, PageViewEvents events,
                       ProcessFailed failed, ViewLog log) {
    // The object exists before the steps so that they can fill its members. On failure, the
    // unique_ptr destroys it, and the destructor closes the controller.
    std::unique_ptr<WebView2View> view(new WebView2View(window, std::move(environment),
                                                        std::move(controller), std::move(events),
                                                        std::move(failed), std::move(log)));
    Steps steps;
    view->set_up(steps);
    if (steps.error()) return std::unexpected(*steps.error());
    return std::unique_ptr<WindowPageView>(std::move(view));
  }
  // Closing the controller tears the web view down together with this object.
  ~WebView2View() override {
    if (controller_) controller_->Close();
  }

  // The script in place is removed only once its successor is: a document
  // made meanwhile still runs the one before, never none.
  void set_document_script(const std::string& script, std::function<void(Status)> ready) override {
    // The Scripts record is shared with the completion handler, which runs after this call
    // returns. Example: calls with generations 1 and 2 are both pending; when 1 completes,
    // state->generation is already 2, so script 1 is removed and its `ready` never runs.
    auto state = scripts_;
    const int generation = ++state->generation;
    // `ready` sits behind a shared pointer so that the copyable handler lambda can carry it; an
    // empty function is never called.
    auto shared_ready = std::make_shared<std::function<void(Status)>>(std::move(ready));
    // The removal lambda holds its own reference to the core view, which it uses inside the
    // completion.
    Com<ICoreWebView2> view = view_;
    auto remove = [view, log = log_](LPCWSTR id) {
      call_succeeded(log, "RemoveScriptToExecuteOnDocumentCreated",
                     view->RemoveScriptToExecuteOnDocumentCreated(id));
    };
    auto done =
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [state, generation, remove, shared_ready](HRESULT hr, LPCWSTR id) -> HRESULT {
              // A script set again meanwhile supersedes this one.
              if (generation != state->generation) {
                // A superseded script that was nevertheless added is removed at once, so no later
                // document runs it.
                if (SUCCEEDED(hr) && id) remove(id);
                return S_OK;
              }
              // A failure, or a success without an id, leaves the previous script and its id in
              // place. `ready` gets the error, which is E_FAIL text when the call succeeded but
              // gave no id.
              if (FAILED(hr) || !id) {
                if (*shared_ready) (*shared_ready)(fail(hresult_text(returned(hr, false))));
                return S_OK;
              }
              // The predecessor goes only after its successor is registered. The first script has
              // no predecessor, since `id` starts empty.
              if (!state->id.empty()) remove(state->id.c_str());
              state->id = id;
              if (*shared_ready) (*shared_ready)({});
              return S_OK;
            });
    const HRESULT started =
        view_->AddScriptToExecuteOnDocumentCreated(win32::to_utf16(script).c_str(), done.get());
    // A call that cannot even start reports its HRESULT to `ready` right here.
    if (FAILED(started) && *shared_ready) (*shared_ready)(fail(hresult_text(started)));
  }

  void navigate(const std::string& uri) override {
    // A failed navigation is only logged; the caller gets no result.
    later("Navigate", view_->Navigate(win32::to_utf16(uri).c_str()));
  }

  void evaluate(const std::string& script) override {
    // The completion discards the script's result and HRESULT; only a failure to start the call is
    // logged.
    auto done = handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    later("ExecuteScript", view_->ExecuteScript(win32::to_utf16(script).c_str(), done.get()));
  }

  // The view is sized to the window's current client area and is told the parent has moved, so it
  // can update its position.
  void fit() override {
    RECT bounds{};
    GetClientRect(window_, &bounds);
    later("put_Bounds", controller_->put_Bounds(bounds));
    later("NotifyParentWindowPositionChanged", controller_->NotifyParentWindowPositionChanged());
  }

  void focus() override {
    later("MoveFocus", controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
  }

 private:
  // `generation` counts the calls to set_document_script. `id` is the runtime's id of the script
  // in place and is empty until the first one is added.
  struct Scripts {
    int generation = 0;
    std::wstring id;
  };

  // The constructor is private, so a view comes only from make, after every setup step has
  // succeeded.
  WebView2View(HWND window, Com<ICoreWebView2Environment> environment,
               Com<ICoreWebView2Controller> controller, PageViewEvents events, ProcessFailed failed,
               ViewLog log)
      : window_(window),
        environment_(std::move(environment)),
        controller_(std::move(controller)),
        events_(std::move(events)),
        failed_(std::move(failed)),
        log_(std::move(log)) {}

  // A call once the view is made: a failure (or nothing given back) is
  // logged, and the caller goes without its result.
  bool later(std::string_view call, HRESULT hr, bool got = true) const {
    // When got is false, a success becomes E_FAIL. A call that returned S_OK but gave nothing back
    // is therefore logged and reported as failed.
    return call_succeeded(log_, call, returned(hr, got));
  }
  // A text the view gave back (and allocated), or nullopt when the call failed.
  std::optional<std::string> text(std::string_view call, HRESULT hr, LPWSTR given) const {
    // `got` is read before take, because take turns null into an empty string. Example: S_OK with
    // a null text is logged as E_FAIL, and the result is nullopt.
    const bool got = given != nullptr;
    // The text is freed even when the call counts as failed, so nothing leaks on that path.
    std::string utf8 = take(given);
    if (!later(call, hr, got)) return std::nullopt;
    return utf8;
  }

  void set_up(Steps& steps) {
    // This step comes first because every later step goes through view_.
    steps.run("get_CoreWebView2", [this] {
      const HRESULT hr = controller_->get_CoreWebView2(view_.put());
      return returned(hr, view_.get() != nullptr);
    });
    // configure and subscribe share these Steps, so a failure in either also skips the bounds and
    // visibility steps below.
    configure(steps);
    subscribe(steps);
    RECT bounds{};
    GetClientRect(window_, &bounds);
    // `bounds` is captured by reference; run calls the lambda before returning.
    steps.run("put_Bounds", [&] { return controller_->put_Bounds(bounds); });
    // The view is made visible last, after its settings, handlers and size are in place.
    steps.run("put_IsVisible", [this] { return controller_->put_IsVisible(TRUE); });
  }

  void configure(Steps& steps) {
    Com<ICoreWebView2Settings> settings;
    steps.run("get_Settings", [&] {
      const HRESULT hr = view_->get_Settings(settings.put());
      return returned(hr, settings.get() != nullptr);
    });
    steps.run("put_IsZoomControlEnabled",
              [&] { return settings->put_IsZoomControlEnabled(FALSE); });
    steps.run("put_AreDevToolsEnabled", [&] { return settings->put_AreDevToolsEnabled(FALSE); });
    steps.run("put_IsStatusBarEnabled", [&] { return settings->put_IsStatusBarEnabled(FALSE); });
    // Browser keys (zoom with the keyboard among them) stay off.
    Com<ICoreWebView2Settings3> keys;
    // ICoreWebView2Settings3 is a later interface. On a runtime without it, QueryInterface fails
    // and the whole view is refused.
    steps.run("QueryInterface(ICoreWebView2Settings3)", [&] {
      const HRESULT hr = settings->QueryInterface(IID_ICoreWebView2Settings3,
                                                  reinterpret_cast<void**>(keys.put()));
      return returned(hr, keys.get() != nullptr);
    });
    steps.run("put_AreBrowserAcceleratorKeysEnabled",
              [&] { return keys->put_AreBrowserAcceleratorKeysEnabled(FALSE); });
  }

  void subscribe(Steps& steps) {
    EventRegistrationToken token{};
    steps.run("add_WebMessageReceived", [&] {
      // handler() returns a Com that owns one reference, and the view takes its own. The temporary
      // is released after the call, which leaves the view as the handler's owner.
      return view_->add_WebMessageReceived(
          handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                  ICoreWebView2WebMessageReceivedEventArgs*>(
              IID_ICoreWebView2WebMessageReceivedEventHandler,
              [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                LPWSTR source = nullptr;
                LPWSTR json = nullptr;
                const HRESULT got_source = args->get_Source(&source);
                const HRESULT got_json = args->get_WebMessageAsJson(&json);
                // Both strings go through text(), so each one the view returned is freed, even
                // when the other getter failed.
                const auto source_text = text("get_Source", got_source, source);
                const auto json_text = text("get_WebMessageAsJson", got_json, json);
                // A message that cannot be read cannot be answered either.
                if (!source_text || !json_text || !events_.message) return S_OK;
                // The answer goes back as a web message, which the
                // transport matches by the call's id.
                events_.message(*source_text, *json_text,
                                [view = view_, log = log_](const std::string& answer) {
                                  call_succeeded(
                                      log, "PostWebMessageAsJson",
                                      view->PostWebMessageAsJson(win32::to_utf16(answer).c_str()));
                                });
                return S_OK;
              })
              .get(),
          &token);
    });

    const std::wstring filter = win32::to_utf16(std::string(kPageOrigin) + "/*");
    steps.run("AddWebResourceRequestedFilter", [&] {
      return view_->AddWebResourceRequestedFilter(filter.c_str(),
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    });
    steps.run("add_WebResourceRequested", [&] {
      return view_->add_WebResourceRequested(
          handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                  ICoreWebView2WebResourceRequestedEventArgs*>(
              IID_ICoreWebView2WebResourceRequestedEventHandler,
              [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                answer_request(args);
                return S_OK;
              })
              .get(),
          &token);
    });

    steps.run("add_NavigationStarting", [&] {
      return view_->add_NavigationStarting(
          handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                  ICoreWebView2NavigationStartingEventArgs*>(
              IID_ICoreWebView2NavigationStartingEventHandler,
              [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                LPWSTR uri = nullptr;
                const HRESULT got = args->get_Uri(&uri);
                // The navigation goes ahead when it has a readable address and either no callback
                // is set or the callback accepts it.
                const auto uri_text = text("get_Uri", got, uri);
                // A navigation whose address is unknown is never the page's own.
                if (!uri_text ||
                    (events_.navigation_starting && !events_.navigation_starting(*uri_text))) {
                  later("put_Cancel", args->put_Cancel(TRUE));
                }
                return S_OK;
              })
              .get(),
          &token);
    });

    steps.run("add_ContentLoading", [&] {
      return view_->add_ContentLoading(
          handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                  ICoreWebView2ContentLoadingEventArgs*>(
              IID_ICoreWebView2ContentLoadingEventHandler,
              [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                // The host uses this to commit the token of the load that is starting.
                if (events_.content_loading) events_.content_loading();
                return S_OK;
              })
              .get(),
          &token);
    });

    // No new windows: the page is the only one.
    steps.run("add_NewWindowRequested", [&] {
      return view_->add_NewWindowRequested(
          handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                  ICoreWebView2NewWindowRequestedEventArgs*>(
              IID_ICoreWebView2NewWindowRequestedEventHandler,
              [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                // The request is marked handled without giving a new window, so no window opens.
                later("put_Handled", args->put_Handled(TRUE));
                return S_OK;
              })
              .get(),
          &token);
    });

    // A failed process is the shell's to answer, by its kind.
    steps.run("add_ProcessFailed", [&] {
      return view_->add_ProcessFailed(
          handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                  ICoreWebView2ProcessFailedEventArgs*>(
              IID_ICoreWebView2ProcessFailedEventHandler,
              [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                // The handler only gathers the details; what to do about the failure is left to
                // failed_.
                report_failed_process(args);
                return S_OK;
              })
              .get(),
          &token);
    });
  }

  // The page's own files from memory; anything else of the origin is 404.
  void answer_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    const HRESULT got_request = args->get_Request(request.put());
    // Without a request object, nothing is answered and the runtime handles the request itself.
    if (!later("get_Request", got_request, request.get() != nullptr)) return;
    LPWSTR uri = nullptr;
    const HRESULT got_uri = request->get_Uri(&uri);
    std::optional<PageResponse> answer;
    if (const auto uri_text = text("get_Uri", got_uri, uri); uri_text && events_.request)
      answer = events_.request(*uri_text);
    // An unmatched URI, or a host with no request callback, gets an empty 404 with no
    // Content-Type.
    if (!answer)
      answer = PageResponse{.status = 404, .reason = "Not Found", .content_type = {}, .body = {}};
    // No Content-Security-Policy: the page fetches from the engine.
    const std::wstring headers = answer->content_type.empty()
                                     ? std::wstring()
                                     : win32::to_utf16("Content-Type: " + answer->content_type);
    // SHCreateMemStream copies the bytes, so the stream no longer depends on `answer` after this
    // line.
    Com<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer->body.data()),
                                          static_cast<UINT>(answer->body.size())));
    // A null stream is logged as E_OUTOFMEMORY, and the request is left unanswered.
    if (!later("SHCreateMemStream", stream ? S_OK : E_OUTOFMEMORY)) return;
    Com<ICoreWebView2WebResourceResponse> response;
    const HRESULT made = environment_->CreateWebResourceResponse(
        stream.get(), answer->status, win32::to_utf16(answer->reason).c_str(), headers.c_str(),
        response.put());
    if (!later("CreateWebResourceResponse", made, response.get() != nullptr)) return;
    // The response only counts once it is set on the event's arguments; before that, the request
    // has no answer.
    later("put_Response", args->put_Response(response.get()));
  }

  void report_failed_process(ICoreWebView2ProcessFailedEventArgs* args) {
    // If the getter fails, the kind stays "unknown process exited", which failed_process maps to
    // other.
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    later("get_ProcessFailedKind", args->get_ProcessFailedKind(&kind));
    // The detail takes the form "kind K, reason R, exit code E, description", with each later part
    // present only when its getter succeeds.
    std::string detail = "kind " + std::to_string(static_cast<int>(kind));
    // Only a newer runtime tells more.
    Com<ICoreWebView2ProcessFailedEventArgs2> more;
    // Only a runtime that offers ICoreWebView2ProcessFailedEventArgs2 adds the reason, exit code
    // and description.
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                       reinterpret_cast<void**>(more.put()))) &&
        more) {
      COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
      int exit_code = 0;
      LPWSTR description = nullptr;
      if (SUCCEEDED(more->get_Reason(&reason)))
        detail += ", reason " + std::to_string(static_cast<int>(reason));
      if (SUCCEEDED(more->get_ExitCode(&exit_code)))
        detail += ", exit code " + std::to_string(exit_code);
      const HRESULT described = more->get_ProcessDescription(&description);
      // The description is freed whether or not the call succeeded; it is appended only on success
      // and when it is not empty.
      if (const std::string text = take(description); SUCCEEDED(described) && !text.empty())
        detail += ", " + text;
    }
    // Without a failed_ callback, the details are gathered and then dropped.
    if (failed_) failed_(failed_process(kind), detail);
  }

  // The window is not owned by the view: it supplies the client rectangle for the bounds.
  HWND window_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  PageViewEvents events_;
  ProcessFailed failed_;
  ViewLog log_;
  // The Scripts record is shared with pending script completions, so they can still check its
  // generation and record an id after set_document_script returns.
  std::shared_ptr<Scripts> scripts_ = std::make_shared<Scripts>();
};

}  // namespace

ViewError view_call_error(std::string_view call, HRESULT hr) {
  // A successful HRESULT becomes E_FAIL, so the error always carries a failing code. Example: "the
  // web view: get_Settings: " followed by the code's text.
  const HRESULT code = FAILED(hr) ? hr : E_FAIL;
  return ViewError{"the web view: " + std::string(call) + ": " + hresult_text(code),
                   static_cast<std::uint32_t>(code)};
}

bool call_succeeded(const ViewLog& log, std::string_view call, HRESULT hr) {
  // Any success code counts, S_FALSE included. A failure is logged only when `log` is set.
  if (SUCCEEDED(hr)) return true;
  if (log) log(view_call_error(call, hr).reason);
  return false;
}

// Checks for the loader and an installed runtime without making a view. The null first argument
// asks about the installed runtime, not a fixed browser folder.
Status webview2_available() {
  auto loader = load_loader();
  if (!loader) return fail(loader.error());
  LPWSTR version = nullptr;
  const HRESULT hr = loader->version(nullptr, &version);
  if (FAILED(hr) || !version) {
    // The version string is freed on both paths, since the call may allocate it even on failure.
    if (version) CoTaskMemFree(version);
    return fail("no WebView2 runtime is installed: " + hresult_text(FAILED(hr) ? hr : E_FAIL));
  }
  CoTaskMemFree(version);
  return {};
}

void create_webview2(HWND window, const std::filesystem::path& user_data, PageViewEvents events,
                     ProcessFailed on_process_failed, ViewLog log, ViewMade made) {
  // The loader is looked up on each call, and a missing one answers `made` at once.
  auto loader = load_loader();
  if (!loader) {
    made(std::unexpected(ViewError{loader.error(), static_cast<std::uint32_t>(E_FAIL)}));
    return;
  }
  // Answered once, whichever step fails first.
  auto answer = std::make_shared<ViewMade>(std::move(made));
  const auto failed = [answer](const std::string& step, HRESULT hr) {
    if (!*answer) return;
    const HRESULT code = FAILED(hr) ? hr : E_FAIL;
    std::exchange(*answer, nullptr)(std::unexpected(
        ViewError{step + ": " + hresult_text(code), static_cast<std::uint32_t>(code)}));
  };
  auto on_environment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [window, events, on_process_failed, log, answer, failed](
          HRESULT hr, ICoreWebView2Environment* created) -> HRESULT {
        if (FAILED(hr) || !created) {
          failed("the web view's environment", hr);
          return S_OK;
        }
        // The runtime's pointer is only borrowed for the callback, and Com takes over one
        // reference. Without this AddRef, the Com's Release would drop the runtime's own
        // reference.
        created->AddRef();
        Com<ICoreWebView2Environment> environment(created);
        auto on_controller = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     HRESULT, ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [window, environment, events, on_process_failed, log, answer, failed](
                HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
              if (FAILED(hr) || !controller) {
                failed("the web view", hr);
                return S_OK;
              }
              controller->AddRef();
              Com<ICoreWebView2Controller> owned(controller);
              // If `made` has already been answered, the new controller is released when `owned`
              // goes out of scope.
              if (!*answer) return S_OK;
              // `made` receives either the view or the error of the first setup step that failed.
              std::exchange(*answer, nullptr)(WebView2View::make(
                  window, environment, std::move(owned), events, on_process_failed, log));
              return S_OK;
            });
        // The controller lambda holds `environment`, which keeps it alive until the view takes it
        // over.
        const HRESULT started =
            environment->CreateCoreWebView2Controller(window, on_controller.get());
        // A controller creation that cannot start answers `made` here; a later failure answers it
        // from the completion.
        if (FAILED(started)) failed("the web view", started);
        return S_OK;
      });
  // Null browser folder and options select the installed runtime with default options; `user_data`
  // is the folder for the view's profile.
  const HRESULT hr =
      loader->create(nullptr, user_data.wstring().c_str(), nullptr, on_environment.get());
  // A start failure answers `made` at once; otherwise the answer comes from on_environment.
  if (FAILED(hr)) failed("the web view's environment", hr);
}

}  // namespace dpz::win
