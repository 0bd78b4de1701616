#pragma once
// The collision world's built-in pool of threads: started once, then each task is handed out in
// ranges through an atomic counter, with no lock and no allocation while a task runs. The thread
// that runs a task takes ranges of it too, so a pool of n threads starts n - 1.
#include <cstdint>

#include <veltrane/CollisionJobs.h>

namespace veltrane {

// More threads than this are not started: far beyond any machine's cores, and each takes a stack.
static const int32_t THREAD_POOL_MAX_THREADS = 256;

// The started threads and what they share; defined where the threads are.
struct ThreadPoolThreads;

// A pool: how many threads its tasks run on, and the threads once started. A copy has the same
// count and starts threads of its own when it first runs a task.
struct ThreadPool {
  int32_t numberOfThreads = 1;           // the caller's thread included; 1 starts none
  ThreadPoolThreads* threads = nullptr;  // owned; null until numberOfThreads - 1 are started
  ThreadPool() = default;
  ThreadPool(const ThreadPool& other);
  ThreadPool& operator=(const ThreadPool& other);
  ~ThreadPool();
};

// Whether this build can start threads; where it cannot, every pool runs on the caller's thread.
bool ThreadPool_threadsAvailable();

// Stops any threads it has, then starts numberOfThreads - 1 of them (none for 0 or 1; none
// where threads are not available; at most THREAD_POOL_MAX_THREADS in all, fewer if the system
// refuses more, which ThreadPool_numberOfThreads then tells).
void ThreadPool_setThreads(ThreadPool* self, int32_t numberOfThreads);

// The threads a task runs on, the caller's included: at least 1.
int32_t ThreadPool_numberOfThreads(const ThreadPool* self);

// Runs task over items [0, itemCount) in ranges of at least minRange, on every thread of the pool
// and the caller's (worker 0), and returns when all have run. One task at a time per pool.
void ThreadPool_run(ThreadPool* self, CollisionTaskFunction task, int32_t itemCount,
                    int32_t minRange, void* taskContext);

// One check's wait of a thread waiting for others: a pause for the first checks, then a yield to
// the system on each; spin counts the checks so far.
void ThreadPool_wait(int32_t spin);

// The pool as a job system: enqueue runs the whole task (the caller's thread helping), so finish
// has nothing left to wait for. Its userContext is the pool.
CollisionJobSystem ThreadPool_jobSystem(ThreadPool* self);

}  // namespace veltrane
