// A small persistent pool of worker threads for the independent pieces of
// one temporal unit (the substreams of a codec back-end). The calling
// thread takes pieces too and returns once every piece is done, so work
// split this way gives the same result as one thread doing it in order.
// Nothing is allocated per run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace iamf {

inline constexpr int kMaxThreads = 64;

class WorkerPool {
 public:
  using Task = void (*)(void* context, size_t index);

  // A pool of `threads` threads in all: the caller and threads - 1 workers.
  // Null when a worker cannot be started.
  static std::unique_ptr<WorkerPool> create(int threads);
  ~WorkerPool();  // stops and joins the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // task(context, i) for every i in [0, count), in any order and on any of
  // the threads; returns when all have returned. Not reentrant.
  void run(size_t count, Task task, void* context);

 private:
  WorkerPool() = default;
  void work();
  void take_pieces(uint64_t generation, Task task, void* context, size_t count);

  std::vector<std::thread> workers_;
  // Threads go to sleep only after spinning a while; the mutex and the
  // condition variables serve only them, so a run among spinning threads
  // takes no lock.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::atomic<int> sleeping_workers_{0};
  std::atomic<bool> caller_sleeping_{false};
  std::atomic<bool> stopping_{false};
  // The run: its fields are written before its generation is published and
  // read after it is seen. A worker that reads them late, some of a later
  // run, takes no piece: see run().
  std::atomic<uint64_t> generation_{0};
  std::atomic<Task> task_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<size_t> count_{0};
  // The run's generation (high 32 bits) and its next piece (low 32 bits):
  // a worker that read an earlier run's task takes no piece of a later one.
  std::atomic<uint64_t> next_{0};
  std::atomic<size_t> done_{0};
};

// The pool of the decode call running on this thread, null outside one or
// when the handle runs on one thread. Back-ends use it to split a frame.
WorkerPool* current_worker_pool();

// Makes `pool` the current one for its lifetime.
class CurrentWorkerPool {
 public:
  explicit CurrentWorkerPool(WorkerPool* pool);
  ~CurrentWorkerPool();
  CurrentWorkerPool(const CurrentWorkerPool&) = delete;
  CurrentWorkerPool& operator=(const CurrentWorkerPool&) = delete;

 private:
  WorkerPool* previous_;
};

// Runs task over [0, count) on `pool`, or in order on this thread without one.
inline void run_pieces(WorkerPool* pool, size_t count, WorkerPool::Task task, void* context) {
  if (pool && count > 1) {
    pool->run(count, task, context);
    return;
  }
  for (size_t i = 0; i < count; ++i) task(context, i);
}

}  // namespace iamf
