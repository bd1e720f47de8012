// A small streaming zip writer: Deflate entries, no extra fields, sizes
// written back into each local header once the entry is complete (no data
// descriptor). Entries are limited to 4,294,967,295 bytes; an archive that
// grows past 4 GiB gets ZIP64 offsets only where an offset needs them.
//
// An entry's data is cut into pieces of kDeflatePiece bytes that worker
// threads compress side by side, each primed with the last 32 KiB of the
// piece before it and ended on a byte boundary, so that the pieces joined in
// order are one Deflate stream. At most kPiecesInFlight pieces are held at a
// time: memory does not grow with an entry's size, and the sink receives the
// compressed data at most that many pieces behind the input.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dpz {

// Where the archive goes. Errors are the system's text.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  virtual Status append(std::string_view bytes) = 0;
  // Overwrites bytes already appended; `offset` counts from the sink's start.
  virtual Status write_at(std::uint64_t offset, std::string_view bytes) = 0;
  // Where the next append lands, from the sink's start.
  virtual std::uint64_t position() const = 0;
};

// A time in the zip format's DOS form.
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// The UTC date and time of `when`, seconds halved and truncated; 1980-01-01
// 00:00:00 when the year lies outside 1980 to 2107.
DosDateTime dos_date_time(std::chrono::system_clock::time_point when);

inline constexpr std::uint16_t kMadeByUnix45 = (3 << 8) | 45;
inline constexpr std::uint32_t kRegularFile0644 = 0100644u << 16;
inline constexpr std::uint64_t kZipEntryLimit = 0xFFFFFFFFu;
inline constexpr const char* kZipLargeFile = "Large file option has not been set";
inline constexpr std::size_t kDeflatePiece = 1 << 20;
inline constexpr std::size_t kPiecesInFlight = 16;

struct ZipEntryOptions {
  DosDateTime modified;
  std::uint16_t version_made_by = kMadeByUnix45;
  std::uint32_t external_attributes = kRegularFile0644;
  int level = 6;
};

// The writer's texts: "i/o error" for any failure of the sink while headers
// or the directory are written, "Large file option has not been set" for an
// entry past the size limit. `write` passes the sink's own text through.
class ZipWriter {
 public:
  explicit ZipWriter(ZipSink& sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the entry before, if any, and writes the local header of a new one.
  Status start_entry(std::string_view name, const ZipEntryOptions& options);

  // Compresses `bytes` into the open entry. The sink may receive them later,
  // in this call or a following one: a failure of the sink carries its text.
  Status write(std::string_view bytes);

  // Where the open entry's next bytes, at most `most` of them, can be placed
  // without a copy: a part of the piece being filled, empty when the entry
  // takes no more data. `take_input` then takes the first `count` bytes
  // placed there as `write` would.
  std::span<char> input_space(std::size_t most);
  Status take_input(std::size_t count);

  // Compresses the rest of the open entry and hands all of it to the sink;
  // the entry takes no more data. A failure of the sink carries its text.
  Status flush_entry();

  // Ends the last entry and writes the central directory and end record.
  Status finish();

 private:
  struct Entry {
    std::string name;
    ZipEntryOptions options;
    std::uint64_t header_offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
  };
  struct OpenEntry;
  struct Piece;
  class Workers;

  Piece& fresh_piece();
  Status end_entry();
  Status submit_piece(bool last);
  Status take_piece();
  Status directory_write(std::string_view bytes);

  ZipSink& sink_;
  std::vector<Entry> entries_;
  std::unique_ptr<OpenEntry> open_;  // set while an entry is open
  bool finished_ = false;
  // Every piece made so far, and those of them free for the next data. At
  // most kPiecesInFlight are compressed at once, and one more is filled.
  std::vector<std::unique_ptr<Piece>> pieces_;
  std::vector<Piece*> spare_;
  std::unique_ptr<Workers> workers_;  // last: its threads end before the rest goes
};

}  // namespace dpz
