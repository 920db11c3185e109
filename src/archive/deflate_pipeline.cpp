#include "archive/deflate_pipeline.h"

#include "archive/crc32.h"
#include "archive/deflate_walk.h"
#include "base/signals.h"
#include "base/worker_pool.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace vesko::archive {
namespace {

// Raw deflate (no zlib header or trailer), the largest window, zlib's default memory use.
constexpr int kWindowBits = -15;
constexpr int kMemLevel = 8;

// A fixed-Huffman final block holding only the end-of-block code: the shortest encoding
// of no input (libdeflate would write a 5-byte stored block).
constexpr std::byte kEmptyStream[] = {std::byte{0x03}, std::byte{0x00}};

// Makes room for `need` more bytes after `used` in a slot's output buffer.
void reserveOut(std::unique_ptr<std::byte[]>& out, size_t& cap, size_t used, size_t need) {
  if (cap - used >= need) return;
  const size_t bigger_cap = std::max(cap * 2, used + need);
  auto bigger = std::make_unique_for_overwrite<std::byte[]>(bigger_cap);
  std::memcpy(bigger.get(), out.get(), used);
  out = std::move(bigger);
  cap = bigger_cap;
}

}  // namespace

// One worker's compressors: libdeflate for every block, and zlib, made on first use, for a
// block whose libdeflate output cannot be joined to the next (the walker refused it).
struct DeflatePipeline::Encoder {
  explicit Encoder(int zlib_level)
      // zlib's default level stands for -1, as deflateInit2 takes it.
      : fast(libdeflate_alloc_compressor(zlib_level < 0 ? 6 : std::min(zlib_level, 9))),
        level(zlib_level) {}
  ~Encoder() {
    if (fast != nullptr) libdeflate_free_compressor(fast);
    if (zlib_ready) deflateEnd(&zs);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool ZlibReady() {
    if (!zlib_ready) {
      zlib_ready = deflateInit2(&zs, level, Z_DEFLATED, kWindowBits, kMemLevel,
                                Z_DEFAULT_STRATEGY) == Z_OK;
    }
    return zlib_ready;
  }

  libdeflate_compressor* fast;
  z_stream zs{};
  bool zlib_ready = false;
  int level;
};

DeflatePipeline::DeflatePipeline(DeflateSink& sink, int level, unsigned workers, size_t block_size)
    : sink_(sink), level_(level), block_size_(std::max<size_t>(block_size, 1)) {
  if (workers == 0) workers = UsableCores();
  // Enough blocks that every worker has one in hand and the next waiting, while the
  // producer fills one and the oldest waits to be delivered.
  slots_.resize(4 * static_cast<size_t>(workers) + 2);
  const size_t out_cap = libdeflate_deflate_compress_bound(nullptr, block_size_) + 1024;
  for (Slot& s : slots_) {
    // Not value-initialised: pages are touched only as far as blocks actually reach.
    s.in = std::make_unique_for_overwrite<std::byte[]>(block_size_);
    s.out = std::make_unique_for_overwrite<std::byte[]>(out_cap);
    s.out_cap = out_cap;
    s.segments.reserve(kMaxStreamsPerBlock);
  }
  SignalsBlocked quiet;
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { WorkerLoop(); });
}

DeflatePipeline::~DeflatePipeline() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

Result<DeflatePipeline::Slot*> DeflatePipeline::acquire() {
  while (tail_ - head_ == slots_.size()) VESKO_RETURN_IF_ERROR(DrainOne(/*wait=*/true));
  Slot& s = slots_[tail_ % slots_.size()];
  ++tail_;
  s.state = SlotState::kFilling;
  s.data_len = 0;
  s.out_len = 0;
  s.segments.clear();
  s.failed = false;
  return &s;
}

void DeflatePipeline::submit(Slot* slot) {
  {
    std::lock_guard lock(mu_);
    slot->state = SlotState::kQueued;
    queue_.push_back(slot);
  }
  work_cv_.notify_one();
}

Status DeflatePipeline::SubmitCurrent() {
  submit(current_);
  current_ = nullptr;
  return DeliverReady();
}

Status DeflatePipeline::DeliverReady() {
  while (head_ != tail_) {
    const uint64_t before = head_;
    VESKO_RETURN_IF_ERROR(DrainOne(/*wait=*/false));
    if (head_ == before) break;
  }
  return {};
}

Status DeflatePipeline::DrainOne(bool wait) {
  if (head_ == tail_) return {};
  Slot& s = slots_[head_ % slots_.size()];
  {
    std::unique_lock lock(mu_);
    if (s.state != SlotState::kDone) {
      if (!wait || s.state == SlotState::kFilling) return {};
      done_cv_.wait(lock, [&] { return s.state == SlotState::kDone; });
    }
  }
  Status st = deliver(s);
  s.state = SlotState::kFree;
  ++head_;
  if (!st) error_ = std::make_unique<Error>(st.error());
  return st;
}

Status DeflatePipeline::deliver(Slot& s) {
  if (s.failed) return Fail("deflate: out of memory");
  for (const Segment& seg : s.segments) {
    if (seg.first) {
      totals_ = {};
      VESKO_RETURN_IF_ERROR(sink_.BeginStream(seg.tag));
      totals_.crc32 = seg.crc;
    } else {
      totals_.crc32 = static_cast<uint32_t>(
          crc32_combine(totals_.crc32, seg.crc, static_cast<z_off_t>(seg.len)));
    }
    totals_.uncompressed += seg.len;
    totals_.compressed += seg.out_len;
    if (seg.out_len > 0) {
      VESKO_RETURN_IF_ERROR(sink_.StreamData({s.out.get() + seg.out_offset, seg.out_len}));
    }
    if (seg.last) VESKO_RETURN_IF_ERROR(sink_.EndStream(seg.tag, totals_));
  }
  return {};
}

Status DeflatePipeline::Begin(uint64_t tag, uint64_t expected_size) {
  if (error_) return Fail(*error_);
  if (current_ != nullptr) {
    const size_t room = block_size_ - current_->data_len;
    if (room == 0 || expected_size > room || current_->segments.size() == kMaxStreamsPerBlock) {
      VESKO_RETURN_IF_ERROR(SubmitCurrent());
    }
  }
  if (current_ == nullptr) {
    VESKO_ASSIGN_OR_RETURN(current_, acquire());
  }
  current_->segments.push_back({.tag = tag, .offset = current_->data_len, .first = true});
  in_stream_ = true;
  return {};
}

// The open stream has filled the block and more input follows.
Status DeflatePipeline::NextBlock() {
  VESKO_ASSIGN_OR_RETURN(Slot * next, acquire());
  Segment& seg = current_->segments.back();
  if (current_->segments.size() > 1) {
    // The stream began behind others: its start moves to a block of its own, so its blocks
    // start at multiples of the block size of its own input and its output stays the same
    // whatever came before it.
    std::memcpy(next->in.get(), current_->in.get() + seg.offset, seg.len);
    next->data_len = seg.len;
    next->segments.push_back({.tag = seg.tag, .len = seg.len, .first = true});
    current_->data_len -= seg.len;
    current_->segments.pop_back();
  } else {
    next->segments.push_back({.tag = seg.tag});
  }
  Slot* full = current_;
  current_ = next;
  submit(full);
  return DeliverReady();
}

Status DeflatePipeline::Write(std::span<const std::byte> data) {
  if (error_) return Fail(*error_);
  while (!data.empty()) {
    // A full block is sent only now that more input exists, so a stream never ends with
    // an empty block.
    if (current_->data_len == block_size_) VESKO_RETURN_IF_ERROR(NextBlock());
    const size_t n = std::min(block_size_ - current_->data_len, data.size());
    std::memcpy(current_->in.get() + current_->data_len, data.data(), n);
    current_->data_len += n;
    current_->segments.back().len += n;
    data = data.subspan(n);
  }
  return {};
}

Status DeflatePipeline::End() {
  if (error_) return Fail(*error_);
  current_->segments.back().last = true;
  in_stream_ = false;
  // The block stays open for the next streams while it has room.
  if (current_->data_len == block_size_ || current_->segments.size() == kMaxStreamsPerBlock) {
    return SubmitCurrent();
  }
  return {};
}

Status DeflatePipeline::Finish() {
  if (error_) return Fail(*error_);
  if (in_stream_) VESKO_RETURN_IF_ERROR(End());
  if (current_ != nullptr) VESKO_RETURN_IF_ERROR(SubmitCurrent());
  while (head_ != tail_) VESKO_RETURN_IF_ERROR(DrainOne(/*wait=*/true));
  return {};
}

void DeflatePipeline::WorkerLoop() {
  Encoder enc(level_);
  for (;;) {
    Slot* slot;
    {
      std::unique_lock lock(mu_);
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      slot = queue_.front();
      queue_.pop_front();
    }
    const bool ok = compress(enc, *slot);
    {
      std::lock_guard lock(mu_);
      slot->failed = !ok;
      slot->state = SlotState::kDone;
    }
    done_cv_.notify_all();
  }
}

bool DeflatePipeline::compress(Encoder& enc, Slot& s) {
  s.out_len = 0;
  for (Segment& seg : s.segments) {
    if (!CompressSegment(enc, s, seg)) return false;
  }
  return true;
}

namespace {

// zlib's deflate of one block on its own, appended at out[produced]: finished when it is
// its stream's last, else ended with a sync flush. False when zlib fails.
bool zlibBlock(z_stream& zs, const std::byte* data, size_t len, bool last,
               std::unique_ptr<std::byte[]>& out, size_t& cap, size_t& produced) {
  if (deflateReset(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(data));
  zs.avail_in = static_cast<uInt>(len);
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (produced == cap) reserveOut(out, cap, produced, cap);
    const size_t room = std::min<size_t>(cap - produced, 1u << 30);
    zs.next_out = reinterpret_cast<Bytef*>(out.get() + produced);
    zs.avail_out = static_cast<uInt>(room);
    const int ret = deflate(&zs, flush);
    produced += room - zs.avail_out;
    if (ret == Z_STREAM_END) return true;
    if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
    if (flush == Z_SYNC_FLUSH && zs.avail_in == 0 && zs.avail_out != 0) return true;
  }
}

}  // namespace

// Appends one segment's deflate output to the block's output.
bool DeflatePipeline::CompressSegment(Encoder& enc, Slot& s, Segment& seg) {
  const std::byte* data = s.in.get() + seg.offset;
  seg.out_offset = s.out_len;
  size_t n = 0;
  if (seg.len == 0 && seg.last) {
    reserveOut(s.out, s.out_cap, s.out_len, sizeof kEmptyStream);
    std::memcpy(s.out.get() + s.out_len, kEmptyStream, sizeof kEmptyStream);
    n = sizeof kEmptyStream;
  } else if (enc.fast != nullptr) {
    const size_t bound = libdeflate_deflate_compress_bound(enc.fast, seg.len);
    reserveOut(s.out, s.out_cap, s.out_len, bound + kContinueExtra);
    std::byte* out = s.out.get() + s.out_len;
    n = libdeflate_deflate_compress(enc.fast, data, seg.len, out, bound);
    if (n != 0 && !seg.last) {
      // libdeflate always ends the deflate stream; a block with more of the stream after it
      // must not, so its final block is made non-final and a sync point appended.
      const auto layout = WalkDeflate({out, n});
      n = layout && layout->inflated_size == seg.len ? ContinueStream(out, n, *layout) : 0;
    }
  }
  size_t produced = s.out_len + n;
  if (n == 0 && (!enc.ZlibReady() ||
                 !zlibBlock(enc.zs, data, seg.len, seg.last, s.out, s.out_cap, produced))) {
    return false;
  }
  seg.out_len = produced - s.out_len;
  s.out_len = produced;
  // The same CRC-32 as zlib's, several times faster on these machines.
  seg.crc = Crc32(0, {data, seg.len});
  return true;
}

}  // namespace vesko::archive
