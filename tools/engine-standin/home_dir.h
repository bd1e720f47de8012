// The engine's home directory: the files a real engine keeps there, in a
// shape good enough for the client to look at, back up and clean up.
#pragma once

#include <filesystem>
#include <string>

namespace standin {

class HomeDir {
 public:
  // Creates the directory (with parents) and the files that are missing,
  // then creates the events.db-wal / events.db-shm side files that only
  // exist while the engine runs. Throws on failure.
  explicit HomeDir(std::filesystem::path dir);

  // Removes the side files again: this runs on a clean exit only, so a
  // hard kill leaves them behind, just like the real thing.
  ~HomeDir();

  HomeDir(const HomeDir&) = delete;
  HomeDir& operator=(const HomeDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  const std::string& device_id() const { return device_id_; }

 private:
  std::filesystem::path dir_;
  std::string device_id_;
};

}  // namespace standin
