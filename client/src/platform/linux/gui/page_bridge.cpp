#include "platform/linux/gui/page_bridge.h"

#include <cstdio>
#include <memory>
#include <random>

#include "core/commands.h"
#include "platform/linux/gui/bridge_script.h"
#include "platform/linux/gui/gobject_ptr.h"
#include "platform/linux/gui/page_scheme.h"

namespace dpz::gtk {

namespace {

// The message channel between the injected script and the bridge.
constexpr const char* kChannel = "dpzShell";

// The one built-in operation this client offers: the message dialog behind
// the page's alert and confirm. Every other admitted operation answers that
// it is not offered; none of them can start, kill or write to a process.
constexpr std::string_view kMessageDialog = "dialog:message";

std::string fill(std::string script, std::string_view placeholder, const Json& value) {
  script.replace(script.find(placeholder), placeholder.size(), value.dump(-1, ' ', true));
  return script;
}

std::string new_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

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
  content_ = content;
  page_token_ = loading_token_ = new_token();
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
    loading_token_ = new_token();
    inject_script();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    page_token_ = loading_token_;
  }
}

void PageBridge::inject_script() {
  const std::string text =
      fill(fill(kBridgeScript, "__CHANNEL__", kChannel), "__TOKEN__", loading_token_);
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
  const auto token = message.find("token");
  if (token == message.end() || !token->is_string()) return CallOrigin::remote;
  const auto& text = token->get_ref<const std::string&>();
  return text == page_token_ || text == loading_token_ ? CallOrigin::local : CallOrigin::remote;
}

void PageBridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto call = std::make_shared<Call>(reply, jsc_value_get_context(value));
  GCharPtr text(jsc_value_to_json(value, 0));
  Json message = Json::parse(text ? text.get() : "", nullptr, false);
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
    call->settle(fail("Malformed call"));
    return;
  }
  const CallOrigin origin = origin_of(message);
  const std::string kind = message["kind"];
  if (kind == "invoke") {
    // The client's own commands: for window "main" and its own page only.
    if (origin != CallOrigin::local) {
      call->settle(fail("Calls are accepted only from the client's own page"));
      return;
    }
    const auto name_field = message.find("name");
    const std::string name = name_field != message.end() && name_field->is_string()
                                 ? name_field->get<std::string>()
                                 : "";
    const Json args = message.contains("args") ? message["args"] : Json::object();
    const bool handled = commands_.invoke(
        name, args, [call](Result<Json> result) { call->settle(std::move(result)); });
    if (!handled) call->settle(fail(command_not_found(name)));
  } else if (kind == "operation") {
    handle_operation(message, origin, std::move(call));
  } else {
    call->settle(fail("Malformed call"));
  }
}

// A built-in operation: `family`, `command` and `args`; the child-process
// operations name their program in `args.program` (and `args.sidecar` for
// the program shipped beside the client).
void PageBridge::handle_operation(const Json& message, CallOrigin origin,
                                  std::shared_ptr<Call> call) {
  const auto text = [](const Json& object, const char* key) -> std::optional<std::string> {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto family = text(message, "family");
  const auto command = text(message, "command");
  const Json args =
      message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();
  if (!family || !command) {
    call->settle(fail("Malformed call"));
    return;
  }
  const auto program_name = text(args, "program");
  std::optional<ScopedProgram> program;
  if (program_name) {
    program = ScopedProgram{*program_name, args.contains("sidecar") && args["sidecar"] == true};
  }
  const OperationCall request{
      .window = view_ ? std::string_view(config_.window.label) : std::string_view(),
      .origin = origin,
      .family = *family,
      .command = *command,
      .program = program};
  if (const Status admitted = admit_operation(config_.permissions, request); !admitted) {
    call->settle(std::unexpected(admitted.error()));
    return;
  }
  const std::string key = *family + ":" + *command;
  if (key != kMessageDialog) {
    call->settle(fail("Operation " + key + " is not offered by this client"));
    return;
  }
  // The message dialog: an alert answers at once, a confirm when answered.
  const std::string shown = text(args, "message").value_or("");
  if (args.contains("confirm") && args["confirm"] == true) {
    show_dialog(shown, true, std::move(call));
  } else {
    show_dialog(shown, false, nullptr);
    call->settle(Json(nullptr));
  }
}

void PageBridge::show_dialog(const std::string& message, bool confirm, std::shared_ptr<Call> call) {
  GtkWidget* dialog = gtk_message_dialog_new(
      window_, GTK_DIALOG_DESTROY_WITH_PARENT, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config_.window.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  using Holder = std::shared_ptr<Call>;
  auto holder = std::make_unique<Holder>(std::move(call));
  // The dialog owns the connection: it goes with the dialog, and the holder
  // with it through the destroy-notify.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        if (auto& pending = *static_cast<Holder*>(data))
          pending->settle(Json(response == GTK_RESPONSE_OK));
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      holder.release(),
      [](gpointer data, GClosure*) { std::unique_ptr<Holder>(static_cast<Holder*>(data)); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace dpz::gtk
