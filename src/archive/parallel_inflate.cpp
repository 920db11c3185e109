#include "archive/parallel_inflate.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vesko::archive::extraction {
namespace {

// An empty stored block that ends the stream: the segment before it ends on an empty
// non-final stored block, so this one starts on a byte boundary.
constexpr std::byte kFinalBlock[] = {std::byte{0x01}, std::byte{0x00}, std::byte{0x00},
                                     std::byte{0xff}, std::byte{0xff}};
constexpr std::byte kMarker[] = {std::byte{0x00}, std::byte{0x00}, std::byte{0xff},
                                 std::byte{0xff}};
constexpr size_t kMaxSlots = 8;
constexpr size_t kMinTarget = 64 * 1024;

// The end of the last marker in data at or after from; 0 when there is none.
size_t lastMarkerEnd(std::span<const std::byte> data, size_t from) {
  if (data.size() < sizeof kMarker) return 0;
  for (size_t at = data.size() - sizeof kMarker + 1; at-- > from;) {
    if (data[at] == kMarker[0] && std::memcmp(&data[at], kMarker, sizeof kMarker) == 0) {
      return at + sizeof kMarker;
    }
  }
  return 0;
}

enum class Outcome { kBusy, kOk, kOverflow, kBad };

struct Slot {
  std::unique_ptr<std::byte[]> in;
  std::unique_ptr<std::byte[]> out;
  std::unique_ptr<inflate_state> state = std::make_unique<inflate_state>();
  size_t in_n = 0;  // the segment's bytes, the final block appended unless last
  Outcome outcome = Outcome::kBusy;
  size_t out_n = 0;
  uint32_t crc = 0;
};

void startState(inflate_state& st, std::span<const std::byte> in) {
  isal_inflate_init(&st);
  st.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, CRC-32 of the output kept in st.crc
  st.next_in = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(in.data()));
  st.avail_in = static_cast<uint32_t>(in.size());
}

// One segment at once into out; kOverflow when it does not fit.
Outcome decodeWhole(inflate_state& st, std::span<const std::byte> in, std::span<std::byte> out,
                    size_t& out_n) {
  startState(st, in);
  st.next_out = reinterpret_cast<uint8_t*>(out.data());
  st.avail_out = static_cast<uint32_t>(out.size());
  // A look-back before the segment's start is ISAL_INVALID_LOOKBACK: the cut was not clean.
  const int r = isal_inflate(&st);
  out_n = out.size() - st.avail_out;
  if (r < 0) return Outcome::kBad;
  if (st.block_state == ISAL_BLOCK_FINISH) return st.avail_in == 0 ? Outcome::kOk : Outcome::kBad;
  return st.avail_out == 0 ? Outcome::kOverflow : Outcome::kBad;
}

class Run {
 public:
  Run(Reader& compressed, const DeflatedEntry& entry, Writer& out, WorkerPool& pool,
      const SegmentLimits& limits)
      : compressed_(compressed), entry_(entry), out_(out), pool_(pool), limits_(limits) {
    const size_t n = limits.slots != 0 ? limits.slots
                                       : std::clamp<size_t>(pool.threads(), 2, kMaxSlots);
    slots_.resize(n);
    carry_ = std::make_unique_for_overwrite<std::byte[]>(limits.in_max);
    in_left_ = entry.comp_size;
  }

  // Every task posted has finished before the slots go.
  ~Run() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return busy_ == 0; });
  }

  Result<Inflated> Inflate() {
    uint64_t dispatched = 0, written = 0;
    bool all_cut = false;
    while (!all_cut || written < dispatched) {
      while (!all_cut && dispatched - written < slots_.size()) {
        Slot& s = slots_[dispatched % slots_.size()];
        VESKO_ASSIGN_OR_RETURN(bool ok, cut(s, all_cut));
        if (!ok) return Inflated::kFallBack;
        ++dispatched;
        post(s);
      }
      Slot& s = slots_[written % slots_.size()];
      Outcome outcome;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return s.outcome != Outcome::kBusy; });
        outcome = s.outcome;
      }
      VESKO_ASSIGN_OR_RETURN(bool ok, take(s, outcome));
      if (!ok) return Inflated::kFallBack;
      ++written;
    }
    return total_ == entry_.size && crc_ == entry_.crc ? Inflated::kDone : Inflated::kFallBack;
  }

 private:
  // Fills s with the next segment: false when the stream offers no cut within in_max bytes
  // or cannot be read.
  Result<bool> cut(Slot& s, bool& all_cut) {
    const size_t in_max = limits_.in_max;
    if (!s.in) s.in = std::make_unique_for_overwrite<std::byte[]>(in_max + sizeof kFinalBlock);
    std::byte* buf = s.in.get();
    std::memcpy(buf, carry_.get(), carry_n_);
    size_t filled = carry_n_;
    carry_n_ = 0;
    size_t searched = 0;
    for (size_t want = std::max(target(), filled);;) {
      while (filled < want && in_left_ > 0) {
        const size_t room = static_cast<size_t>(std::min<uint64_t>(want - filled, in_left_));
        Result<size_t> n = compressed_.Read({buf + filled, room});
        if (!n || *n == 0) return false;
        filled += *n;
        in_left_ -= *n;
      }
      if (in_left_ == 0) {
        s.in_n = filled;
        all_cut = true;
        break;
      }
      const size_t from = searched >= sizeof kMarker ? searched - sizeof kMarker + 1 : 0;
      if (const size_t end = lastMarkerEnd({buf + from, filled - from}, 0); end != 0) {
        const size_t at = from + end;
        carry_n_ = filled - at;
        std::memcpy(carry_.get(), buf + at, carry_n_);
        std::memcpy(buf + at, kFinalBlock, sizeof kFinalBlock);
        s.in_n = at + sizeof kFinalBlock;
        break;
      }
      if (filled == in_max) return false;
      searched = filled;
      want = in_max;
    }
    s.outcome = Outcome::kBusy;
    return true;
  }

  // Compressed bytes per segment: as many as fill about half of out_cap, going by the
  // ratio so far, so that a segment rarely overflows.
  size_t target() const {
    const size_t in_max = limits_.in_max;
    if (total_ == 0) return std::clamp(in_max / 4, std::min(kMinTarget, in_max), in_max);
    const double ratio = static_cast<double>(total_) / static_cast<double>(consumed_);
    const double want = static_cast<double>(limits_.out_cap) / 2 / std::max(ratio, 1.0);
    return std::clamp(static_cast<size_t>(want), std::min(kMinTarget, in_max), in_max);
  }

  void post(Slot& s) {
    if (!s.out) s.out = std::make_unique_for_overwrite<std::byte[]>(limits_.out_cap);
    {
      std::lock_guard lock(mu_);
      ++busy_;
    }
    pool_.Post([this, &s] {
      size_t n = 0;
      const Outcome o = decodeWhole(*s.state, {s.in.get(), s.in_n}, {s.out.get(), limits_.out_cap},
                                    n);
      std::lock_guard lock(mu_);
      s.out_n = n;
      s.crc = s.state->crc;
      s.outcome = o;
      --busy_;
      cv_.notify_all();
    });
  }

  // Writes a decoded segment, or decodes one that overflowed here, streaming, now that
  // every segment before it is written. False on any doubt.
  Result<bool> take(Slot& s, Outcome outcome) {
    if (outcome == Outcome::kBad) return false;
    consumed_ += s.in_n;
    if (outcome == Outcome::kOk) {
      VESKO_ASSIGN_OR_RETURN(bool ok, emit({s.out.get(), s.out_n}));
      if (!ok) return false;
      crc_ = static_cast<uint32_t>(crc32_combine(crc_, s.crc, static_cast<z_off_t>(s.out_n)));
      return true;
    }
    inflate_state& st = *s.state;
    startState(st, {s.in.get(), s.in_n});
    uint64_t n_all = 0;
    for (;;) {
      st.next_out = reinterpret_cast<uint8_t*>(s.out.get());
      st.avail_out = static_cast<uint32_t>(limits_.out_cap);
      const uint32_t avail_before = st.avail_in;
      if (isal_inflate(&st) < 0) return false;
      const size_t n = limits_.out_cap - st.avail_out;
      VESKO_ASSIGN_OR_RETURN(bool ok, emit({s.out.get(), n}));
      if (!ok) return false;
      n_all += n;
      if (st.block_state == ISAL_BLOCK_FINISH) break;
      if (n == 0 && st.avail_in == avail_before) return false;  // out of input
    }
    if (st.avail_in != 0) return false;
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, st.crc, static_cast<z_off_t>(n_all)));
    return true;
  }

  // Bytes to out, never past the declared size.
  Result<bool> emit(std::span<const std::byte> data) {
    if (data.size() > entry_.size - total_) return false;
    total_ += data.size();
    if (!data.empty()) VESKO_RETURN_IF_ERROR(out_.Write(data));
    return true;
  }

  Reader& compressed_;
  const DeflatedEntry& entry_;
  Writer& out_;
  WorkerPool& pool_;
  const SegmentLimits limits_;
  std::vector<Slot> slots_;
  std::unique_ptr<std::byte[]> carry_;
  size_t carry_n_ = 0;
  uint64_t in_left_ = 0;
  uint64_t consumed_ = 0;  // compressed bytes of the segments written
  uint64_t total_ = 0;     // bytes written
  uint32_t crc_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t busy_ = 0;
};

}  // namespace

Result<Inflated> InflateSegments(Reader& compressed, const DeflatedEntry& entry, Writer& out,
                                 WorkerPool& pool, const SegmentLimits& limits) {
  if (entry.comp_size == 0 || limits.in_max < 2 * sizeof kMarker || limits.out_cap == 0) {
    return Inflated::kFallBack;
  }
  Run run(compressed, entry, out, pool, limits);
  return run.Inflate();
}

}  // namespace vesko::archive::extraction
