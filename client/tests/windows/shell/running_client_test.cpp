// The real client under wine on a display of its own, driven from outside
// through messages to its own windows: window "main" and its record,
// close-hides, the tray's events and menu, the hand-over of a second
// launch, the exit with its engine, the message boxes and file dialogs
// behind the page's calls (through the test view), and the start without a
// WebView2 runtime.
#include <algorithm>
#include <memory>

#include "core/settings.h"
#include "platform/system_folders.h"
#include "platform/windows/win32.h"
#include "running_client.h"

namespace dpz::test {
namespace {

constexpr const char* kIdentifier = "com.dunothpravikzorvat.attendance";

class RunningClientTest : public ::testing::Test {
 protected:
  RunningClientTest() {
    fs::create_directories(profile());
    env.set("DPZ_ATTENDANCE_TEST_NO_WEBVIEW", "1")
        .set("USERPROFILE", platform::path_text(profile()))
        .set("STANDIN_PID_FILE", platform::path_text(pid_file()));
    // The display's prefix is this suite's alone; each test starts with no
    // data folder chosen.
    std::error_code ignored;
    fs::remove(settings_file(), ignored);
  }
  ~RunningClientTest() override {
    // A client ended by force leaves its engine behind.
    for (const int pid : engines()) {
      if (HANDLE engine = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(engine, 1);
        CloseHandle(engine);
      }
    }
    std::error_code ignored;
    fs::remove(settings_file(), ignored);
  }

  fs::path profile() const { return root.path() / "profile"; }
  fs::path pid_file() const { return root.path() / "engine-pids"; }
  fs::path data() const { return root.path() / "data"; }
  static fs::path settings_file() {
    return platform::user_config_dir().value_or(fs::path()) / kIdentifier / "settings.json";
  }
  std::vector<int> engines() const { return pids_in(pid_file()); }

  // A data folder is chosen, so the client starts its engine.
  void choose_data_folder() {
    fs::create_directories(settings_file().parent_path());
    ASSERT_TRUE(save_settings_file(settings_file(), platform::path_text(data())));
  }
  // Launches the client and waits for its window; `with_engine`: with a data
  // folder chosen, and waits for its engine too.
  void launch(bool with_engine) {
    if (with_engine) choose_data_folder();
    client = std::make_unique<RunningClient>();
    main = client->window(kMainClass, true);
    ASSERT_TRUE(main) << client->output();
    // Calls are taken only from the client's own page: none before it is there.
    ASSERT_TRUE(wait_until([&] { return !client->lines("navigate").empty(); })) << client->output();
    if (with_engine) engine = started_engine();
  }
  int started_engine() {
    EXPECT_TRUE(wait_until([&] { return !engines().empty(); })) << "no engine started";
    const auto pids = engines();
    return pids.empty() ? 0 : pids[0];
  }

  TempDir root;
  ScopedEnv env;
  std::unique_ptr<RunningClient> client;
  HWND main = nullptr;
  int engine = 0;
};

RECT client_area(HWND window) {
  RECT area{};
  GetClientRect(window, &area);
  return area;
}

TEST_F(RunningClientTest, WindowMainHasItsRecordAndTheEngineRuns) {
  ASSERT_NO_FATAL_FAILURE(launch(true));
  EXPECT_EQ(text_of(main), "DPZ Attendance");
  // Logical pixels at the display's 96 dots per inch.
  RECT area = client_area(main);
  EXPECT_EQ(area.right - area.left, 1280);
  EXPECT_EQ(area.bottom - area.top, 820);
  const LONG_PTR style = GetWindowLongPtrW(main, GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_FALSE(GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_FALSE(IsZoomed(main));
  EXPECT_FALSE(IsIconic(main));

  // No smaller than the minimum size, however asked.
  SetWindowPos(main, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  area = client_area(main);
  EXPECT_EQ(area.right - area.left, 980);
  EXPECT_EQ(area.bottom - area.top, 640);

  EXPECT_TRUE(is_running(engine));
  EXPECT_TRUE(client->running());
}

TEST_F(RunningClientTest, CloseHidesTheWindowAndTheTrayBringsItBack) {
  ASSERT_NO_FATAL_FAILURE(launch(true));

  PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
  EXPECT_TRUE(client->running());
  EXPECT_TRUE(is_running(engine));

  // Only a left-button release shows the window: presses, double clicks,
  // other buttons and the pointer's moves do not.
  for (const UINT ignored : {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONUP, WM_MBUTTONUP,
                             WM_MOUSEMOVE, NIN_POPUPOPEN, NIN_POPUPCLOSE}) {
    client->tray_event(ignored);
  }
  // A message that the client has handled, after the ones above.
  EXPECT_EQ(client->call(client->invoke("app_version"))["ok"], true);
  EXPECT_FALSE(IsWindowVisible(main));
  client->tray_event(WM_LBUTTONUP);
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(main) != FALSE; }));

  // Alt+F4 and the close button arrive as a close request too.
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
  EXPECT_TRUE(client->running());
}

// Chooses the item at `position` (from 0) of the tray menu with the keyboard,
// as its user would after a right click on the icon.
void choose_tray_item(RunningClient& client, int position) {
  client.tray_event(WM_CONTEXTMENU);
  const HWND menu = client.window(kMenuClass, true);
  ASSERT_TRUE(menu) << "no tray menu";
  for (int i = 0; i <= position; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

TEST_F(RunningClientTest, TheTrayMenuOpensTheWindowThenQuitsWithZeroAndStopsTheEngine) {
  ASSERT_NO_FATAL_FAILURE(launch(true));
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));

  choose_tray_item(*client, 0);  // "Open DPZ Attendance"
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(main) != FALSE; }));
  EXPECT_TRUE(client->running());

  choose_tray_item(*client, 1);  // "Quit"
  EXPECT_EQ(client->exit_code(), 0u) << client->output();
  EXPECT_FALSE(is_running(engine));
}

TEST_F(RunningClientTest, ASecondLaunchHandsOverExitsZeroAndTheFirstShowsItsWindow) {
  ASSERT_NO_FATAL_FAILURE(launch(true));

  for (const int hide : {SW_HIDE, SW_MINIMIZE}) {
    SCOPED_TRACE(hide);
    ShowWindow(main, hide);
    RunningClient second({"--ignored", "an argument"});
    EXPECT_EQ(second.exit_code(), 0u) << second.output();
    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(main) && !IsIconic(main); }));
  }
  EXPECT_TRUE(client->running());
  // The later launches started no engine of their own.
  EXPECT_EQ(engines(), std::vector<int>{engine});
  EXPECT_TRUE(is_running(engine));
}

TEST_F(RunningClientTest, AnInstanceNameThatCannotBeOpenedCountsAsARunningClient) {
  choose_data_folder();
  // The name exists but cannot be opened as the client's mutex, as for a
  // launch of the user's beside a first client that runs elevated (wine
  // keeps no access rights on it: another kind of object takes the name).
  const std::wstring name = L"Local\\" + win32::to_utf16(kIdentifier);
  const win32::UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(held);
  ASSERT_FALSE(win32::UniqueHandle(CreateMutexW(nullptr, FALSE, name.c_str())));

  // No window to hand over to: it says so and ends, never a second first
  // launch with its set-up and its engine.
  RunningClient launched;
  EXPECT_EQ(launched.exit_code(std::chrono::seconds(60)), 1u) << launched.output();
  EXPECT_NE(launched.output().find("DPZ Attendance is already running but could not be reached"),
            std::string::npos)
      << launched.output();
  EXPECT_TRUE(launched.windows(kMainClass).empty());
  EXPECT_TRUE(engines().empty());
}

TEST_F(RunningClientTest, TheSessionsEndStopsTheEngine) {
  ASSERT_NO_FATAL_FAILURE(launch(true));
  PostMessageW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(client->exit_code(), 0u) << client->output();
  EXPECT_FALSE(is_running(engine));
}

// --- The page's calls through the test view ---------------------------------------------

// The texts of the static controls of `box`.
std::vector<std::string> box_texts(HWND box) {
  std::vector<std::string> texts;
  for (HWND label : children_of(box, L"Static")) texts.push_back(text_of(label));
  return texts;
}

bool shows(HWND box, const std::string& text) {
  const auto texts = box_texts(box);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(RunningClientTest, ThePageGetsItsBridgeAndCallsFromElsewhereAreRefused) {
  ASSERT_NO_FATAL_FAILURE(launch(false));
  EXPECT_EQ(client->token().size(), 32u);
  EXPECT_EQ(client->lines("navigate"), std::vector<std::string>{kOwnPage});

  Json answer = client->call(client->invoke("app_version"));
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["value"], DPZ_CLIENT_VERSION);
  answer = client->call(client->invoke("app_version"), "http://evil.test/");
  EXPECT_EQ(answer["error"], "Calls are accepted only from the client's own page");
  Json wrong_token = client->invoke("app_version");
  wrong_token["token"] = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(client->call(wrong_token)["error"],
            "Calls are accepted only from the client's own page");
  EXPECT_EQ(client->call(client->invoke("set_data_dir", {{"path", "C:\\x"}}))["error"],
            "command set_data_dir missing required key copyExisting");
}

TEST_F(RunningClientTest, AlertAnswersAtOnceAndConfirmWhenItsBoxIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(launch(false));

  const Json alert = client->message_dialog("Saved.", false);
  EXPECT_EQ(client->call(alert), (Json{{"id", alert["id"]}, {"ok", true}, {"value", nullptr}}));
  HWND box = client->dialog("DPZ Attendance");
  ASSERT_TRUE(box);
  EXPECT_TRUE(shows(box, "Saved.")) << testing::PrintToString(box_texts(box));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));

  for (const int chosen : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(chosen);
    const Json confirm = client->message_dialog("Move the data?", true);
    client->send(confirm);
    box = client->dialog("DPZ Attendance");
    ASSERT_TRUE(box);
    EXPECT_TRUE(shows(box, "Move the data?"));
    // The loop goes on while the box is open: other calls are answered, this one is not.
    EXPECT_EQ(client->call(client->invoke("app_version"))["ok"], true);
    EXPECT_FALSE(client->answer(confirm["id"].get<int>(), std::chrono::milliseconds(0)));
    PostMessageW(box, WM_COMMAND, chosen, 0);
    const auto answer = client->answer(confirm["id"].get<int>());
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["value"], chosen == IDOK);
  }
}

// The file-name box of a file dialog.
HWND name_box(HWND dialog) {
  constexpr int kFileNameId = 1152;  // edt1, the common dialogs' file name
  if (HWND box = GetDlgItem(dialog, kFileNameId)) return box;
  const auto edits = children_of(dialog, L"Edit");
  return edits.empty() ? nullptr : edits[0];
}

TEST_F(RunningClientTest, TheFolderPickerCancelsToNullAndAnswersAChosenFolderAsAWindowsPath) {
  ASSERT_NO_FATAL_FAILURE(launch(false));

  Json call = client->invoke("choose_data_dir");
  client->send(call);
  HWND dialog = client->dialog("Choose DPZ Attendance data folder");
  ASSERT_TRUE(dialog) << client->output();
  // The main thread is free while the dialog waits for its user.
  EXPECT_EQ(client->call(client->invoke("app_version"))["ok"], true);
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  auto answer = client->answer(call["id"].get<int>());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"id", call["id"]}, {"ok", true}, {"value", nullptr}}));

  const fs::path chosen = root.path() / L"Daten \u00e4 #1";
  fs::create_directories(chosen);
  call = client->invoke("choose_data_dir");
  client->send(call);
  dialog = client->dialog("Choose DPZ Attendance data folder");
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(name_box(dialog));
  SendMessageW(name_box(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  answer = client->answer(call["id"].get<int>());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["value"], platform::path_text(chosen)) << *answer;
}

TEST_F(RunningClientTest, TheSaveDialogSuggestsTheBackupNameAndAnswersTheChosenFile) {
  ASSERT_NO_FATAL_FAILURE(launch(false));

  Json call = client->invoke("choose_backup_file");
  client->send(call);
  HWND dialog = client->dialog("Save DPZ Attendance database backup");
  ASSERT_TRUE(dialog) << client->output();
  ASSERT_TRUE(name_box(dialog));
  const std::string suggested = text_of(name_box(dialog));
  EXPECT_TRUE(suggested.starts_with("dpz-attendance-backup-") && suggested.ends_with(".zip"))
      << suggested;
  const auto types = children_of(dialog, L"ComboBox");
  std::vector<std::string> type_texts;
  for (HWND box : types) type_texts.push_back(text_of(box));
  EXPECT_NE(std::find_if(type_texts.begin(), type_texts.end(),
                         [](const std::string& t) { return t.starts_with("ZIP archive"); }),
            type_texts.end())
      << testing::PrintToString(type_texts);
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  auto answer = client->answer(call["id"].get<int>());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["value"], nullptr);

  const fs::path file = root.path() / L"Sicherung \u00e4.zip";
  call = client->invoke("choose_backup_file");
  client->send(call);
  dialog = client->dialog("Save DPZ Attendance database backup");
  ASSERT_TRUE(dialog);
  SendMessageW(name_box(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  answer = client->answer(call["id"].get<int>());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["value"], platform::path_text(file)) << *answer;
}

TEST_F(RunningClientTest, ADialogThatCannotBeMadeIsAFailureWithTheSystemsTextNotACancel) {
  // The first dialog of this run cannot be made, as when its class is not
  // registered; the second is made and shown.
  env.set("DPZ_ATTENDANCE_TEST_DIALOG_FAILURES", "0x80040154");
  ASSERT_NO_FATAL_FAILURE(launch(false));
  const std::string refused =
      "Could not show the dialog: " + win32::hresult_text(static_cast<HRESULT>(0x80040154));
  const Json failed = client->call(client->invoke("choose_data_dir"));
  EXPECT_EQ(failed["ok"], false) << failed;
  EXPECT_EQ(failed["error"], refused);
  const Json call = client->invoke("choose_backup_file");
  client->send(call);
  const HWND dialog = client->dialog("Save DPZ Attendance database backup");
  ASSERT_TRUE(dialog) << client->output();
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  const auto answer = client->answer(call["id"].get<int>());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["value"], nullptr) << *answer;
}

// --- After an update ----------------------------------------------------------------------

// The installer of an update, written to the temporary folder and started
// there, is removed by the start of the client it installed.
TEST_F(RunningClientTest, AStartRemovesTheInstallerOfAnEarlierUpdate) {
  const fs::path installer = platform::temp_dir() / "dpz-attendance-update-4242.exe";
  write_file(installer, "an installer that has run");
  ASSERT_NO_FATAL_FAILURE(launch(false));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(installer); }));
  std::error_code ignored;
  fs::remove(installer, ignored);
}

// --- The page's loads and its view's failures ---------------------------------------------

TEST_F(RunningClientTest, EachLoadRunsItsOwnFreshBridgeScriptEvenOneThePageStarts) {
  ASSERT_NO_FATAL_FAILURE(launch(false));
  const std::string first = client->token();
  ASSERT_EQ(first.size(), 32u);

  // A reload of the page's own: stopped, and loaded again once its script
  // is in place (the test view adds scripts asynchronously, as the web
  // view does).
  client->to_view(Json{{"navigate", kOwnPage}});
  ASSERT_TRUE(wait_until([&] { return client->lines("navigate").size() == 2; }))
      << client->output();
  EXPECT_EQ(client->lines("cancelled"), std::vector<std::string>{kOwnPage});
  for (const auto& script : client->lines("script")) EXPECT_NE(script, "null");
  const std::string second = client->token();
  EXPECT_EQ(second.size(), 32u);
  EXPECT_NE(second, first);
  EXPECT_EQ(client->call(client->invoke("app_version"))["ok"], true);
  Json stale = client->invoke("app_version");
  stale["token"] = first;
  EXPECT_EQ(client->call(stale)["error"], "Calls are accepted only from the client's own page");
}

// The client's log in the data folder.
bool logged(const fs::path& data, const std::string& text) {
  return read_file(data / "engine.log").find(text) != std::string::npos;
}

TEST_F(RunningClientTest, AFailedRendererReloadsAFailedBrowserRemakesTheViewAndGpuIsLogged) {
  ASSERT_NO_FATAL_FAILURE(launch(true));
  client->to_view(Json{{"fail", "gpu"}});
  ASSERT_TRUE(wait_until([&] { return logged(data(), "the web view's GPU process failed"); }));
  EXPECT_EQ(client->lines("navigate").size(), 1u);

  client->to_view(Json{{"fail", "renderer"}});
  ASSERT_TRUE(wait_until([&] { return client->lines("navigate").size() == 2; }))
      << client->output();
  EXPECT_EQ(client->lines("view").size(), 1u);
  EXPECT_TRUE(logged(data(), "the web view's renderer process failed"));

  client->to_view(Json{{"fail", "browser"}});
  ASSERT_TRUE(wait_until([&] { return client->lines("navigate").size() == 3; }))
      << client->output();
  EXPECT_EQ(client->lines("view").size(), 2u);
  // The new view's page has its bridge.
  EXPECT_EQ(client->call(client->invoke("app_version"))["ok"], true);
  EXPECT_TRUE(client->windows(kDialogClass, true).empty());
  EXPECT_TRUE(is_running(engine));
}

TEST_F(RunningClientTest, AfterAFewRecoveriesInAMinuteTheClientSaysThePageCannotBeShown) {
  ASSERT_NO_FATAL_FAILURE(launch(true));
  for (int i = 0; i < 5; ++i) client->to_view(Json{{"fail", "unresponsive"}});
  const HWND box = client->dialog("DPZ Attendance");
  ASSERT_TRUE(box) << client->output();
  const auto texts = box_texts(box);
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [](const std::string& t) {
                           return t.starts_with(
                               "DPZ Attendance cannot show its page: its web view failed 4 times "
                               "within a minute.");
                         }),
            texts.end())
      << testing::PrintToString(texts);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
  // A message the client has handled after the five failures.
  EXPECT_EQ(client->call(client->invoke("app_version"))["ok"], true);
  // Three reloads (a reload asked for while another's script was being
  // added replaces it), then none: the fifth failure is only logged.
  const std::string log = read_file(data() / "engine.log");
  std::size_t reloads = 0;
  for (auto at = log.find("loading the page again"); at != std::string::npos;
       at = log.find("loading the page again", at + 1)) {
    ++reloads;
  }
  EXPECT_EQ(reloads, 3u) << log;
  EXPECT_TRUE(client->windows(kDialogClass, true).empty());
  // The client and its engine live on; only the page is gone.
  EXPECT_TRUE(client->running());
  EXPECT_TRUE(is_running(engine));
}

TEST_F(RunningClientTest, ABusyDataFolderOfTheViewIsWaitedForAndOtherwiseTheStartFails101) {
  struct Case {
    std::string failures;
    std::optional<std::string> reason;  // nullopt: the page opens
    std::string code;
  };
  const std::string environment = "the web view's environment: ";
  // Each failed start ends by itself; the one that starts stays till the end.
  const std::vector<Case> cases = {
      {"0x80070002", environment, "(0x80070002)"},
      {"0x8007139F,0x8007139F,0x8007139F,0x8007139F,0x8007139F", environment, "(0x8007139F)"},
      // Any call that makes the view, failing (or giving nothing back), is
      // the view's failure to be made.
      {"get_CoreWebView2:0x80004005", "the web view: get_CoreWebView2: ", "(0x80004005)"},
      {"QueryInterface(ICoreWebView2Settings3):0x80004002",
       "the web view: QueryInterface(ICoreWebView2Settings3): ", "(0x80004002)"},
      {"add_ProcessFailed:0x8007000E", "the web view: add_ProcessFailed: ", "(0x8007000E)"},
      {"0x8007139F,0x80070005", std::nullopt, ""},
  };
  choose_data_folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    env.set("DPZ_ATTENDANCE_TEST_VIEW_FAILURES", c.failures);
    RunningClient launched;
    if (!c.reason) {
      ASSERT_TRUE(wait_until([&] { return !launched.lines("navigate").empty(); }))
          << launched.output();
      EXPECT_EQ(launched.call(launched.invoke("app_version"))["ok"], true);
      EXPECT_TRUE(launched.windows(kDialogClass, true).empty());
      EXPECT_NE(launched.output().find("the web view cannot be made yet, trying again: "),
                std::string::npos);
      continue;
    }
    const std::string prefix = "error while building DPZ Attendance: " + *c.reason;
    const HWND box = launched.dialog("DPZ Attendance");
    ASSERT_TRUE(box) << launched.output();
    const auto texts = box_texts(box);
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [&](const std::string& t) {
                             return t.starts_with(prefix) && t.ends_with(c.code);
                           }),
              texts.end())
        << testing::PrintToString(texts);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(launched.exit_code(), 101u);
    EXPECT_NE(launched.output().find(prefix), std::string::npos) << launched.output();
    EXPECT_TRUE(logged(data(), prefix));
    // The engine that set-up started went with the client.
    for (const int pid : engines()) EXPECT_FALSE(is_running(pid));
    EXPECT_TRUE(launched.lines("navigate").empty());
  }
}

bool wrote(RunningClient& client, const std::string& text) {
  return client.output().find(text) != std::string::npos;
}

TEST_F(RunningClientTest, AFailedCallOfTheMadeViewIsLoggedAndTheClientGoesOn) {
  ASSERT_NO_FATAL_FAILURE(launch(false));
  // A page message that cannot be read, or whose answer cannot be posted,
  // stays unanswered; the next one is answered.
  for (const std::string call : {"get_WebMessageAsJson", "PostWebMessageAsJson"}) {
    SCOPED_TRACE(call);
    client->to_view(Json{{"fail_call", call}, {"code", "0x80004005"}});
    const Json lost = client->invoke("app_version");
    client->send(lost);
    ASSERT_TRUE(wait_until([&] { return wrote(*client, "the web view: " + call + ": "); }))
        << client->output();
    EXPECT_FALSE(client->answer(lost["id"].get<int>(), std::chrono::milliseconds(0)));
    EXPECT_EQ(client->call(client->invoke("app_version"))["ok"], true);
  }
  // A load that cannot start: the page stays as it was.
  client->to_view(Json{{"fail_call", "Navigate"}});
  client->to_view(Json{{"navigate", kOwnPage}});
  ASSERT_TRUE(wait_until([&] { return wrote(*client, "the web view: Navigate: "); }))
      << client->output();
  EXPECT_EQ(client->lines("navigate").size(), 1u);
  EXPECT_TRUE(client->call(client->invoke("app_version")).contains("id"));
  EXPECT_TRUE(client->running());
}

// --- Other programs' messages, the tray's re-add and its menu ------------------------------

TEST_F(RunningClientTest, NothingInTheParametersOfItsPrivateMessagesIsFollowed) {
  ASSERT_NO_FATAL_FAILURE(launch(true));
  ShowWindow(main, SW_HIDE);
  // Any program of the user's can post to the client's windows: here with
  // parameters that, taken as pointers or codes, would crash or mislead it.
  const std::wstring instance_class = win32::to_utf16(kIdentifier) + L".instance";
  const std::vector<HWND> targets = {client->message_window(instance_class.c_str()), main,
                                     client->window(kTrayClass),
                                     client->message_window(kTestPageClass)};
  constexpr auto junk = static_cast<UINT_PTR>(0xDEADBEEFDEADBEEFull);
  for (HWND target : targets) {
    ASSERT_TRUE(target);
    for (UINT message = WM_APP; message <= WM_APP + 8; ++message) {
      for (const UINT_PTR value : {junk, UINT_PTR{1}, ~UINT_PTR{0}}) {
        EXPECT_TRUE(PostMessageW(target, message, value, static_cast<LPARAM>(value)));
      }
    }
  }
  // It runs on, answers its page and takes a later launch's hand-over.
  EXPECT_EQ(client->call(client->invoke("app_version"))["ok"], true);
  RunningClient second;
  EXPECT_EQ(second.exit_code(), 0u) << second.output();
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(main) != FALSE; }));
  EXPECT_TRUE(client->running()) << client->output();
  EXPECT_TRUE(is_running(engine));
}

// Whether the notification area shows the client's icon: only an icon that
// is there can be changed.
bool icon_shown(HWND tray) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray;
  data.uID = kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(RunningClientTest, AFailedReaddOfTheTrayIconIsTriedAgainAFewTimesAndLogged) {
  // The first five re-adds fail: all of the first taskbar's tries, and two
  // of the next one's.
  env.set("DPZ_ATTENDANCE_TEST_TRAY_READD_FAILURES", "7");
  ASSERT_NO_FATAL_FAILURE(launch(false));
  const HWND tray = client->window(kTrayClass);
  ASSERT_TRUE(icon_shown(tray));
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  PostMessageW(tray, taskbar_created, 0, 0);
  ASSERT_TRUE(wait_for([&] { return wrote(*client, "giving up"); }, std::chrono::seconds(40)))
      << client->output();
  for (const char* pause : {"in 1 s", "in 2 s", "in 4 s", "in 8 s"}) {
    EXPECT_EQ(count_of(client->output(), pause), 1u) << pause;
  }
  EXPECT_FALSE(icon_shown(tray));

  PostMessageW(tray, taskbar_created, 0, 0);
  ASSERT_TRUE(wait_for([&] { return wrote(*client, "the notification-area icon was added again"); },
                       std::chrono::seconds(20)))
      << client->output();
  EXPECT_EQ(count_of(client->output(), "trying again in"), 6u) << client->output();
  EXPECT_TRUE(icon_shown(tray));
}

TEST_F(RunningClientTest, TheTrayMenuOpensAtTheIconsAnchorNotAtThePointer) {
  ASSERT_NO_FATAL_FAILURE(launch(false));
  SetCursorPos(40, 40);
  // The anchor comes in the message, as for a menu the keyboard opens.
  for (const POINT anchor : {POINT{600, 700}, POINT{900, 400}}) {
    SCOPED_TRACE(anchor.x);
    client->tray_event(WM_CONTEXTMENU, anchor);
    const HWND menu = client->window(kMenuClass, true);
    ASSERT_TRUE(menu);
    RECT at{};
    GetWindowRect(menu, &at);
    EXPECT_EQ(at.left, anchor.x);
    EXPECT_EQ(at.bottom, anchor.y);
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(wait_until([&] { return client->windows(kMenuClass, true).empty(); }));
  }
}

// --- Without the runtime --------------------------------------------------------------------

TEST_F(RunningClientTest, WithoutAWebViewRuntimeTheClientSaysSoAndExits101) {
  choose_data_folder();
  env.set("DPZ_ATTENDANCE_TEST_NO_WEBVIEW", std::nullopt);
  RunningClient client;
  const std::string prefix = "error while building DPZ Attendance: ";
  const HWND box = client.dialog("DPZ Attendance");
  ASSERT_TRUE(box) << client.output();
  const auto texts = box_texts(box);
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [&](const std::string& t) {
                           return t.starts_with(prefix + "no WebView2 runtime is installed: ");
                         }),
            texts.end())
      << testing::PrintToString(texts);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(client.exit_code(), 101u);
  EXPECT_TRUE(client.output().starts_with(prefix)) << client.output();
  // It ended before its set-up: no window, no engine.
  EXPECT_TRUE(client.windows(kMainClass).empty());
  EXPECT_TRUE(engines().empty());
}

// A WebView2Loader.dll found by a search for its bare name (the current
// folder, PATH) is never loaded: only the one beside the client is, and
// without a usable one the start fails as without a runtime.
TEST_F(RunningClientTest, TheWebViewLoaderIsLoadedFromBesideTheClientOnly) {
  choose_data_folder();
  env.set("DPZ_ATTENDANCE_TEST_NO_WEBVIEW", std::nullopt);
  const fs::path planted = tests_dir() / "planted" / "WebView2Loader.dll";
  ASSERT_TRUE(fs::exists(planted));
  struct Case {
    std::string name;
    std::optional<std::string> beside;  // the loader beside the client: "planted" or other bytes
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"none beside", std::nullopt, "WebView2Loader.dll cannot be loaded from "},
      {"not a library beside", "not a library", "WebView2Loader.dll cannot be loaded from "},
      // Proof that the planted one leaves its marker when it is loaded.
      {"planted beside", "planted", "WebView2Loader.dll lacks its entry points"},
  };
  const fs::path before = fs::current_path();
  const std::string path = platform::environment_variable("PATH").value_or("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root.path() / c.name;
    const fs::path client_folder = folder / "client";
    const fs::path current = folder / "current";
    const fs::path on_path = folder / "on path";
    for (const fs::path& made : {client_folder, current, on_path}) fs::create_directories(made);
    fs::copy_file(client_exe(), client_folder / "dpz-attendance.exe");
    fs::copy_file(planted, current / "WebView2Loader.dll");
    fs::copy_file(planted, on_path / "WebView2Loader.dll");
    if (c.beside == "planted") {
      fs::copy_file(planted, client_folder / "WebView2Loader.dll");
    } else if (c.beside) {
      write_file(client_folder / "WebView2Loader.dll", *c.beside);
    }
    env.set("PATH", platform::path_text(on_path) + ";" + path);
    fs::current_path(current);
    RunningClient launched({}, client_folder / "dpz-attendance.exe");
    fs::current_path(before);

    const std::string prefix = "error while building DPZ Attendance: " + c.reason;
    const HWND box = launched.dialog("DPZ Attendance");
    ASSERT_TRUE(box) << launched.output();
    const auto texts = box_texts(box);
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.starts_with(prefix); }),
              texts.end())
        << testing::PrintToString(texts);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(launched.exit_code(), 101u);
    EXPECT_FALSE(fs::exists(current / "WebView2Loader.dll.loaded"));
    EXPECT_FALSE(fs::exists(on_path / "WebView2Loader.dll.loaded"));
    EXPECT_EQ(fs::exists(client_folder / "WebView2Loader.dll.loaded"), c.beside == "planted");
    EXPECT_TRUE(engines().empty());
  }
}

}  // namespace
}  // namespace dpz::test
