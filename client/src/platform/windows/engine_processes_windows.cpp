// Stray engines on Windows: ended and counted by the system's own programs,
// taskkill and Windows PowerShell, with their bare names as the first word
// of their command lines, one after the other, each waited for. Their
// program files are taken from the system folder itself, never looked for:
// the system's program search tries the client's folder and the current
// folder first, and anyone may have put a taskkill.exe beside a document.
#include <array>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>

#include "base/text.h"
#include "platform/process.h"
#include "platform/windows/child_pipes.h"
#include "platform/windows/command_line.h"
#include "platform/windows/spawn.h"
#include "platform/windows/test_settings.h"
#include "platform/windows/win32.h"

namespace dpz::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kTaskkill = L"taskkill.exe";
// Windows PowerShell lives in a folder of its own under the system folder.
constexpr std::wstring_view kPowerShell = L"WindowsPowerShell\\v1.0\\powershell.exe";

// The engine's file name as installed, and as a development build names it.
constexpr std::array<std::string_view, 2> kEngineImageNames{
    "attendance-engine.exe", "attendance-engine-x86_64-pc-windows-msvc.exe"};
constexpr std::string_view kStopEnginesScript =
    "Get-Process | Where-Object { $_.ProcessName -like 'attendance-engine*' } | Stop-Process "
    "-Force -ErrorAction SilentlyContinue";
constexpr std::string_view kCountEnginesScript =
    "@(Get-Process | Where-Object { $_.ProcessName -like 'attendance-engine*' }).Count";

struct ProgramRun {
  bool started = false;
  std::string output;  // what it wrote to its standard output
};

std::optional<fs::path> system_folder() {
  if (auto folder = test_settings::system_folder()) return folder;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = ::GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(length);
  }
}

// Runs the system's `program` (its path under the system folder) with
// `words` as its command line to its end, with an empty standard input. Both
// output streams are read at the same time, so that a program that fills
// one of them cannot stall, and by the rule of every child's output: the run
// returns shortly after the program's end even while a process it started
// holds its output open. CREATE_NO_WINDOW: the client has no console, so a
// console program would otherwise flash one up on every start and stop of
// the engine.
ProgramRun run_program(std::wstring_view program, const std::vector<std::string>& words) {
  ProgramRun run;
  const auto folder = system_folder();
  if (!folder) return run;
  const fs::path file = *folder / program;
  auto input = open_empty_input();
  if (!input) return run;
  auto out = make_output_pipe();
  if (!out) return run;
  auto err = make_output_pipe();
  if (!err) return run;
  auto started = start_process(file.c_str(), command_line(words), CREATE_NO_WINDOW, input->get(),
                               out->second.get(), err->second.get());
  out->second.reset();
  err->second.reset();
  if (!started) return run;
  run.started = true;
  WindowsChildPipes pipes(std::move(out->first), std::move(err->first), started->process.get());
  read_child_output(pipes, [&run](ChildEvent event) {
    if (const auto* output = std::get_if<ChildStdout>(&event)) run.output += output->bytes;
  });
  return run;
}

// The count PowerShell printed: digits with at most one leading "+", white
// space around them ignored; anything else counts as none.
int parse_count(const ProgramRun& run) {
  if (!run.started || !is_valid_utf8(run.output)) return 0;
  const std::string trimmed = trim_unicode(run.output);
  std::string_view text = trimmed;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::uint64_t count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return static_cast<int>(std::min<std::uint64_t>(count, std::numeric_limits<int>::max()));
}

}  // namespace

void kill_stray_engines() {
  for (const std::string_view name : kEngineImageNames) {
    run_program(kTaskkill, {"taskkill", "/F", "/T", "/IM", std::string(name)});
  }
  run_program(kPowerShell,
              {"powershell", "-NoProfile", "-Command", std::string(kStopEnginesScript)});
}

int count_engine_processes() {
  return parse_count(run_program(
      kPowerShell, {"powershell", "-NoProfile", "-Command", std::string(kCountEnginesScript)}));
}

// Here the whole limit, always. That no engine process is left does not say
// that its files are free: a virus scanner or the search indexer may open a
// file as its writer ends and hold it for a while after. And the system's
// count is a PowerShell run, which by itself takes a good part of the pause.
void wait_until_engine_files_at_rest(std::chrono::milliseconds limit) {
  std::this_thread::sleep_for(limit);
}

}  // namespace dpz::platform
