#include "home_dir.h"

#include "posix_util.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <random>

namespace standin {

namespace {

std::string random_hex(std::size_t bytes) {
  static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::random_device rd;
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    int b = byte(rd);
    out.push_back(digits[static_cast<std::size_t>(b >> 4)]);
    out.push_back(digits[static_cast<std::size_t>(b & 0xf)]);
  }
  return out;
}

// Reads the device id back from an existing client.json; an unreadable or
// foreign file is left alone and the id is simply unknown.
std::string read_device_id(const std::filesystem::path& file) {
  std::ifstream in(file);
  auto doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (doc.is_object() && doc.contains("deviceId") && doc["deviceId"].is_string()) {
    return doc["deviceId"].get<std::string>();
  }
  return {};
}

}  // namespace

HomeDir::HomeDir(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);

  const auto client = dir_ / "client.json";
  nlohmann::json client_doc = {{"deviceId", "standin-" + random_hex(8)}, {"activated", false}};
  create_file_once(client, client_doc.dump(2) + "\n");
  device_id_ = read_device_id(client);

  nlohmann::json gallery = {{"workers", nlohmann::json::array()}};
  create_file_once(dir_ / "face_gallery.json", gallery.dump(2) + "\n");

  create_file_once(dir_ / "events.db", "standin events database\nevents 0\n");

  // Left over after a hard kill: just take them over.
  write_file_atomic(dir_ / "events.db-wal", "standin wal\n");
  write_file_atomic(dir_ / "events.db-shm", "");
}

HomeDir::~HomeDir() {
  std::error_code ec;
  std::filesystem::remove(dir_ / "events.db-wal", ec);
  std::filesystem::remove(dir_ / "events.db-shm", ec);
}

}  // namespace standin
