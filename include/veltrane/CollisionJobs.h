#pragma once
// How the collision world hands its work to threads: a task over a range of items, and a pair of
// callbacks through which a game runs it on its own job system. The world's built-in pool is the
// same pair, so both paths run the same code and give the same bits.
#include <cstdint>

namespace veltrane {

// Runs items [begin, end) of a task on the thread numbered worker, in [0, numberOfWorkers).
typedef void (*CollisionTaskFunction)(int32_t begin, int32_t end, int32_t worker,
                                      void* taskContext);

// Starts task over items [0, itemCount) in ranges of at least minRange items (the last may be
// shorter), each range on some thread, and returns a handle for the finish callback (may be null
// if it ran them all already). Every range must run exactly once before finish returns.
typedef void* (*CollisionEnqueueTask)(CollisionTaskFunction task, int32_t itemCount,
                                      int32_t minRange, void* taskContext, void* userContext);

// Returns once every range of the task that enqueue returned userTask for has run.
typedef void (*CollisionFinishTask)(void* userTask, void* userContext);

// A game's job system, as the world uses it.
struct CollisionJobSystem {
  CollisionEnqueueTask enqueueTask;  // starts a task's ranges
  CollisionFinishTask finishTask;    // waits for them
  void* userContext;                 // handed to both callbacks as it is
  int32_t numberOfWorkers;  // worker numbers the job system passes are below this, at least 1
};

// The world's threads, its job system and the groups of its last step; defined with the step.
struct CollisionWorldThreads;

// Owned by a world: a copy gets the same thread count and job system, and threads of its own.
struct collisionThreading {
  CollisionWorldThreads* state = nullptr;  // null until threads or a job system are set
  collisionThreading() = default;
  collisionThreading(const collisionThreading& other);
  collisionThreading& operator=(const collisionThreading& other);
  ~collisionThreading();
};

}  // namespace veltrane
