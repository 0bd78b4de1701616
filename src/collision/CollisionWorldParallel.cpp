// The collision world's step on many threads, with the bits of one. A mover's resolution never
// leaves its hull, so two movers whose hulls do not touch cannot affect each other: the movers are
// grouped by touching hulls (directly or through others), the groups are spread over the threads,
// and each group is stepped in ascending id, as the serial loop steps it. docs/how-it-works.md
// says why this gives the serial loop's bits.
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "CollisionCells.h"
#include "CollisionPass.h"
#include "CollisionWorldInternal.h"
#include "MoverGroups.h"
#include "ThreadPool.h"

namespace veltrane {

// Below this many movers the step stays on the caller's thread: handing out the work would cost
// more than it saves.
static const int32_t MIN_MOVERS_IN_PARALLEL = 64;

// Movers a thread takes at a time in the grouping, and groups (by their smallest id) in the step.
static const int32_t MOVERS_A_RANGE = 256;

// The threads' settings and the step's groups.
struct CollisionWorldThreads {
  ThreadPool pool;            // the built-in pool, used when no job system is given
  CollisionJobSystem jobs{};  // a game's job system, when enqueueTask is set
  MoverGroups groups;         // the groups of the step being run, kept until the next
  bool grouped = false;       // whether the last step was spread over groups
};

collisionThreading::collisionThreading(const collisionThreading& other) {
  if (other.state != nullptr) {
    state = new CollisionWorldThreads();
    state->jobs = other.state->jobs;
    ThreadPool_setThreads(&state->pool, ThreadPool_numberOfThreads(&other.state->pool));
  }
}

collisionThreading& collisionThreading::operator=(const collisionThreading& other) {
  if (this != &other) {
    collisionThreading copy(other);
    std::swap(state, copy.state);
  }
  return *this;
}

collisionThreading::~collisionThreading() { delete state; }

static CollisionWorldThreads* threadsOf(CollisionWorld* self) {
  if (self->threading.state == nullptr) {
    self->threading.state = new CollisionWorldThreads();
  }
  return self->threading.state;
}

void CollisionWorld_setThreads(CollisionWorld* self, int numberOfThreads) {
  CollisionWorldThreads* threads = threadsOf(self);
  threads->jobs = CollisionJobSystem{};
  ThreadPool_setThreads(&threads->pool, numberOfThreads);
}

void CollisionWorld_setJobSystem(CollisionWorld* self, const CollisionJobSystem* jobs) {
  CollisionWorldThreads* threads = threadsOf(self);
  threads->jobs = jobs != nullptr && jobs->enqueueTask != nullptr && jobs->finishTask != nullptr
                      ? *jobs
                      : CollisionJobSystem{};
  if (threads->jobs.enqueueTask != nullptr) {
    ThreadPool_setThreads(&threads->pool, 1);
  }
}

int CollisionWorld_numberOfThreads(const CollisionWorld* self) {
  const CollisionWorldThreads* threads = self->threading.state;
  if (threads == nullptr) {
    return 1;
  }
  if (threads->jobs.enqueueTask != nullptr) {
    return std::max(1, threads->jobs.numberOfWorkers);
  }
  return ThreadPool_numberOfThreads(&threads->pool);
}

size_t CollisionWorld_threadsMemoryBytes(const CollisionWorld* self) {
  const CollisionWorldThreads* threads = self->threading.state;
  if (threads == nullptr) {
    return 0;
  }
  return sizeof(CollisionWorldThreads) +
         (threads->groups.parent.capacity() + threads->groups.next.capacity()) * sizeof(int32_t);
}

void CollisionWorld_lastStepGroups(const CollisionWorld* self, int32_t* numberOfGroups,
                                   int32_t* largestGroup) {
  *numberOfGroups = 0;
  *largestGroup = 0;
  const CollisionWorldThreads* threads = self->threading.state;
  if (threads == nullptr || !threads->grouped) {
    return;
  }
  const MoverGroups* groups = &threads->groups;
  for (int32_t id = 0; id < groups->numberOfMovers; ++id) {
    if (!MoverGroups_isRoot(groups, id)) {
      continue;
    }
    int32_t size = 0;
    for (int32_t member = id; member != -1; member = MoverGroups_next(groups, member)) {
      ++size;
    }
    ++*numberOfGroups;
    *largestGroup = std::max(*largestGroup, size);
  }
}

namespace {

// What every task of one parallel step shares.
struct parallelStep {
  CollisionWorld* world;         // the world being stepped
  MoverGroups* groups;           // its groups
  std::atomic<bool> wholeWorld;  // set when some mover's pass might scan the whole world
};

}  // namespace

// Runs a task on the game's job system or the built-in pool, and waits for it.
static void runTask(CollisionWorldThreads* threads, CollisionTaskFunction task, int32_t itemCount,
                    void* context) {
  if (threads->jobs.enqueueTask != nullptr) {
    void* userTask = threads->jobs.enqueueTask(task, itemCount, MOVERS_A_RANGE, context,
                                               threads->jobs.userContext);
    threads->jobs.finishTask(userTask, threads->jobs.userContext);
  } else {
    ThreadPool_run(&threads->pool, task, itemCount, MOVERS_A_RANGE, context);
  }
}

static void startGroups(int32_t begin, int32_t end, int32_t, void* context) {
  MoverGroups_start(static_cast<parallelStep*>(context)->groups, begin, end);
}

// How far beyond a hull another hull still joins its group: the widening of the motion that a
// pass gathers movers over (four epsilon and eight units in the last place), twice over, so that
// every mover a resolution looks at is in its group.
static collisionHull widened(collisionHull h) {
  const float magnitude = std::max(std::max(std::fabs(h.left), std::fabs(h.right)),
                                   std::max(std::fabs(h.bottom), std::fabs(h.top)));
  const float margin =
      8.0f * COLLISION_EPSILON + 16.0f * (std::nextafter(magnitude, INFINITY) - magnitude);
  return collisionHull{h.left - margin, h.bottom - margin, h.right + margin, h.top + margin};
}

namespace {

struct joinVisit {
  MoverGroups* groups;  // the groups being joined
  int32_t id;           // the mover whose neighbours are visited
  collisionHull hull;   // its hull, widened
};

}  // namespace

static void joinIfTouching(void* context, int32_t other, collisionHull otherHull) {
  joinVisit* visit = static_cast<joinVisit*>(context);
  if (other != visit->id && CollisionWorld_hullsOverlap(visit->hull, otherHull)) {
    MoverGroups_join(visit->groups, visit->id, other);
  }
}

// Whether a pass within the hull could span more of the static boxes' cells than a pass
// gathers from: such a pass scans the whole world, every mover included. Counted generously.
static bool mayScanWholeWorld(const CollisionWorld* self, collisionHull h) {
  if (self->cellsAcross == 0) {
    return false;
  }
  const double inverse = self->inverseCellSize;
  const double columns = std::floor(static_cast<double>(h.right) * inverse) -
                         std::floor(static_cast<double>(h.left) * inverse) + 3.0;
  const double rows = std::floor(static_cast<double>(h.top) * inverse) -
                      std::floor(static_cast<double>(h.bottom) * inverse) + 3.0;
  return !(columns * rows <= static_cast<double>(MAX_CELLS_OF_A_PASS));
}

static void joinGroups(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  const collisionHull* hulls = step->world->hulls.data();
  bool wholeWorld = false;
  for (int32_t id = begin; id < end; ++id) {
    joinVisit visit{step->groups, id, widened(hulls[id])};
    CollisionWorld_forEachHullMeeting(step->world, visit.hull, joinIfTouching, &visit);
    wholeWorld = wholeWorld || mayScanWholeWorld(step->world, hulls[id]);
  }
  if (wholeWorld) {
    step->wholeWorld.store(true, std::memory_order_relaxed);
  }
}

static void flattenGroups(int32_t begin, int32_t end, int32_t, void* context) {
  MoverGroups_flatten(static_cast<parallelStep*>(context)->groups, begin, end);
}

// Steps every group whose smallest id is in [begin, end), each in ascending id.
static void stepGroups(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  const MoverGroups* groups = step->groups;
  for (int32_t id = begin; id < end; ++id) {
    if (!MoverGroups_isRoot(groups, id)) {
      continue;
    }
    for (int32_t member = id; member != -1; member = MoverGroups_next(groups, member)) {
      CollisionWorld_stepMover(step->world, member);
    }
  }
}

// The step's work can only be spread when each mover's resolution reads nothing beyond the movers
// whose hulls touch its own: not when some hull is outside the grid over the movers (too large or
// not finite, it is met by every pass anyway, so all would be one group).
static bool spreadable(const CollisionWorld* self) {
  return static_cast<int32_t>(self->movers.size()) >= MIN_MOVERS_IN_PARALLEL &&
         self->moverGridValid != 0 && self->numberOfAlwaysTestedMovers == 0;
}

bool CollisionWorld_stepInParallel(CollisionWorld* self) {
  CollisionWorldThreads* threads = self->threading.state;
  if (threads == nullptr || CollisionWorld_numberOfThreads(self) <= 1) {
    return false;
  }
  CollisionWorld_prepareStep(self);
  const int32_t n = static_cast<int32_t>(self->movers.size());
  if (!spreadable(self)) {
    for (int32_t id = 0; id < n; ++id) {
      CollisionWorld_stepMover(self, id);
    }
    threads->grouped = false;
    return true;
  }
  MoverGroups* groups = &threads->groups;
  MoverGroups_resize(groups, n);
  parallelStep step{self, groups, {false}};
  runTask(threads, startGroups, n, &step);
  runTask(threads, joinGroups, n, &step);
  if (step.wholeWorld.load(std::memory_order_relaxed)) {
    for (int32_t id = 0; id < n; ++id) {
      CollisionWorld_stepMover(self, id);
    }
    threads->grouped = false;
    return true;
  }
  runTask(threads, flattenGroups, n, &step);
  MoverGroups_link(groups);
  runTask(threads, stepGroups, n, &step);
  threads->grouped = true;
  return true;
}

}  // namespace veltrane
