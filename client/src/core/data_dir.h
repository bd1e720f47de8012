// The data folder in force, read and changed by several threads.
#pragma once

#include <filesystem>
#include <mutex>

namespace dpz {

// The data folder in force. Start-up sets it once it has decided the
// folder, and a move once the engine is stopped; everything else reads a copy.
class DataDir {
 public:
  std::filesystem::path path() const {
    std::lock_guard lock(mutex_);
    return path_;
  }
  void set(std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    path_ = std::move(folder);
  }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
};

}  // namespace dpz
