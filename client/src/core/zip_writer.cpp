#include "core/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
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

// One compressed piece of an entry's data.
struct CompressedPiece {
  bool ok = false;
  std::string bytes;
  std::uint32_t crc = 0;
  std::size_t length = 0;  // of the input
};

// Raw Deflate (no zlib wrapper), as zip entries hold it, of one piece. A
// piece that is not the last ends with a sync flush, on a byte boundary, so
// that the next piece's output follows it directly; `dictionary` is the input
// just before the piece, which its matches may reach back into.
CompressedPiece compress_piece(const std::string& input, const std::string& dictionary, bool last,
                               int level) {
  CompressedPiece piece;
  piece.length = input.size();
  piece.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(input.data()),
                                                 static_cast<z_size_t>(input.size())));
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return piece;
  const std::unique_ptr<z_stream, int (*)(z_streamp)> owned(&z, deflateEnd);
  if (!dictionary.empty() &&
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size())) != Z_OK) {
    return piece;
  }
  piece.bytes.resize(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  std::size_t produced = 0;
  for (;;) {
    if (produced == piece.bytes.size()) piece.bytes.resize(piece.bytes.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(piece.bytes.data() + produced);
    z.avail_out = static_cast<uInt>(piece.bytes.size() - produced);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_ERROR) return piece;
    produced = piece.bytes.size() - z.avail_out;
    if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  piece.bytes.resize(produced);
  piece.ok = true;
  return piece;
}

constexpr std::size_t kDeflateWindow = 32 * 1024;

}  // namespace

// Threads that compress pieces; they start with the first piece. Pieces still
// queued when the writer goes are dropped.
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

  std::future<CompressedPiece> submit(std::packaged_task<CompressedPiece()> job) {
    auto result = job.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return result;
  }

 private:
  void run() {
    for (;;) {
      std::packaged_task<CompressedPiece()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<CompressedPiece()>> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

struct ZipWriter::OpenEntry {
  int level = 6;
  std::string input;       // the piece being filled
  std::string dictionary;  // the last 32 KiB before it
  std::deque<std::future<CompressedPiece>> in_flight;
  bool flushed = false;
  bool broken = false;  // a piece was lost to a failure
};

ZipWriter::ZipWriter(ZipSink& sink) : sink_(sink) {}

ZipWriter::~ZipWriter() = default;

Status ZipWriter::take_piece() {
  CompressedPiece piece = open_->in_flight.front().get();
  open_->in_flight.pop_front();
  if (!piece.ok) {
    open_->broken = true;
    return fail(kIoError);
  }
  if (!piece.bytes.empty()) {
    if (auto written = sink_.append(piece.bytes); !written) {
      open_->broken = true;
      return written;
    }
  }
  Entry& entry = entries_.back();
  entry.compressed += piece.bytes.size();
  entry.crc = static_cast<std::uint32_t>(
      crc32_combine(entry.crc, piece.crc, static_cast<z_off_t>(piece.length)));
  return {};
}

Status ZipWriter::submit_piece(bool last) {
  if (!workers_) workers_ = std::make_unique<Workers>();
  OpenEntry& open = *open_;
  // Every piece but the last is full, so its tail is a whole window.
  std::string next_dictionary =
      open.input.substr(open.input.size() - std::min(open.input.size(), kDeflateWindow));
  std::packaged_task<CompressedPiece()> job(
      [input = std::exchange(open.input, {}),
       dictionary = std::exchange(open.dictionary, std::move(next_dictionary)), last,
       level = open.level] { return compress_piece(input, dictionary, last, level); });
  open.in_flight.push_back(workers_->submit(std::move(job)));
  open.input.reserve(kDeflatePiece);
  // Pieces done at the front go out now; a full window waits for its oldest.
  while (!open.in_flight.empty() &&
         (open.in_flight.size() >= kPiecesInFlight ||
          open.in_flight.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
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
  open_->input.reserve(kDeflatePiece);
  return {};
}

Status ZipWriter::write(std::string_view bytes) {
  if (!open_ || open_->flushed || open_->broken) return fail(kIoError);
  Entry& entry = entries_.back();
  if (entry.uncompressed + bytes.size() > kZipEntryLimit) return fail(kZipLargeFile);
  entry.uncompressed += bytes.size();
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), kDeflatePiece - open_->input.size());
    open_->input.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (open_->input.size() == kDeflatePiece) {
      if (auto submitted = submit_piece(false); !submitted) return submitted;
    }
  }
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
