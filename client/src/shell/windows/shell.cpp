#include "shell/windows/shell.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>

#include "core/commands.h"
#include "core/page_host.h"
#include "platform/windows/win32.h"
#include "shell/windows/file_dialogs.h"
#include "shell/windows/page_view.h"
#include "shell/windows/single_instance.h"
#include "shell/windows/test_page_view.h"
#include "shell/windows/tray.h"
#include "shell/windows/view_recovery.h"
#include "shell/windows/window.h"
#include "shell/windows/window_icon.h"

namespace dpz::win {

namespace {

constexpr UINT_PTR kViewRetryTimer = 1;

}  // namespace

struct WinShell::Impl {
  Impl(WinShell& shell, const AppConfig& config, ShellEvents events, CommandTable& commands)
      : shell(shell),
        config(config),
        events(std::move(events)),
        host(
            config, commands,
            [this](const std::string& text, bool confirm, std::function<void(bool)> answered) {
              message_box(text, confirm, std::move(answered));
            },
            kPageOrigin, [&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); }),
        dialogs([&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); }) {}

  WinShell& shell;
  const AppConfig& config;
  const ShellEvents events;
  PageHost host;
  // Only the first launch reports the loop's end and the session's.
  bool primary = false;
  int exit_code = 0;

  // The large icon, and the small one at the system's DPI (the class's and
  // the tray's).
  UniqueIcon icon_big;
  UniqueIcon icon_small;
  win32::UniqueHandle instance_mutex;
  std::unique_ptr<InstanceWindow> instance;
  std::unique_ptr<MainWindow> main;
  std::unique_ptr<Tray> tray;
  FileDialogs dialogs;
  std::unique_ptr<WindowPageView> view;
  std::filesystem::path user_data;
  // The view's making and its recovery: which view the failures a view
  // reports belong to (a replaced one's are only logged), the attempt at
  // making the current one, and whether one was ever made (until then a
  // view that cannot be made is a failed start).
  ViewRecovery recovery;
  std::uint64_t view_serial = 0;
  int creation_attempt = 1;
  bool view_made_once = false;

  ~Impl() { host.detach(); }

  Status create_windows();
  void open_page();
  void make_view();
  void view_made(MadeView made);
  void view_process_failed(std::uint64_t serial, ViewProcess process, const std::string& detail);
  void log(const std::string& line);
  std::string build_error(const std::string& reason);
  void fail_to_start(const std::string& reason);
  void page_cannot_be_shown(const std::string& reason);
  void message_box(const std::string& text, bool confirm, std::function<void(bool)> answered);
  void session_ending();
};

// --- Windows ---------------------------------------------------------------------------

// The hand-over window first: it runs what is posted to the main thread.
Status WinShell::Impl::create_windows() {
  auto made_instance =
      InstanceWindow::create(config.identity.identifier, [this] { shell.show_main_window(); });
  if (!made_instance) return fail(made_instance.error());
  instance = std::move(*made_instance);
  auto made_main = MainWindow::create(config.window, icon_big.get(), icon_small.get(),
                                      {.moved =
                                           [this] {
                                             if (view) view->fit();
                                           },
                                       .focused =
                                           [this] {
                                             if (view) view->focus();
                                           },
                                       .timer =
                                           [this](UINT_PTR id) {
                                             if (id == kViewRetryTimer) make_view();
                                           },
                                       .session_ending = [this] { session_ending(); }});
  if (!made_main) return fail(made_main.error());
  main = std::move(*made_main);
  dialogs.set_parent(main->handle());
  return {};
}

// The session ends: the exit event stops the engine like a quit.
void WinShell::Impl::session_ending() {
  if (!primary) return;
  tray.reset();
  events.loop_ended(0);
}

// --- The page's view ---------------------------------------------------------------------

void WinShell::Impl::open_page() {
  creation_attempt = 1;
  make_view();
}

void WinShell::Impl::make_view() {
  // Posted: the view is never replaced inside its own event.
  ProcessFailed failed = [this, serial = view_serial](ViewProcess process,
                                                      const std::string& detail) {
    shell.post_to_main(
        [this, serial, process, detail] { view_process_failed(serial, process, detail); });
  };
  ViewMade made = [this](MadeView result) { view_made(std::move(result)); };
  ViewLog view_log = [this](const std::string& line) { log(line); };
  // Test runs drive the window, tray, hand-over and the page's calls without
  // a web view (no runtime exists on the test machines).
  if (test_page_view_requested()) {
    create_test_page_view(host.events(), std::move(failed), std::move(view_log), std::move(made));
  } else {
    create_webview2(main->handle(), user_data, host.events(), std::move(failed),
                    std::move(view_log), std::move(made));
  }
}

// A busy user-data folder is waited for a few times; any other failure, or
// the last of those, is final: at start the client cannot be built and
// ends as without a runtime, later it says that the page cannot be shown.
void WinShell::Impl::view_made(MadeView made) {
  if (!made) {
    const ViewError& error = made.error();
    if (const auto delay = view_creation_retry_delay(error.code, creation_attempt)) {
      log("the web view cannot be made yet, trying again: " + error.reason);
      ++creation_attempt;
      main->set_timer(kViewRetryTimer, static_cast<UINT>(delay->count()));
      return;
    }
    recovery.recreation_ended();
    if (view_made_once) {
      page_cannot_be_shown(error.reason);
    } else {
      fail_to_start(error.reason);
    }
    return;
  }
  recovery.recreation_ended();
  view_made_once = true;
  view = std::move(*made);
  host.open(*view);
  view->fit();
}

void WinShell::Impl::view_process_failed(std::uint64_t serial, ViewProcess process,
                                         const std::string& detail) {
  const std::string failure = "the web view's " + std::string(view_process_name(process)) +
                              " process failed (" + detail + ")";
  if (serial != view_serial) {
    log(failure + "; that view was already replaced");
    return;
  }
  switch (recovery.process_failed(process, ViewClock::now())) {
    case ViewAction::recreate:
      log(failure + "; making the view again");
      host.detach();
      view.reset();
      ++view_serial;
      creation_attempt = 1;
      make_view();
      break;
    case ViewAction::reload:
      log(failure + "; loading the page again");
      host.reload();
      break;
    case ViewAction::log_only: log(failure); break;
    case ViewAction::give_up:
      log(failure);
      page_cannot_be_shown("its web view failed " +
                           std::to_string(ViewRecovery::kRecoveriesPerMinute + 1) +
                           " times within a minute");
      break;
  }
}

// --- Messages ----------------------------------------------------------------------------

// Standard error, which a windowed program has not, and the client's log
// once set-up has chosen its folder.
void WinShell::Impl::log(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (primary && events.log) events.log(line);
}

std::string WinShell::Impl::build_error(const std::string& reason) {
  return "error while building " + config.identity.product_name + ": " + reason;
}

// As a start without a runtime ends, once the engine that set-up started
// is stopped again by the loop's end.
void WinShell::Impl::fail_to_start(const std::string& reason) {
  const std::string text = build_error(reason);
  log(text);
  MessageBoxW(nullptr, win32::to_utf16(text).c_str(),
              win32::to_utf16(config.identity.product_name).c_str(), MB_OK | MB_ICONERROR);
  exit_code = 101;
  PostQuitMessage(0);
}

// The client lives on in the tray, its engine too; only the page is gone.
void WinShell::Impl::page_cannot_be_shown(const std::string& reason) {
  const std::string& product = config.identity.product_name;
  const std::string text = product + " cannot show its page: " + reason + ". Quit " + product +
                           " from its icon in the notification area and start it again.";
  log(text);
  MessageBoxW(main->handle(), win32::to_utf16(text).c_str(), win32::to_utf16(product).c_str(),
              MB_OK | MB_ICONERROR);
}

// Reply first, dialog after: the page's call never waits inside the view's
// event, and the loop goes on while the box is open.
void WinShell::Impl::message_box(const std::string& text, bool confirm,
                                 std::function<void(bool)> answered) {
  shell.post_to_main([this, text, confirm, answered = std::move(answered)] {
    if (main) main->message_box(text, confirm, answered);
  });
}

// --- The shell ----------------------------------------------------------------------------------

WinShell::WinShell(const AppConfig& config, ShellEvents events, CommandTable& commands)
    : impl_(std::make_unique<Impl>(*this, config, std::move(events), commands)) {}

WinShell::~WinShell() = default;

int WinShell::run() {
  Impl& impl = *impl_;
  const std::string& product = impl.config.identity.product_name;
  const auto build_error = [&impl, &product](const std::string& reason) {
    const std::string text = impl.build_error(reason);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    MessageBoxW(nullptr, win32::to_utf16(text).c_str(), win32::to_utf16(product).c_str(),
                MB_OK | MB_ICONERROR);
    return 101;
  };

  // Single instance, before anything else: a later launch hands over and
  // ends without touching the engine.
  switch (claim_instance(impl.config.identity.identifier, impl.instance_mutex)) {
    case InstanceClaim::first: break;
    case InstanceClaim::handed_over: return 0;
    case InstanceClaim::unreachable:
      std::fprintf(stderr, "%s is already running but could not be reached\n", product.c_str());
      return 1;
  }

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    return build_error("COM cannot be started on the main thread");
  }
  if (!test_page_view_requested()) {
    if (const Status available = webview2_available(); !available) {
      return build_error(available.error());
    }
  }
  if (impl.config.default_window_icon) {
    impl.icon_big.reset(icon_handle(*impl.config.default_window_icon));
    impl.icon_small = load_small_icon();
  }
  if (const Status made = impl.create_windows(); !made) return build_error(made.error());

  impl.user_data = local_app_data() / impl.config.identity.identifier / "EBWebView";
  impl.host.on_log([&impl](const std::string& line) { impl.log(line); });
  impl.open_page();
  impl.primary = true;
  impl.events.first_activation();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  impl.tray.reset();
  impl.events.loop_ended(impl.exit_code);
  return impl.exit_code;
}

void WinShell::post_to_main(std::function<void()> fn) {
  if (impl_->instance) impl_->instance->post(std::move(fn));
}

void WinShell::request_exit(int code) {
  impl_->exit_code = code;
  // From any thread: the loop ends on the main one.
  post_to_main([] { PostQuitMessage(0); });
}

Status WinShell::create_tray() {
  auto built = build_tray(
      impl_->config.tray, impl_->icon_small ? impl_->icon_small.get() : impl_->icon_big.get(),
      [this](const std::string& id) { impl_->events.tray_item(id); },
      [this] { show_main_window(); }, [this](const std::string& line) { impl_->log(line); });
  if (!built) return fail(built.error());
  impl_->tray = std::move(*built);
  return {};
}

void WinShell::show_main_window() {
  if (impl_->main) impl_->main->show();
}

void WinShell::emit_event(std::string_view name, const std::string& payload_json) {
  impl_->host.emit_event(name, payload_json);
}

DialogAnswer WinShell::choose_folder(const FolderDialogRequest& request) {
  return impl_->dialogs.choose_folder(request);
}

DialogAnswer WinShell::choose_save_file(const SaveDialogRequest& request) {
  return impl_->dialogs.choose_save_file(request);
}

}  // namespace dpz::win
