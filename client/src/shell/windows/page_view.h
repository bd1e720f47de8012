// The page's view on Windows: a WebView2 controller inside window "main",
// made asynchronously, serving the page on its own origin from memory and
// carrying the page's calls as web messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/page_view.h"
#include "shell/windows/view_recovery.h"

namespace dpz::win {

// The plain-http form of the client's own scheme: the page's origin.
inline constexpr const char* kPageOrigin = "http://app.localhost";

// The transport of the page's calls (core/page_script.h offers them to the
// page, as in the Linux client): WebView2's web messages. Calls go out as
// `{id, kind, ..., token}` and answers come back as `{id, ok, value|error}`.
// The view runs the script in child frames too: there it does nothing, so
// the token stays with the top frame.
inline constexpr const char* kWebMessageTransport = R"JS((() => {
  'use strict';
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  const token = __TOKEN__;
  const webview = window.chrome.webview;
  const post = webview.postMessage.bind(webview);
  const pending = new Map();
  let last = 0;
  webview.addEventListener('message', (event) => {
    const answer = event.data;
    if (!answer || typeof answer.id !== 'number') return;
    const settle = pending.get(answer.id);
    if (!settle) return;
    pending.delete(answer.id);
    settle(answer);
  });
  const send = (message) =>
    new Promise((resolve) => {
      const id = ++last;
      pending.set(id, resolve);
      post({ ...message, id });
    });
)JS";

// A page view inside the window: the WebView2 view, or the test view in its
// place. Both carry the page's calls as web messages.
class WindowPageView : public PageView {
 public:
  std::string transport_script() const override { return kWebMessageTransport; }
  // Follows the host window's client area, and takes the focus.
  virtual void fit() {}
  virtual void focus() {}
};

// A process of the view failed; `detail` says how, for the log. Called
// inside the view's own event: a view is replaced only after it returns.
using ProcessFailed = std::function<void(ViewProcess process, const std::string& detail)>;

// Why a view could not be made: the text and the HRESULT.
struct ViewError {
  std::string reason;
  std::uint32_t code = 0;
};

// A view made, or why none was; views are made asynchronously.
using MadeView = std::expected<std::unique_ptr<WindowPageView>, ViewError>;
using ViewMade = std::function<void(MadeView)>;

// A line for the client's log: a call of a made view that failed.
using ViewLog = std::function<void(const std::string&)>;

// Why the view's call `call` failed with `hr` (E_FAIL for a success that
// gave nothing back): "the web view: <call>: <the system's text> (0x…)".
// While a view is being made, any such failure means no view.
ViewError view_call_error(std::string_view call, HRESULT hr);
// Once the view is made a failed call is only logged (as above): whether
// `hr` is a success.
bool call_succeeded(const ViewLog& log, std::string_view call, HRESULT hr);

// Whether a WebView2 runtime can be used: WebView2Loader.dll beside the
// client (only there: never one of the current folder or PATH) and a
// runtime it finds. The error says what is missing.
Status webview2_available();

// Creates the view in `window` asynchronously, with its data under
// `user_data`; `made` gets the view (or why there is none, with the
// HRESULT) on the main thread. Every call that makes it must succeed;
// the made view's failed calls go to `log`.
void create_webview2(HWND window, const std::filesystem::path& user_data, PageViewEvents events,
                     ProcessFailed failed, ViewLog log, ViewMade made);

}  // namespace dpz::win
