/*
 * Runs posted tasks on threads that take them from one queue guarded by mu_. The threads appear
 * with the first Post that needs them and leave once the destructor has set stop_ and the queue is
 * empty. ParallelFor builds on Post: the caller and its helpers draw indices from a shared counter
 * until it runs out.
 */
#include "base/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/signals.h"

namespace vesko {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(unsigned threads) : threads_(threads) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::start() {
  // Workers never take a signal: an interrupt finds the thread that was there before.
  SignalsBlocked quiet;
  for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { loop(); });
}

void WorkerPool::Post(std::move_only_function<void()> task) {
  if (threads_ == 0) {
    task();
    return;
  }
  {
    std::lock_guard lock(mu_);
    // mu_ is held here, so new workers block at the top of loop() until the task is queued.
    if (workers_.empty()) start();
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::ParallelFor(size_t n, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  struct Shared {
    std::atomic<size_t> next{0};
    std::mutex mu;
    std::condition_variable cv;
    size_t running = 0;
  };
  auto shared = std::make_shared<Shared>();
  auto drain = [shared, n, &fn] {
    // fetch_add gives each index to one thread; a helper that starts late draws n or more and
    // leaves without calling fn.
    for (size_t i; (i = shared->next.fetch_add(1)) < n;) fn(i);
  };
  // The caller takes a share too: n = 3 with 8 threads posts 2 helpers, and n = 1 posts none.
  const size_t helpers = std::min<size_t>(threads_, n - 1);
  shared->running = helpers;
  for (size_t h = 0; h < helpers; ++h) {
    Post([shared, drain] {
      drain();
      std::lock_guard lock(shared->mu);
      if (--shared->running == 0) shared->cv.notify_all();
    });
  }
  drain();
  // fn belongs to the caller: no helper may still be inside it on return.
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return shared->running == 0; });
}

void WorkerPool::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace vesko
