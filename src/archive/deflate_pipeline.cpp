#include "archive/deflate_pipeline.h"

#include "archive/crc32.h"
#include "base/signals.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace vesko::archive {
namespace {

// Raw deflate (no zlib header or trailer), the largest window, zlib's default memory use.
constexpr int kWindowBits = -15;
constexpr int kMemLevel = 8;

}  // namespace

DeflatePipeline::DeflatePipeline(DeflateSink& sink, int level, unsigned workers, size_t block_size)
    : sink_(sink), level_(level), block_size_(std::max<size_t>(block_size, 1)) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  // Enough blocks that every worker has one in hand and the next waiting, while the
  // producer fills one and the oldest waits to be delivered.
  slots_.resize(4 * static_cast<size_t>(workers) + 2);
  const size_t out_cap = block_size_ + block_size_ / 8 + 1024;
  for (Slot& s : slots_) {
    // Not value-initialised: pages are touched only as far as blocks actually reach.
    s.in = std::make_unique_for_overwrite<std::byte[]>(kDictionarySize + block_size_);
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
  s.dict_len = 0;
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
    std::memcpy(next->in.get(), current_->in.get() + current_->dict_len + seg.offset, seg.len);
    next->data_len = seg.len;
    next->segments.push_back({.tag = seg.tag, .len = seg.len, .first = true});
    current_->data_len -= seg.len;
    current_->segments.pop_back();
  } else {
    // The only segment, so the block holds nothing but this stream's input so far.
    const size_t have = current_->dict_len + current_->data_len;
    const size_t dict = std::min(kDictionarySize, have);
    std::memcpy(next->in.get(), current_->in.get() + have - dict, dict);
    next->dict_len = dict;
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
    std::memcpy(current_->in.get() + current_->dict_len + current_->data_len, data.data(), n);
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
  z_stream zs{};
  const bool ready = deflateInit2(&zs, level_, Z_DEFLATED, kWindowBits, kMemLevel,
                                  Z_DEFAULT_STRATEGY) == Z_OK;
  for (;;) {
    Slot* slot;
    {
      std::unique_lock lock(mu_);
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      slot = queue_.front();
      queue_.pop_front();
    }
    const bool ok = ready && compress(zs, *slot);
    {
      std::lock_guard lock(mu_);
      slot->failed = !ok;
      slot->state = SlotState::kDone;
    }
    done_cv_.notify_all();
  }
  if (ready) deflateEnd(&zs);
}

bool DeflatePipeline::compress(z_stream& zs, Slot& s) {
  s.out_len = 0;
  for (Segment& seg : s.segments) {
    if (!CompressSegment(zs, s, seg)) return false;
  }
  return true;
}

// Appends one segment's deflate output to the block's output.
bool DeflatePipeline::CompressSegment(z_stream& zs, Slot& s, Segment& seg) {
  if (deflateReset(&zs) != Z_OK) return false;
  if (!seg.first && s.dict_len > 0 &&
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(s.in.get()),
                           static_cast<uInt>(s.dict_len)) != Z_OK) {
    return false;
  }
  const Bytef* data = reinterpret_cast<const Bytef*>(s.in.get() + s.dict_len + seg.offset);
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(seg.len);
  // A sync flush ends the block's output on a byte boundary without marking the deflate
  // stream final, so the next block's output can follow it directly.
  const int flush = seg.last ? Z_FINISH : Z_SYNC_FLUSH;
  size_t produced = s.out_len;
  for (;;) {
    if (produced == s.out_cap) {
      size_t cap = s.out_cap * 2;
      auto bigger = std::make_unique_for_overwrite<std::byte[]>(cap);
      std::memcpy(bigger.get(), s.out.get(), produced);
      s.out = std::move(bigger);
      s.out_cap = cap;
    }
    const size_t room = std::min<size_t>(s.out_cap - produced, 1u << 30);
    zs.next_out = reinterpret_cast<Bytef*>(s.out.get() + produced);
    zs.avail_out = static_cast<uInt>(room);
    const int ret = deflate(&zs, flush);
    produced += room - zs.avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
    if (flush == Z_SYNC_FLUSH && zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  seg.out_offset = s.out_len;
  seg.out_len = produced - s.out_len;
  s.out_len = produced;
  // The same CRC-32 as zlib's, several times faster on these machines.
  seg.crc = Crc32(0, {reinterpret_cast<const std::byte*>(data), seg.len});
  return true;
}

}  // namespace vesko::archive
