#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "iamf_dec/iamf_dec.h"

namespace iamf {
namespace {

struct Tally {
  std::vector<std::atomic<int>> hits;
  explicit Tally(size_t n) : hits(n) {}
};

void count_hit(void* context, size_t i) { static_cast<Tally*>(context)->hits[i].fetch_add(1); }

// Every piece of every run exactly once, run after run, whatever the
// number of threads and pieces (fewer, as many as or more than threads).
TEST(WorkerPool, EveryPieceRunsOncePerRun) {
  for (int threads : {1, 2, 4, 8}) {
    auto pool = WorkerPool::create(threads);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->threads(), threads);
    for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{64}}) {
      for (int run = 0; run < 200; ++run) {
        Tally tally(count);
        pool->run(count, count_hit, &tally);
        for (size_t i = 0; i < count; ++i)
          ASSERT_EQ(tally.hits[i].load(), 1) << threads << " threads, " << count << " pieces, run " << run << ", piece " << i;
      }
    }
  }
}

void slow_hit(void* context, size_t i) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  count_hit(context, i);
}

// Threads that went to sleep between runs (the gap is longer than they
// spin) are woken for the next run, and a caller whose last pieces take
// longer than it spins sleeps until they are done: every piece still runs
// exactly once, and no run hangs.
TEST(WorkerPool, SleepingThreadsWakeForTheNextRunAndItsEnd) {
  struct Case {
    int threads;
    size_t count;
    bool slow_pieces;
    std::chrono::microseconds gap;
  };
  const Case cases[] = {{2, 2, false, std::chrono::microseconds(2000)},
                        {4, 7, false, std::chrono::microseconds(1000)},
                        {4, 4, true, std::chrono::microseconds(0)},
                        {3, 8, true, std::chrono::microseconds(500)}};
  for (const Case& c : cases) {
    auto pool = WorkerPool::create(c.threads);
    ASSERT_NE(pool, nullptr);
    for (int run = 0; run < 12; ++run) {
      std::this_thread::sleep_for(c.gap);
      Tally tally(c.count);
      pool->run(c.count, c.slow_pieces ? slow_hit : count_hit, &tally);
      for (size_t i = 0; i < c.count; ++i)
        ASSERT_EQ(tally.hits[i].load(), 1) << c.threads << " threads, run " << run << ", piece " << i;
    }
  }
}

struct Meeting {
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
};

// Each piece waits (up to 10 s) for the other to start: both finish early
// only when they run at the same time.
void meet(void* context, size_t) {
  auto& m = *static_cast<Meeting*>(context);
  m.arrived.fetch_add(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (m.arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (m.arrived.load() >= 2) m.met.fetch_add(1);
}

TEST(WorkerPool, PiecesRunInParallel) {
  auto pool = WorkerPool::create(2);
  ASSERT_NE(pool, nullptr);
  Meeting m;
  pool->run(2, meet, &m);
  EXPECT_EQ(m.met.load(), 2);
}

TEST(WorkerPool, RefusesCountsOutsideTheRange) {
  EXPECT_EQ(WorkerPool::create(0), nullptr);
  EXPECT_EQ(WorkerPool::create(-1), nullptr);
  EXPECT_EQ(WorkerPool::create(kMaxThreads + 1), nullptr);
  EXPECT_NE(WorkerPool::create(kMaxThreads), nullptr);
}

TEST(WorkerPool, CurrentPoolIsScopedToItsGuard) {
  auto pool = WorkerPool::create(2);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(current_worker_pool(), nullptr);
  {
    const CurrentWorkerPool guard(pool.get());
    EXPECT_EQ(current_worker_pool(), pool.get());
    {
      const CurrentWorkerPool inner(nullptr);
      EXPECT_EQ(current_worker_pool(), nullptr);
    }
    EXPECT_EQ(current_worker_pool(), pool.get());
    // Another thread has no current pool.
    WorkerPool* seen = pool.get();
    std::thread([&] { seen = current_worker_pool(); }).join();
    EXPECT_EQ(seen, nullptr);
  }
  EXPECT_EQ(current_worker_pool(), nullptr);
}

TEST(DecoderThreads, SetThreadsTakesOneToSixtyFour) {
  IaDecoder* dec = ia_decoder_open();
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(ia_decoder_set_threads(nullptr, 2), IA_ERR_BAD_ARG);
  for (uint32_t n : {0u, 65u, 1000u}) EXPECT_EQ(ia_decoder_set_threads(dec, n), IA_ERR_BAD_ARG) << n;
  for (uint32_t n : {1u, 4u, 64u, 2u, 1u}) EXPECT_EQ(ia_decoder_set_threads(dec, n), IA_OK) << n;
  EXPECT_EQ(ia_decoder_set_threads(dec, 3), IA_OK);
  ia_decoder_close(dec);  // stops the workers
}

}  // namespace
}  // namespace iamf
