#include "shell/gtk/page_bridge.h"

#include <memory>

#include "core/commands.h"
#include "core/page_calls.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_scheme.h"

namespace dpz::gtk {

namespace {

// The message channel between the injected script and the bridge.
constexpr const char* kChannel = "dpzShell";

}  // namespace

// One call from the page, answered exactly once on the main thread. An
// answer never given (a dropped call) rejects the page's promise.
struct PageBridge::Call {
  Call(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)),
        context(JSC_CONTEXT(g_object_ref(context))) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    if (reply) answer(Json{{"ok", false}, {"error", "The client dropped the call"}});
  }

  void answer(const Json& payload) {
    if (!reply) return;
    // The answer crosses into the page as JSON text: ASCII-only, so every
    // character survives, and parsed there, so objects keep their key order
    // (a structured value loses it on the way between processes).
    const std::string text = payload.dump(-1, ' ', true);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    webkit_script_message_reply_unref(std::exchange(reply, nullptr));
  }

  void settle(const Result<Json>& result) { answer(answer_json(result)); }

  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

PageBridge::PageBridge(const AppConfig& config, CommandTable& commands, GtkWindow* window)
    : config_(config),
      calls_(config, commands,
             [this](const std::string& text, bool confirm, std::function<void(bool)> answered) {
               show_dialog(text, confirm, std::move(answered));
             }),
      window_(window) {}

PageBridge::~PageBridge() = default;

void PageBridge::attach(WebKitUserContentManager* content) {
  content_ = content;
  inject_script();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  messages_ = std::make_unique<SignalConnection>(
      content, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer data) {
        static_cast<PageBridge*>(data)->handle_message(value, reply);
        return TRUE;
      }),
      this);
}

void PageBridge::set_view(WebKitWebView* view) {
  view_ = view;
  loads_ = std::make_unique<SignalConnection>(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        static_cast<PageBridge*>(data)->on_load_changed(event);
      }),
      this);
}

// The script for the next document carries a fresh token from the start of
// its load; the page on show keeps its own until the new one commits, and a
// load that never commits leaves it in force.
void PageBridge::on_load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) {
    tokens_.load_started();
    inject_script();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    tokens_.load_committed();
  }
}

void PageBridge::inject_script() {
  const std::string text = fill_script(fill_script(bridge_script(), "__CHANNEL__", kChannel),
                                       "__TOKEN__", tokens_.loading());
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_remove_all_scripts(content_);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

// Local only for the top frame of the client's own page in this view: the
// view shows that page, and the message carries the token of its load.
CallOrigin PageBridge::origin_of(const Json& message) const {
  if (!view_ || !is_own_page(webkit_web_view_get_uri(view_))) return CallOrigin::remote;
  return tokens_.carried_by(message) ? CallOrigin::local : CallOrigin::remote;
}

void PageBridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto call = std::make_shared<Call>(reply, jsc_value_get_context(value));
  GCharPtr text(jsc_value_to_json(value, 0));
  const Json message = Json::parse(text ? text.get() : "", nullptr, false);
  calls_.handle(message, origin_of(message),
                view_ ? std::string_view(config_.window.label) : std::string_view(),
                [call](Result<Json> result) { call->settle(result); });
}

void PageBridge::show_dialog(const std::string& message, bool confirm,
                             std::function<void(bool)> answered) {
  GtkWidget* dialog = gtk_message_dialog_new(
      window_, GTK_DIALOG_DESTROY_WITH_PARENT, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config_.window.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  using Holder = std::function<void(bool)>;
  auto holder = std::make_unique<Holder>(std::move(answered));
  // The dialog owns the connection: it goes with the dialog, and the holder
  // with it through the destroy-notify.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        if (auto& pending = *static_cast<Holder*>(data)) pending(response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      holder.release(),
      [](gpointer data, GClosure*) { std::unique_ptr<Holder>(static_cast<Holder*>(data)); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace dpz::gtk
