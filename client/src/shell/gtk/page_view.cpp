/*
 * Hosts the page in a WebKitWebView with a web context and user content manager of its own. The
 * context serves the "app" scheme from a heap copy of events_.request. The content manager carries
 * the page's calls over the "dpzShell" message channel. A heap copy of events_.may_show gates each
 * navigation. The constructor builds these in order: context and scheme, optional automation,
 * content manager and handler, then the view made from both, its settings and its policy and load
 * hooks. Each incoming message becomes a shared Call passed to events_.message. The first answer
 * replies; a Call released unanswered replies with a failure.
 */
#include "shell/gtk/page_view.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/page_calls.h"
#include "core/update/version.h"

namespace dpz::gtk {

namespace {

constexpr const char* kScheme = "app";
// The message channel between the injected script and the view.
constexpr const char* kChannel = "dpzShell";

// The transport of the page's calls: WebKit's script message handler, whose
// reply is the answer's JSON text. `__TOKEN__` stands for the load's token.
constexpr const char* kTransport = R"JS((() => {
  'use strict';
  const token = __TOKEN__;
  const channel = window.webkit.messageHandlers[__CHANNEL__];
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const send = (message) => post(message).then(parse);
)JS";

using Request = std::function<std::optional<PageResponse>(const std::string& uri)>;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // The data is the heap copy of events_.request made in the constructor, deleted by the context's
  // destroy function. An empty function, or one returning nullopt, ends in the not-found error.
  const Request& answer = *static_cast<const Request*>(data);
  std::optional<PageResponse> response;
  if (answer) response = answer(webkit_uri_scheme_request_get_uri(request));
  if (!response) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const auto size = static_cast<gint64>(response->body.size());
  auto body = std::make_unique<std::string>(std::move(response->body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); }, body.get()));
  // The string is handed to GBytes as in the embedded-file scheme: created, then released, so it
  // has exactly one owner throughout.
  body.release();  // the bytes own it now
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> answered(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(answered.get(), response->content_type.c_str());
  // Unlike the embedded-file scheme, the status comes from the page host's answer.
  webkit_uri_scheme_response_set_status(answered.get(), static_cast<guint>(response->status),
                                        nullptr);
  webkit_uri_scheme_request_finish_with_response(request, answered.get());
}

// No new windows, and no frame away from the client's own page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The data is the heap copy of events_.may_show attached in the constructor; it is deleted
    // when this handler is disconnected.
    const auto& may_show = *static_cast<const std::function<bool(const std::string&)>*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A null URI, an empty may_show or a false answer all refuse the navigation; with no may_show
    // set, even navigate's first load is ignored.
    if (!uri || !may_show || !may_show(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// One call from the page, answered exactly once on the main thread. An
// answer never given (a dropped call) rejects the page's promise.
struct WebKitPageView::Call {
  // The Call takes its own reference on the reply and on the context, so both stay usable after
  // the signal handler has returned.
  Call(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)),
        context(JSC_CONTEXT(g_object_ref(context))) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    // A Call destroyed while its reply is still held answers with a failure, which the page sees
    // as a rejected promise.
    if (reply) answer(answer_json(fail("The client dropped the call")).dump(-1, ' ', true));
  }

  // The answer crosses into the page as JSON text, parsed there, so objects
  // keep their key order (a structured value loses it on the way between
  // processes).
  void answer(const std::string& text) {
    // A second answer finds the reply gone and does nothing, which keeps each call answered once.
    if (!reply) return;
    GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    // Clearing reply while releasing it is what stops both a later answer and the destructor from
    // replying again.
    webkit_script_message_reply_unref(std::exchange(reply, nullptr));
  }

  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

WebKitPageView::WebKitPageView(PageViewEvents events, std::optional<AutomationInfo> automation)
    : events_(std::move(events)), automation_(std::move(automation)) {
  // The view below is built on this context, so the scheme and automation setup must come first.
  context_.reset(webkit_web_context_new());
  // The context may outlive this object inside WebKit: it holds a copy.
  webkit_web_context_register_uri_scheme(context_.get(), kScheme, on_scheme_request,
                                         new Request(events_.request),
                                         [](gpointer data) { delete static_cast<Request*>(data); });
  // The scheme is registered as secure so the page's own origin counts as a secure origin in this
  // context.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_.get()), kScheme);
  // Automation is allowed only when AutomationInfo was given; otherwise no session can attach.
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    connect(context_.get(), "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
              auto* self = static_cast<WebKitPageView*>(data);
              // A version that does not parse falls back to a default-constructed SemanticVersion.
              const SemanticVersion version =
                  parse_semantic_version(self->automation_->version).value_or(SemanticVersion{});
              WebKitApplicationInfo* info = webkit_application_info_new();
              webkit_application_info_set_name(info, self->automation_->name.c_str());
              webkit_application_info_set_version(info, version.major, version.minor,
                                                  version.patch);
              webkit_automation_session_set_application_info(session, info);
              // The session was given the info above, so this function's reference is released at
              // once.
              webkit_application_info_unref(info);
              self->connect(session, "create-web-view",
                            G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                              // A session asking for a view gets this view, never a new one, so
                              // WebDriver drives the page itself.
                              return static_cast<WebKitPageView*>(data)->view_;
                            }));
            }));
  }

  content_.reset(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kChannel,
                                                                         nullptr);
  // The detailed signal name limits the handler to messages on this channel.
  const std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  connect(content_.get(), signal.c_str(),
          G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
            static_cast<WebKitPageView*>(data)->handle_message(value, reply);
            // Returning TRUE claims the message; the reply is sent later through the Call.
            return TRUE;
          }));

  // The context, content manager and automation flag are given when the view is created; the view
  // pointer is not released here.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content_.get(),
      "is-controlled-by-automation", automation_.has_value(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Console output goes to stdout only when the variable is exactly "1"; values such as "true"
  // leave it off.
  if (const char* console = std::getenv("DPZ_ATTENDANCE_CONSOLE");
      console && std::string_view(console) == "1") {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  // Connected directly rather than through connect, so this connection is not held in
  // connections_; its destroy function deletes the may_show copy.
  g_signal_connect_data(
      view_, "decide-policy", G_CALLBACK(on_decide_policy),
      new std::function<bool(const std::string&)>(events_.may_show),
      [](gpointer data, GClosure*) {
        delete static_cast<std::function<bool(const std::string&)>*>(data);
      },
      GConnectFlags(0));
  connect(view_, "load-changed",
          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            const auto& events = static_cast<WebKitPageView*>(data)->events_;
            // Only STARTED and COMMITTED are forwarded, each only when its callback is set; other
            // load events are dropped.
            if (event == WEBKIT_LOAD_STARTED && events.load_started) events.load_started();
            if (event == WEBKIT_LOAD_COMMITTED && events.content_loading) events.content_loading();
          }));
}

// Members go in reverse order: connections_ first, then content_ and context_; view_ is a plain
// pointer and is not released here.
WebKitPageView::~WebKitPageView() = default;

std::string WebKitPageView::transport_script() const {
  // Only the channel placeholder is filled here; __TOKEN__ stays in the returned text.
  return fill_script(kTransport, "__CHANNEL__", kChannel);
}

// WebKit takes the script at once: a load started after this runs it.
void WebKitPageView::set_document_script(const std::string& script,
                                         std::function<void(Status)> ready) {
  WebKitUserScript* added =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // Earlier scripts are removed first, so only the latest document script runs on later loads.
  webkit_user_content_manager_remove_all_scripts(content_.get());
  webkit_user_content_manager_add_script(content_.get(), added);
  webkit_user_script_unref(added);
  // Ready is called at once, with an empty status, before this returns.
  if (ready) ready({});
}

void WebKitPageView::navigate(const std::string& uri) {
  // The load passes through on_decide_policy, so a URI that may_show refuses is silently ignored.
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebKitPageView::evaluate(const std::string& script) {
  // The result and any error are not collected; -1 takes the script as null-terminated.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Neither the message nor its signal says which frame sent it: the view's
// own address stands for its source, and the token tells the top frame's
// script from any other.
void WebKitPageView::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The Call exists before the check below, so with no message handler it is released on return
  // and answers "The client dropped the call".
  auto call = std::make_shared<Call>(reply, jsc_value_get_context(value));
  // A value that cannot be turned into JSON yields null here and is passed on as an empty string.
  GCharPtr text(jsc_value_to_json(value, 0));
  const char* source = webkit_web_view_get_uri(view_);
  if (!events_.message) return;
  // Every copy of the answer callback shares the Call, so it stays alive until the last copy goes.
  events_.message(source ? source : "", text ? text.get() : "",
                  [call](const std::string& answer) { call->answer(answer); });
}

void WebKitPageView::connect(gpointer object, const char* signal, GCallback callback) {
  // Each handler connected this way gets this object as its data pointer.
  connections_.push_back(std::make_unique<SignalConnection>(object, signal, callback, this));
}

}  // namespace dpz::gtk
