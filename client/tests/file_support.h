// Shared pieces of every C++ suite, whatever layer it tests: temporary
// folders, the environment, and files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test_env.h"

namespace dpz::test {

namespace fs = std::filesystem;

// The build folder that the suites take the stand-in and the page from; a
// copy of the suites run elsewhere (as another user, say) is pointed at a
// copy of them with DPZ_BUILD_DIR.
inline fs::path build_dir() {
  const char* dir = std::getenv("DPZ_BUILD_DIR");
  return dir && *dir ? fs::path(dir) : fs::path(DPZ_BUILD_DIR);
}
inline fs::path page_dir() { return build_dir() / "page"; }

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

// The permission bits of a file (links followed); 0 when it cannot be read.
inline unsigned mode_of(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  return ec ? 0 : static_cast<unsigned>(status.permissions()) & 07777;
}

// `size` bytes that do not compress, the same for the same seed.
inline std::string random_bytes(std::size_t size, unsigned seed = 42) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

}  // namespace dpz::test
