/*
 * Passes filled blocks from the caller to one writer thread through a ring. head_ and tail_ only
 * count up, and their remainder by the number of blocks picks the slot: Next hands out the slot at
 * tail_, Submit queues it, and loop() runs its job and advances head_. mu_ guards the counters and
 * error_, while a block's bytes belong to one side at a time.
 */
#include "base/write_behind.h"

#include "base/signals.h"

#include <algorithm>

namespace vesko {

WriteBehind::WriteBehind(size_t block_size, size_t blocks)
    : block_size_(std::max<size_t>(block_size, 1)), blocks_(std::max<size_t>(blocks, 1)) {}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  queued_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WriteBehind::start() {
  SignalsBlocked quiet;
  thread_ = std::thread([this] { loop(); });
}

Result<std::span<std::byte>> WriteBehind::Next() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [this] { return tail_ - head_ < blocks_.size() || error_; });
  if (error_) return Fail(*error_);
  // With 4 blocks, head_ 3 and tail_ 6, slots 3, 0 and 1 are queued and slot 2 is handed out.
  // tail_ moves only in Submit, so a repeated Next returns the same buffer.
  Block& b = blocks_[tail_ % blocks_.size()];
  // Not value-initialised, and made only once a block is really needed.
  if (!b.data) b.data = std::make_unique_for_overwrite<std::byte[]>(block_size_);
  return std::span<std::byte>(b.data.get(), block_size_);
}

bool WriteBehind::Busy() {
  std::lock_guard lock(mu_);
  return tail_ - head_ >= blocks_.size() && !error_;
}

void WriteBehind::Submit(Writer& dst, size_t n) {
  if (n == 0) return;
  // dst is held by reference and must outlive the queued job.
  Submit(n, [&dst](std::span<const std::byte> data) -> Status {
    VESKO_RETURN_IF_ERROR(dst.Write(data));
    return {};
  });
}

void WriteBehind::Submit(size_t n, Job job) {
  {
    std::lock_guard lock(mu_);
    Block& b = blocks_[tail_ % blocks_.size()];
    b.job = std::move(job);
    b.n = std::min(n, block_size_);
    ++tail_;
  }
  if (!thread_.joinable()) start();
  queued_cv_.notify_one();
}

Status WriteBehind::Flush() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [this] { return head_ == tail_; });
  if (error_) {
    Error e = std::move(*error_);
    error_.reset();
    return Fail(std::move(e));
  }
  return {};
}

void WriteBehind::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    queued_cv_.wait(lock, [this] { return stop_ || head_ != tail_; });
    if (stop_) return;
    Block& b = blocks_[head_ % blocks_.size()];
    const bool failed = error_.has_value();
    lock.unlock();
    // After a failure the rest is dropped: a file must not go on past a hole.
    Status written = failed ? Status() : b.job({b.data.get(), b.n});
    // Needs no lock: the slot stays the writer's until head_ moves. The job's captures are gone
    // before Flush can return.
    b.job = nullptr;
    lock.lock();
    if (!written && !error_) error_ = written.error();
    ++head_;
    done_cv_.notify_all();
  }
}

}  // namespace vesko
