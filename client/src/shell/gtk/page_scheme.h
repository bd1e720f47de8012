// The client's own page: served from the embedded files under a scheme of
// its own, and the only page the window may show.
#pragma once

#include <webkit2/webkit2.h>

#include <span>

#include "config/embedded_file.h"

namespace dpz::gtk {

inline constexpr const char* kPageUri = "app://main/index.html";

// Whether `uri` lies on the client's own origin.
bool is_own_page(const char* uri);

// Serves `files` under the client's scheme in `context`; `files` must outlive it.
void register_page_scheme(WebKitWebContext* context, const std::span<const EmbeddedFile>& files);

// Refuses new windows and every navigation away from the client's own page.
void keep_on_own_page(WebKitWebView* view);

}  // namespace dpz::gtk
