// The engine's files on Windows with the stand-in running, in folders whose
// names are outside every ANSI code page: exported, the archive read back by a
// reader of its own that shares no code with the client's writer, and copied
// when the data folder moves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/data_folder.h"
#include "windows_engine_support.h"

namespace dpz::test {
namespace {

// An entry as the central directory holds it, with its data inflated.
struct ZipEntry {
  std::string name;
  std::uint16_t made_by = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t external_attr = 0;
  std::string data;
};

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

// The CRC-32 that a zip entry of `bytes` carries.
std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                              static_cast<z_size_t>(bytes.size())));
}

// Raw deflate data inflated to exactly `size` bytes, or an error text.
std::string inflate_exactly(const std::string& packed, std::size_t size, std::string& error) {
  z_stream stream{};
  if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    error = "inflateInit2 failed";
    return {};
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  // One byte more than expected room, so that a longer stream shows.
  std::string room(size + 1, '\0');
  stream.next_out = reinterpret_cast<Bytef*>(room.data());
  stream.avail_out = static_cast<uInt>(room.size());
  const int status = ::inflate(&stream, Z_FINISH);
  const std::size_t produced = room.size() - stream.avail_out;
  ::inflateEnd(&stream);
  if (status != Z_STREAM_END) error = "the deflate stream does not end where it should";
  if (produced != size) error = "inflated to " + std::to_string(produced) + " bytes";
  room.resize(std::min(produced, size));
  return room;
}

// Walks the central directory from the end record and reads each entry's
// data through its local header. Fills `error` on the first fault.
std::vector<ZipEntry> read_zip(const std::string& bytes, std::string& error) {
  std::vector<ZipEntry> entries;
  const auto end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || bytes.size() - end < 22) {
    error = "no end of central directory record";
    return entries;
  }
  const std::uint32_t count = little_endian(bytes, end + 10, 2);
  const std::uint32_t directory_size = little_endian(bytes, end + 12, 4);
  std::size_t at = little_endian(bytes, end + 16, 4);
  if (at + directory_size != end) {
    error = "the central directory does not end at the end record";
    return entries;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.compare(at, 4, "PK\x01\x02", 4) != 0) {
      error = "no central header at " + std::to_string(at);
      return entries;
    }
    ZipEntry e;
    e.made_by = static_cast<std::uint16_t>(little_endian(bytes, at + 4, 2));
    e.method = static_cast<std::uint16_t>(little_endian(bytes, at + 10, 2));
    e.crc = little_endian(bytes, at + 16, 4);
    const std::uint32_t packed_size = little_endian(bytes, at + 20, 4);
    e.size = little_endian(bytes, at + 24, 4);
    const std::uint32_t name_length = little_endian(bytes, at + 28, 2);
    const std::uint32_t extra_length = little_endian(bytes, at + 30, 2);
    const std::uint32_t comment_length = little_endian(bytes, at + 32, 2);
    e.external_attr = little_endian(bytes, at + 38, 4);
    const std::size_t local = little_endian(bytes, at + 42, 4);
    e.name = bytes.substr(at + 46, name_length);
    at += 46 + name_length + extra_length + comment_length;

    if (bytes.compare(local, 4, "PK\x03\x04", 4) != 0 ||
        bytes.compare(local + 30, little_endian(bytes, local + 26, 2), e.name) != 0) {
      error = e.name + ": its local header does not match the central one";
      return entries;
    }
    const std::size_t data_at =
        local + 30 + little_endian(bytes, local + 26, 2) + little_endian(bytes, local + 28, 2);
    if (data_at + packed_size > bytes.size()) {
      error = e.name + ": its data runs past the archive";
      return entries;
    }
    e.data = inflate_exactly(bytes.substr(data_at, packed_size), e.size, error);
    if (error.empty() && crc_of(e.data) != e.crc) error = "its data does not match its CRC-32";
    if (!error.empty()) {
      error = e.name + ": " + error;
      return entries;
    }
    entries.push_back(std::move(e));
  }
  if (at != end) error = "the central directory holds more than its entries";
  return entries;
}

class WindowsEngineFiles : public WindowsEngineFixture {
 protected:
  // The engine's child once it runs and has announced its port.
  std::optional<int> running_engine(std::optional<int> other_than = std::nullopt) {
    std::optional<int> found;
    wait_until([&] {
      const auto pid = app.engine.child_pid();
      if (!pid || pid == other_than || !is_running(*pid) || app.engine.port() == 0) return false;
      found = pid;
      return true;
    });
    return found;
  }
};

TEST_F(WindowsEngineFiles, AnExportHoldsTheEnginesFilesAndTheEngineRunsAgain) {
  app.engine.start();
  const auto pid = running_engine();
  ASSERT_TRUE(pid);
  const fs::path archive = root.path() / L"Sicherung \u00df\u6708 \U0001F4BE" / "today.zip";

  const auto exported = export_data_backup(app, platform::path_text(archive));
  ASSERT_TRUE(exported) << exported.error();

  // The engine was stopped for the export and runs again.
  EXPECT_FALSE(is_running(*pid));
  const auto again = running_engine(pid);
  ASSERT_TRUE(again) << "the engine runs again";
  EXPECT_EQ(names_in(archive.parent_path()), std::vector<std::string>{"today.zip"});

  std::string error;
  const auto entries = read_zip(read_file(archive), error);
  ASSERT_EQ(error, "");
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"client.json", "face_gallery.json", "events.db",
                                             "events.db-wal", "events.db-shm"}));
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    const std::string content = read_file(data / e.name);
    EXPECT_EQ(e.data, content);
    EXPECT_EQ(e.size, content.size());
    EXPECT_EQ(e.crc, crc_of(content));
    EXPECT_EQ(e.method, 8);
    // Made on Unix by zip 4.5, a regular file of mode 644.
    EXPECT_EQ(e.made_by, (3 << 8) | 45);
    EXPECT_EQ(e.external_attr, 0x81A40000u);
  }
}

TEST_F(WindowsEngineFiles, MovingTheDataFolderCopiesItsFilesAndRunsTheEngineThere) {
  app.engine.start();
  const auto pid = running_engine();
  ASSERT_TRUE(pid);
  const fs::path target = root.path() / L"Ziel \u00e9\u4e2d \U0001F69A";

  const auto moved = set_data_dir(app, platform::path_text(target), true);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, platform::path_text(target));
  EXPECT_EQ(app.data_dir.path(), target);

  EXPECT_FALSE(is_running(*pid));
  const auto again = running_engine(pid);
  ASSERT_TRUE(again) << "the engine runs on the new folder";
  for (const auto name : kEngineFiles) {
    SCOPED_TRACE(name);
    const fs::path file = target / name;
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(read_file(file), read_file(data / name));
  }
  const std::string log = read_file(target / kEngineLogName);
  EXPECT_NE(log.find("starting engine with data folder " + platform::path_text(target) + "\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace dpz::test
