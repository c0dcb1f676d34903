#include "worker_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <chrono>
#include <new>
#include <system_error>

namespace iamf {
namespace {

thread_local WorkerPool* current_pool = nullptr;

// Units come every few milliseconds and take a fraction of one to decode:
// a thread that sleeps between them wakes too late to help. So a worker
// spins this long for the next run before it sleeps, and the caller spins
// for the last pieces before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(200);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until `ready` holds or kSpinTime has passed; true when it holds.
template <typename Ready>
bool spin_until(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (ready()) return true;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
    // Leave the core to a thread that has work, when the machine has fewer
    // free cores than threads.
    std::this_thread::yield();
  }
}

}  // namespace

std::unique_ptr<WorkerPool> WorkerPool::create(int threads) {
  if (threads < 1 || threads > kMaxThreads) return nullptr;
  std::unique_ptr<WorkerPool> pool(new (std::nothrow) WorkerPool);
  if (!pool) return nullptr;
  try {
    pool->workers_.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) pool->workers_.emplace_back([p = pool.get()] { p->work(); });
  } catch (const std::system_error&) {
    return nullptr;  // the destructor joins the workers already started
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return pool;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::take_pieces(uint64_t generation, Task task, void* context, size_t count) {
  const uint64_t tag = (generation & 0xFFFFFFFFu) << 32;
  uint64_t word = next_.load(std::memory_order_relaxed);
  for (;;) {
    if ((word & ~uint64_t{0xFFFFFFFFu}) != tag || (word & 0xFFFFFFFFu) >= count) return;
    if (!next_.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_relaxed)) continue;
    task(context, static_cast<size_t>(word & 0xFFFFFFFFu));
    // Publishes the piece's writes to the caller; seq_cst against the
    // caller's announcing that it sleeps.
    done_.fetch_add(1);
    if (caller_sleeping_.load()) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      finished_.notify_one();
    }
    word = next_.load(std::memory_order_relaxed);
  }
}

void WorkerPool::work() {
  uint64_t seen = 0;
  for (;;) {
    auto ready = [&] { return stopping_.load() || generation_.load() != seen; };
    if (!spin_until(ready)) {
      std::unique_lock<std::mutex> lock(mutex_);
      // seq_cst against run()'s publishing a generation, then reading
      // whether anyone sleeps: either it sees this worker, or this worker
      // sees its generation.
      sleeping_workers_.fetch_add(1);
      wake_.wait(lock, ready);
      sleeping_workers_.fetch_sub(1);
    }
    if (stopping_.load()) return;
    seen = generation_.load();
    Task task = task_.load(std::memory_order_acquire);
    void* context = context_.load(std::memory_order_acquire);
    const size_t count = count_.load(std::memory_order_acquire);
    take_pieces(seen, task, context, count);
  }
}

void WorkerPool::run(size_t count, Task task, void* context) {
  if (count == 0) return;
  if (workers_.empty() || count > 0xFFFFFFFFu) {
    for (size_t i = 0; i < count; ++i) task(context, i);
    return;
  }
  // The previous run is over: every piece was taken and done. next_ takes
  // the new tag first, so a late worker of the previous run that reads any
  // of the new fields (acquire) also sees the new tag and takes nothing.
  const uint64_t generation = generation_.load(std::memory_order_relaxed) + 1;
  next_.store((generation & 0xFFFFFFFFu) << 32, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  task_.store(task, std::memory_order_release);
  context_.store(context, std::memory_order_release);
  count_.store(count, std::memory_order_release);
  generation_.store(generation);  // seq_cst: publishes the fields above
  if (sleeping_workers_.load() > 0) {
    { std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_all();
  }
  take_pieces(generation, task, context, count);
  // Every piece done (acquire: their writes are visible here); a worker
  // still inside this run can take no piece of the next one.
  auto finished = [&] { return done_.load() == count; };
  if (spin_until(finished)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  caller_sleeping_.store(true);
  finished_.wait(lock, finished);
  caller_sleeping_.store(false);
}

WorkerPool* current_worker_pool() { return current_pool; }

CurrentWorkerPool::CurrentWorkerPool(WorkerPool* pool) : previous_(current_pool) { current_pool = pool; }

CurrentWorkerPool::~CurrentWorkerPool() { current_pool = previous_; }

}  // namespace iamf
