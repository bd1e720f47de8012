#include "platform/windows/gui/webview2_view.h"

#include <WebView2.h>
#include <shlwapi.h>

#include <memory>

#include "platform/windows/gui/com.h"
#include "platform/windows/win32.h"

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

// Each call loads the DLL by name; LoadLibraryW counts references, so later calls get the same
// module. Both entry points must be found, or the result is a failure.
Result<Loader> load_loader() {
  Loader loader;
  loader.module = LoadLibraryW(L"WebView2Loader.dll");
  // The failure carries the system's text for the last error.
  if (!loader.module) return fail("WebView2Loader.dll: " + win32::last_error_text());
  loader.create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
      GetProcAddress(loader.module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.version = reinterpret_cast<BrowserVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(loader.module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader.create || !loader.version) return fail("WebView2Loader.dll lacks its entry points");
  return loader;
}

// HRESULTs go through the same text lookup as system error codes.
std::string hresult_text(HRESULT hr) { return win32::error_text(static_cast<DWORD>(hr)); }

// Takes a string the view allocated.
std::string take(LPWSTR text) {
  // A null string gives empty text; otherwise the view's allocation is freed with CoTaskMemFree
  // once it is converted.
  if (!text) return {};
  std::string utf8 = win32::to_utf8(text);
  CoTaskMemFree(text);
  return utf8;
}

// Owns the controller, which is closed on destruction, and the environment, which is kept to build
// resource responses. The handlers registered in subscribe capture this.
class WebView2View final : public PageView {
 public:
  WebView2View(HWND window, Com<ICoreWebView2Environment> environment,
               Com<ICoreWebView2Controller> controller, PageViewEvents events,
               std::function<void()> failed)
      : window_(window),
        environment_(std::move(environment)),
        controller_(std::move(controller)),
        events_(std::move(events)),
        failed_(std::move(failed)) {
    // The core view is fetched first, because configure, subscribe and every later call use view_.
    controller_->get_CoreWebView2(view_.put());
    configure();
    subscribe();
    // The view is sized to the window's client area before it is made visible.
    fit();
    controller_->put_IsVisible(TRUE);
  }
  ~WebView2View() override {
    if (controller_) controller_->Close();
  }

  void set_document_script(const std::string& script) override {
    // The state and a reference to the view are copied into the handler, so the handler stays
    // usable if this object goes before the add completes.
    auto state = scripts_;
    // Two calls in a row get generations 1 and 2. When the first add completes, 1 differs from 2,
    // so that id is removed at once and only the second one is kept.
    const int generation = ++state->generation;
    // A script whose add has been confirmed is removed here; one still pending has no id yet and
    // is removed by its own handler.
    if (!state->id.empty()) {
      view_->RemoveScriptToExecuteOnDocumentCreated(state->id.c_str());
      state->id.clear();
    }
    Com<ICoreWebView2> view = view_;
    auto done =
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [state, generation, view](HRESULT hr, LPCWSTR id) -> HRESULT {
              // A failed add leaves nothing to remove and no id to keep.
              if (FAILED(hr) || !id) return S_OK;
              // A script set again meanwhile supersedes this one.
              if (generation != state->generation) {
                view->RemoveScriptToExecuteOnDocumentCreated(id);
              } else {
                state->id = id;
              }
              return S_OK;
            });
    view_->AddScriptToExecuteOnDocumentCreated(win32::to_utf16(script).c_str(), done.get());
  }

  void navigate(const std::string& uri) override { view_->Navigate(win32::to_utf16(uri).c_str()); }

  void post_json(const std::string& json) override {
    // The JSON text reaches the page already parsed, as the data of a message event, which the
    // bridge script reads.
    view_->PostWebMessageAsJson(win32::to_utf16(json).c_str());
  }

  void evaluate(const std::string& script) override {
    // The script's result is ignored; the handler only completes the call.
    auto done = handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    view_->ExecuteScript(win32::to_utf16(script).c_str(), done.get());
  }

  void fit() override {
    RECT bounds{};
    GetClientRect(window_, &bounds);
    // The bounds are in client coordinates of the parent window.
    controller_->put_Bounds(bounds);
    // Tells the view that its parent moved, so it works out its screen position again.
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
    // Without a settings object the view keeps its defaults.
    if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // The newer settings interface is asked for by its id; a runtime without it leaves browser
    // keys as they are.
    if (auto keys = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      // Browser keys (zoom with the keyboard among them) stay off.
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }

  void subscribe() {
    // One token variable takes every registration, as none is removed later.
    EventRegistrationToken token{};
    view_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              LPWSTR source = nullptr;
              LPWSTR json = nullptr;
              // Both values are taken even if a getter failed; take turns a null into empty text,
              // so the message still reaches the host.
              args->get_Source(&source);
              args->get_WebMessageAsJson(&json);
              const std::string source_text = take(source);
              const std::string json_text = take(json);
              if (events_.message) events_.message(source_text, json_text);
              return S_OK;
            })
            .get(),
        &token);

    // Only requests on the client's origin are intercepted, of every resource kind; other origins,
    // such as the engine's, go to the network.
    std::wstring filter = win32::to_utf16("http://app.localhost/*");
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
              // With no request callback, or no asset for the path, the answer is a bare 404.
              if (events_.request) answer = events_.request(uri_text);
              if (!answer)
                answer = PageResponse{
                    .status = 404, .reason = "Not Found", .content_type = {}, .body = {}};
              // No Content-Security-Policy: the page fetches from the engine.
              const std::wstring headers =
                  answer->content_type.empty()
                      ? std::wstring()
                      : win32::to_utf16("Content-Type: " + answer->content_type);
              // SHCreateMemStream copies the bytes, so the stream does not depend on answer's
              // body.
              Com<IStream> stream(
                  SHCreateMemStream(reinterpret_cast<const BYTE*>(answer->body.data()),
                                    static_cast<UINT>(answer->body.size())));
              Com<ICoreWebView2WebResourceResponse> response;
              environment_->CreateWebResourceResponse(stream.get(), answer->status,
                                                      win32::to_utf16(answer->reason).c_str(),
                                                      headers.c_str(), response.put());
              // Without a response object, the request is left without one.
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
              // The navigation is cancelled only when a callback exists and refuses it; with no
              // callback, every navigation goes on.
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
              // PageHost commits the token of the load that NavigationStarting began here.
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
              // Marking it handled without giving a new window means no window is opened.
              args->put_Handled(TRUE);
              return S_OK;
            })
            .get(),
        &token);

    // A crashed browser or renderer: the shell replaces the view, posted so
    // that this view is not destroyed inside its own event.
    view_->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                ICoreWebView2ProcessFailedEventArgs*>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) -> HRESULT {
              if (failed_) failed_();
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
  std::function<void()> failed_;
  // Shared with pending add handlers, which may finish after a newer call has been made.
  std::shared_ptr<Scripts> scripts_ = std::make_shared<Scripts>();
};

}  // namespace

// Asks for the installed runtime's version only to learn that one exists; the string is freed
// either way.
Status webview2_available() {
  auto loader = load_loader();
  if (!loader) return fail(loader.error());
  LPWSTR version = nullptr;
  const HRESULT hr = loader->version(nullptr, &version);
  if (FAILED(hr) || !version) {
    if (version) CoTaskMemFree(version);
    // A success with no string is reported as E_FAIL.
    return fail("no WebView2 runtime is installed: " + hresult_text(FAILED(hr) ? hr : E_FAIL));
  }
  CoTaskMemFree(version);
  return {};
}

// ready gets the view or an error: at once when the loader fails or a step fails to start,
// otherwise later from a completion handler.
void create_webview2(HWND window, const std::filesystem::path& user_data, PageViewEvents events,
                     std::function<void()> failed,
                     std::function<void(Result<std::unique_ptr<PageView>>)> ready) {
  auto loader = load_loader();
  if (!loader) {
    ready(fail(loader.error()));
    return;
  }
  // One shared callback is captured by both nested handlers and by the start failures, instead of
  // each holding a copy.
  auto shared_ready =
      std::make_shared<std::function<void(Result<std::unique_ptr<PageView>>)>>(std::move(ready));
  auto on_environment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [window, events, failed, shared_ready](HRESULT hr,
                                             ICoreWebView2Environment* created) -> HRESULT {
        if (FAILED(hr) || !created) {
          (*shared_ready)(fail("the web view's environment: " + hresult_text(hr)));
          return S_OK;
        }
        // The argument is only lent for the call; the reference added here is the one Com takes
        // over and releases.
        created->AddRef();
        Com<ICoreWebView2Environment> environment(created);
        auto on_controller = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     HRESULT, ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [window, environment, events, failed, shared_ready](
                HRESULT hr, ICoreWebView2Controller* made) -> HRESULT {
              if (FAILED(hr) || !made) {
                (*shared_ready)(fail("the web view: " + hresult_text(hr)));
                return S_OK;
              }
              // The controller gets the same treatment before it is wrapped.
              made->AddRef();
              (*shared_ready)(std::unique_ptr<PageView>(std::make_unique<WebView2View>(
                  window, environment, Com<ICoreWebView2Controller>(made), events, failed)));
              return S_OK;
            });
        const HRESULT started =
            environment->CreateCoreWebView2Controller(window, on_controller.get());
        if (FAILED(started)) (*shared_ready)(fail("the web view: " + hresult_text(started)));
        return S_OK;
      });
  const HRESULT hr =
      loader->create(nullptr, user_data.wstring().c_str(), nullptr, on_environment.get());
  if (FAILED(hr)) (*shared_ready)(fail("the web view's environment: " + hresult_text(hr)));
}

}  // namespace dpz::win
