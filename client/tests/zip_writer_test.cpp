#include "core/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <span>

#include "base/text.h"
#include "test_support.h"
#include "zip_reader.h"

namespace dpz::test {
namespace {

using namespace std::chrono;

// A sink over a file that may begin part-way into it, as an archive placed
// after other data does.
class FileSink : public ZipSink {
 public:
  FileSink(const fs::path& file, std::uint64_t start)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), position_(start) {}
  ~FileSink() override { ::close(fd_); }
  Status append(std::string_view bytes) override {
    if (auto written = write_at(position_, bytes); !written) return written;
    position_ += bytes.size();
    return {};
  }
  Status write_at(std::uint64_t offset, std::string_view bytes) override {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(bytes.size())) {
      return fail(os_error_text(errno));
    }
    return {};
  }
  std::uint64_t position() const override { return position_; }

 private:
  int fd_;
  std::uint64_t position_;
};

// A sink that refuses every write after the first `allowed` bytes.
class FailingSink : public ZipSink {
 public:
  explicit FailingSink(std::uint64_t allowed) : allowed_(allowed) {}
  Status append(std::string_view bytes) override {
    if (position_ + bytes.size() > allowed_) return fail(os_error_text(ENOSPC));
    position_ += bytes.size();
    return {};
  }
  Status write_at(std::uint64_t, std::string_view) override { return {}; }
  std::uint64_t position() const override { return position_; }

 private:
  std::uint64_t allowed_;
  std::uint64_t position_ = 0;
};

// Writes `content` into the open entry in pieces of 8,192 bytes.
void write_in_pieces(ZipWriter& zip, std::string_view content) {
  for (std::size_t at = 0; at < content.size(); at += 8192) {
    ASSERT_TRUE(zip.write(content.substr(at, 8192)));
  }
}

sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(DosDateTime, IsUtcWithHalvedSecondsAndFallsBackOutsideItsRange) {
  struct Case {
    system_clock::time_point when;
    DosDateTime expected;
  };
  const DosDateTime fallback{.date = 0x0021, .time = 0};
  const std::vector<Case> cases = {
      {utc(1980, 1, 1, 0, 0, 0), {.date = 0x0021, .time = 0}},
      {utc(1979, 12, 31, 23, 59, 59), fallback},
      {utc(1969, 7, 20, 20, 17, 40), fallback},
      {utc(2107, 12, 31, 23, 59, 59),
       {.date = (127 << 9) | (12 << 5) | 31, .time = (23 << 11) | (59 << 5) | 29}},
      {utc(2108, 1, 1, 0, 0, 0), fallback},
      {utc(2026, 12, 13, 14, 30, 13) + milliseconds(900),
       {.date = (46 << 9) | (12 << 5) | 13, .time = (14 << 11) | (30 << 5) | 6}},
      {utc(2000, 2, 29, 9, 5, 2),
       {.date = (20 << 9) | (2 << 5) | 29, .time = (9 << 11) | (5 << 5) | 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(duration_cast<seconds>(c.when.time_since_epoch()).count());
    EXPECT_EQ(dos_date_time(c.when), c.expected);
  }
}

TEST(ZipWriter, EntriesReadBackWithTheirFieldsAndNoExtraFields) {
  TempDir dir;
  const fs::path archive = dir.path() / "a.zip";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"client.json", R"({"activated":true})"},
      {"empty", ""},
      {"one", "x"},
      {"random.bin", random_bytes(100'000, 7)},
      {"zeros.bin", std::string(1 << 20, '\0')},
  };
  const DosDateTime when = dos_date_time(utc(2026, 3, 4, 5, 6, 8));
  {
    FileSink sink(archive, 0);
    ZipWriter zip(sink);
    for (const auto& [name, content] : files) {
      ASSERT_TRUE(zip.start_entry(name, {.modified = when}));
      write_in_pieces(zip, content);
    }
    ASSERT_TRUE(zip.finish());
  }

  const auto read = python_zip_entries(archive);
  ASSERT_TRUE(read.contains("entries")) << read.dump();
  ASSERT_EQ(read["entries"].size(), files.size());
  EXPECT_EQ(read["comment"], "");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& e = read["entries"][i];
    SCOPED_TRACE(files[i].first);
    EXPECT_EQ(e["name"], files[i].first);
    EXPECT_EQ(e["size"], files[i].second.size());
    EXPECT_EQ(e["crc"], crc_of(files[i].second));
    EXPECT_EQ(e["stored_crc"], crc_of(files[i].second));
    EXPECT_EQ(e["compress_type"], 8);
    EXPECT_EQ(e["create_system"], 3);
    EXPECT_EQ(e["create_version"], 45);
    EXPECT_EQ(e["extract_version"], 20);
    EXPECT_EQ(e["flag_bits"], 0);
    EXPECT_EQ(e["external_attr"], 0x81A40000u);
    EXPECT_EQ(e["internal_attr"], 0);
    EXPECT_EQ(e["date_time"], nlohmann::json::array({2026, 3, 4, 5, 6, 8}));
    EXPECT_EQ(e["central_extra"], "");
    EXPECT_EQ(e["comment"], "");
    // The local header holds the final crc and sizes: no data descriptor.
    EXPECT_EQ(e["local_signature"], 0x04034b50u);
    EXPECT_EQ(e["local_version"], 20);
    EXPECT_EQ(e["local_flags"], 0);
    EXPECT_EQ(e["local_method"], 8);
    EXPECT_EQ(e["local_extra_length"], 0);
    EXPECT_EQ(e["local_crc"], crc_of(files[i].second));
    EXPECT_EQ(e["local_size"], files[i].second.size());
    EXPECT_EQ(e["local_compressed"], e["compress_size"]);
  }
  // Level 6 Deflate: a megabyte of zeros shrinks to a few kilobytes.
  EXPECT_LT(read["entries"][4]["compress_size"].get<int>(), 8192);

  const std::string listing = zipinfo_verbose(archive);
  expect_backup_entry_fields(listing, 5);
  EXPECT_EQ(
      count_occurrences(listing, "file last modified on (DOS date/time): 2026 Mar 4 05:06:08"), 5);
}

// Entries cut into pieces at and around the piece size, compressed side by
// side and joined: each must read back whole, with its CRC, in two readers.
TEST(ZipWriter, EntriesCompressedInPiecesReadBackWholeInEveryReader) {
  TempDir dir;
  const fs::path archive = dir.path() / "pieces.zip";
  // A random block repeated: pieces after the first compress to references
  // into the piece before, which come out wrong if a piece is primed with
  // any other bytes. 20 KiB does not divide the piece size.
  const std::string block = random_bytes(20 * 1024, 11);
  std::string repeated;
  while (repeated.size() < 8 * kDeflatePiece + 777) repeated += block;
  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"one-byte", "x"},
      {"exactly-one-piece", random_bytes(kDeflatePiece, 12)},
      {"one-piece-and-a-byte", random_bytes(kDeflatePiece + 1, 13)},
      {"many-pieces-repeated", repeated},
      {"incompressible", random_bytes(3 * kDeflatePiece + 4096, 14)},
      // More pieces than are ever in flight at once.
      {"highly-compressible", std::string((kPiecesInFlight + 5) * kDeflatePiece + 3, 'a')},
      {"after-the-big-ones", "{}"},
  };
  {
    FileSink sink(archive, 0);
    ZipWriter zip(sink);
    for (const auto& c : cases) {
      ASSERT_TRUE(zip.start_entry(c.name, {.modified = dos_date_time(utc(2026, 5, 6, 7, 8, 10))}));
      write_in_pieces(zip, c.content);
    }
    ASSERT_TRUE(zip.finish());
  }

  const auto read = python_zip_entries(archive);
  ASSERT_TRUE(read.contains("entries")) << read.dump();
  ASSERT_EQ(read["entries"].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& e = read["entries"][i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(e["name"], cases[i].name);
    EXPECT_EQ(e["size"], cases[i].content.size());
    EXPECT_EQ(e["crc"], crc_of(cases[i].content));
    EXPECT_EQ(e["stored_crc"], crc_of(cases[i].content));
    EXPECT_EQ(e["local_crc"], crc_of(cases[i].content));
    EXPECT_EQ(e["local_compressed"], e["compress_size"]);
    EXPECT_EQ(e["local_extra_length"], 0);
  }
  // Shared windows: the repeated block is not stored again in every piece.
  const std::size_t pieces = repeated.size() / kDeflatePiece + 1;
  EXPECT_LT(read["entries"][4]["compress_size"].get<std::size_t>(), pieces * block.size());

  const std::string tested =
      command_output("unzip -t " + quoted(archive) + " 2>&1; echo \"exit $?\"");
  for (const auto& c : cases)
    EXPECT_EQ(count_occurrences(tested, "testing: " + c.name + " "), 1) << tested;
  EXPECT_EQ(count_occurrences(tested, " OK\n"), static_cast<int>(cases.size())) << tested;
  EXPECT_EQ(count_occurrences(tested, "No errors detected in compressed data"), 1) << tested;
  EXPECT_EQ(count_occurrences(tested, "exit 0"), 1) << tested;
  expect_backup_entry_fields(zipinfo_verbose(archive), static_cast<int>(cases.size()));
}

// Bytes read straight into the writer's piece, in reads of any length, give
// the archive that copied bytes give. An entry at another level between
// two at the usual one reads back whole: the threads' reused streams follow.
TEST(ZipWriter, BytesPlacedInThePieceGiveTheArchiveOfCopiedBytes) {
  TempDir dir;
  const std::string block = random_bytes(20 * 1024, 21);
  std::string content;
  while (content.size() < 3 * kDeflatePiece + 999) content += block;
  const std::vector<std::pair<std::string, int>> entries = {{"a", 6}, {"b", 1}, {"c", 6}};
  const DosDateTime when = dos_date_time(utc(2026, 7, 8, 9, 10, 12));

  const auto write_archive = [&](const fs::path& archive, bool placed) {
    FileSink sink(archive, 0);
    ZipWriter zip(sink);
    for (const auto& [name, level] : entries) {
      ASSERT_TRUE(zip.start_entry(name, {.modified = when, .level = level}));
      if (!placed) {
        write_in_pieces(zip, content);
        continue;
      }
      const std::size_t lengths[] = {1, 5000, 131072, 3 * kDeflatePiece};
      std::string_view rest = content;
      for (std::size_t i = 0; !rest.empty(); ++i) {
        const std::span<char> space = zip.input_space(lengths[i % std::size(lengths)]);
        ASSERT_FALSE(space.empty());
        const std::size_t count = std::min(space.size(), rest.size());
        std::memcpy(space.data(), rest.data(), count);
        ASSERT_TRUE(zip.take_input(count));
        rest.remove_prefix(count);
      }
    }
    ASSERT_TRUE(zip.finish());
  };
  write_archive(dir.path() / "copied.zip", false);
  write_archive(dir.path() / "placed.zip", true);
  EXPECT_TRUE(read_file(dir.path() / "copied.zip") == read_file(dir.path() / "placed.zip"));

  const auto read = python_zip_entries(dir.path() / "placed.zip");
  ASSERT_TRUE(read.contains("entries")) << read.dump();
  ASSERT_EQ(read["entries"].size(), entries.size());
  for (const auto& e : read["entries"]) {
    SCOPED_TRACE(e["name"].get<std::string>());
    EXPECT_EQ(e["size"], content.size());
    EXPECT_EQ(e["crc"], crc_of(content));
  }
  // Level 1 finds fewer matches than level 6 in the same data.
  EXPECT_NE(read["entries"][1]["compress_size"], read["entries"][0]["compress_size"]);
  EXPECT_EQ(read["entries"][2]["compress_size"], read["entries"][0]["compress_size"]);

  // No more than the space offered is taken, and nothing once the entry is done.
  FileSink sink(dir.path() / "refused.zip", 0);
  ZipWriter zip(sink);
  EXPECT_TRUE(zip.input_space(10).empty()) << "no entry is open";
  ASSERT_TRUE(zip.start_entry("a", {.modified = when}));
  EXPECT_EQ(zip.input_space(kDeflatePiece * 2).size(), kDeflatePiece);
  EXPECT_EQ(zip.take_input(kDeflatePiece + 1).error(), "i/o error");
  ASSERT_TRUE(zip.flush_entry());
  EXPECT_TRUE(zip.input_space(10).empty());
  EXPECT_EQ(zip.take_input(1).error(), "i/o error");
}

TEST(ZipWriter, OnlyAnEntryBeyondFourGibibytesCarriesAZip64Offset) {
  TempDir dir;
  const fs::path archive = dir.path() / "far.zip";
  // The archive begins just below 4 GiB in a sparse file: the first local
  // header lies below the limit, the second at or beyond it.
  const std::uint64_t start = 0xFFFFFFFFu - 40;
  {
    FileSink sink(archive, start);
    ZipWriter zip(sink);
    ASSERT_TRUE(
        zip.start_entry("client.json", {.modified = dos_date_time(utc(2026, 1, 2, 3, 4, 6))}));
    write_in_pieces(zip, "{}");
    ASSERT_TRUE(
        zip.start_entry("events.db", {.modified = dos_date_time(utc(2026, 1, 2, 3, 4, 6))}));
    write_in_pieces(zip, "events");
    ASSERT_TRUE(zip.finish());
  }
  const auto read = python_zip_entries(archive);
  ASSERT_TRUE(read.contains("entries")) << read.dump();
  ASSERT_EQ(read["entries"].size(), 2u);
  const auto& near = read["entries"][0];
  const auto& far = read["entries"][1];
  EXPECT_EQ(near["header_offset"], start);
  EXPECT_EQ(near["central_extra"], "");
  EXPECT_EQ(near["extract_version"], 20);
  EXPECT_GE(far["header_offset"].get<std::uint64_t>(), 0xFFFFFFFFu);
  // Tag 1, eight bytes: the offset, little-endian.
  std::string expected_extra = "01000800";
  const auto offset = far["header_offset"].get<std::uint64_t>();
  for (int i = 0; i < 8; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>((offset >> (8 * i)) & 0xFF));
    expected_extra += hex;
  }
  EXPECT_EQ(far["central_extra"], expected_extra);
  EXPECT_EQ(far["local_extra_length"], 0);
  EXPECT_EQ(far["create_system"], 3);
  EXPECT_EQ(far["create_version"], 45);
  EXPECT_EQ(far["size"], 6);
  EXPECT_EQ(far["crc"], crc_of("events"));
}

TEST(ZipWriter, FailuresOfTheSinkAreReportedInTheWritersWords) {
  // Header failures are "i/o error"; data written into an entry passes the
  // system's own text through.
  {
    FailingSink sink(10);
    ZipWriter zip(sink);
    EXPECT_EQ(zip.start_entry("client.json", {}).error(), "i/o error");
  }
  {
    FailingSink sink(60);
    ZipWriter zip(sink);
    ASSERT_TRUE(zip.start_entry("client.json", {}));
    const std::string noise = random_bytes(200'000, 3);
    Status written;
    for (std::size_t at = 0; at < noise.size() && written; at += 8192)
      written = zip.write(noise.substr(at, 8192));
    // The compressed data may reach the sink only when the entry is flushed.
    if (written) written = zip.flush_entry();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No space left on device (os error 28)");
  }
  {
    FailingSink sink(40);
    ZipWriter zip(sink);
    ASSERT_TRUE(zip.start_entry("a", {}));
    ASSERT_TRUE(zip.write("small"));
    EXPECT_EQ(zip.finish().error(), "i/o error");
  }
}

}  // namespace
}  // namespace dpz::test
