// Parallel raw deflate for a sequence of streams, delivered in order.
//
// Each stream's input is cut into blocks (128 KiB by default). Every block is compressed
// on a worker thread on its own: its deflate data refers to nothing before the block's
// start. A block that is not its stream's last ends with an empty non-final stored block
// (00 00 FF FF on a byte boundary, as a sync flush ends), so the compressed blocks
// concatenate into one valid raw deflate stream, and a reader that finds those
// boundaries may inflate the blocks in parallel. The block CRC-32s are combined in order.
//
// Small streams share a block: whole streams are packed one after another into the same
// buffer and a worker compresses them one by one, each as its own deflate stream, so a
// tree of small files costs one hand-over per block rather than one per file. A stream's
// blocks always start at multiples of the block size of its own input, so its output does
// not depend on what came before it.
//
// Memory is a fixed ring of blocks (a few per worker), allocated once and reused; a
// producer that gets ahead of the workers waits for the oldest block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vesko::archive {

struct StreamTotals {
  uint32_t crc32 = 0;  // of the uncompressed bytes
  uint64_t uncompressed = 0;
  uint64_t compressed = 0;
};

// Receives the compressed output in input order, always on the producer's thread (from
// inside Begin, Write, End or Finish). An error stops the pipeline and is returned by
// the producer call that triggered it and by every later call.
class DeflateSink {
 public:
  virtual ~DeflateSink() = default;
  virtual Status BeginStream(uint64_t tag) = 0;
  virtual Status StreamData(std::span<const std::byte> compressed) = 0;
  virtual Status EndStream(uint64_t tag, const StreamTotals& totals) = 0;
};

class DeflatePipeline {
 public:
  static constexpr size_t kDefaultBlockSize = 128 * 1024;
  // Most streams one shared block takes (many empty files cost no input but some output).
  static constexpr size_t kMaxStreamsPerBlock = 256;

  // workers: compression threads (0 = one per core this process may run on, so taskset
  // counts). level: 0 (stored) to 9 (smallest), as zlib counts.
  DeflatePipeline(DeflateSink& sink, int level, unsigned workers = 0,
                  size_t block_size = kDefaultBlockSize);
  // Stops the workers; output not yet delivered is dropped.
  ~DeflatePipeline();
  DeflatePipeline(const DeflatePipeline&) = delete;
  DeflatePipeline& operator=(const DeflatePipeline&) = delete;

  // One producer thread calls these, in the order Begin, Write*, End, repeated, then Finish.
  // expected_size is what the stream will probably hold (0 when unknown): a stream
  // expected not to fit the rest of the shared block starts a fresh one. Any size works.
  Status Begin(uint64_t tag, uint64_t expected_size = 0);
  Status Write(std::span<const std::byte> data);
  Status End();
  // Ends an open stream, waits for every block and delivers all remaining output.
  Status Finish();

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  enum class SlotState { kFree, kFilling, kQueued, kDone };
  // One stream's part of a block.
  struct Segment {
    uint64_t tag = 0;
    size_t offset = 0;  // where its input starts in the block's data
    size_t len = 0;
    size_t out_offset = 0;
    size_t out_len = 0;
    uint32_t crc = 0;
    bool first = false;  // holds the start of its stream
    bool last = false;   // holds the end of its stream
  };
  // A block: either one part of a stream, or whole streams followed by the start of at
  // most one open stream.
  struct Slot {
    std::unique_ptr<std::byte[]> in;
    size_t data_len = 0;  // all segments together
    std::unique_ptr<std::byte[]> out;
    size_t out_cap = 0;
    size_t out_len = 0;
    std::vector<Segment> segments;  // capacity reserved once
    SlotState state = SlotState::kFree;
    bool failed = false;  // deflate itself failed (out of memory)
  };
  struct Encoder;

  Result<Slot*> acquire();
  void submit(Slot* slot);
  Status SubmitCurrent();
  Status DeliverReady();
  Status NextBlock();
  Status DrainOne(bool wait);
  Status deliver(Slot& slot);
  void WorkerLoop();
  bool compress(Encoder& enc, Slot& slot);
  bool CompressSegment(Encoder& enc, Slot& slot, Segment& seg);

  DeflateSink& sink_;
  const int level_;
  const size_t block_size_;
  std::vector<Slot> slots_;
  uint64_t head_ = 0;        // next sequence number to deliver
  uint64_t tail_ = 0;        // next sequence number to hand out
  Slot* current_ = nullptr;  // the block being filled, if any
  bool in_stream_ = false;   // the last segment of current_ is an open stream
  StreamTotals totals_;
  std::unique_ptr<Error> error_;

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Slot*> queue_;  // queued slots, oldest first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The Writer face of a pipeline's current stream.
class PipelineWriter final : public Writer {
 public:
  explicit PipelineWriter(DeflatePipeline& p) : p_(p) {}
  Result<size_t> Write(std::span<const std::byte> data) override {
    VESKO_RETURN_IF_ERROR(p_.Write(data));
    return data.size();
  }

 private:
  DeflatePipeline& p_;
};

}  // namespace vesko::archive
