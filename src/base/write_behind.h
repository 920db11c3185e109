// Writing on a second thread while the caller produces the next bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vesko {

// The caller fills one buffer (from the network, from inflate) while the blocks before it
// are hashed and written on a second thread, so a download or an extraction uses both cores
// instead of doing each pass in turn. Blocks reach their writers in the order they were
// handed over. After a write fails nothing more is written until Flush, and the error comes
// back from every Next and from Flush.
//
//   VESKO_ASSIGN_OR_RETURN(std::span<std::byte> block, behind.Next());
//   size_t n = fill(block);
//   behind.Submit(file, n);
//   ...
//   VESKO_RETURN_IF_ERROR(behind.Flush());
class WriteBehind {
 public:
  static constexpr size_t kDefaultBlockSize = 1024 * 1024;
  static constexpr size_t kDefaultBlocks = 4;

  explicit WriteBehind(size_t block_size = kDefaultBlockSize, size_t blocks = kDefaultBlocks);
  // Stops after the block being written; blocks still queued are dropped.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The buffer to fill next (block_size bytes). Waits while every other one is queued.
  Result<std::span<std::byte>> Next();
  // Whether Next would wait now, every other buffer still queued (the caller alone fills).
  bool Busy();
  // Queues the first n bytes of the buffer the last Next gave, to be written to dst.
  void Submit(Writer& dst, size_t n);
  // Queues the first n bytes (none is fine) of the buffer the last Next gave, to be handed
  // to job on the second thread; an error it returns counts as a failed write.
  using Job = std::move_only_function<Status(std::span<const std::byte>)>;
  void Submit(size_t n, Job job);
  // Waits until every queued block is written; returns the first write error since the
  // last Flush, and writes again from then on.
  Status Flush();

  size_t block_size() const { return block_size_; }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> data;
    Job job;
    size_t n = 0;
  };

  void start();
  void loop();

  const size_t block_size_;
  std::vector<Block> blocks_;
  std::mutex mu_;
  std::condition_variable queued_cv_;  // the writer waits for work
  std::condition_variable done_cv_;    // the caller waits for a free block or the end
  size_t head_ = 0;                    // next block to write
  size_t tail_ = 0;                    // next block to fill
  bool stop_ = false;
  std::optional<Error> error_;
  std::thread thread_;
};

}  // namespace vesko
