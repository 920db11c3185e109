// A fixed set of threads for work that splits into independent tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesko {

// The threads this process may run on: its CPU affinity (so taskset counts), else
// std::thread::hardware_concurrency; at least 1.
unsigned UsableCores();

// threads workers, started on first use and joined by the destructor after the tasks
// already posted. Tasks run in no particular order; any thread may post.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return threads_; }

  // Runs task on a worker; on the caller's thread, at once, when there are none.
  void Post(std::move_only_function<void()> task);
  // Calls fn(i) for every i below n on the workers and the calling thread, and returns once
  // every call has returned.
  void ParallelFor(size_t n, const std::function<void(size_t)>& fn);

 private:
  void start();
  void loop();

  const unsigned threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> tasks_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vesko
