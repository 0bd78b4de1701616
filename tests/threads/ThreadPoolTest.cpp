// The built-in pool: every item of a task runs exactly once, on a worker number below the pool's
// thread count, however the items, ranges and threads are counted; and it keeps doing so across
// thousands of back-to-back tasks, after its threads have gone to sleep, and in a copy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ThreadPool.h"

using namespace veltrane;

namespace {

// What a task marks: how often each item ran, and on which worker numbers.
struct marks {
  std::unique_ptr<std::atomic<int32_t>[]> runs;
  int32_t itemCount = 0;
  int32_t numberOfWorkers = 0;
  int32_t minRange = 1;
  std::atomic<int32_t> badWorkers{0};
  std::atomic<int32_t> shortRanges{0};
};

void markRange(int32_t begin, int32_t end, int32_t worker, void* context) {
  marks* m = static_cast<marks*>(context);
  if (worker < 0 || worker >= m->numberOfWorkers) {
    m->badWorkers.fetch_add(1);
  }
  if (end - begin < m->minRange && end != m->itemCount) {
    m->shortRanges.fetch_add(1);
  }
  for (int32_t item = begin; item < end; ++item) {
    m->runs[static_cast<size_t>(item)].fetch_add(1, std::memory_order_relaxed);
  }
}

// Runs one task over itemCount items and checks each ran once, within the contract.
void expectEachItemOnce(ThreadPool* pool, int32_t itemCount, int32_t minRange) {
  marks m;
  m.runs.reset(new std::atomic<int32_t>[static_cast<size_t>(itemCount) + 1]());
  m.itemCount = itemCount;
  m.numberOfWorkers = ThreadPool_numberOfThreads(pool);
  m.minRange = minRange;
  ThreadPool_run(pool, markRange, itemCount, minRange, &m);
  int32_t wrong = 0;
  for (int32_t item = 0; item < itemCount; ++item) {
    wrong += m.runs[static_cast<size_t>(item)].load() != 1 ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0) << "items not run exactly once";
  EXPECT_EQ(m.badWorkers.load(), 0);
  EXPECT_EQ(m.shortRanges.load(), 0);
}

}  // namespace

TEST(ThreadPoolTest, RunsEachItemOnceForEveryCountOfThreadsItemsAndRanges) {
  const int32_t threadCounts[] = {0, 1, 2, 3, 8, 15};
  const int32_t itemCounts[] = {0, 1, 2, 7, 1000, 100003};
  const int32_t minRanges[] = {1, 64, 1000000};
  for (int32_t threads : threadCounts) {
    ThreadPool pool;
    ThreadPool_setThreads(&pool, threads);
    const int32_t expected = ThreadPool_threadsAvailable() ? std::max(1, threads) : 1;
    EXPECT_EQ(ThreadPool_numberOfThreads(&pool), expected);
    for (int32_t items : itemCounts) {
      for (int32_t minRange : minRanges) {
        SCOPED_TRACE(testing::Message()
                     << threads << " threads, " << items << " items, ranges of " << minRange);
        expectEachItemOnce(&pool, items, minRange);
      }
    }
  }
}

// A worker that has finished one task must not miss, repeat or run into the next one.
TEST(ThreadPoolTest, BackToBackTasksEachRunCompletely) {
  ThreadPool pool;
  ThreadPool_setThreads(&pool, 4);
  std::vector<int32_t> sums(64, 0);
  struct context {
    std::vector<int32_t>* sums;
    int32_t task;
  };
  const CollisionTaskFunction add = [](int32_t begin, int32_t end, int32_t, void* raw) {
    context* c = static_cast<context*>(raw);
    // Each item is one slot: written by one range only, so no two threads share a slot.
    for (int32_t item = begin; item < end; ++item) {
      (*c->sums)[static_cast<size_t>(item)] += c->task;
    }
  };
  int32_t expected = 0;
  for (int32_t task = 1; task <= 3000; ++task) {
    context c{&sums, task};
    ThreadPool_run(&pool, add, 64, 1, &c);
    expected += task;
  }
  for (size_t item = 0; item < sums.size(); ++item) {
    SCOPED_TRACE(item);
    EXPECT_EQ(sums[item], expected);
  }
}

// Threads that found no work for a while sleep; the next task must still wake them and finish.
TEST(ThreadPoolTest, WakesSleepingThreads) {
  ThreadPool pool;
  ThreadPool_setThreads(&pool, 3);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    expectEachItemOnce(&pool, 5000, 1);
  }
}

// A copy has the count and threads of its own; re-sizing a pool replaces its threads.
TEST(ThreadPoolTest, CopiesAndResizesKeepRunningEveryItem) {
  ThreadPool pool;
  ThreadPool_setThreads(&pool, 3);
  ThreadPool copy = pool;
  EXPECT_EQ(ThreadPool_numberOfThreads(&copy), ThreadPool_numberOfThreads(&pool));
  expectEachItemOnce(&copy, 10000, 1);
  expectEachItemOnce(&pool, 10000, 1);
  const int32_t sizes[] = {8, 1, 2, 0, 5};
  for (int32_t size : sizes) {
    SCOPED_TRACE(size);
    ThreadPool_setThreads(&pool, size);
    expectEachItemOnce(&pool, 10000, 16);
  }
}

// An absurd count starts no more than the cap, and the pool still runs every item.
TEST(ThreadPoolTest, CapsTheThreadsItStarts) {
  ThreadPool pool;
  ThreadPool_setThreads(&pool, 100000);
  EXPECT_LE(ThreadPool_numberOfThreads(&pool), THREAD_POOL_MAX_THREADS);
  EXPECT_GE(ThreadPool_numberOfThreads(&pool), 1);
  expectEachItemOnce(&pool, 5000, 1);
}

// The pool seen through the job system's callbacks, as the world uses any job system.
TEST(ThreadPoolTest, JobSystemOfThePoolRunsTheWholeTaskBeforeFinish) {
  ThreadPool pool;
  ThreadPool_setThreads(&pool, 4);
  const CollisionJobSystem jobs = ThreadPool_jobSystem(&pool);
  EXPECT_EQ(jobs.numberOfWorkers, ThreadPool_numberOfThreads(&pool));
  marks m;
  m.runs.reset(new std::atomic<int32_t>[20000]());
  m.itemCount = 20000;
  m.numberOfWorkers = jobs.numberOfWorkers;
  void* task = jobs.enqueueTask(markRange, 20000, 32, &m, jobs.userContext);
  jobs.finishTask(task, jobs.userContext);
  int32_t wrong = 0;
  for (int32_t item = 0; item < 20000; ++item) {
    wrong += m.runs[static_cast<size_t>(item)].load() != 1 ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(m.badWorkers.load(), 0);
}
