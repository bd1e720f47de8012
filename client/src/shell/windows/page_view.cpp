#include "shell/windows/page_view.h"

#include <WebView2.h>
#include <shlwapi.h>

#include <memory>
#include <utility>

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
  HMODULE module = nullptr;
  CreateEnvironmentFn create = nullptr;
  BrowserVersionFn version = nullptr;
};

Result<Loader> load_loader() {
  Loader loader;
  loader.module = LoadLibraryW(L"WebView2Loader.dll");
  if (!loader.module) return fail("WebView2Loader.dll: " + win32::last_error_text());
  loader.create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
      GetProcAddress(loader.module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.version = reinterpret_cast<BrowserVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(loader.module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader.create || !loader.version) return fail("WebView2Loader.dll lacks its entry points");
  return loader;
}

using win32::hresult_text;

// Takes a string the view allocated.
std::string take(LPWSTR text) {
  if (!text) return {};
  std::string utf8 = win32::to_utf8(text);
  CoTaskMemFree(text);
  return utf8;
}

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

class WebView2View final : public WindowPageView {
 public:
  WebView2View(HWND window, Com<ICoreWebView2Environment> environment,
               Com<ICoreWebView2Controller> controller, PageViewEvents events, ProcessFailed failed)
      : window_(window),
        environment_(std::move(environment)),
        controller_(std::move(controller)),
        events_(std::move(events)),
        failed_(std::move(failed)) {
    controller_->get_CoreWebView2(view_.put());
    configure();
    subscribe();
    fit();
    controller_->put_IsVisible(TRUE);
  }
  ~WebView2View() override {
    if (controller_) controller_->Close();
  }

  // The script in place is removed only once its successor is: a document
  // made meanwhile still runs the one before, never none.
  void set_document_script(const std::string& script, std::function<void(Status)> ready) override {
    auto state = scripts_;
    const int generation = ++state->generation;
    auto shared_ready = std::make_shared<std::function<void(Status)>>(std::move(ready));
    Com<ICoreWebView2> view = view_;
    auto done =
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [state, generation, view, shared_ready](HRESULT hr, LPCWSTR id) -> HRESULT {
              // A script set again meanwhile supersedes this one.
              if (generation != state->generation) {
                if (SUCCEEDED(hr) && id) view->RemoveScriptToExecuteOnDocumentCreated(id);
                return S_OK;
              }
              if (FAILED(hr) || !id) {
                if (*shared_ready) (*shared_ready)(fail(hresult_text(FAILED(hr) ? hr : E_FAIL)));
                return S_OK;
              }
              if (!state->id.empty())
                view->RemoveScriptToExecuteOnDocumentCreated(state->id.c_str());
              state->id = id;
              if (*shared_ready) (*shared_ready)({});
              return S_OK;
            });
    const HRESULT started =
        view_->AddScriptToExecuteOnDocumentCreated(win32::to_utf16(script).c_str(), done.get());
    if (FAILED(started) && *shared_ready) (*shared_ready)(fail(hresult_text(started)));
  }

  void navigate(const std::string& uri) override { view_->Navigate(win32::to_utf16(uri).c_str()); }

  void evaluate(const std::string& script) override {
    auto done = handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    view_->ExecuteScript(win32::to_utf16(script).c_str(), done.get());
  }

  void fit() override {
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
    controller_->NotifyParentWindowPositionChanged();
  }

  void focus() override { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }

 private:
  struct Scripts {
    int generation = 0;
    std::wstring id;
  };

  void configure() {
    Com<ICoreWebView2Settings> settings;
    if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    if (auto keys = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      // Browser keys (zoom with the keyboard among them) stay off.
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }

  void subscribe() {
    EventRegistrationToken token{};
    view_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              LPWSTR source = nullptr;
              LPWSTR json = nullptr;
              args->get_Source(&source);
              args->get_WebMessageAsJson(&json);
              const std::string source_text = take(source);
              const std::string json_text = take(json);
              // The answer goes back as a web message, which the transport
              // matches by the call's id.
              if (events_.message) {
                events_.message(source_text, json_text, [view = view_](const std::string& answer) {
                  view->PostWebMessageAsJson(win32::to_utf16(answer).c_str());
                });
              }
              return S_OK;
            })
            .get(),
        &token);

    std::wstring filter = win32::to_utf16(std::string(kPageOrigin) + "/*");
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
              Com<ICoreWebView2WebResourceRequest> request;
              args->get_Request(request.put());
              LPWSTR uri = nullptr;
              if (request) request->get_Uri(&uri);
              const std::string uri_text = take(uri);
              std::optional<PageResponse> answer;
              if (events_.request) answer = events_.request(uri_text);
              if (!answer)
                answer = PageResponse{
                    .status = 404, .reason = "Not Found", .content_type = {}, .body = {}};
              // No Content-Security-Policy: the page fetches from the engine.
              const std::wstring headers =
                  answer->content_type.empty()
                      ? std::wstring()
                      : win32::to_utf16("Content-Type: " + answer->content_type);
              Com<IStream> stream(
                  SHCreateMemStream(reinterpret_cast<const BYTE*>(answer->body.data()),
                                    static_cast<UINT>(answer->body.size())));
              Com<ICoreWebView2WebResourceResponse> response;
              environment_->CreateWebResourceResponse(stream.get(), answer->status,
                                                      win32::to_utf16(answer->reason).c_str(),
                                                      headers.c_str(), response.put());
              if (response) args->put_Response(response.get());
              return S_OK;
            })
            .get(),
        &token);

    view_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              const std::string uri_text = take(uri);
              if (events_.navigation_starting && !events_.navigation_starting(uri_text)) {
                args->put_Cancel(TRUE);
              }
              return S_OK;
            })
            .get(),
        &token);

    view_->add_ContentLoading(
        handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                ICoreWebView2ContentLoadingEventArgs*>(
            IID_ICoreWebView2ContentLoadingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
              if (events_.content_loading) events_.content_loading();
              return S_OK;
            })
            .get(),
        &token);

    // No new windows: the page is the only one.
    view_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              args->put_Handled(TRUE);
              return S_OK;
            })
            .get(),
        &token);

    // A failed process is the shell's to answer, by its kind.
    view_->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                ICoreWebView2ProcessFailedEventArgs*>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
              args->get_ProcessFailedKind(&kind);
              std::string detail = "kind " + std::to_string(static_cast<int>(kind));
              Com<ICoreWebView2ProcessFailedEventArgs2> more;
              args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                   reinterpret_cast<void**>(more.put()));
              if (more) {
                COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
                int exit_code = 0;
                LPWSTR description = nullptr;
                if (SUCCEEDED(more->get_Reason(&reason)))
                  detail += ", reason " + std::to_string(static_cast<int>(reason));
                if (SUCCEEDED(more->get_ExitCode(&exit_code)))
                  detail += ", exit code " + std::to_string(exit_code);
                if (SUCCEEDED(more->get_ProcessDescription(&description)) && description)
                  detail += ", " + take(description);
              }
              const ViewProcess process = failed_process(kind);
              if (failed_) failed_(process, detail);
              return S_OK;
            })
            .get(),
        &token);
  }

  HWND window_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  PageViewEvents events_;
  ProcessFailed failed_;
  std::shared_ptr<Scripts> scripts_ = std::make_shared<Scripts>();
};

}  // namespace

Status webview2_available() {
  auto loader = load_loader();
  if (!loader) return fail(loader.error());
  LPWSTR version = nullptr;
  const HRESULT hr = loader->version(nullptr, &version);
  if (FAILED(hr) || !version) {
    if (version) CoTaskMemFree(version);
    return fail("no WebView2 runtime is installed: " + hresult_text(FAILED(hr) ? hr : E_FAIL));
  }
  CoTaskMemFree(version);
  return {};
}

void create_webview2(HWND window, const std::filesystem::path& user_data, PageViewEvents events,
                     ProcessFailed on_process_failed, ViewMade made) {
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
      [window, events, on_process_failed, answer, failed](
          HRESULT hr, ICoreWebView2Environment* created) -> HRESULT {
        if (FAILED(hr) || !created) {
          failed("the web view's environment", hr);
          return S_OK;
        }
        created->AddRef();
        Com<ICoreWebView2Environment> environment(created);
        auto on_controller = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     HRESULT, ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [window, environment, events, on_process_failed, answer, failed](
                HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
              if (FAILED(hr) || !controller) {
                failed("the web view", hr);
                return S_OK;
              }
              controller->AddRef();
              Com<ICoreWebView2Controller> owned(controller);
              if (!*answer) return S_OK;
              std::exchange(*answer,
                            nullptr)(std::unique_ptr<WindowPageView>(std::make_unique<WebView2View>(
                  window, environment, std::move(owned), events, on_process_failed)));
              return S_OK;
            });
        const HRESULT started =
            environment->CreateCoreWebView2Controller(window, on_controller.get());
        if (FAILED(started)) failed("the web view", started);
        return S_OK;
      });
  const HRESULT hr =
      loader->create(nullptr, user_data.wstring().c_str(), nullptr, on_environment.get());
  if (FAILED(hr)) failed("the web view's environment", hr);
}

}  // namespace dpz::win
