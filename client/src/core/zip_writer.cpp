#include "core/zip_writer.h"

#include <zlib.h>

#include <algorithm>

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
constexpr std::size_t kSizesInLocalHeader = 14;    // where crc and sizes begin
constexpr std::size_t kDeflateOut = 64 * 1024;

constexpr const char* kIoError = "i/o error";
constexpr const char* kLargeFile = "Large file option has not been set";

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
      .date = static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                         static_cast<unsigned>(ymd.day())),
      .time = static_cast<std::uint16_t>((clock.hours().count() << 11) | (clock.minutes().count() << 5) |
                                         (clock.seconds().count() / 2)),
  };
}

struct ZipWriter::Deflater {
  z_stream stream{};
  bool ready = false;
  std::string out = std::string(kDeflateOut, '\0');

  explicit Deflater(int level) {
    // Raw Deflate (no zlib wrapper), as zip entries hold it.
    ready = deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
};

ZipWriter::ZipWriter(ZipSink& sink) : sink_(sink) {}

ZipWriter::~ZipWriter() = default;

Status ZipWriter::deflate_into_sink(std::string_view bytes, bool last) {
  z_stream& z = deflater_->stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(deflater_->out.data());
    z.avail_out = static_cast<uInt>(deflater_->out.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return fail(kIoError);
    const std::size_t produced = deflater_->out.size() - z.avail_out;
    if (produced > 0) {
      if (auto written = sink_.append(std::string_view(deflater_->out.data(), produced)); !written) return written;
      entries_.back().compressed += produced;
    }
    if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
  }
}

Status ZipWriter::start_entry(std::string_view name, const ZipEntryOptions& options) {
  if (finished_) return fail(kIoError);
  if (deflater_) {
    if (auto ended = end_entry(); !ended) return ended;
  }
  auto deflater = std::make_unique<Deflater>(options.level);
  if (!deflater->ready) return fail(kIoError);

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
  deflater_ = std::move(deflater);
  return {};
}

Status ZipWriter::write(std::string_view bytes) {
  if (!deflater_) return fail(kIoError);
  Entry& entry = entries_.back();
  if (entry.uncompressed + bytes.size() > kZipEntryLimit) return fail(kLargeFile);
  entry.crc = static_cast<std::uint32_t>(
      crc32_z(entry.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
  entry.uncompressed += bytes.size();
  return deflate_into_sink(bytes, false);
}

Status ZipWriter::end_entry() {
  auto ended = deflate_into_sink({}, true);
  deflater_.reset();
  if (!ended) return fail(kIoError);
  const Entry& entry = entries_.back();
  if (entry.compressed > kZipEntryLimit) return fail(kLargeFile);
  Record sizes;
  sizes.u32(entry.crc).u32(entry.compressed).u32(entry.uncompressed);
  if (!sink_.write_at(entry.header_offset + kSizesInLocalHeader, sizes.bytes())) return fail(kIoError);
  return {};
}

Status ZipWriter::directory_write(std::string_view bytes) {
  if (!sink_.append(bytes)) return fail(kIoError);
  return {};
}

Status ZipWriter::finish() {
  if (finished_) return fail(kIoError);
  if (deflater_) {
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
