/*
 * Runs the client's Linux window: a GTK application with one window holding a WebKit view, which
 * loads the page from the embedded file map through the "app" scheme, keeps navigation on that
 * origin, and passes page calls to the command table over a script message channel whose replies
 * PendingReply settles once. run() registers the application, takes a per-user lock where there is
 * no session bus, and on the first command-line signal builds the window and the tray; later
 * launches only raise the window. Work from other threads reaches the main loop through
 * post_to_main, which emit_event and the file dialogs use. The primary instance stops the engine
 * before run returns its exit code.
 */
#include "platform/linux/gui/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "config/assets.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/engine.h"
#include "core/startup.h"
#include "platform/linux/gui/bridge_script.h"
#include "platform/linux/gui/file_dialogs.h"
#include "platform/linux/gui/gobject_ptr.h"
#include "platform/linux/gui/instance_lock.h"
#include "platform/linux/gui/tray.h"

namespace dpz::gtk {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://main";
constexpr const char* kPageUri = "app://main/index.html";
// Must match the detail of the message signal connected in create_window; the page's handler is
// looked up under this name.
constexpr const char* kChannel = "dpzShell";

// Test runs drive the real window through WebDriver; a normal launch never
// sets this.
bool automation_requested() {
  const char* value = std::getenv("DPZ_ATTENDANCE_TEST_AUTOMATION");
  return value && std::string_view(value) == "1";
}

bool is_own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  const std::string_view origin(kOrigin);
  return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

// The rows are packed 8-bit RGBA with alpha, so the rowstride is width * 4 (32 pixels wide gives
// 128 bytes). The pixbuf keeps its own reference to the bytes, so dropping ours here leaves it
// valid; the caller owns the returned pixbuf.
GdkPixbuf* pixbuf_from_icon(const IconImage& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// One call from the page, answered exactly once on the main thread. An
// answer never given (a dropped reply) rejects the page's promise.
class PendingReply {
 public:
  // Takes its own references on the reply and the script context, so the call can be answered
  // after the signal handler has returned, from a command's callback.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Runs when the last shared owner lets go; a call that was never answered (a command that
  // dropped its callback, a dialog destroyed without a response) is rejected here.
  ~PendingReply() {
    if (reply_) answer(Json{{"ok", false}, {"error", "The client dropped the call"}});
    g_object_unref(context_);
  }

  // Answers at most once: reply_ is cleared afterwards, so a later answer or the destructor does
  // nothing. The value is a string that the bridge script passes to JSON.parse.
  void answer(const Json& payload) {
    if (!reply_) return;
    // The answer crosses into the page as JSON text: ASCII-only, so every
    // character survives, and parsed there, so objects keep their key order
    // (a structured value loses it on the way between processes).
    const std::string text = payload.dump(-1, ' ', true);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

  // Builds the {ok, value} or {ok: false, error} shape that the bridge script reads to resolve or
  // reject the page's promise.
  void settle(Result<Json> result) {
    if (result) {
      answer(Json{{"ok", true}, {"value", std::move(*result)}});
    } else {
      answer(Json{{"ok", false}, {"error", result.error()}});
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// State that the static GTK and WebKit callbacks reach through their user-data pointer, so it must
// outlive every signal connected with it. FileDialogs gets a function that moves work onto the
// main loop through post_to_main.
struct GtkShell::Impl {
  explicit Impl(GtkShell& shell, const AppConfig& config)
      : shell(shell), config(config), dialogs([&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); }) {}

  GtkShell& shell;
  const AppConfig& config;
  App* app = nullptr;
  CommandTable* commands = nullptr;

  GObjectPtr<GtkApplication> application;
  GtkWidget* window = nullptr;  // owned by the application
  WebKitWebView* view = nullptr;  // owned by the window
  GObjectPtr<WebKitWebContext> context;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<InstanceLock> instance_lock;
  // Set by the first command-line signal; tells the instance that owns the window and the engine
  // from a later launch's signal.
  bool primary = false;
  // Set by request_exit and returned by run for the primary instance.
  int exit_code = 0;
  FileDialogs dialogs;

  void create_window();
  Status setup();
  void on_tray_menu(const std::string& id);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void show_dialog(const std::string& message, bool confirm, std::shared_ptr<PendingReply> pending);
};

// --- Page files from the embedded map -------------------------------------------

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Asset> asset;
  // Only URIs on the client's own origin are resolved; any other address under the scheme ends as
  // not found.
  if (is_own_page(uri)) asset = resolve_asset(impl->config.page_files, webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(asset->body.size());
  // The body moves to the heap and the GBytes takes it over, freeing it through its free function;
  // release comes after the GBytes exists, so the string is neither copied nor freed twice.
  auto body = std::make_unique<std::string>(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      body.get());
  body.release();
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only this function's references; the request keeps what it still needs from the
  // response, stream and bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Navigation stays on the client's own page ---------------------------------

static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  // Requests for a new window (window.open, target="_blank") are always refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A navigation away from the own origin is dropped; other decision types, such as responses,
    // fall through to WebKit's default by returning FALSE.
    if (!is_own_page(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// --- The bridge ---------------------------------------------------------------------

static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  // TRUE claims the message; its reply is answered through PendingReply, at once or later.
  static_cast<GtkShell::Impl*>(data)->handle_message(value, reply);
  return TRUE;
}

void GtkShell::Impl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Made first so that every path below either settles it or leaves the destructor to reject the
  // call.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // The message does not say which page sent it: only the client's own page
  // in window "main" may call.
  if (!view || !is_own_page(webkit_web_view_get_uri(view))) {
    pending->settle(fail("Calls are accepted only from the client's own page"));
    return;
  }
  GCharPtr text(jsc_value_to_json(value, 0));
  // With exceptions off, unparsable or empty text yields a discarded value, which is not an object
  // and so ends as "Malformed call".
  Json message = Json::parse(text ? text.get() : "", nullptr, false);
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
    pending->settle(fail("Malformed call"));
    return;
  }
  const std::string kind = message["kind"];
  // A missing or non-string field reads as empty text: {"kind":"alert","message":5} shows an empty
  // dialog.
  const auto text_field = [&](const char* key) {
    return message.contains(key) && message[key].is_string() ? message[key].get<std::string>() : std::string();
  };

  if (kind == "invoke") {
    const std::string name = text_field("name");
    const Json args = message.contains("args") ? message["args"] : Json::object();
    // The callback holds a shared reference, keeping the reply alive until the command settles it;
    // invoke returns false for an unknown name, and that is answered here.
    const bool handled =
        commands->invoke(name, args, [pending](Result<Json> result) { pending->settle(std::move(result)); });
    if (!handled) pending->settle(fail(command_not_found(name)));
  } else if (kind == "alert") {
    // No reply goes into the dialog, so its response answers nothing; the page's promise resolves
    // with null straight away.
    show_dialog(text_field("message"), false, nullptr);
    pending->settle(Json(nullptr));  // alert returns at once
  } else if (kind == "confirm") {
    // The reply travels into the dialog and is resolved true only for OK; any other response, such
    // as closing the dialog, gives false.
    show_dialog(text_field("message"), true, pending);
  } else {
    pending->settle(fail("Malformed call"));
  }
}

void GtkShell::Impl::show_dialog(const std::string& message, bool confirm, std::shared_ptr<PendingReply> pending) {
  // Modal on the main window and destroyed with it.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config.window.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  using Holder = std::shared_ptr<PendingReply>;
  // The holder is owned by the signal closure: its destroy notify frees it when the handler goes
  // with the dialog, dropping the shared reference, which rejects a confirm that never got a
  // response.
  auto holder = std::make_unique<Holder>(std::move(pending));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        // An alert's holder is empty, so only the dialog is destroyed.
        if (auto& reply = *static_cast<Holder*>(data)) reply->settle(Json(response == GTK_RESPONSE_OK));
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      holder.release(), [](gpointer data, GClosure*) { std::unique_ptr<Holder>(static_cast<Holder*>(data)); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

// --- Automation for the window tests ---------------------------------------------

static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // The automation session drives the existing view instead of opening a new one.
  return static_cast<GtkShell::Impl*>(data)->view;
}

static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->config.identity.product_name.c_str());
  webkit_application_info_set_version(info, 1, 5, 27);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

// --- Window "main" -----------------------------------------------------------------

void GtkShell::Impl::create_window() {
  const WindowRecord& record = config.window;
  window = gtk_application_window_new(application.get());
  gtk_window_set_title(GTK_WINDOW(window), record.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), record.width, record.height);
  gtk_window_set_resizable(GTK_WINDOW(window), record.resizable);
  // File dialogs open over this window.
  dialogs.set_parent(GTK_WINDOW(window));
  GdkGeometry limits{};
  limits.min_width = record.min_width;
  limits.min_height = record.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (config.default_window_icon) {
    // Our reference is dropped at the end of this block; the window and the default keep their
    // own. The default icon also applies to windows made later, such as the message dialogs.
    GObjectPtr<GdkPixbuf> icon(pixbuf_from_icon(*config.default_window_icon));
    gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    gtk_window_set_default_icon(icon.get());
  }
  // A close request hides the window; the client lives on in the tray.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   nullptr);

  const bool automation = automation_requested();
  context.reset(webkit_web_context_new());
  // The scheme is registered before the view exists and loads its first page.
  webkit_web_context_register_uri_scheme(context.get(), kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Injected into the top frame at document start, so __DPZ_SHELL__ and the replaced alert and
  // confirm exist before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  // Registered with replies, in the default script world (null), which is where the injected
  // script posts.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kChannel, nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::dpzShell", G_CALLBACK(on_script_message),
                   this);

  // The automation property must agree with the context, which allows automation only when the
  // test variable is set.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                      content.get(), "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (const char* console = std::getenv("DPZ_ATTENDANCE_CONSOLE"); console && std::string_view(console) == "1") {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The policy handler is connected before the load, so the first navigation already passes
  // through it.
  webkit_web_view_load_uri(view, kPageUri);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

// --- Set-up, tray and exit ---------------------------------------------------------

Status GtkShell::Impl::setup() {
  // The update flow runs inside the client's own commands; there is nothing
  // further to register for it here.
  prepare_engine(*app);
  // Fails after prepare_engine has run; the caller then stops the engine so it does not outlive
  // the failed start.
  if (!config.default_window_icon) return fail("default window icon missing");
  auto built = build_tray(config, *config.default_window_icon, [this](const std::string& id) { on_tray_menu(id); });
  if (!built) return fail(built.error());
  tray = std::move(*built);
  return {};
}

// Only "open" and "quit" do anything; other ids are ignored. Quit stops the engine before asking
// the application to end.
void GtkShell::Impl::on_tray_menu(const std::string& id) {
  if (id == "open") {
    shell.show_main_window();
  } else if (id == "quit") {
    stop_engine(*app);
    shell.request_exit(0);
  }
}

static gint on_command_line(GApplication*, GApplicationCommandLine*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // Also reached when another launch hands its command line over on the session bus.
  if (impl->primary) {
    // A second launch: bring the window to the front; its arguments and
    // working folder are not used.
    impl->shell.show_main_window();
    return 0;
  }
  impl->primary = true;
  impl->create_window();
  if (auto ready = impl->setup(); !ready) {
    std::fprintf(stderr, "%s\n", ready.error().c_str());
    // An engine started before the failure must not outlive its client.
    stop_engine(*impl->app);
    // Stores 101 and quits the loop; run returns the stored code once g_application_run is back.
    impl->shell.request_exit(101);
  }
  return 0;
}

GtkShell::GtkShell(const AppConfig& config) : impl_(std::make_unique<Impl>(*this, config)) {}

GtkShell::~GtkShell() = default;

int GtkShell::run(App& app, CommandTable& commands, int argc, char** argv) {
  impl_->app = &app;
  impl_->commands = &commands;
  impl_->application.reset(
      gtk_application_new(impl_->config.identity.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(impl_->application.get(), "command-line", G_CALLBACK(on_command_line), impl_.get());
  g_signal_connect(impl_->application.get(), "startup",
                   G_CALLBACK(+[](GApplication* application, gpointer) { g_application_hold(application); }), nullptr);

  // On the session bus a later launch is remote and hands its command line
  // over inside g_application_run. Where there is no bus every launch looks
  // primary, so a per-user lock keeps it to one client all the same.
  GApplication* application = G_APPLICATION(impl_->application.get());
  // Only a registered, local instance takes the lock; a remote one forwards its command line
  // inside g_application_run instead.
  if (g_application_register(application, nullptr, nullptr) && !g_application_get_is_remote(application)) {
    const auto outcome = InstanceLock::acquire(
        impl_->config.identity.identifier, [this] { show_main_window(); }, impl_->instance_lock);
    // Another client holds the lock and was asked to show its window; this launch ends with 0
    // without running a loop.
    if (outcome == InstanceLock::Outcome::Forwarded) return 0;
  }
  const int status = g_application_run(application, argc, argv);
  // Workers still waiting on a dialog get a cancel: nothing answers them now.
  impl_->dialogs.close_all();
  if (!impl_->primary) return status;  // a second launch never touches the engine
  // The exit event: stop the engine once more before the process ends.
  stop_engine(app);
  return impl_->exit_code;
}

void GtkShell::post_to_main(std::function<void()> fn) {
  using Fn = std::function<void()>;
  // The function is moved to the heap and run once on the main loop; the destroy notify frees it
  // whether or not it ran. It may be called from any thread, since g_idle_add_full may.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Fn>(std::move(fn)).release(), [](gpointer data) { std::unique_ptr<Fn>(static_cast<Fn*>(data)); });
}

void GtkShell::request_exit(int code) {
  // Stored before quitting so that run reads it once the loop has ended.
  impl_->exit_code = code;
  g_application_quit(G_APPLICATION(impl_->application.get()));
}

void GtkShell::show_main_window() {
  // Nothing to show before create_window has run.
  if (!impl_->window) return;
  gtk_widget_show(impl_->window);
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void GtkShell::emit_event(std::string_view name, const std::string& payload_json) {
  // Both values enter the script as JSON, never as raw text.
  const std::string script = "window.dispatchEvent(new CustomEvent(" + Json(std::string(name)).dump(-1, ' ', true) +
                             ", { detail: JSON.parse(" + Json(payload_json).dump(-1, ' ', true) + ") }));";
  // Runs on the main loop, where the view is used; the event is dropped when no view exists yet.
  post_to_main([this, script] {
    if (!impl_->view) return;
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

DialogAnswer GtkShell::choose_folder(const FolderDialogRequest& request) {
  return impl_->dialogs.choose_folder(request);
}

DialogAnswer GtkShell::choose_save_file(const SaveDialogRequest& request) {
  return impl_->dialogs.choose_save_file(request);
}

std::optional<IconImage> decode_png(const std::string& png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr);
  // Close always runs, so the loader is finished even after a failed write; either failure yields
  // nullopt.
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return std::nullopt;
  GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!loaded) return std::nullopt;
  // add_alpha returns a new four-channel pixbuf that is owned here, so an RGB PNG also yields
  // RGBA; the loaded pixbuf stays owned by the loader.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0));
  IconImage icon;
  icon.width = gdk_pixbuf_get_width(pixbuf.get());
  icon.height = gdk_pixbuf_get_height(pixbuf.get());
  icon.png = png;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  icon.rgba.reserve(static_cast<std::size_t>(icon.width) * icon.height * 4);
  // Rows are copied one by one because the rowstride may exceed width * 4: for a 3-pixel row, only
  // its 12 bytes are kept and any padding after them is dropped.
  for (int y = 0; y < icon.height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    icon.rgba.insert(icon.rgba.end(), row, row + icon.width * 4);
  }
  return icon;
}

}  // namespace dpz::gtk
