#include "shell/gtk/page_scheme.h"

#include <memory>
#include <string>
#include <string_view>

#include "config/assets.h"
#include "shell/gtk/gobject_ptr.h"

namespace dpz::gtk {

namespace {

constexpr const char* kScheme = "app";
constexpr std::string_view kOrigin = "app://main";

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // The callback data is the address of the span object given to register_page_scheme, not a copy
  // of it, so that span object is read on every request.
  const auto& files = *static_cast<const std::span<const EmbeddedFile>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Asset> asset;
  if (is_own_page(uri)) asset = resolve_asset(files, webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The size is taken before the body is moved out of the asset.
  const auto size = static_cast<gint64>(asset->body.size());
  auto body = std::make_unique<std::string>(std::move(asset->body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); }, body.get()));
  // GBytes now owns the heap string, and its free function deletes it when the last reference
  // goes; releasing only after the GBytes exists keeps a single owner at every step.
  body.release();  // the bytes own it now
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  // This path always answers 200; any failure has already ended with the not-found error.
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // New-window requests, such as a link with target _blank, are always refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Returning TRUE tells WebKit the decision is taken; FALSE below lets WebKit apply its default
    // to own-page navigations and to every other decision type.
    if (!is_own_page(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

bool is_own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  return text.starts_with(kOrigin) &&
         (text.size() == kOrigin.size() || text[kOrigin.size()] == '/');
}

void register_page_scheme(WebKitWebContext* context, const std::span<const EmbeddedFile>& files) {
  // No destroy function is given, so the context frees nothing when it drops the scheme.
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request,
                                         const_cast<std::span<const EmbeddedFile>*>(&files),
                                         nullptr);
  // Marks the scheme as secure with the context's security manager, so pages served from it are
  // treated as a secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);
}

void keep_on_own_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace dpz::gtk
