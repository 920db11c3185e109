#include "archive/zip_writer.h"
#include "archive/zip_format.h"
#include "base/utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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
// entry's data, data descriptor after it. Buffers writes to the file. Entries are queued
// here when created and leave the queue when their data has been delivered, which the
// pipeline does in creation order, so the oldest queued entry is always the one at hand.
class ZipWriter::Sink final : public DeflateSink {
 public:
  Sink(Writer& out, uint64_t start_offset)
      : out_(out), offset_(start_offset),
        buf_(std::make_unique_for_overwrite<std::byte[]>(kOutBufferSize)) {}

  void Queue(std::string_view name, uint16_t flags) {
    queued_.push_back({static_cast<uint16_t>(name.size()), flags, 0});
    queued_names_.append(name);
  }

  Status BeginStream(uint64_t) override {
    Queued& e = queued_[queued_head_];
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
        .u16(e.name_len)
        .u16(0)  // extra field length
        .text(FrontName());
    return Put(f_.bytes());
  }

  Status StreamData(std::span<const std::byte> compressed) override { return Put(compressed); }

  Status EndStream(uint64_t, const StreamTotals& t) override {
    f_.clear();
    f_.u32(kDataDescriptorSig).u32(t.crc32);
    if (t.compressed >= kMax32 || t.uncompressed >= kMax32) {
      f_.u64(t.compressed).u64(t.uncompressed);
    } else {
      f_.u32(static_cast<uint32_t>(t.compressed)).u32(static_cast<uint32_t>(t.uncompressed));
    }
    VESKO_RETURN_IF_ERROR(Put(f_.bytes()));
    AddCentralRecord(t);
    Dequeue();
    return {};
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

  // The central directory and the end records, after the last entry has been delivered.
  Status WriteCentralDirectory() {
    const uint64_t cd_start = offset_;
    for (const std::unique_ptr<std::byte[]>& block : central_) {
      const size_t n = &block == &central_.back() ? central_used_ : kCentralBlockSize;
      VESKO_RETURN_IF_ERROR(Put({block.get(), n}));
    }
    const uint64_t cd_end = offset_;
    const uint64_t count = central_count_;
    const uint64_t cd_size = cd_end - cd_start;
    const bool big_count = count >= kMax16;
    const bool big_size = cd_size >= kMax32;
    const bool big_start = cd_start >= kMax32;
    f_.clear();
    if (big_count || big_size || big_start) {
      f_.u32(kEnd64Sig)
          .u64(44)  // size of the rest of this record
          .u16(kVersion45)
          .u16(kVersion45)
          .u32(0)  // this disk
          .u32(0)  // disk with the central directory
          .u64(count)
          .u64(count)
          .u64(cd_size)
          .u64(cd_start);
      f_.u32(kEnd64LocatorSig)
          .u32(0)       // disk with the ZIP64 end record
          .u64(cd_end)  // where that record starts
          .u32(1);      // number of disks
    }
    const uint16_t count16 = big_count ? kMax16 : static_cast<uint16_t>(count);
    f_.u32(kEndSig)
        .u16(0)
        .u16(0)
        .u16(count16)
        .u16(count16)
        .u32(big_size ? kMax32 : static_cast<uint32_t>(cd_size))
        .u32(big_start ? kMax32 : static_cast<uint32_t>(cd_start))
        .u16(0);  // comment length
    return Put(f_.bytes());
  }

 private:
  // An entry created and not yet delivered; its name waits in queued_names_.
  struct Queued {
    uint16_t name_len;
    uint16_t flags;
    uint64_t offset;  // of its local header, once delivery began
  };

  std::string_view FrontName() const {
    return std::string_view(queued_names_).substr(names_head_, queued_[queued_head_].name_len);
  }

  // The front entry's central directory record, complete, appended to central_.
  void AddCentralRecord(const StreamTotals& t) {
    const Queued& e = queued_[queued_head_];
    const bool big_sizes = t.compressed >= kMax32 || t.uncompressed >= kMax32;
    const bool big_offset = e.offset >= kMax32;
    // Only the fields whose classic slot holds the 0xffffffff marker, in this order.
    const uint16_t extra_size = static_cast<uint16_t>(
        big_sizes || big_offset ? 4 + (big_sizes ? 16 : 0) + (big_offset ? 8 : 0) : 0);
    f_.clear();
    f_.u32(kCentralHeaderSig)
        .u16(kVersion20)  // made by: version 2.0, MS-DOS host
        .u16(big_sizes || big_offset ? kVersion45 : kVersion20)
        .u16(e.flags)
        .u16(kMethodDeflate)
        .u16(0)  // time
        .u16(0)  // date
        .u32(t.crc32)
        .u32(big_sizes ? kMax32 : static_cast<uint32_t>(t.compressed))
        .u32(big_sizes ? kMax32 : static_cast<uint32_t>(t.uncompressed))
        .u16(e.name_len)
        .u16(extra_size)
        .u16(0)  // comment length
        .u16(0)  // disk number start
        .u16(0)  // internal attributes
        .u32(0)  // external attributes
        .u32(big_offset ? kMax32 : static_cast<uint32_t>(e.offset))
        .text(FrontName());
    if (extra_size > 0) {
      f_.u16(kZip64ExtraId).u16(static_cast<uint16_t>(extra_size - 4));
      if (big_sizes) f_.u64(t.uncompressed).u64(t.compressed);
      if (big_offset) f_.u64(e.offset);
    }
    for (std::span<const std::byte> rest = f_.bytes(); !rest.empty();) {
      if (central_.empty() || central_used_ == kCentralBlockSize) {
        central_.push_back(std::make_unique_for_overwrite<std::byte[]>(kCentralBlockSize));
        central_used_ = 0;
      }
      const size_t n = std::min(rest.size(), kCentralBlockSize - central_used_);
      std::memcpy(central_.back().get() + central_used_, rest.data(), n);
      central_used_ += n;
      rest = rest.subspan(n);
    }
    ++central_count_;
  }

  // Drops the front entry. The queues are cut back once their delivered front is both
  // large and most of them, so they stay as long as the pipeline's backlog.
  void Dequeue() {
    names_head_ += queued_[queued_head_].name_len;
    ++queued_head_;
    if (queued_head_ == queued_.size()) {
      queued_.clear();
      queued_names_.clear();
      queued_head_ = names_head_ = 0;
      return;
    }
    if (queued_head_ >= 4096 && queued_head_ * 2 >= queued_.size()) {
      queued_.erase(queued_.begin(), queued_.begin() + static_cast<ptrdiff_t>(queued_head_));
      queued_names_.erase(0, names_head_);
      queued_head_ = names_head_ = 0;
    }
  }

  static constexpr size_t kCentralBlockSize = 64 * 1024;

  Writer& out_;
  uint64_t offset_;
  std::unique_ptr<std::byte[]> buf_;
  size_t used_ = 0;
  Fields f_;
  std::vector<Queued> queued_;
  size_t queued_head_ = 0;
  std::string queued_names_;
  size_t names_head_ = 0;
  std::vector<std::unique_ptr<std::byte[]>> central_;  // full blocks, then central_used_
  size_t central_used_ = 0;
  uint64_t central_count_ = 0;
};

ZipWriter::ZipWriter(Writer& out, Options options)
    : sink_(std::make_unique<Sink>(out, options.start_offset)),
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

Result<Writer*> ZipWriter::CreateEntry(std::string_view name, uint64_t expected_size) {
  if (closed_) return Fail("zip: write to closed archive");
  VESKO_RETURN_IF_ERROR(EndEntry());
  if (name.size() > kMax16) return Fail("zip: entry name longer than 65535 bytes");
  sink_->Queue(name, kFlagDescriptor | (NeedsUTF8Flag(name) ? kFlagUTF8 : 0));
  VESKO_RETURN_IF_ERROR(pipeline_->Begin(entries_++, expected_size));
  in_entry_ = true;
  return entry_writer_.get();
}

Status ZipWriter::Close() {
  if (closed_) return Fail("zip: writer closed twice");
  closed_ = true;
  VESKO_RETURN_IF_ERROR(EndEntry());
  VESKO_RETURN_IF_ERROR(pipeline_->Finish());
  VESKO_RETURN_IF_ERROR(sink_->WriteCentralDirectory());
  return sink_->Flush();
}

}  // namespace vesko::archive
