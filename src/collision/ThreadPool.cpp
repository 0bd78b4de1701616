#include "ThreadPool.h"

#include <algorithm>

#ifndef VELTRANE_NO_THREADS
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace veltrane {

#ifdef VELTRANE_NO_THREADS

struct ThreadPoolThreads {};

bool ThreadPool_threadsAvailable() { return false; }

static void stopThreads(ThreadPool*) {}

static void startThreads(ThreadPool*) {}

#else

// A waiting thread checks for a task this many times, pausing between checks, before it yields,
// and yields this many times before it sleeps: back-to-back steps never wait for a wake-up.
static const int SPINS_BEFORE_YIELDING = 2000;
static const int YIELDS_BEFORE_SLEEPING = 2000;

// Apart from the sleepers' mutex, every field is atomic, or written only before a task is
// published (the release store of taskNumber) and read only after a worker has seen it (acquire).
struct ThreadPoolThreads {
  std::atomic<uint64_t> taskNumber{0};      // bumped to publish a task; workers wait for a change
  std::atomic<int32_t> nextItem{0};         // first item no thread has taken yet
  std::atomic<int32_t> busyWorkers{0};      // started threads not yet done with the current task
  std::atomic<int32_t> sleepingWorkers{0};  // threads waiting on wakeUp
  std::atomic<bool> stopping{false};        // set once, to end the threads
  CollisionTaskFunction task = nullptr;     // the task being run
  void* taskContext = nullptr;              // its context
  int32_t itemCount = 0;                    // its items
  int32_t rangeSize = 1;                    // items a thread takes at a time
  std::mutex sleepMutex;                    // only for a thread that found no task for a while
  std::condition_variable wakeUp;           // notified when a task is published to sleepers
  std::vector<std::thread> threads;         // the started threads, workers 1, 2, ...
};

bool ThreadPool_threadsAvailable() { return true; }

static inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Takes ranges of the current task until none is left.
static void runRanges(ThreadPoolThreads* shared, int32_t worker) {
  const int32_t count = shared->itemCount;
  const int32_t size = shared->rangeSize;
  for (;;) {
    const int32_t begin = shared->nextItem.fetch_add(size, std::memory_order_relaxed);
    if (begin >= count) {
      return;
    }
    shared->task(begin, std::min(count, begin + size), worker, shared->taskContext);
  }
}

// Waits for a task numbered after seen, or for the stop; returns the task's number.
static uint64_t waitForTask(ThreadPoolThreads* shared, uint64_t seen) {
  for (int spin = 0; spin < SPINS_BEFORE_YIELDING + YIELDS_BEFORE_SLEEPING; ++spin) {
    const uint64_t now = shared->taskNumber.load(std::memory_order_acquire);
    if (now != seen || shared->stopping.load(std::memory_order_acquire)) {
      return now;
    }
    if (spin < SPINS_BEFORE_YIELDING) {
      pause();
    } else {
      std::this_thread::yield();
    }
  }
  std::unique_lock<std::mutex> lock(shared->sleepMutex);
  // Counted before the check: a publisher that then finds no sleeper has bumped the number first.
  shared->sleepingWorkers.fetch_add(1);
  shared->wakeUp.wait(lock,
                      [&] { return shared->taskNumber.load() != seen || shared->stopping.load(); });
  shared->sleepingWorkers.fetch_sub(1);
  return shared->taskNumber.load(std::memory_order_acquire);
}

static void workerLoop(ThreadPoolThreads* shared, int32_t worker) {
  uint64_t seen = 0;
  for (;;) {
    seen = waitForTask(shared, seen);
    if (shared->stopping.load(std::memory_order_acquire)) {
      return;
    }
    runRanges(shared, worker);
    shared->busyWorkers.fetch_sub(1, std::memory_order_release);
  }
}

static void stopThreads(ThreadPool* self) {
  ThreadPoolThreads* shared = self->threads;
  if (shared == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared->sleepMutex);
    shared->stopping.store(true);
  }
  shared->wakeUp.notify_all();
  for (std::thread& thread : shared->threads) {
    thread.join();
  }
  delete shared;
  self->threads = nullptr;
}

static void startThreads(ThreadPool* self) {
  ThreadPoolThreads* shared = new ThreadPoolThreads();
  self->threads = shared;
  shared->threads.reserve(static_cast<size_t>(self->numberOfThreads - 1));
  for (int32_t worker = 1; worker < self->numberOfThreads; ++worker) {
    shared->threads.emplace_back(workerLoop, shared, worker);
  }
}

#endif

ThreadPool::ThreadPool(const ThreadPool& other) : numberOfThreads(other.numberOfThreads) {}

ThreadPool& ThreadPool::operator=(const ThreadPool& other) {
  if (this != &other) {
    stopThreads(this);
    numberOfThreads = other.numberOfThreads;
  }
  return *this;
}

ThreadPool::~ThreadPool() { stopThreads(this); }

void ThreadPool_setThreads(ThreadPool* self, int32_t numberOfThreads) {
  stopThreads(self);
  self->numberOfThreads = ThreadPool_threadsAvailable() ? std::max(1, numberOfThreads) : 1;
  if (self->numberOfThreads > 1) {
    startThreads(self);
  }
}

int32_t ThreadPool_numberOfThreads(const ThreadPool* self) { return self->numberOfThreads; }

void ThreadPool_run(ThreadPool* self, CollisionTaskFunction task, int32_t itemCount,
                    int32_t minRange, void* taskContext) {
  if (itemCount <= 0) {
    return;
  }
  const int32_t rangeSize = std::max(1, minRange);
  if (self->numberOfThreads <= 1 || itemCount <= rangeSize) {
    task(0, itemCount, 0, taskContext);
    return;
  }
#ifndef VELTRANE_NO_THREADS
  // A copied pool starts its threads on its first task.
  if (self->threads == nullptr) {
    startThreads(self);
  }
  ThreadPoolThreads* shared = self->threads;
  shared->task = task;
  shared->taskContext = taskContext;
  shared->itemCount = itemCount;
  // A few ranges a thread, so that one slow range does not hold the others idle at the end.
  const int32_t ranges = self->numberOfThreads * 4;
  shared->rangeSize = std::max(rangeSize, (itemCount + ranges - 1) / ranges);
  shared->nextItem.store(0, std::memory_order_relaxed);
  shared->busyWorkers.store(self->numberOfThreads - 1, std::memory_order_relaxed);
  shared->taskNumber.fetch_add(1);
  if (shared->sleepingWorkers.load() > 0) {
    // Taking the mutex orders this wake-up after any sleeper's last check of the task number.
    { std::lock_guard<std::mutex> lock(shared->sleepMutex); }
    shared->wakeUp.notify_all();
  }
  runRanges(shared, 0);
  for (int spin = 0; shared->busyWorkers.load(std::memory_order_acquire) != 0; ++spin) {
    if (spin < SPINS_BEFORE_YIELDING) {
      pause();
    } else {
      std::this_thread::yield();
    }
  }
#endif
}

static void* runWholeTask(CollisionTaskFunction task, int32_t itemCount, int32_t minRange,
                          void* taskContext, void* userContext) {
  ThreadPool_run(static_cast<ThreadPool*>(userContext), task, itemCount, minRange, taskContext);
  return nullptr;
}

static void nothingToWaitFor(void*, void*) {}

CollisionJobSystem ThreadPool_jobSystem(ThreadPool* self) {
  return CollisionJobSystem{runWholeTask, nothingToWaitFor, self, self->numberOfThreads};
}

}  // namespace veltrane
