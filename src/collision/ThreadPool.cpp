#include "ThreadPool.h"

#include <algorithm>

#ifndef VELTRANE_NO_THREADS
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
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

// One task's description. Atomic, though written only before the task is published, because a
// thread that slept through several tasks may read a slot while it is being rewritten: it then
// fails to claim a range (the claim's tag has moved on) and runs nothing it read.
struct taskSlot {
  std::atomic<CollisionTaskFunction> task{nullptr};  // the task
  std::atomic<void*> context{nullptr};               // its context
  std::atomic<int32_t> itemCount{0};                 // its items
  std::atomic<int32_t> rangeSize{1};                 // items a thread takes at a time
};

// Apart from the sleepers' mutex, everything the threads share is atomic. A task is done when
// its items are: the thread that runs it never waits for a thread that took no range of it, so a
// thread the system has not scheduled for a while costs a step nothing unless it holds a range.
struct ThreadPoolThreads {
  std::atomic<uint64_t> taskNumber{0};      // bumped to publish a task; workers wait for a change
  std::atomic<uint64_t> claim{0};           // the task's number (low 32 bits) << 32 | next item
  std::atomic<int32_t> itemsDone{0};        // items of the current task that have run
  std::atomic<int32_t> sleepingWorkers{0};  // threads waiting on wakeUp
  std::atomic<bool> stopping{false};        // set once, to end the threads
  taskSlot slots[2];                        // task n is in slots[n % 2]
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

// Takes the next range of task number, if that is still the task and any range is left.
static bool claimRange(ThreadPoolThreads* shared, uint64_t number, int32_t count, int32_t size,
                       int32_t* begin) {
  const uint64_t tag = number & 0xffffffffu;
  uint64_t word = shared->claim.load(std::memory_order_acquire);
  for (;;) {
    const int32_t next = static_cast<int32_t>(word & 0xffffffffu);
    if ((word >> 32) != tag || next >= count) {
      return false;
    }
    if (shared->claim.compare_exchange_weak(word, word + static_cast<uint64_t>(size),
                                            std::memory_order_acq_rel, std::memory_order_acquire)) {
      *begin = next;
      return true;
    }
  }
}

// Runs ranges of task number until none is left.
static void runRanges(ThreadPoolThreads* shared, uint64_t number, int32_t worker) {
  const taskSlot& slot = shared->slots[number % 2];
  const CollisionTaskFunction task = slot.task.load(std::memory_order_relaxed);
  void* const context = slot.context.load(std::memory_order_relaxed);
  const int32_t count = slot.itemCount.load(std::memory_order_relaxed);
  const int32_t size = slot.rangeSize.load(std::memory_order_relaxed);
  int32_t begin = 0;
  while (claimRange(shared, number, count, size, &begin)) {
    const int32_t end = std::min(count, begin + size);
    task(begin, end, worker, context);
    shared->itemsDone.fetch_add(end - begin, std::memory_order_release);
  }
}

// Waits for a task numbered after seen, or for the stop; returns the latest task's number.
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
    runRanges(shared, seen, worker);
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
    try {
      shared->threads.emplace_back(workerLoop, shared, worker);
    } catch (const std::system_error&) {
      // The system would start no more: the pool runs on the threads it has.
      self->numberOfThreads = worker;
      break;
    }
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
  self->numberOfThreads = ThreadPool_threadsAvailable()
                              ? std::min(std::max(1, numberOfThreads), THREAD_POOL_MAX_THREADS)
                              : 1;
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
  // Only this thread publishes tasks, so it alone writes the number.
  const uint64_t number = shared->taskNumber.load(std::memory_order_relaxed) + 1;
  taskSlot& slot = shared->slots[number % 2];
  slot.task.store(task, std::memory_order_relaxed);
  slot.context.store(taskContext, std::memory_order_relaxed);
  slot.itemCount.store(itemCount, std::memory_order_relaxed);
  // A few ranges a thread, so that one slow range does not hold the others idle at the end.
  const int32_t ranges = self->numberOfThreads * 16;
  slot.rangeSize.store(std::max(rangeSize, (itemCount + ranges - 1) / ranges),
                       std::memory_order_relaxed);
  shared->itemsDone.store(0, std::memory_order_relaxed);
  shared->claim.store((number & 0xffffffffu) << 32, std::memory_order_release);
  shared->taskNumber.store(number);
  if (shared->sleepingWorkers.load() > 0) {
    // Taking the mutex orders this wake-up after any sleeper's last check of the task number.
    { std::lock_guard<std::mutex> lock(shared->sleepMutex); }
    shared->wakeUp.notify_all();
  }
  runRanges(shared, number, 0);
  for (int32_t spin = 0; shared->itemsDone.load(std::memory_order_acquire) != itemCount; ++spin) {
    ThreadPool_wait(spin);
  }
#endif
}

void ThreadPool_wait(int32_t spin) {
#ifndef VELTRANE_NO_THREADS
  if (spin < SPINS_BEFORE_YIELDING) {
    pause();
  } else {
    std::this_thread::yield();
  }
#else
  (void)spin;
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
