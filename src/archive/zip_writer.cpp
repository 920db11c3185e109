#include "archive/zip_writer.h"
#include "archive/zip_format.h"
#include "base/utf8.h"

#include <cstring>
#include <limits>

namespace vesko::archive {
namespace {

constexpr uint16_t kVersion20 = 20;  // deflate, data descriptors
constexpr uint16_t kVersion45 = 45;  // ZIP64
constexpr uint16_t kFlagDescriptor = 1 << 3;
constexpr uint16_t kFlagUTF8 = 1 << 11;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kZip64ExtraId = 0x0001;

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr uint16_t kMax16 = std::numeric_limits<uint16_t>::max();
constexpr size_t kOutBufferSize = 256 * 1024;

// Little-endian field appender.
class Fields {
 public:
  Fields& u16(uint16_t v) {
    for (int i = 0; i < 2; ++i) b_.push_back(static_cast<std::byte>(v >> (8 * i)));
    return *this;
  }
  Fields& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<std::byte>(v >> (8 * i)));
    return *this;
  }
  Fields& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<std::byte>(v >> (8 * i)));
    return *this;
  }
  Fields& text(std::string_view s) {
    auto bytes = AsBytes(s);
    b_.insert(b_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::span<const std::byte> bytes() const { return b_; }
  void clear() { b_.clear(); }

 private:
  std::vector<std::byte> b_;
};

}  // namespace

bool NeedsUTF8Flag(std::string_view name) {
  bool require = false;
  for (size_t i = 0; i < name.size();) {
    char32_t cp;
    size_t len = DecodeUTF8(name.substr(i), cp);
    if (len == 0) return false;
    if (cp < 0x20 || cp > 0x7d || cp == '\\') require = true;
    i += len;
  }
  return require;
}

// Receives the ordered output of the pipeline and frames it: local header before each
// entry's data, data descriptor after it. Buffers writes to the file.
class ZipWriter::Sink final : public DeflateSink {
 public:
  Sink(Writer& out, uint64_t start_offset, std::vector<Entry>& entries)
      : out_(out), offset_(start_offset), entries_(entries),
        buf_(std::make_unique_for_overwrite<std::byte[]>(kOutBufferSize)) {}

  Status BeginStream(uint64_t tag) override {
    Entry& e = entries_[tag];
    e.offset = offset_;
    f_.clear();
    f_.u32(kLocalHeaderSig)
        .u16(kVersion20)
        .u16(e.flags)
        .u16(kMethodDeflate)
        .u16(0)  // time
        .u16(0)  // date
        .u32(0)  // CRC-32, in the data descriptor
        .u32(0)  // compressed size, likewise
        .u32(0)  // uncompressed size, likewise
        .u16(static_cast<uint16_t>(e.name.size()))
        .u16(0)  // extra field length
        .text(e.name);
    return Put(f_.bytes());
  }

  Status StreamData(std::span<const std::byte> compressed) override { return Put(compressed); }

  Status EndStream(uint64_t tag, const StreamTotals& t) override {
    Entry& e = entries_[tag];
    e.crc32 = t.crc32;
    e.compressed = t.compressed;
    e.uncompressed = t.uncompressed;
    f_.clear();
    f_.u32(kDataDescriptorSig).u32(t.crc32);
    if (t.compressed >= kMax32 || t.uncompressed >= kMax32) {
      f_.u64(t.compressed).u64(t.uncompressed);
    } else {
      f_.u32(static_cast<uint32_t>(t.compressed)).u32(static_cast<uint32_t>(t.uncompressed));
    }
    return Put(f_.bytes());
  }

  Status Put(std::span<const std::byte> data) {
    if (data.empty()) return {};
    offset_ += data.size();
    if (data.size() >= kOutBufferSize) {
      VESKO_RETURN_IF_ERROR(Flush());
      VESKO_RETURN_IF_ERROR(out_.Write(data));
      return {};
    }
    if (used_ + data.size() > kOutBufferSize) VESKO_RETURN_IF_ERROR(Flush());
    std::memcpy(buf_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return {};
  }

  Status Flush() {
    if (used_ == 0) return {};
    size_t n = used_;
    used_ = 0;
    VESKO_RETURN_IF_ERROR(out_.Write({buf_.get(), n}));
    return {};
  }

  uint64_t offset() const { return offset_; }

 private:
  Writer& out_;
  uint64_t offset_;
  std::vector<Entry>& entries_;
  std::unique_ptr<std::byte[]> buf_;
  size_t used_ = 0;
  Fields f_;
};

ZipWriter::ZipWriter(Writer& out, Options options)
    : sink_(std::make_unique<Sink>(out, options.start_offset, entries_)),
      pipeline_(std::make_unique<DeflatePipeline>(*sink_, kDeflateLevel, options.workers,
                                                  options.block_size)),
      entry_writer_(std::make_unique<PipelineWriter>(*pipeline_)) {}

// The pipeline goes first: its workers must stop before the sink they deliver to.
ZipWriter::~ZipWriter() { pipeline_.reset(); }

Status ZipWriter::EndEntry() {
  if (!in_entry_) return {};
  in_entry_ = false;
  return pipeline_->End();
}

Result<Writer*> ZipWriter::CreateEntry(std::string name, uint64_t expected_size) {
  if (closed_) return Fail("zip: write to closed archive");
  VESKO_RETURN_IF_ERROR(EndEntry());
  if (name.size() > kMax16) return Fail("zip: entry name longer than 65535 bytes");
  Entry e;
  e.flags = kFlagDescriptor | (NeedsUTF8Flag(name) ? kFlagUTF8 : 0);
  e.name = std::move(name);
  entries_.push_back(std::move(e));
  VESKO_RETURN_IF_ERROR(pipeline_->Begin(entries_.size() - 1, expected_size));
  in_entry_ = true;
  return entry_writer_.get();
}

Status ZipWriter::Close() {
  if (closed_) return Fail("zip: writer closed twice");
  closed_ = true;
  VESKO_RETURN_IF_ERROR(EndEntry());
  VESKO_RETURN_IF_ERROR(pipeline_->Finish());
  VESKO_RETURN_IF_ERROR(WriteCentralDirectory());
  return sink_->Flush();
}

Status ZipWriter::WriteCentralDirectory() {
  const uint64_t cd_start = sink_->offset();
  Fields f;
  for (const Entry& e : entries_) {
    const bool big_sizes = e.compressed >= kMax32 || e.uncompressed >= kMax32;
    const bool big_offset = e.offset >= kMax32;
    Fields extra;
    if (big_sizes || big_offset) {
      // Only the fields whose classic slot holds the 0xffffffff marker, in this order.
      const uint16_t size = static_cast<uint16_t>((big_sizes ? 16 : 0) + (big_offset ? 8 : 0));
      extra.u16(kZip64ExtraId).u16(size);
      if (big_sizes) extra.u64(e.uncompressed).u64(e.compressed);
      if (big_offset) extra.u64(e.offset);
    }
    f.clear();
    f.u32(kCentralHeaderSig)
        .u16(kVersion20)  // made by: version 2.0, MS-DOS host
        .u16(big_sizes || big_offset ? kVersion45 : kVersion20)
        .u16(e.flags)
        .u16(kMethodDeflate)
        .u16(0)  // time
        .u16(0)  // date
        .u32(e.crc32)
        .u32(big_sizes ? kMax32 : static_cast<uint32_t>(e.compressed))
        .u32(big_sizes ? kMax32 : static_cast<uint32_t>(e.uncompressed))
        .u16(static_cast<uint16_t>(e.name.size()))
        .u16(static_cast<uint16_t>(extra.bytes().size()))
        .u16(0)  // comment length
        .u16(0)  // disk number start
        .u16(0)  // internal attributes
        .u32(0)  // external attributes
        .u32(big_offset ? kMax32 : static_cast<uint32_t>(e.offset))
        .text(e.name);
    VESKO_RETURN_IF_ERROR(sink_->Put(f.bytes()));
    VESKO_RETURN_IF_ERROR(sink_->Put(extra.bytes()));
  }
  const uint64_t cd_end = sink_->offset();
  const uint64_t count = entries_.size();
  const uint64_t cd_size = cd_end - cd_start;
  const bool big_count = count >= kMax16;
  const bool big_size = cd_size >= kMax32;
  const bool big_start = cd_start >= kMax32;
  f.clear();
  if (big_count || big_size || big_start) {
    f.u32(kEnd64Sig)
        .u64(44)  // size of the rest of this record
        .u16(kVersion45)
        .u16(kVersion45)
        .u32(0)  // this disk
        .u32(0)  // disk with the central directory
        .u64(count)
        .u64(count)
        .u64(cd_size)
        .u64(cd_start);
    f.u32(kEnd64LocatorSig)
        .u32(0)       // disk with the ZIP64 end record
        .u64(cd_end)  // where that record starts
        .u32(1);      // number of disks
  }
  const uint16_t count16 = big_count ? kMax16 : static_cast<uint16_t>(count);
  f.u32(kEndSig)
      .u16(0)
      .u16(0)
      .u16(count16)
      .u16(count16)
      .u32(big_size ? kMax32 : static_cast<uint32_t>(cd_size))
      .u32(big_start ? kMax32 : static_cast<uint32_t>(cd_start))
      .u16(0);  // comment length
  return sink_->Put(f.bytes());
}

}  // namespace vesko::archive
