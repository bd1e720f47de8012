#include "shell/gtk/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <signal.h>

#include <array>
#include <cstdio>
#include <vector>

#include "core/page_host.h"
#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_view.h"
#include "shell/gtk/png.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/test_settings.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/window.h"

namespace dpz::gtk {

namespace {

// The system's requests to end: Ctrl-C in a terminal, the session's or a
// service manager's SIGTERM, the terminal's hang-up.
constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// Set by a stop signal that arrives before run takes them over.
volatile sig_atomic_t stop_signal_noted = 0;

extern "C" void note_stop_signal(int) { stop_signal_noted = 1; }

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
        host(
            config, commands,
            [this](const std::string& text, bool confirm, std::function<void(bool)> answered) {
              if (window) window->message_box(text, confirm, std::move(answered));
            },
            kPageOrigin, [&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); }),
        dialogs([&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); }) {}

  GtkShell& shell;
  const AppConfig& config;
  const ShellEvents events;
  PageHost host;

  GObjectPtr<GtkApplication> application;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<WebKitPageView> view;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<InstanceLock> instance_lock;
  bool primary = false;
  // A stop signal arrived before this launch knew it was the first.
  bool end_signalled = false;
  int exit_code = 0;
  FileDialogs dialogs;
  std::vector<guint> stop_signal_sources;
  // Last, so that they are disconnected before anything above goes.
  std::vector<std::unique_ptr<SignalConnection>> connections;

  ~Impl() {
    host.detach();
    for (const guint source : stop_signal_sources) g_source_remove(source);
  }

  void connect(gpointer object, const char* signal, GCallback callback) {
    connections.push_back(std::make_unique<SignalConnection>(object, signal, callback, this));
  }
  void open_window();
  void take_stop_signals();
};

// A stop signal ends the first launch as "Quit" does, on the main thread:
// the engine is stopped before the process ends, and a second signal
// meanwhile changes nothing. One that arrives before the launch knows
// whether it is the first waits for that: the first launch then sets up and
// ends at once, a later one hands over and ends as it would anyway.
void GtkShell::Impl::take_stop_signals() {
  for (const int signal : kStopSignals) {
    stop_signal_sources.push_back(g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          auto* impl = static_cast<GtkShell::Impl*>(data);
          if (impl->primary) {
            impl->events.end_requested();
          } else {
            impl->end_signalled = true;
          }
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  // Noted since the process began (note_stop_signals); from here GLib
  // takes them, and one that came meanwhile counts as come now.
  if (stop_signal_noted) end_signalled = true;
}

// Window "main" showing the page.
void GtkShell::Impl::open_window() {
  window =
      std::make_unique<MainWindow>(application.get(), config.window, config.default_window_icon);
  dialogs.set_parent(window->handle());
  std::optional<AutomationInfo> automation;
  if (test_settings::automation_requested()) {
    automation =
        AutomationInfo{.name = config.identity.product_name, .version = config.identity.version};
  }
  view = std::make_unique<WebKitPageView>(host.events(), std::move(automation));
  window->set_content(view->widget());
  host.open(*view);
  window->show_first();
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
  impl->open_window();
  impl->events.first_activation();
  if (impl->end_signalled) impl->events.end_requested();
  return 0;
}

GtkShell::GtkShell(const AppConfig& config, ShellEvents events, CommandTable& commands)
    : impl_(std::make_unique<Impl>(*this, config, std::move(events), commands)) {}

GtkShell::~GtkShell() = default;

std::optional<IconImage> GtkShell::decode_png(const std::string& png) {
  return gtk::decode_png(png);
}

void GtkShell::note_stop_signals() {
  // A handler rather than a blocked mask: a library may have started a
  // thread before main that takes whatever signal it does not block.
  struct sigaction action{};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

int GtkShell::run(int argc, char** argv) {
  impl_->take_stop_signals();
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
  // Workers still waiting on a dialog get a failure: nothing answers them now.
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
  if (impl_->window) impl_->window->show();
}

void GtkShell::emit_event(std::string_view name, const std::string& payload_json) {
  impl_->host.emit_event(name, payload_json);
}

DialogAnswer GtkShell::choose_folder(const FolderDialogRequest& request) {
  return impl_->dialogs.choose_folder(request);
}

DialogAnswer GtkShell::choose_save_file(const SaveDialogRequest& request) {
  return impl_->dialogs.choose_save_file(request);
}

}  // namespace dpz::gtk
