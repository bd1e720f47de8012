// The current user's processes, from /proc, and the clean-up of stray engines
// among them.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/text.h"
#include "platform/linux/engine_names.h"
#include "platform/linux/proc_files.h"
#include "platform/process.h"
#include "platform/storage.h"

namespace dpz::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEngineProgram = "attendance-engine";
// How long a clean-up waits for the engines it killed to be gone.
constexpr auto kStrayDeadline = std::chrono::seconds(5);
// Between two looks at the process table while waiting for processes to go.
constexpr auto kRescanPause = std::chrono::milliseconds(10);

// The kernel keeps at most this many bytes of a process's short name.
constexpr std::size_t kCommLength = 15;
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The files of a process under /proc are small.
constexpr std::size_t kProcFileLimit = 64 * 1024;

std::optional<int> parse_pid(std::string_view text) {
  int pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The state letter of /proc/PID/stat, after the name in parentheses (which
// may itself hold parentheses); nullopt when the process is gone.
std::optional<char> process_state(int pid) {
  const std::string stat = read_proc_file(pid, "stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// The real user id from the "Uid:" line of /proc/PID/status.
std::optional<uid_t> process_uid(int pid) {
  const std::string status = read_proc_file(pid, "status");
  std::string_view lines = status;
  while (!lines.empty()) {
    const auto line_end = lines.find('\n');
    const std::string_view line = lines.substr(0, line_end);
    lines.remove_prefix(line_end == std::string_view::npos ? lines.size() : line_end + 1);
    if (!line.starts_with("Uid:")) continue;
    std::string_view rest = line.substr(4);
    while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) rest.remove_prefix(1);
    unsigned long uid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// The file name of the executable; from the short name when the executable
// link cannot be read.
std::optional<OwnProcess> describe(int pid) {
  OwnProcess process;
  process.pid = pid;
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const fs::path exe = fs::read_symlink(base + "/exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    if (name.ends_with(kDeletedSuffix)) name.resize(name.size() - kDeletedSuffix.size());
    process.name = std::move(name);
    return process;
  }
  std::string comm = read_proc_file(pid, "comm");
  if (comm.ends_with('\n')) comm.pop_back();
  if (comm.empty()) return std::nullopt;
  process.name_may_be_cut = comm.size() >= kCommLength;
  process.name = std::move(comm);
  return process;
}

std::vector<int> engine_processes() {
  std::vector<int> pids;
  for (const auto& process : list_own_processes()) {
    if (is_engine_process_name(process.name, process.name_may_be_cut)) pids.push_back(process.pid);
  }
  return pids;
}

}  // namespace

// A process that ends between the open and the read makes the read fail,
// and an empty text counts as gone.
std::string read_proc_file(int pid, std::string_view name) {
  return read_file("/proc/" + std::to_string(pid) + "/" + std::string(name), kProcFileLimit)
      .value_or("");
}

bool is_alive(int pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z' && *state != 'X';  // a zombie has ended already
}

bool is_engine_process_name(std::string_view name, bool may_be_cut) {
  // "attendance-engine", "attendance-engine-x86_64-pc-windows-msvc", either
  // with ".exe", and every other name beginning "attendance-engine".
  if (name.size() >= kEngineProgram.size()) {
    return equal_ignoring_ascii_case(name.substr(0, kEngineProgram.size()), kEngineProgram);
  }
  return may_be_cut && !name.empty() &&
         equal_ignoring_ascii_case(name, kEngineProgram.substr(0, name.size()));
}

int count_engine_processes() { return static_cast<int>(engine_processes().size()); }

// Here the clean-up kills every process of the current user whose executable
// is an engine's, each with the group it leads, and waits until they are gone.
void kill_stray_engines() {
  const std::vector<int> pids = engine_processes();
  for (const int pid : pids) kill_process_and_group(pid);
  wait_until_gone(pids, kStrayDeadline);
}

// Here a file is at rest once no process of the engine's is left: only an
// engine writes its files, and a process that is gone holds nothing open.
void wait_until_engine_files_at_rest(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!engine_processes().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRescanPause);
  }
}

std::vector<OwnProcess> list_own_processes() {
  std::vector<OwnProcess> found;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return found;
  const uid_t me = ::getuid();
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    const auto pid = parse_pid(entry->d_name);
    if (!pid || *pid == self) continue;
    if (process_uid(*pid) != me || !is_alive(*pid)) continue;
    if (auto process = describe(*pid)) found.push_back(std::move(*process));
  }
  return found;
}

void kill_process_and_group(int pid) {
  if (pid <= 1 || pid == ::getpid()) return;
  const pid_t group = ::getpgid(pid);
  if (group == pid && group != ::getpgrp()) {
    ::kill(-group, SIGKILL);
  } else {
    ::kill(pid, SIGKILL);
  }
}

void wait_until_gone(const std::vector<int>& pids, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::ranges::any_of(pids, is_alive) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRescanPause);
  }
}

}  // namespace dpz::platform
