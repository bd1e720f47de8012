// Test program built as taskkill.exe and as powershell.exe and put beside the
// tests, where the system's program search finds it before the system's own
// (wine's taskkill has no /T, and its powershell does nothing).
//  - Every run appends its whole command line, UTF-8, and a line feed to the
//    file named by DPZ_FAKE_RECORD (when set).
//  - As taskkill it does what "taskkill /F [/T] /IM <image>" does: it ends
//    every process of that image name (with /T, the processes they started
//    too) and answers as taskkill does, exit code 128 when there was none.
//  - As powershell it prints the bytes of the file that
//    DPZ_FAKE_POWERSHELL_OUTPUT names (nothing when there is none) and exits 0.
//    With DPZ_FAKE_POWERSHELL_HOLDER set, it first starts a copy of itself
//    that holds its standard output open for two minutes, and writes that
//    copy's process id into the file the variable names.

#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length =
      ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length);
  return value;
}

void write(DWORD which, const std::string& bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

void record(const std::wstring& command_line) {
  const std::wstring file = variable(L"DPZ_FAKE_RECORD");
  if (file.empty()) return;
  const HANDLE out =
      ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  const std::string line = utf8(command_line) + "\n";
  DWORD written = 0;
  ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(out);
}

int taskkill(const std::vector<std::wstring>& args) {
  std::wstring image;
  bool tree = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (::lstrcmpiW(args[i].c_str(), L"/T") == 0) tree = true;
    if (::lstrcmpiW(args[i].c_str(), L"/IM") == 0 && i + 1 < args.size()) image = args[i + 1];
  }
  std::vector<PROCESSENTRY32W> all;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    all.push_back(entry);
  }
  ::CloseHandle(snapshot);
  std::set<DWORD> doomed;
  for (const auto& process : all) {
    if (::lstrcmpiW(process.szExeFile, image.c_str()) == 0) doomed.insert(process.th32ProcessID);
  }
  const std::set<DWORD> named = doomed;
  for (bool grew = tree; grew;) {
    grew = false;
    for (const auto& process : all) {
      if (doomed.contains(process.th32ParentProcessID) &&
          doomed.insert(process.th32ProcessID).second) {
        grew = true;
      }
    }
  }
  if (named.empty()) {
    write(STD_ERROR_HANDLE, "ERROR: The process \"" + utf8(image) + "\" not found.\r\n");
    return 128;
  }
  for (const DWORD pid : doomed) {
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) continue;
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
    write(STD_OUTPUT_HANDLE,
          "SUCCESS: The process with PID " + std::to_string(pid) + " has been terminated.\r\n");
  }
  return 0;
}

// Started with the standard output this process has, kept open while it lives.
void start_holder(const std::wstring& self, const std::wstring& pid_file) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  std::wstring line = L"powershell --hold";
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &started)) {
    return;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  const HANDLE file = ::CreateFileW(pid_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string pid = std::to_string(started.dwProcessId);
  DWORD written = 0;
  ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

int main() {
  const std::wstring command_line = ::GetCommandLineW();
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::wstring> args(words + 1, words + count);
  ::LocalFree(words);
  if (args.size() == 1 && args[0] == L"--hold") {
    ::Sleep(120000);
    return 0;
  }
  record(command_line);

  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring name = self;
  const bool is_taskkill =
      name.size() >= 12 && ::lstrcmpiW(name.substr(name.size() - 12).c_str(), L"taskkill.exe") == 0;
  if (is_taskkill) return taskkill(args);
  if (const std::wstring holder = variable(L"DPZ_FAKE_POWERSHELL_HOLDER"); !holder.empty()) {
    start_holder(name, holder);
  }
  const HANDLE answer = ::CreateFileW(variable(L"DPZ_FAKE_POWERSHELL_OUTPUT").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (answer == INVALID_HANDLE_VALUE) return 0;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(answer, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    write(STD_OUTPUT_HANDLE, std::string(buffer, got));
  }
  ::CloseHandle(answer);
  return 0;
}
