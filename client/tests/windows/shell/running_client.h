// The real client under wine, on the suite's own display (see
// display_fixture.sh): launched with the test view in place of the web view,
// its standard output and error read as they come, and its windows found
// among the top-level and message-only windows of its process.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "platform/windows/command_line.h"
#include "platform/windows/spawn.h"
#include "platform/windows/win32.h"
#include "windows/windows_engine_support.h"

namespace dpz::test {

// The classes of the client's windows, and the messages its tray icon
// sends to its owner (version 4: the event in the low word).
inline constexpr const wchar_t* kMainClass = L"DPZAttendanceMain";
inline constexpr const wchar_t* kTrayClass = L"DPZAttendanceTray";
inline constexpr const wchar_t* kTestPageClass = L"DPZAttendanceTestPage";
inline constexpr const wchar_t* kDialogClass = L"#32770";
inline constexpr const wchar_t* kMenuClass = L"#32768";
inline constexpr UINT kTrayCallback = WM_APP + 2;
inline constexpr WORD kTrayIconId = 1;
inline constexpr const char* kOwnPage = "http://app.localhost/index.html";

inline fs::path client_exe() { return standin_dir() / "dpz-attendance.exe"; }

inline std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

inline std::string text_of(HWND window) {
  std::wstring text(1024, L'\0');
  const LRESULT length =
      SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return win32::to_utf8(text);
}

// The descendants of `window` of class `cls`.
inline std::vector<HWND> children_of(HWND window, const wchar_t* cls) {
  struct Search {
    const wchar_t* cls;
    std::vector<HWND> found;
  } search{cls, {}};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        if (class_of(child) == s->cls) s->found.push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class RunningClient {
 public:
  // Started as the client starts its own children: it inherits its two
  // standard handles and nothing else of this process, so that nothing it
  // leaves running holds the test's own output open. `exe`: a copy of the
  // client elsewhere.
  explicit RunningClient(const std::vector<std::string>& args = {},
                         const fs::path& exe = client_exe()) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    auto nul = platform::open_empty_input();
    std::vector<std::string> words{platform::path_text(exe)};
    words.insert(words.end(), args.begin(), args.end());
    auto started = platform::start_process(exe.c_str(), platform::command_line(words), 0,
                                           nul ? nul->get() : nullptr, write_end, write_end);
    EXPECT_TRUE(started) << "the client cannot be started: "
                         << (started ? std::string() : started.error());
    CloseHandle(write_end);
    if (started) {
      process_ = started->process.release();
      pid = started->id;
    }
    // Detached, with what it reads held apart from this object: a process
    // that the client's start brought up (wine's own desktop program, which
    // inherits the client's standard handles) may hold the pipe open long
    // after the client has ended, and the test must not wait for it.
    std::thread([read = read_, read_end] {
      char buffer[4096];
      DWORD count = 0;
      while (ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        std::lock_guard lock(read->mutex);
        read->output.append(buffer, count);
      }
      CloseHandle(read_end);
      std::lock_guard lock(read->mutex);
      read->ended = true;
      read->changed.notify_all();
    }).detach();
  }

  ~RunningClient() {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    finish_reading();
    if (process_) CloseHandle(process_);
  }

  // The exit code once the client has ended, or nullopt if it still runs
  // after `limit`.
  std::optional<DWORD> exit_code(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!process_ ||
        WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    finish_reading();
    return code;
  }
  bool running() { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

  std::string output() {
    std::lock_guard lock(read_->mutex);
    return read_->output;
  }

  // The client's top-level windows of class `cls` (the visible ones only
  // when `visible`).
  std::vector<HWND> windows(const wchar_t* cls, bool visible = false) const {
    struct Search {
      DWORD pid;
      const wchar_t* cls;
      bool visible;
      std::vector<HWND> found;
    } search{pid, cls, visible, {}};
    EnumWindows(
        [](HWND window, LPARAM l) -> BOOL {
          auto* s = reinterpret_cast<Search*>(l);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner == s->pid && class_of(window) == s->cls &&
              (!s->visible || IsWindowVisible(window)))
            s->found.push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // The client's only window of class `cls`, waited for.
  HWND window(const wchar_t* cls, bool visible = false) const {
    HWND found = nullptr;
    wait_until([&] {
      const auto all = windows(cls, visible);
      found = all.size() == 1 ? all[0] : nullptr;
      return found != nullptr;
    });
    return found;
  }

  HWND message_window(const wchar_t* cls) const {
    HWND found = nullptr;
    wait_until([&] {
      for (HWND at = FindWindowExW(HWND_MESSAGE, nullptr, cls, nullptr); at;
           at = FindWindowExW(HWND_MESSAGE, at, cls, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(at, &owner);
        if (owner == pid) found = at;
      }
      return found != nullptr;
    });
    return found;
  }

  // A visible dialog of the client whose title is `title`, waited for.
  HWND dialog(const std::string& title) const {
    HWND found = nullptr;
    wait_until([&] {
      for (HWND box : windows(kDialogClass, true)) {
        if (text_of(box) == title) found = box;
      }
      return found != nullptr;
    });
    return found;
  }

  // Posts an event of the tray icon, as the notification area would, with
  // the icon's anchor `at` (version 4 sends it in wParam).
  void tray_event(UINT event, POINT at = {}) {
    PostMessageW(window(kTrayClass), kTrayCallback,
                 MAKEWPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)),
                 MAKELPARAM(event, kTrayIconId));
  }

  // --- The page, through the test view -----------------------------------------------

  // The lines of standard output that begin with `kind` and a blank, without them.
  std::vector<std::string> lines(const std::string& kind) {
    std::vector<std::string> found;
    const std::string text = output();
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      const std::string_view line(text.data() + at, end - at);
      if (line.starts_with(kind + " ")) found.emplace_back(line.substr(kind.size() + 1));
      at = end + 1;
    }
    return found;
  }

  // The token of the page's current load, from the bridge script it got.
  std::string token() {
    wait_until([&] { return !lines("script").empty(); });
    const auto scripts = lines("script");
    if (scripts.empty()) return {};
    // null: a document made without the bridge script.
    const Json parsed = Json::parse(scripts.back(), nullptr, false);
    if (!parsed.is_string()) return {};
    const std::string script = parsed.get<std::string>();
    const auto at = script.find("const token = \"") + 15;
    return script.substr(at, script.find('"', at) - at);
  }

  // Sends `message` as the page at `source` would; the answer comes later.
  void send(const Json& message, const std::string& source = kOwnPage) {
    to_view(Json{{"source", source}, {"message", message}});
  }

  // Hands the test view what its page or its runtime would report (see
  // test_page_view.h): {"navigate": uri}, {"fail": process}.
  void to_view(const Json& report) {
    const std::string payload = report.dump();
    COPYDATASTRUCT data{.dwData = 0,
                        .cbData = static_cast<DWORD>(payload.size()),
                        .lpData = const_cast<char*>(payload.data())};
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeoutW(message_window(kTestPageClass), WM_COPYDATA, 0,
                                    reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000,
                                    &result));
    EXPECT_EQ(result, TRUE);
  }

  // The answer to the call `id`, once posted to the page.
  std::optional<Json> answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::optional<Json> found;
    wait_for(
        [&] {
          for (const auto& line : lines("post")) {
            const Json posted = Json::parse(line, nullptr, false);
            if (posted.is_object() && posted.value("id", Json()) == id) found = posted;
          }
          return found.has_value();
        },
        limit);
    return found;
  }

  // A page call from the client's own page with its load's token.
  Json invoke(const std::string& name, Json args = Json::object()) {
    return Json{{"id", ++last_id_},
                {"kind", "invoke"},
                {"name", name},
                {"args", std::move(args)},
                {"token", token()}};
  }
  Json message_dialog(const std::string& text, bool confirm) {
    return Json{{"id", ++last_id_},
                {"kind", "operation"},
                {"family", "dialog"},
                {"command", "message"},
                {"args", {{"message", text}, {"confirm", confirm}}},
                {"token", token()}};
  }

  // Sends `message` and waits for its answer.
  Json call(const Json& message, const std::string& source = kOwnPage) {
    send(message, source);
    return answer(message["id"].get<int>()).value_or(Json());
  }

  DWORD pid = 0;

 private:
  HANDLE process_ = nullptr;
  struct Read {
    std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    bool ended = false;
  };
  // Once the client has ended: what it wrote is in the pipe already, so the
  // read ends at once unless another process holds the pipe open.
  void finish_reading() {
    std::unique_lock lock(read_->mutex);
    read_->changed.wait_for(lock, std::chrono::seconds(5), [this] { return read_->ended; });
  }
  std::shared_ptr<Read> read_ = std::make_shared<Read>();
  int last_id_ = 0;
};

}  // namespace dpz::test
