// Shared pieces of the core tests: a window system that records, a test app.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "core/app.h"
#include "file_support.h"

namespace dpz::test {

// Waits until `condition` holds; false when it still does not after `limit`.
inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Stands in for the window system: main-thread posts are queued and run on
// demand, exit requests are recorded.
class RecordingShell : public Shell {
 public:
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exits.push_back(code);
  }
  void show_main_window() override { ++shown; }
  void emit_event(std::string_view name, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(name), payload_json);
  }
  std::vector<std::pair<std::string, std::string>> recorded_events() {
    std::lock_guard lock(mutex_);
    return events;
  }
  // The payloads of the recorded events, in their key order; each must be an update's
  // progress.
  std::vector<nlohmann::ordered_json> update_progress_events() {
    std::vector<nlohmann::ordered_json> payloads;
    for (const auto& [name, payload] : recorded_events()) {
      EXPECT_EQ(name, "update-progress");
      payloads.push_back(nlohmann::ordered_json::parse(payload));
    }
    return payloads;
  }
  Status create_tray() override {
    ++trays;
    return {};
  }

  // The file dialogs answer from these scripts, in order, at once; an
  // exhausted script answers as a cancel. Each request is recorded.
  DialogAnswer choose_folder(const FolderDialogRequest& request) override {
    std::lock_guard lock(mutex_);
    folder_requests.push_back(request);
    return next_answer(folder_answers);
  }
  DialogAnswer choose_save_file(const SaveDialogRequest& request) override {
    std::lock_guard lock(mutex_);
    save_requests.push_back(request);
    return next_answer(save_answers);
  }

  // Runs what was posted so far; returns how many.
  int run_posted() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(posted_);
    }
    for (auto& fn : batch) fn();
    return static_cast<int>(batch.size());
  }

  std::vector<int> exits;
  std::vector<std::pair<std::string, std::string>> events;
  int shown = 0;
  int trays = 0;
  std::deque<DialogAnswer> folder_answers;
  std::deque<DialogAnswer> save_answers;
  std::vector<FolderDialogRequest> folder_requests;
  std::vector<SaveDialogRequest> save_requests;

 private:
  static DialogAnswer next_answer(std::deque<DialogAnswer>& script) {
    if (script.empty()) return std::nullopt;
    DialogAnswer answer = std::move(script.front());
    script.pop_front();
    return answer;
  }

  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
};

inline std::optional<IconImage> tiny_icon(const std::string& png) {
  return IconImage{.width = 1, .height = 1, .rgba = {0, 0, 0, 255}, .png = png};
}

// A home and a configuration folder in a fresh temporary folder:
// HOME=<tmp>/home, XDG_CONFIG_HOME=<tmp>/config.
class UserFoldersFixture : public ::testing::Test {
 protected:
  UserFoldersFixture() {
    env.set("USERPROFILE", std::nullopt)
        .set("HOME", (root.path() / "home").string())
        .set("XDG_CONFIG_HOME", (root.path() / "config").string());
    fs::create_directories(root.path() / "home");
  }

  fs::path home() const { return root.path() / "home"; }
  fs::path default_home() const { return home() / ".dpz-attendance"; }
  fs::path settings_file() const {
    return root.path() / "config" / "com.dunothpravikzorvat.attendance" / "settings.json";
  }

  TempDir root;
  ScopedEnv env;
};

// An application whose home and configuration folder live in a fresh
// temporary folder.
class AppFixture : public UserFoldersFixture {
 protected:
  // Where the application looks for the engine program.
  fs::path program_dir() const { return root.path() / "bin"; }

  AppConfig config = build_app_config(tiny_icon);
  RecordingShell shell;
  App app{config, shell, program_dir()};
};

}  // namespace dpz::test
