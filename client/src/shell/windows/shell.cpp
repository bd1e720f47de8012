#include "shell/windows/shell.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/page_calls.h"
#include "core/page_host.h"
#include "platform/windows/win32.h"
#include "shell/windows/com.h"
#include "shell/windows/file_uri.h"
#include "shell/windows/page_view.h"
#include "shell/windows/test_page_view.h"
#include "shell/windows/window_icon.h"
#include "shell/windows/window_owner.h"

namespace dpz::win {

namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT_PTR kViewRetryTimer = 1;
constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kTrayIconId = 1;
constexpr const wchar_t* kMainClass = L"DPZAttendanceMain";
constexpr const wchar_t* kTrayClass = L"DPZAttendanceTray";

// The class of the message-only window a later launch hands over to: one
// per identifier, so the name is the single-instance key too.
std::wstring instance_class(const AppConfig& config) {
  return win32::to_utf16(config.identity.identifier) + L".instance";
}

// Logical pixels at `dpi`.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// The window size whose client area is `width` x `height` logical pixels
// at `dpi`: the frame's own parts (borders, caption) are those of that DPI
// too, which AdjustWindowRectEx would take from the system's DPI instead.
SIZE frame_for_client(int width, int height, DWORD style, UINT dpi) {
  using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT frame{0, 0, scaled(width, dpi), scaled(height, dpi)};
  if (!adjust_for_dpi || !adjust_for_dpi(&frame, style, FALSE, 0, dpi))
    AdjustWindowRectEx(&frame, style, FALSE, 0);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

UINT window_dpi(HWND window) {
  using Fn = UINT(WINAPI*)(HWND);
  static const auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = fn && window ? fn(window) : 0;
  if (dpi) return dpi;
  HDC screen = GetDC(nullptr);
  const int fallback = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return fallback > 0 ? static_cast<UINT>(fallback) : 96;
}

// The arguments and folder a later launch hands over, as JSON text.
std::string hand_over_payload() {
  Json args = Json::array();
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(win32::to_utf8(argv[i]));
    LocalFree(argv);
  }
  std::wstring folder(MAX_PATH, L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  folder.resize(length < folder.size() ? length : 0);
  return Json{{"args", args}, {"cwd", win32::to_utf8(folder)}}.dump();
}

}  // namespace

struct WinShell::Impl {
  Impl(WinShell& shell, const AppConfig& config, ShellEvents events, CommandTable& commands)
      : shell(shell), config(config), events(std::move(events)), commands(commands) {}

  WinShell& shell;
  const AppConfig& config;
  const ShellEvents events;
  CommandTable& commands;
  // Only the first launch reports the loop's end and the session's.
  bool primary = false;

  HWND main = nullptr;
  HWND tray_window = nullptr;
  HWND instance = nullptr;
  // The large icon, and the small one at the system's DPI (the class's and
  // the tray's) and at the window's own (its caption's).
  UniqueIcon icon_big;
  UniqueIcon icon_small;
  UniqueIcon caption_icon;
  UINT taskbar_created = 0;
  bool tray_added = false;
  int exit_code = 0;
  win32::UniqueHandle instance_mutex;
  std::unique_ptr<PageHost> host;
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

  bool register_classes();
  Status create_main_window();
  Status create_helper_windows();
  void set_caption_icon(UINT dpi);
  void open_page();
  void make_view();
  void view_made(MadeView made);
  void view_process_failed(std::uint64_t serial, ViewProcess process, const std::string& detail);
  void log(const std::string& line);
  std::string build_error(const std::string& reason);
  void fail_to_start(const std::string& reason);
  void page_cannot_be_shown(const std::string& reason);
  void add_tray_icon();
  void remove_tray_icon();
  void show_tray_menu();
  void message_box(const std::string& text, bool confirm, std::function<void(bool)> answered);
  DialogAnswer on_main(std::function<DialogAnswer()> dialog);

  static LRESULT CALLBACK main_proc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK tray_proc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK instance_proc(HWND, UINT, WPARAM, LPARAM);
};

// --- Windows ---------------------------------------------------------------------------

bool WinShell::Impl::register_classes() {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  const std::wstring instance_name = instance_class(config);
  const auto window_class = [module](WNDPROC procedure, const wchar_t* name) {
    WNDCLASSEXW made{};
    made.cbSize = sizeof made;
    made.lpfnWndProc = procedure;
    made.hInstance = module;
    made.lpszClassName = name;
    return made;
  };
  WNDCLASSEXW main_class = window_class(main_proc, kMainClass);
  main_class.hIcon = icon_big.get();
  main_class.hIconSm = icon_small.get();
  main_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  main_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  WNDCLASSEXW tray_class = window_class(tray_proc, kTrayClass);
  WNDCLASSEXW instance_window = window_class(instance_proc, instance_name.c_str());
  return RegisterClassExW(&main_class) && RegisterClassExW(&tray_class) &&
         RegisterClassExW(&instance_window);
}

Status WinShell::Impl::create_helper_windows() {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  const std::wstring instance_name = instance_class(config);
  instance = CreateWindowExW(0, instance_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             module, this);
  // The tray's owner is a hidden top-level window: only those hear that the
  // taskbar was made again.
  tray_window = CreateWindowExW(0, kTrayClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                module, this);
  if (!instance || !tray_window) return fail(win32::last_error_text());
  // An elevated client still hears a later launch of the user's, which the
  // system would otherwise keep from sending to a process above its own.
  ChangeWindowMessageFilterEx(instance, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  return {};
}

Status WinShell::Impl::create_main_window() {
  const WindowRecord& record = config.window;
  const DWORD style = record.resizable ? WS_OVERLAPPEDWINDOW
                                       : (WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
  SIZE frame = frame_for_client(record.width, record.height, style, window_dpi(nullptr));
  main = CreateWindowExW(0, kMainClass, win32::to_utf16(record.title).c_str(), style, CW_USEDEFAULT,
                         CW_USEDEFAULT, frame.cx, frame.cy, nullptr, nullptr,
                         GetModuleHandleW(nullptr), this);
  if (!main) return fail(win32::last_error_text());
  // Made on a monitor of another DPI than the system's: sized for its own.
  if (const UINT dpi = window_dpi(main); dpi != window_dpi(nullptr)) {
    frame = frame_for_client(record.width, record.height, style, dpi);
    SetWindowPos(main, nullptr, 0, 0, frame.cx, frame.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SendMessageW(main, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big.get()));
  set_caption_icon(window_dpi(main));
  if (record.visible) {
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);
    if (record.focused) SetForegroundWindow(main);
  }
  return {};
}

// The old icon goes only once the window has let it go.
void WinShell::Impl::set_caption_icon(UINT dpi) {
  UniqueIcon icon = load_small_icon(dpi);
  if (!icon) return;
  SendMessageW(main, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon.get()));
  caption_icon = std::move(icon);
}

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
  // Test runs drive the window, tray, hand-over and the page's calls without
  // a web view (no runtime exists on the test machines).
  if (test_page_view_requested()) {
    create_test_page_view(host->events(), std::move(failed), std::move(made));
  } else {
    create_webview2(main, user_data, host->events(), std::move(failed), std::move(made));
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
      SetTimer(main, kViewRetryTimer, static_cast<UINT>(delay->count()), nullptr);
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
  host->open(*view);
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
      host->detach();
      view.reset();
      ++view_serial;
      creation_attempt = 1;
      make_view();
      break;
    case ViewAction::reload:
      log(failure + "; loading the page again");
      host->reload();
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
  MessageBoxW(main, win32::to_utf16(text).c_str(), win32::to_utf16(product).c_str(),
              MB_OK | MB_ICONERROR);
}

LRESULT CALLBACK WinShell::Impl::main_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* impl = window_owner<Impl>(window, message, l);
  if (!impl) return DefWindowProcW(window, message, w, l);
  switch (message) {
    case WM_CLOSE:
      // A close request hides the window; the client lives on in the tray.
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE frame = frame_for_client(
          impl->config.window.min_width, impl->config.window.min_height,
          static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), window_dpi(window));
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      limits->ptMinTrackSize = {frame.cx, frame.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      impl->set_caption_icon(HIWORD(w));
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
    case WM_MOVE:
      if (impl->view) impl->view->fit();
      break;
    case WM_SETFOCUS:
      if (impl->view) impl->view->focus();
      break;
    case WM_TIMER:
      if (w == kViewRetryTimer) {
        KillTimer(window, kViewRetryTimer);
        impl->make_view();
        return 0;
      }
      break;
    case WM_ENDSESSION:
      // The session ends: the exit event stops the engine like a quit.
      if (w && impl->primary) {
        impl->remove_tray_icon();
        impl->events.loop_ended(0);
      }
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, w, l);
}

// --- Tray --------------------------------------------------------------------------------

void WinShell::Impl::add_tray_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayCallback;
  data.hIcon = icon_small ? icon_small.get() : icon_big.get();
  const std::wstring tooltip = win32::to_utf16(config.tray.tooltip);
  wcsncpy(data.szTip, tooltip.c_str(), std::size(data.szTip) - 1);
  tray_added = Shell_NotifyIconW(NIM_ADD, &data);
  data.uVersion = NOTIFYICON_VERSION_4;
  if (tray_added) Shell_NotifyIconW(NIM_SETVERSION, &data);
}

// Else the icon stays in the notification area until the pointer passes it.
void WinShell::Impl::remove_tray_icon() {
  if (!tray_added) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_window;
  data.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  tray_added = false;
}

void WinShell::Impl::show_tray_menu() {
  HMENU menu = CreatePopupMenu();
  // The items' command ids are their places in the menu, from 1.
  for (std::size_t i = 0; i < config.tray.menu.size(); ++i) {
    AppendMenuW(menu, MF_STRING, i + 1, win32::to_utf16(config.tray.menu[i].label).c_str());
  }
  POINT at{};
  GetCursorPos(&at);
  // The usual dance of a notification-area menu: foreground first so that
  // a click elsewhere closes it, a null message after so that it can open
  // again at once.
  SetForegroundWindow(tray_window);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, tray_window, nullptr);
  PostMessageW(tray_window, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

LRESULT CALLBACK WinShell::Impl::tray_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* impl = window_owner<Impl>(window, message, l);
  if (!impl) return DefWindowProcW(window, message, w, l);
  if (message == kTrayCallback) {
    // Version 4: the event in the low word. Only a left-button release (or
    // its keyboard form) shows the window; the right button opens the menu.
    switch (LOWORD(l)) {
      case WM_LBUTTONUP:
      case NIN_SELECT:
      case NIN_KEYSELECT: impl->shell.show_main_window(); break;
      case WM_CONTEXTMENU: impl->show_tray_menu(); break;
      default: break;
    }
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(w) == 0) {
    const std::size_t chosen = LOWORD(w);
    const auto& menu = impl->config.tray.menu;
    if (chosen >= 1 && chosen <= menu.size()) impl->events.tray_item(menu[chosen - 1].id);
    return 0;
  }
  if (impl->taskbar_created && message == impl->taskbar_created && impl->tray_added) {
    impl->add_tray_icon();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// --- Posting and the hand-over ------------------------------------------------------------

LRESULT CALLBACK WinShell::Impl::instance_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* impl = window_owner<Impl>(window, message, l);
  if (message == kRunPosted) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(l));
    (*fn)();
    return 0;
  }
  if (message == WM_COPYDATA && impl) {
    // A later launch: bring the window to the front; its arguments and
    // working folder are not used. Posted, so the sender is let go at once.
    impl->shell.post_to_main([impl] { impl->shell.show_main_window(); });
    return TRUE;
  }
  return DefWindowProcW(window, message, w, l);
}

// --- Dialogs ---------------------------------------------------------------------------------

// Reply first, dialog after: the page's call never waits inside the view's
// event, and the loop goes on while the box is open.
void WinShell::Impl::message_box(const std::string& text, bool confirm,
                                 std::function<void(bool)> answered) {
  shell.post_to_main([this, text, confirm, answered = std::move(answered)] {
    const int chosen = MessageBoxW(
        main, win32::to_utf16(text).c_str(), win32::to_utf16(config.window.title).c_str(),
        confirm ? MB_OKCANCEL | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION);
    if (answered) answered(chosen == IDOK);
  });
}

// Runs `dialog` on the main thread while the calling worker waits.
DialogAnswer WinShell::Impl::on_main(std::function<DialogAnswer()> dialog) {
  auto answer = std::make_shared<std::promise<DialogAnswer>>();
  auto future = answer->get_future();
  shell.post_to_main([answer, dialog = std::move(dialog)] { answer->set_value(dialog()); });
  return future.get();
}

namespace {

// The chosen item's file-system path, or nullopt.
DialogAnswer chosen_item(IFileDialog* dialog) {
  Com<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put())) || !item) return std::nullopt;
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) {
    // Not a place in the file system: answered as the item's URL, which
    // the core refuses as no local path.
    if (FAILED(item->GetDisplayName(SIGDN_URL, &path)) || !path) return std::nullopt;
    std::string url = win32::to_utf8(path);
    CoTaskMemFree(path);
    return url;
  }
  std::wstring text(path);
  CoTaskMemFree(path);
  return file_uri(text);
}

}  // namespace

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
  const std::wstring key = L"Local\\" + win32::to_utf16(impl.config.identity.identifier);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, key.c_str());
  const DWORD opened = GetLastError();
  impl.instance_mutex.reset(mutex);
  // A name that exists but cannot be opened is another instance as well:
  // the first one runs elevated (or as another user of this session).
  // Only the launch that made the mutex is the first.
  if (!impl.instance_mutex || opened == ERROR_ALREADY_EXISTS) {
    const std::wstring name = instance_class(impl.config);
    const std::string payload = hand_over_payload();
    // The first launch may still be making its windows.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (HWND first = FindWindowExW(HWND_MESSAGE, nullptr, name.c_str(), nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(first, &pid);
        // Lets the first launch bring its window forward.
        AllowSetForegroundWindow(pid);
        COPYDATASTRUCT data{.dwData = 1,
                            .cbData = static_cast<DWORD>(payload.size()),
                            .lpData = const_cast<char*>(payload.data())};
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                SMTO_ABORTIFHUNG, 10000, &result)) {
          return 0;
        }
        break;
      }
      Sleep(100);
    }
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
  if (!impl.register_classes()) return build_error(win32::last_error_text());
  if (const Status made = impl.create_helper_windows(); !made) return build_error(made.error());
  if (const Status made = impl.create_main_window(); !made) return build_error(made.error());

  impl.user_data = local_app_data() / impl.config.identity.identifier / "EBWebView";
  impl.host = std::make_unique<PageHost>(
      impl.config, impl.commands,
      [&impl](const std::string& text, bool confirm, std::function<void(bool)> answered) {
        impl.message_box(text, confirm, std::move(answered));
      },
      kPageOrigin);
  impl.host->on_log([&impl](const std::string& line) { impl.log(line); });
  impl.open_page();
  impl.primary = true;
  impl.events.first_activation();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  impl.remove_tray_icon();
  impl.events.loop_ended(impl.exit_code);
  return impl.exit_code;
}

void WinShell::post_to_main(std::function<void()> fn) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
  if (impl_->instance &&
      PostMessageW(impl_->instance, kRunPosted, 0, reinterpret_cast<LPARAM>(boxed.get()))) {
    boxed.release();  // the window procedure owns it now
  }
}

void WinShell::request_exit(int code) {
  impl_->exit_code = code;
  // From any thread: the loop ends on the main one.
  post_to_main([] { PostQuitMessage(0); });
}

Status WinShell::create_tray() {
  impl_->add_tray_icon();
  if (!impl_->tray_added) return fail("the notification-area icon cannot be added");
  return {};
}

void WinShell::show_main_window() {
  HWND window = impl_->main;
  if (!window) return;
  ShowWindow(window, SW_SHOW);
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  SetFocus(window);
}

void WinShell::emit_event(std::string_view name, const std::string& payload_json) {
  post_to_main([this, name = std::string(name), payload_json] {
    if (impl_->host) impl_->host->emit_event(name, payload_json);
  });
}

DialogAnswer WinShell::choose_folder(const FolderDialogRequest& request) {
  return impl_->on_main([this, request]() -> DialogAnswer {
    Com<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put())))) {
      return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(win32::to_utf16(request.title).c_str());
    if (FAILED(dialog->Show(impl_->main))) return std::nullopt;
    return chosen_item(dialog.get());
  });
}

DialogAnswer WinShell::choose_save_file(const SaveDialogRequest& request) {
  return impl_->on_main([this, request]() -> DialogAnswer {
    Com<IFileSaveDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.put())))) {
      return std::nullopt;
    }
    dialog->SetTitle(win32::to_utf16(request.title).c_str());
    dialog->SetFileName(win32::to_utf16(request.suggested_name).c_str());
    std::vector<std::wstring> names;
    std::vector<std::wstring> patterns;
    for (const FileFilter& filter : request.filters) {
      names.push_back(win32::to_utf16(filter.name));
      std::string joined;
      for (const auto& pattern : filter.patterns) joined += (joined.empty() ? "" : ";") + pattern;
      patterns.push_back(win32::to_utf16(joined));
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < names.size(); ++i)
      specs.push_back({names[i].c_str(), patterns[i].c_str()});
    if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    if (FAILED(dialog->Show(impl_->main))) return std::nullopt;
    return chosen_item(dialog.get());
  });
}

}  // namespace dpz::win
