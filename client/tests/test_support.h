// Shared pieces of the core tests: temporary folders, environment, a test app.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "core/app.h"
#include "test_env.h"

namespace dpz::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    do {
      path_ = fs::temp_directory_path() / ("dpz-test-" + std::to_string(random()));
    } while (!fs::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets or unsets variables for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv& set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    set_test_env(name, value);
    return *this;
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set_test_env(name, value);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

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

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// An application whose home and configuration folder live in a fresh
// temporary folder: HOME=<tmp>/home, XDG_CONFIG_HOME=<tmp>/config.
class AppFixture : public ::testing::Test {
 protected:
  AppFixture() {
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
  AppConfig config = build_app_config(tiny_icon);
  RecordingShell shell;
  App app{config, shell};
};

}  // namespace dpz::test
