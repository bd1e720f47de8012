#include "core/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace dpz {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint64_t kOffsetLimit = 0xFFFFFFFFu;  // this value and above need ZIP64
constexpr std::size_t kSizesInLocalHeader = 14;      // where crc and sizes begin

constexpr const char* kIoError = "i/o error";

// Little-endian fields of a zip record.
class Record {
 public:
  Record& u16(std::uint64_t v) { return put(v, 2); }
  Record& u32(std::uint64_t v) { return put(v, 4); }
  Record& u64(std::uint64_t v) { return put(v, 8); }
  Record& text(std::string_view s) {
    bytes_.append(s);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  Record& put(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  std::string bytes_;
};

std::uint16_t version_needed(std::uint64_t header_offset) {
  return header_offset >= kOffsetLimit ? kVersionZip64 : kVersionDeflate;
}

}  // namespace

DosDateTime dos_date_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  if (year < 1980 || year > 2107) return DosDateTime{.date = (1 << 5) | 1, .time = 0};
  const hh_mm_ss clock{floor<seconds>(when - day)};
  return DosDateTime{
      .date = static_cast<std::uint16_t>(((year - 1980) << 9) |
                                         (static_cast<unsigned>(ymd.month()) << 5) |
                                         static_cast<unsigned>(ymd.day())),
      .time = static_cast<std::uint16_t>((clock.hours().count() << 11) |
                                         (clock.minutes().count() << 5) |
                                         (clock.seconds().count() / 2)),
  };
}

namespace {

constexpr std::size_t kDeflateWindow = 32 * 1024;

// Room for a piece's Deflate output: the bound of compressing it at once,
// and some bytes for the sync flush's empty block. Compressing more than
// that grows the buffer.
constexpr std::size_t kOutputRoom =
    kDeflatePiece + (kDeflatePiece >> 12) + (kDeflatePiece >> 14) + (kDeflatePiece >> 25) + 64;

}  // namespace

// One piece of an entry's data and its compressed form. Pieces are reused
// from one to the next, so their buffers are made once and never filled
// with zeros: only the bytes that were written are read.
struct ZipWriter::Piece {
  std::unique_ptr<char[]> input = std::make_unique_for_overwrite<char[]>(kDeflatePiece);
  std::size_t length = 0;
  // The last 32 KiB of the input before this piece, which its matches may
  // reach back into.
  std::unique_ptr<char[]> dictionary = std::make_unique_for_overwrite<char[]>(kDeflateWindow);
  std::size_t dictionary_length = 0;
  bool last = false;
  int level = 6;

  std::unique_ptr<char[]> output = std::make_unique_for_overwrite<char[]>(kOutputRoom);
  std::size_t output_room = kOutputRoom;
  std::size_t produced = 0;
  std::uint32_t crc = 0;
  bool ok = false;
  bool done = false;  // guarded by the workers' mutex
};

namespace {

// Raw Deflate (no zlib wrapper), as zip entries hold it, of one piece at a
// time, with one stream that is reset for each piece. A piece that is not
// the last ends with a sync flush, on a byte boundary, so that the next
// piece's output follows it directly.
class PieceCompressor {
 public:
  PieceCompressor() = default;
  PieceCompressor(const PieceCompressor&) = delete;
  PieceCompressor& operator=(const PieceCompressor&) = delete;
  ~PieceCompressor() {
    if (ready_) deflateEnd(&z_);
  }

  template <typename Piece>
  bool compress(Piece& piece) {
    piece.crc = static_cast<std::uint32_t>(crc32_z(
        0, reinterpret_cast<const Bytef*>(piece.input.get()), static_cast<z_size_t>(piece.length)));
    if (!start(piece.level)) return false;
    if (piece.dictionary_length != 0 &&
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(piece.dictionary.get()),
                             static_cast<uInt>(piece.dictionary_length)) != Z_OK) {
      return false;
    }
    z_.next_in = reinterpret_cast<Bytef*>(piece.input.get());
    z_.avail_in = static_cast<uInt>(piece.length);
    piece.produced = 0;
    for (;;) {
      if (piece.produced == piece.output_room) grow(piece);
      z_.next_out = reinterpret_cast<Bytef*>(piece.output.get() + piece.produced);
      z_.avail_out = static_cast<uInt>(piece.output_room - piece.produced);
      const int rc = deflate(&z_, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
      if (rc == Z_STREAM_ERROR) return false;
      piece.produced = piece.output_room - z_.avail_out;
      if (piece.last ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return true;
    }
  }

 private:
  bool start(int level) {
    if (ready_ && level == level_) return deflateReset(&z_) == Z_OK;
    if (ready_) deflateEnd(&z_);
    z_ = z_stream{};
    ready_ = deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    level_ = level;
    return ready_;
  }

  template <typename Piece>
  static void grow(Piece& piece) {
    auto larger = std::make_unique_for_overwrite<char[]>(piece.output_room * 2);
    std::memcpy(larger.get(), piece.output.get(), piece.produced);
    piece.output = std::move(larger);
    piece.output_room *= 2;
  }

  z_stream z_{};
  bool ready_ = false;
  int level_ = 0;
};

}  // namespace

// Threads that compress pieces, each with a stream of its own; they start
// with the first piece. Pieces still queued when the writer goes are dropped.
class ZipWriter::Workers {
 public:
  Workers() {
    // No more threads than pieces that can be in flight at once.
    const unsigned count =
        std::min<unsigned>(std::max(2u, std::thread::hardware_concurrency()), kPiecesInFlight);
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // joins
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void submit(Piece& piece) {
    {
      std::lock_guard lock(mutex_);
      piece.done = false;
      jobs_.push_back(&piece);
    }
    wake_.notify_one();
  }

  bool done(const Piece& piece) {
    std::lock_guard lock(mutex_);
    return piece.done;
  }

  void wait(const Piece& piece) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&piece] { return piece.done; });
  }

 private:
  void run() {
    PieceCompressor compressor;
    for (;;) {
      Piece* piece = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        piece = jobs_.front();
        jobs_.pop_front();
      }
      piece->ok = compressor.compress(*piece);
      {
        std::lock_guard lock(mutex_);
        piece->done = true;
      }
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Piece*> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

struct ZipWriter::OpenEntry {
  int level = 6;
  Piece* filling = nullptr;  // the piece being filled
  std::deque<Piece*> in_flight;
  bool flushed = false;
  bool broken = false;  // a piece was lost to a failure
};

ZipWriter::ZipWriter(ZipSink& sink) : sink_(sink) {}

ZipWriter::~ZipWriter() = default;

ZipWriter::Piece& ZipWriter::fresh_piece() {
  if (spare_.empty()) {
    pieces_.push_back(std::make_unique<Piece>());
    spare_.push_back(pieces_.back().get());
  }
  Piece& piece = *spare_.back();
  spare_.pop_back();
  piece.length = 0;
  piece.dictionary_length = 0;
  return piece;
}

Status ZipWriter::take_piece() {
  Piece& piece = *open_->in_flight.front();
  workers_->wait(piece);
  open_->in_flight.pop_front();
  if (!piece.ok) {
    open_->broken = true;
    return fail(kIoError);
  }
  if (piece.produced != 0) {
    if (auto written = sink_.append(std::string_view(piece.output.get(), piece.produced));
        !written) {
      open_->broken = true;
      return written;
    }
  }
  Entry& entry = entries_.back();
  entry.compressed += piece.produced;
  entry.crc = static_cast<std::uint32_t>(
      crc32_combine(entry.crc, piece.crc, static_cast<z_off_t>(piece.length)));
  spare_.push_back(&piece);
  return {};
}

Status ZipWriter::submit_piece(bool last) {
  if (!workers_) workers_ = std::make_unique<Workers>();
  OpenEntry& open = *open_;
  Piece& piece = *std::exchange(open.filling, nullptr);
  piece.last = last;
  piece.level = open.level;
  workers_->submit(piece);
  open.in_flight.push_back(&piece);
  if (!last) {
    // Every piece but the last is full, so its tail is a whole window.
    Piece& next = fresh_piece();
    std::memcpy(next.dictionary.get(), piece.input.get() + piece.length - kDeflateWindow,
                kDeflateWindow);
    next.dictionary_length = kDeflateWindow;
    open.filling = &next;
  }
  // Pieces done at the front go out now; a full window waits for its oldest.
  while (!open.in_flight.empty() &&
         (open.in_flight.size() >= kPiecesInFlight || workers_->done(*open.in_flight.front()))) {
    if (auto taken = take_piece(); !taken) return taken;
  }
  return {};
}

Status ZipWriter::start_entry(std::string_view name, const ZipEntryOptions& options) {
  if (finished_) return fail(kIoError);
  if (open_) {
    if (auto ended = end_entry(); !ended) return ended;
  }

  const std::uint64_t offset = sink_.position();
  Record header;
  header.u32(kLocalHeaderSignature)
      .u16(version_needed(offset))
      .u16(0)  // flags: no data descriptor, no encryption
      .u16(kMethodDeflate)
      .u16(options.modified.time)
      .u16(options.modified.date)
      .u32(0)  // crc and sizes follow once the entry is complete
      .u32(0)
      .u32(0)
      .u16(name.size())
      .u16(0)  // no extra field
      .text(name);
  if (!sink_.append(header.bytes())) return fail(kIoError);

  entries_.push_back(Entry{.name = std::string(name), .options = options, .header_offset = offset});
  open_ = std::make_unique<OpenEntry>();
  open_->level = options.level;
  open_->filling = &fresh_piece();
  return {};
}

Status ZipWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::span<char> space = input_space(bytes.size());
    if (space.empty()) return fail(kIoError);
    std::memcpy(space.data(), bytes.data(), space.size());
    if (auto taken = take_input(space.size()); !taken) return taken;
    bytes.remove_prefix(space.size());
  }
  return {};
}

std::span<char> ZipWriter::input_space(std::size_t most) {
  if (!open_ || open_->flushed || open_->broken) return {};
  Piece& piece = *open_->filling;
  return {piece.input.get() + piece.length, std::min(most, kDeflatePiece - piece.length)};
}

Status ZipWriter::take_input(std::size_t count) {
  if (!open_ || open_->flushed || open_->broken) return fail(kIoError);
  Piece& piece = *open_->filling;
  if (count > kDeflatePiece - piece.length) return fail(kIoError);
  Entry& entry = entries_.back();
  if (entry.uncompressed + count > kZipEntryLimit) return fail(kZipLargeFile);
  entry.uncompressed += count;
  piece.length += count;
  if (piece.length == kDeflatePiece) return submit_piece(false);
  return {};
}

Status ZipWriter::flush_entry() {
  if (!open_ || open_->flushed || open_->broken) return fail(kIoError);
  open_->flushed = true;
  if (auto submitted = submit_piece(true); !submitted) return submitted;
  while (!open_->in_flight.empty()) {
    if (auto taken = take_piece(); !taken) return taken;
  }
  return {};
}

Status ZipWriter::end_entry() {
  const bool flushed = (open_->flushed || flush_entry()) && !open_->broken;
  open_.reset();
  if (!flushed) return fail(kIoError);
  const Entry& entry = entries_.back();
  if (entry.compressed > kZipEntryLimit) return fail(kZipLargeFile);
  Record sizes;
  sizes.u32(entry.crc).u32(entry.compressed).u32(entry.uncompressed);
  if (!sink_.write_at(entry.header_offset + kSizesInLocalHeader, sizes.bytes()))
    return fail(kIoError);
  return {};
}

Status ZipWriter::directory_write(std::string_view bytes) {
  if (!sink_.append(bytes)) return fail(kIoError);
  return {};
}

Status ZipWriter::finish() {
  if (finished_) return fail(kIoError);
  if (open_) {
    if (auto ended = end_entry(); !ended) return ended;
  }
  finished_ = true;

  const std::uint64_t directory_start = sink_.position();
  for (const Entry& entry : entries_) {
    const bool far = entry.header_offset >= kOffsetLimit;
    Record header;
    header.u32(kCentralHeaderSignature)
        .u16(entry.options.version_made_by)
        .u16(version_needed(entry.header_offset))
        .u16(0)
        .u16(kMethodDeflate)
        .u16(entry.options.modified.time)
        .u16(entry.options.modified.date)
        .u32(entry.crc)
        .u32(entry.compressed)
        .u32(entry.uncompressed)
        .u16(entry.name.size())
        .u16(far ? 12 : 0)
        .u16(0)  // no comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(entry.options.external_attributes)
        .u32(far ? kOffsetLimit : entry.header_offset)
        .text(entry.name);
    if (far) header.u16(kZip64ExtraTag).u16(8).u64(entry.header_offset);
    if (auto written = directory_write(header.bytes()); !written) return written;
  }
  const std::uint64_t directory_end = sink_.position();
  const std::uint64_t directory_size = directory_end - directory_start;
  const std::uint64_t count = entries_.size();

  if (directory_start >= kOffsetLimit || directory_size >= kOffsetLimit || count >= 0xFFFF) {
    Record zip64;
    zip64.u32(kZip64EndSignature)
        .u64(44)  // size of the rest of this record
        .u16(kMadeByUnix45)
        .u16(kVersionZip64)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(directory_size)
        .u64(directory_start)
        .u32(kZip64LocatorSignature)
        .u32(0)
        .u64(directory_end)
        .u32(1);
    if (auto written = directory_write(zip64.bytes()); !written) return written;
  }
  Record end;
  end.u32(kEndSignature)
      .u16(0)
      .u16(0)
      .u16(std::min<std::uint64_t>(count, 0xFFFF))
      .u16(std::min<std::uint64_t>(count, 0xFFFF))
      .u32(std::min(directory_size, kOffsetLimit))
      .u32(std::min(directory_start, kOffsetLimit))
      .u16(0);  // no comment
  return directory_write(end.bytes());
}

}  // namespace dpz
