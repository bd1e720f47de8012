#include "shell/gtk/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/update/version.h"
#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_bridge.h"
#include "shell/gtk/page_scheme.h"
#include "shell/gtk/png.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/tray.h"

namespace dpz::gtk {

namespace {

// Test runs drive the real window through WebDriver; a normal launch never
// sets this.
bool automation_requested() {
  const char* value = std::getenv("DPZ_ATTENDANCE_TEST_AUTOMATION");
  return value && std::string_view(value) == "1";
}

// Why the window system cannot be used, for the start-up message.
std::string display_error() {
  const char* name = gdk_get_display_arg_name();
  return name ? std::string("cannot open display: ") + name : std::string("cannot open display");
}

}  // namespace

struct GtkShell::Impl {
  Impl(GtkShell& shell, const AppConfig& config, ShellEvents events, CommandTable& commands)
      : shell(shell),
        config(config),
        events(std::move(events)),
        commands(commands),
        dialogs([&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); }) {}

  GtkShell& shell;
  const AppConfig& config;
  const ShellEvents events;
  CommandTable& commands;

  GObjectPtr<GtkApplication> application;
  GtkWidget* window = nullptr;    // owned by the application
  WebKitWebView* view = nullptr;  // owned by the window
  GObjectPtr<WebKitWebContext> context;
  std::unique_ptr<PageBridge> bridge;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<InstanceLock> instance_lock;
  bool primary = false;
  int exit_code = 0;
  FileDialogs dialogs;
  std::vector<guint> stop_signal_sources;
  // Last, so that they are disconnected before anything above goes.
  std::vector<std::unique_ptr<SignalConnection>> connections;

  ~Impl() {
    for (const guint source : stop_signal_sources) g_source_remove(source);
  }

  void connect(gpointer object, const char* signal, GCallback callback) {
    connections.push_back(std::make_unique<SignalConnection>(object, signal, callback, this));
  }
  void create_window();
  void start_automation(WebKitAutomationSession* session);
};

// --- Window "main" -----------------------------------------------------------------

void GtkShell::Impl::create_window() {
  const WindowRecord& record = config.window;
  window = gtk_application_window_new(application.get());
  gtk_window_set_title(GTK_WINDOW(window), record.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), record.width, record.height);
  gtk_window_set_resizable(GTK_WINDOW(window), record.resizable);
  dialogs.set_parent(GTK_WINDOW(window));
  GdkGeometry limits{};
  limits.min_width = record.min_width;
  limits.min_height = record.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (config.default_window_icon) {
    GObjectPtr<GdkPixbuf> icon(pixbuf_from_icon(*config.default_window_icon));
    gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    gtk_window_set_default_icon(icon.get());
  }
  // A close request hides the window; the client lives on in the tray.
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   nullptr);

  const bool automation = automation_requested();
  context.reset(webkit_web_context_new());
  register_page_scheme(context.get(), config.page_files);
  if (automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    connect(context.get(), "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
              static_cast<Impl*>(data)->start_automation(session);
            }));
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  bridge = std::make_unique<PageBridge>(config, commands, GTK_WINDOW(window));
  bridge->attach(content.get());

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                      "user-content-manager", content.get(),
                                      "is-controlled-by-automation", automation, nullptr));
  bridge->set_view(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (const char* console = std::getenv("DPZ_ATTENDANCE_CONSOLE");
      console && std::string_view(console) == "1") {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  keep_on_own_page(view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, kPageUri);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

// --- Automation for the window tests ---------------------------------------------

void GtkShell::Impl::start_automation(WebKitAutomationSession* session) {
  const SemanticVersion version =
      parse_semantic_version(config.identity.version).value_or(SemanticVersion{});
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config.identity.product_name.c_str());
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
            return static_cast<Impl*>(data)->view;
          }));
}

// --- The application ----------------------------------------------------------------

static gint on_command_line(GApplication*, GApplicationCommandLine*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->primary) {
    // A second launch: bring the window to the front; its arguments and
    // working folder are not used.
    impl->shell.show_main_window();
    return 0;
  }
  impl->primary = true;
  // From here on the client runs an engine. A stop signal (Ctrl-C in a
  // terminal, the session's or a service manager's SIGTERM, the terminal's
  // hang-up) ends it as "Quit" does, on the main thread: the engine is
  // stopped before the process ends, and a second signal meanwhile changes
  // nothing.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    impl->stop_signal_sources.push_back(g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          static_cast<GtkShell::Impl*>(data)->events.end_requested();
          return G_SOURCE_CONTINUE;
        },
        impl));
  }
  impl->create_window();
  impl->events.first_activation();
  return 0;
}

GtkShell::GtkShell(const AppConfig& config, ShellEvents events, CommandTable& commands)
    : impl_(std::make_unique<Impl>(*this, config, std::move(events), commands)) {}

GtkShell::~GtkShell() = default;

std::optional<IconImage> GtkShell::decode_png(const std::string& png) {
  return gtk::decode_png(png);
}

int GtkShell::run(int argc, char** argv) {
  const std::string& product = impl_->config.identity.product_name;
  // Without a window system the toolkit would end the process with its own
  // text; the client's start-up message and code come first.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while building %s: %s\n", product.c_str(), display_error().c_str());
    return 101;
  }
  impl_->application.reset(gtk_application_new(impl_->config.identity.identifier.c_str(),
                                               G_APPLICATION_HANDLES_COMMAND_LINE));
  impl_->connect(impl_->application.get(), "command-line", G_CALLBACK(on_command_line));
  g_signal_connect(
      impl_->application.get(), "startup",
      G_CALLBACK(+[](GApplication* application, gpointer) { g_application_hold(application); }),
      nullptr);

  // On the session bus a later launch is remote and hands its command line
  // over inside g_application_run. Where there is no bus every launch looks
  // primary, so a per-user lock keeps it to one client all the same.
  GApplication* application = G_APPLICATION(impl_->application.get());
  if (g_application_register(application, nullptr, nullptr) &&
      !g_application_get_is_remote(application)) {
    auto outcome = InstanceLock::acquire(
        impl_->config.identity.identifier, [this] { show_main_window(); }, impl_->instance_lock);
    if (outcome.kind == InstanceLock::Outcome::Forwarded) return 0;
    if (outcome.kind == InstanceLock::Outcome::Unreachable) {
      std::fprintf(stderr, "%s is already running but could not be reached: %s\n", product.c_str(),
                   outcome.detail.c_str());
      return 1;
    }
    if (!outcome.detail.empty()) {
      std::fprintf(stderr, "later launches cannot reach this %s: %s\n", product.c_str(),
                   outcome.detail.c_str());
    }
  }
  const int status = g_application_run(application, argc, argv);
  // Workers still waiting on a dialog get a cancel: nothing answers them now.
  impl_->dialogs.close_all();
  if (!impl_->primary) return status;  // a second launch never touches the engine
  impl_->events.loop_ended(impl_->exit_code);
  return impl_->exit_code;
}

void GtkShell::post_to_main(std::function<void()> fn) {
  using Fn = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Fn>(std::move(fn)).release(),
      [](gpointer data) { std::unique_ptr<Fn>(static_cast<Fn*>(data)); });
}

void GtkShell::request_exit(int code) {
  impl_->exit_code = code;
  g_application_quit(G_APPLICATION(impl_->application.get()));
}

Status GtkShell::create_tray() {
  auto built = build_tray(impl_->config, *impl_->config.default_window_icon,
                          [this](const std::string& id) { impl_->events.tray_item(id); });
  if (!built) return fail(built.error());
  impl_->tray = std::move(*built);
  return {};
}

void GtkShell::show_main_window() {
  if (!impl_->window) return;
  gtk_widget_show(impl_->window);
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void GtkShell::emit_event(std::string_view name, const std::string& payload_json) {
  // Both values enter the script as JSON, never as raw text.
  const std::string script =
      "window.dispatchEvent(new CustomEvent(" + Json(std::string(name)).dump(-1, ' ', true) +
      ", { detail: JSON.parse(" + Json(payload_json).dump(-1, ' ', true) + ") }));";
  post_to_main([this, script] {
    if (!impl_->view) return;
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

DialogAnswer GtkShell::choose_folder(const FolderDialogRequest& request) {
  return impl_->dialogs.choose_folder(request);
}

DialogAnswer GtkShell::choose_save_file(const SaveDialogRequest& request) {
  return impl_->dialogs.choose_save_file(request);
}

}  // namespace dpz::gtk
