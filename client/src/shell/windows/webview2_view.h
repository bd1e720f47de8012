// The page's view on Windows: a WebView2 controller inside window "main".
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/windows/page_view.h"

namespace dpz::win {

// Whether a WebView2 runtime can be used: WebView2Loader.dll beside the
// client and a runtime it finds. The error says what is missing.
Status webview2_available();

// Creates the view in `window` asynchronously, with its data under
// `user_data`; `made` gets the view (or why there is none, with the
// HRESULT) on the main thread.
void create_webview2(HWND window, const std::filesystem::path& user_data, PageViewEvents events,
                     ViewMade made);

}  // namespace dpz::win
