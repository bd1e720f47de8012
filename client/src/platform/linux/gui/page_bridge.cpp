#include "platform/linux/gui/page_bridge.h"

#include <memory>

#include "core/commands.h"
#include "platform/linux/gui/bridge_script.h"
#include "platform/linux/gui/gobject_ptr.h"
#include "platform/linux/gui/page_scheme.h"

namespace dpz::gtk {

namespace {

// The message channel between the injected script and the bridge.
constexpr const char* kChannel = "dpzShell";

std::string bridge_script() {
  std::string script(kBridgeScript);
  const std::string_view token = "__CHANNEL__";
  script.replace(script.find(token), token.size(), Json(kChannel).dump());
  return script;
}

}  // namespace

// One call from the page, answered exactly once on the main thread. An
// answer never given (a dropped call) rejects the page's promise.
struct PageBridge::Call {
  Call(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)), context(JSC_CONTEXT(g_object_ref(context))) {}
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

  void settle(Result<Json> result) {
    if (result) {
      answer(Json{{"ok", true}, {"value", std::move(*result)}});
    } else {
      answer(Json{{"ok", false}, {"error", result.error()}});
    }
  }

  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

PageBridge::PageBridge(const AppConfig& config, CommandTable& commands, GtkWindow* window)
    : config_(config), commands_(commands), window_(window) {}

PageBridge::~PageBridge() = default;

void PageBridge::attach(WebKitUserContentManager* content) {
  const std::string script_text = bridge_script();
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  messages_ = std::make_unique<SignalConnection>(
      content, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        static_cast<PageBridge*>(data)->handle_message(value, reply);
        return TRUE;
      }),
      this);
}

void PageBridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto call = std::make_shared<Call>(reply, jsc_value_get_context(value));
  // The message does not say which page sent it: only the client's own page
  // in window "main" may call.
  if (!view_ || !is_own_page(webkit_web_view_get_uri(view_))) {
    call->settle(fail("Calls are accepted only from the client's own page"));
    return;
  }
  GCharPtr text(jsc_value_to_json(value, 0));
  Json message = Json::parse(text ? text.get() : "", nullptr, false);
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
    call->settle(fail("Malformed call"));
    return;
  }
  const std::string kind = message["kind"];
  const auto text_field = [&](const char* key) {
    return message.contains(key) && message[key].is_string() ? message[key].get<std::string>() : std::string();
  };

  if (kind == "invoke") {
    const std::string name = text_field("name");
    const Json args = message.contains("args") ? message["args"] : Json::object();
    const bool handled = commands_.invoke(name, args, [call](Result<Json> result) { call->settle(std::move(result)); });
    if (!handled) call->settle(fail(command_not_found(name)));
  } else if (kind == "alert") {
    show_dialog(text_field("message"), false, nullptr);
    call->settle(Json(nullptr));  // alert returns at once
  } else if (kind == "confirm") {
    show_dialog(text_field("message"), true, call);
  } else {
    call->settle(fail("Malformed call"));
  }
}

void PageBridge::show_dialog(const std::string& message, bool confirm, std::shared_ptr<Call> call) {
  GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config_.window.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  using Holder = std::shared_ptr<Call>;
  auto holder = std::make_unique<Holder>(std::move(call));
  // The dialog owns the connection: it goes with the dialog, and the holder
  // with it through the destroy-notify.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        if (auto& pending = *static_cast<Holder*>(data)) pending->settle(Json(response == GTK_RESPONSE_OK));
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      holder.release(), [](gpointer data, GClosure*) { std::unique_ptr<Holder>(static_cast<Holder*>(data)); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace dpz::gtk
