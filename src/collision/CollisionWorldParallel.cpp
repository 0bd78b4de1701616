// The collision world's step on many threads, with the bits of one. A mover's resolution never
// leaves its hull, so two movers whose hulls do not touch cannot affect each other: the movers are
// grouped by touching hulls (directly or through others), the groups are spread over the threads,
// and each group is stepped in ascending id, as the serial loop steps it. docs/how-it-works.md
// says why this gives the serial loop's bits.
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "CollisionWorldInternal.h"
#include "MoverGroups.h"
#include "ThreadPool.h"
#include "WorldState.h"

namespace veltrane {

// Below this many movers the step stays on the caller's thread: handing out the work costs more
// than it saves. Measured with the crowd on the maze: a thousand movers stepped in 0.3 ms on one
// thread, 0.4 on two and 0.6-1.0 on eight; ten thousand, 3.7-6.9 ms on one and 4.8-7.2 on eight.
static const int32_t MIN_MOVERS_IN_PARALLEL = 2048;

// Movers a thread takes at a time in the step (groups by their smallest id).
static const int32_t MOVERS_A_RANGE = 256;

// Movers and buckets a task item covers where partial sums are kept: fixed, not a share of the
// threads, so that the sums are added in the same order whatever the number of threads.
static const int32_t MOVERS_A_BLOCK = 2048;
static const int32_t BUCKETS_A_BLOCK = 4096;

// The most cells a hull placed in the grid over the movers spans.
static const int32_t MAX_CELLS_OF_A_HULL_PLACED = 16;

// The threads' settings and the step's groups.
struct CollisionWorldThreads {
  ThreadPool pool;                   // the built-in pool, used when no job system is given
  CollisionJobSystem jobs{};         // a game's job system, when enqueueTask is set
  MoverGroups groups;                // the groups of the step being run, kept until the next
  bool grouped = false;              // whether the last step was spread over groups
  std::vector<double> blockSums;     // the hulls' sizes summed over each block of movers
  std::vector<int32_t> blockCounts;  // the finite hulls among them
  std::vector<int64_t> blockCells;   // cells of each block of movers, or of buckets
  std::vector<uint8_t> inside;       // 1: the mover begins the step inside a box (push-out)
  std::vector<int32_t> levelOf;      // a large group's mover: its work level
  std::vector<int32_t> reached;      // the highest level among the movers whose hulls meet it
  std::vector<int32_t> items;        // the work, level after level (see stepLevels)
  std::vector<int32_t> levelStarts;  // where each level's items begin in items
  int32_t numberOfLevels = 0;        // levels of the last step ordered by levels, or 0
  int32_t minMoversInParallel = MIN_MOVERS_IN_PARALLEL;  // fewer step on the caller's thread
};

collisionThreading::collisionThreading(const collisionThreading& other) {
  if (other.state != nullptr) {
    state = new CollisionWorldThreads();
    state->jobs = other.state->jobs;
    state->minMoversInParallel = other.state->minMoversInParallel;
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

static CollisionWorldThreads* threadsOf(WorldState* self) {
  if (self->threading.state == nullptr) {
    self->threading.state = new CollisionWorldThreads();
  }
  return self->threading.state;
}

void CollisionWorld_setThreads(CollisionWorld* world, int numberOfThreads) {
  WorldState* self = world->state;
  CollisionWorldThreads* threads = threadsOf(self);
  threads->jobs = CollisionJobSystem{};
  ThreadPool_setThreads(&threads->pool, numberOfThreads);
}

void CollisionWorld_setJobSystem(CollisionWorld* world, const CollisionJobSystem* jobs) {
  WorldState* self = world->state;
  CollisionWorldThreads* threads = threadsOf(self);
  threads->jobs = jobs != nullptr && jobs->enqueueTask != nullptr && jobs->finishTask != nullptr
                      ? *jobs
                      : CollisionJobSystem{};
  if (threads->jobs.enqueueTask != nullptr) {
    ThreadPool_setThreads(&threads->pool, 1);
  }
}

int CollisionWorld_numberOfThreads(const CollisionWorld* world) {
  return CollisionWorld_numberOfThreads(world->state);
}

int CollisionWorld_numberOfThreads(const WorldState* self) {
  const CollisionWorldThreads* threads = self->threading.state;
  if (threads == nullptr) {
    return 1;
  }
  if (threads->jobs.enqueueTask != nullptr) {
    return std::max(1, threads->jobs.numberOfWorkers);
  }
  return ThreadPool_numberOfThreads(&threads->pool);
}

size_t CollisionWorld_threadsMemoryBytes(const WorldState* self) {
  const CollisionWorldThreads* threads = self->threading.state;
  if (threads == nullptr) {
    return 0;
  }
  return sizeof(CollisionWorldThreads) +
         (threads->groups.parent.capacity() + threads->groups.next.capacity() +
          threads->blockCounts.capacity() + threads->levelOf.capacity() +
          threads->reached.capacity() + threads->items.capacity() +
          threads->levelStarts.capacity()) *
             sizeof(int32_t) +
         threads->blockSums.capacity() * sizeof(double) +
         threads->blockCells.capacity() * sizeof(int64_t) + threads->inside.capacity();
}

void CollisionWorld_lastStepGroups(const WorldState* self, int32_t* numberOfGroups,
                                   int32_t* largestGroup, int32_t* moversNotAlone) {
  *numberOfGroups = 0;
  *largestGroup = 0;
  *moversNotAlone = 0;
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
    *moversNotAlone += size > 1 ? size : 0;
  }
}

void CollisionWorld_setMinMoversInParallel(CollisionWorld* world, int32_t movers) {
  threadsOf(world->state)->minMoversInParallel = movers;
}

int32_t CollisionWorld_lastStepLevels(const WorldState* self) {
  const CollisionWorldThreads* threads = self->threading.state;
  return threads == nullptr || !threads->grouped ? 0 : threads->numberOfLevels;
}

namespace {

// What every task of one parallel step shares.
struct parallelStep {
  WorldState* world;               // the world being stepped
  CollisionWorldThreads* threads;  // its groups and scratch
  int32_t numberOfMovers;          // movers in the world
  std::atomic<bool> unplaced;      // set when some hull is not placed in the mover grid's cells
  std::atomic<bool> wholeWorld;    // set when some mover's pass might scan the whole world
  std::atomic<bool> inside;        // set when some mover begins the step inside a box
  int32_t level;                   // the work level being stepped, in a step ordered by levels
};

}  // namespace

// Runs a task on the game's job system or the built-in pool, and waits for it.
static void runTask(CollisionWorldThreads* threads, CollisionTaskFunction task, int32_t itemCount,
                    int32_t minRange, void* context) {
  if (itemCount <= 0) {
    return;
  }
  if (threads->jobs.enqueueTask != nullptr) {
    void* userTask =
        threads->jobs.enqueueTask(task, itemCount, minRange, context, threads->jobs.userContext);
    threads->jobs.finishTask(userTask, threads->jobs.userContext);
  } else {
    ThreadPool_run(&threads->pool, task, itemCount, minRange, context);
  }
}

// A hull widened as a pass widens its motion before it gathers movers: a pass reads only movers
// whose hulls meet its widened motion, and its motion lies within its mover's hull, so two movers
// of which one reads the other have widened hulls that overlap. The hulls are kept widened for
// the step, so that the grid over them puts every such pair in a common cell.
static collisionHull widened(collisionHull h) { return CollisionWorld_gatheredHull(h); }

// Whether a pass within the hull might scan the whole world: only a hull some thirty static cells
// across could, so smaller ones are passed without counting their cells.
static bool mayScanWholeWorld(const WorldState* self, collisionHull h) {
  const double inverse = self->inverseCellSize;
  const double across = (static_cast<double>(h.right) - h.left) * inverse;
  const double down = (static_cast<double>(h.top) - h.bottom) * inverse;
  if (across < 30.0 && down < 30.0) {
    return false;
  }
  return !CollisionWorld_passesGatherWithin(self, h);
}

// Item b of a task over blocks: movers [b * MOVERS_A_BLOCK, ...), whatever the threads, so that
// the per-block sums below come out the same on every run.
static void blockMovers(const parallelStep* step, int32_t block, int32_t* first, int32_t* last) {
  *first = block * MOVERS_A_BLOCK;
  *last = std::min(step->numberOfMovers, *first + MOVERS_A_BLOCK);
}

// Each mover's step flags cleared and its hull, widened; its group started; the hulls' sizes
// summed a block at a time, for the cell size.
static void prepareMovers(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  WorldState* self = step->world;
  CollisionWorldThreads* threads = step->threads;
  bool wholeWorld = false;
  for (int32_t block = begin; block < end; ++block) {
    int32_t first = 0;
    int32_t last = 0;
    blockMovers(step, block, &first, &last);
    double sum = 0.0;
    int32_t finite = 0;
    for (int32_t id = first; id < last; ++id) {
      const collisionHull h = widened(CollisionWorld_prepareMover(self, id));
      self->hulls[static_cast<size_t>(id)] = h;
      const double size =
          std::max(static_cast<double>(h.right) - h.left, static_cast<double>(h.top) - h.bottom);
      if (std::isfinite(size) && size < 1.0e12) {
        sum += size;
        ++finite;
      }
      wholeWorld = wholeWorld || mayScanWholeWorld(self, h);
    }
    MoverGroups_start(&threads->groups, first, last);
    threads->blockSums[static_cast<size_t>(block)] = sum;
    threads->blockCounts[static_cast<size_t>(block)] = finite;
  }
  if (wholeWorld) {
    step->wholeWorld.store(true, std::memory_order_relaxed);
  }
}

// Counts each mover's cells into its buckets, and a block's cells.
static void countCells(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  WorldState* self = step->world;
  int32_t* start = self->moverBucketStart.data();
  uint32_t buckets[MAX_CELLS_OF_A_HULL_PLACED];
  bool unplaced = false;
  for (int32_t block = begin; block < end; ++block) {
    int32_t first = 0;
    int32_t last = 0;
    blockMovers(step, block, &first, &last);
    int64_t cells = 0;
    for (int32_t id = first; id < last; ++id) {
      const int32_t count =
          CollisionWorld_moverCellsOfHull(self, self->hulls[static_cast<size_t>(id)], buckets);
      if (count < 0) {
        unplaced = true;
        continue;
      }
      for (int32_t k = 0; k < count; ++k) {
        __atomic_fetch_add(&start[buckets[k] + 1], 1, __ATOMIC_RELAXED);
      }
      cells += count;
    }
    step->threads->blockCells[static_cast<size_t>(block)] = cells;
  }
  if (unplaced) {
    step->unplaced.store(true, std::memory_order_relaxed);
  }
}

// The buckets' counts summed a block of buckets at a time.
static void sumBuckets(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  const int32_t* start = step->world->moverBucketStart.data();
  const int32_t buckets = static_cast<int32_t>(step->world->moverBucketMask) + 1;
  for (int32_t block = begin; block < end; ++block) {
    const int32_t first = block * BUCKETS_A_BLOCK;
    const int32_t last = std::min(buckets, first + BUCKETS_A_BLOCK);
    int64_t sum = 0;
    for (int32_t b = first; b < last; ++b) {
      sum += start[b + 1];
    }
    step->threads->blockCells[static_cast<size_t>(block)] = sum;
  }
}

// start[b + 1] becomes the end of bucket b's entries, from its block's offset.
static void accumulateBuckets(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  int32_t* start = step->world->moverBucketStart.data();
  const int32_t buckets = static_cast<int32_t>(step->world->moverBucketMask) + 1;
  for (int32_t block = begin; block < end; ++block) {
    const int32_t first = block * BUCKETS_A_BLOCK;
    const int32_t last = std::min(buckets, first + BUCKETS_A_BLOCK);
    int32_t running = static_cast<int32_t>(step->threads->blockCells[static_cast<size_t>(block)]);
    for (int32_t b = first; b < last; ++b) {
      running += start[b + 1];
      start[b + 1] = running;
    }
  }
}

// Each mover into its cells' buckets, in whatever order the threads come; sorted below.
static void fillBuckets(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  WorldState* self = step->world;
  int32_t* start = self->moverBucketStart.data();
  int32_t* entries = self->moverBucketEntries.data();
  uint32_t buckets[MAX_CELLS_OF_A_HULL_PLACED];
  for (int32_t id = begin; id < end; ++id) {
    const int32_t count =
        CollisionWorld_moverCellsOfHull(self, self->hulls[static_cast<size_t>(id)], buckets);
    for (int32_t k = 0; k < count; ++k) {
      entries[__atomic_sub_fetch(&start[buckets[k] + 1], 1, __ATOMIC_RELAXED)] = id;
    }
  }
}

// Every bucket in ascending id, as the serial layout has it; then every pair of hulls in a bucket
// that touch joins one group. Two hulls that touch share a cell, so they meet in its bucket.
static void sortAndJoinBuckets(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  WorldState* self = step->world;
  const int32_t* start = self->moverBucketStart.data();
  int32_t* entries = self->moverBucketEntries.data();
  const collisionHull* hulls = self->hulls.data();
  MoverGroups* groups = &step->threads->groups;
  for (int32_t b = begin; b < end; ++b) {
    int32_t* run = entries + start[b + 1];
    const int32_t count = start[b + 2] - start[b + 1];
    for (int32_t i = 1; i < count; ++i) {
      const int32_t value = run[i];
      int32_t j = i;
      while (j > 0 && run[j - 1] > value) {
        run[j] = run[j - 1];
        --j;
      }
      run[j] = value;
    }
    for (int32_t i = 0; i < count; ++i) {
      const collisionHull h = hulls[run[i]];
      for (int32_t j = i + 1; j < count; ++j) {
        if (run[j] != run[i] && CollisionWorld_hullsOverlap(h, hulls[run[j]])) {
          MoverGroups_join(groups, run[i], run[j]);
        }
      }
    }
  }
}

static void flattenGroups(int32_t begin, int32_t end, int32_t, void* context) {
  MoverGroups_flatten(&static_cast<parallelStep*>(context)->threads->groups, begin, end);
}

// Steps every group whose smallest id is in [begin, end), each in ascending id.
static void stepGroups(int32_t begin, int32_t end, int32_t worker, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  collisionWorkerNow = worker;
  const MoverGroups* groups = &step->threads->groups;
  for (int32_t id = begin; id < end; ++id) {
    // Most groups are one or two movers of nearby ids: the serial step's prefetch fits them too.
    CollisionWorld_prefetchMover(step->world, std::min(id + 12, end), 0);
    CollisionWorld_prefetchMover(step->world, std::min(id + 8, end), 1);
    CollisionWorld_prefetchMover(step->world, std::min(id + 4, end), 2);
    if (!MoverGroups_isRoot(groups, id)) {
      continue;
    }
    for (int32_t member = id; member != -1; member = MoverGroups_next(groups, member)) {
      CollisionWorld_stepMover(step->world, member);
    }
  }
}

// Neighbours of a mover kept while its level is found; a mover with more walks its cells twice.
static const int32_t NEIGHBOURS_KEPT_WHILE_LEVELLING = 64;

// A group larger than this, and than a share of the movers, is spread over the threads by work
// levels instead of being stepped whole on one: a packed horde is one group.
static const int32_t MIN_MOVERS_OF_A_LEVELLED_GROUP = 256;

// Levels of a large group's movers, in ascending id. A mover's level is one more than the highest
// level among the lower ids whose hulls meet its own, or meet a hull that meets its own. Movers of
// one level thus neither read each other nor write into one record: a mover writes only into its
// own record and into those of the movers whose hulls meet its own, and two movers that meet a
// third share a level with neither it nor each other. What a mover reads and writes is then done
// in the serial order, since every mover it depends on is of a lower level.
static void levelGroup(WorldState* self, CollisionWorldThreads* threads, int32_t root) {
  const MoverGroups* groups = &threads->groups;
  int32_t* levelOf = threads->levelOf.data();
  int32_t* reached = threads->reached.data();
  const int32_t* start = self->moverBucketStart.data();
  const int32_t* entries = self->moverBucketEntries.data();
  const collisionHull* hulls = self->hulls.data();
  for (int32_t m = root; m != -1; m = MoverGroups_next(groups, m)) reached[m] = -1;
  uint32_t buckets[MAX_CELLS_OF_A_HULL_PLACED];
  // The neighbours found for the level, raised after it without a second walk of the buckets
  // (a mover met in two of its cells is listed twice, which changes nothing).
  int32_t met[NEIGHBOURS_KEPT_WHILE_LEVELLING];
  for (int32_t id = root; id != -1; id = MoverGroups_next(groups, id)) {
    const collisionHull h = hulls[id];
    const int32_t count = CollisionWorld_moverCellsOfHull(self, h, buckets);
    int32_t level = 0;
    int32_t numberMet = 0;
    bool allKept = true;
    for (int32_t k = 0; k < count; ++k) {
      for (int32_t e = start[buckets[k] + 1]; e < start[buckets[k] + 2]; ++e) {
        const int32_t other = entries[e];
        if (other == id || !CollisionWorld_hullsOverlap(h, hulls[other])) continue;
        level = std::max(level, reached[other] + 1);
        if (other < id) level = std::max(level, levelOf[other] + 1);
        if (numberMet < NEIGHBOURS_KEPT_WHILE_LEVELLING) {
          met[numberMet++] = other;
        } else {
          allKept = false;
        }
      }
    }
    levelOf[id] = level;
    for (int32_t k = 0; k < numberMet; ++k) reached[met[k]] = std::max(reached[met[k]], level);
    if (allKept) continue;
    for (int32_t k = 0; k < count; ++k) {
      for (int32_t e = start[buckets[k] + 1]; e < start[buckets[k] + 2]; ++e) {
        const int32_t other = entries[e];
        if (other == id || !CollisionWorld_hullsOverlap(h, hulls[other])) continue;
        reached[other] = std::max(reached[other], level);
      }
    }
  }
}

// Orders the work by levels when some group is too large to be stepped whole by one thread:
// each small group is one item of level 0 (a root's id), each large group's mover an item of its
// level (its id complemented). False, and nothing changed, when no group is that large.
static bool orderByLevels(WorldState* self, CollisionWorldThreads* threads, int32_t n) {
  const MoverGroups* groups = &threads->groups;
  const int32_t share = n / (2 * std::max(1, CollisionWorld_numberOfThreads(self)));
  const int32_t large = std::max(MIN_MOVERS_OF_A_LEVELLED_GROUP, share);
  // A spread crowd has no large group, and is given no room for levels.
  bool any = false;
  for (int32_t id = 0; id < n && !any; ++id) {
    if (!MoverGroups_isRoot(groups, id)) continue;
    int32_t size = 0;
    for (int32_t m = id; m != -1 && size <= large; m = MoverGroups_next(groups, m)) ++size;
    any = size > large;
  }
  if (!any) return false;
  const size_t count = static_cast<size_t>(n);
  // Sized for the largest crowd seen; a step of a crowd no larger allocates nothing.
  if (threads->levelOf.size() < count) {
    threads->levelOf.resize(count);
    threads->reached.resize(count);
    threads->items.resize(count);
    threads->levelStarts.resize(count + 2);
  }
  int32_t* levelOf = threads->levelOf.data();
  for (int32_t id = 0; id < n; ++id) {
    if (!MoverGroups_isRoot(groups, id)) continue;
    int32_t size = 0;
    for (int32_t m = id; m != -1 && size <= large; m = MoverGroups_next(groups, m)) ++size;
    if (size > large) {
      levelGroup(self, threads, id);
    } else {
      // The whole group is one item of level 0; its other members are no items.
      levelOf[id] = 0;
      for (int32_t m = MoverGroups_next(groups, id); m != -1; m = MoverGroups_next(groups, m)) {
        levelOf[m] = -1;
      }
    }
  }
  // A counting sort of the items by level, ascending id within each.
  int32_t* levelStarts = threads->levelStarts.data();
  int32_t levels = 0;
  for (int32_t id = 0; id < n; ++id) levels = std::max(levels, levelOf[id] + 1);
  std::fill(levelStarts, levelStarts + levels + 1, 0);
  for (int32_t id = 0; id < n; ++id) {
    if (levelOf[id] >= 0) ++levelStarts[levelOf[id] + 1];
  }
  for (int32_t level = 0; level < levels; ++level) levelStarts[level + 1] += levelStarts[level];
  int32_t* items = threads->items.data();
  for (int32_t id = 0; id < n; ++id) {
    const int32_t level = levelOf[id];
    if (level < 0) continue;
    const bool whole =
        MoverGroups_isRoot(groups, id) && level == 0 &&
        (MoverGroups_next(groups, id) == -1 || levelOf[MoverGroups_next(groups, id)] < 0);
    items[levelStarts[level]++] = whole ? id : ~id;
  }
  for (int32_t level = levels; level > 0; --level) levelStarts[level] = levelStarts[level - 1];
  levelStarts[0] = 0;
  threads->numberOfLevels = levels;
  return true;
}

// Items ahead of the one being stepped at which each stage of the prefetch runs.
static const int32_t PREFETCH_ITEMS_AHEAD[3] = {12, 8, 4};

// Steps items [begin, end) of the level being run: a small group whole, in ascending id, or one
// mover of a large group.
static void stepLevelItems(int32_t begin, int32_t end, int32_t worker, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  collisionWorkerNow = worker;
  collisionLevelNow = step->level;
  const MoverGroups* groups = &step->threads->groups;
  const int32_t* items = step->threads->items.data() + step->threads->levelStarts[step->level];
  for (int32_t k = begin; k < end; ++k) {
    // A level's movers lie all over the horde: their static neighbourhoods are fetched ahead.
    for (int stage = 0; stage < 3; ++stage) {
      const int32_t ahead = k + PREFETCH_ITEMS_AHEAD[stage];
      if (ahead < end && items[ahead] < 0) {
        CollisionWorld_prefetchMover(step->world, ~items[ahead], stage);
      }
    }
    const int32_t item = items[k];
    if (item < 0) {
      CollisionWorld_stepMover(step->world, ~item);
      continue;
    }
    for (int32_t member = item; member != -1; member = MoverGroups_next(groups, member)) {
      CollisionWorld_stepMover(step->world, member);
    }
  }
}

// Items a thread takes at a time in a level: a level of a packed horde holds a few hundred.
static const int32_t ITEMS_A_RANGE = 16;

// The levels one after another, each spread over the threads.
static void stepLevels(CollisionWorldThreads* threads, parallelStep* step) {
  for (int32_t level = 0; level < threads->numberOfLevels; ++level) {
    step->level = level;
    const int32_t count = threads->levelStarts[level + 1] - threads->levelStarts[level];
    runTask(threads, stepLevelItems, count, ITEMS_A_RANGE, step);
  }
  collisionLevelNow = 0;
}

// Finds the movers that begin the step inside a box. Only read here, the movers' records are
// flagged afterwards, on one thread: another thread's asking reads them.
static void findInside(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  bool inside = false;
  for (int32_t id = begin; id < end; ++id) {
    const bool in = CollisionWorld_beginsInside(step->world, id);
    step->threads->inside[static_cast<size_t>(id)] = in ? 1 : 0;
    inside = inside || in;
  }
  if (inside) {
    step->inside.store(true, std::memory_order_relaxed);
  }
}

// The serial loop's order, for a step whose preparation found it cannot be spread.
static void stepInOrder(WorldState* self) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  for (int32_t id = 0; id < n; ++id) {
    CollisionWorld_stepMover(self, id);
  }
}

// The preparation of CollisionWorld_prepareStep spread over the threads: the same flags, hulls a
// little wider, and the grid over them in the same form (each bucket ascending), with the groups
// joined as the buckets are sorted. False when some hull cannot be placed in the grid's cells or
// some pass might scan the whole world: the grid is then laid out as the serial step lays it out,
// and the step must run on one thread.
static bool prepareInParallel(WorldState* self, CollisionWorldThreads* threads,
                              parallelStep* step) {
  const int32_t n = step->numberOfMovers;
  const int32_t blocks = (n + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK;
  const int32_t buckets = static_cast<int32_t>(self->moverBucketMask) + 1;
  const int32_t bucketBlocks = (buckets + BUCKETS_A_BLOCK - 1) / BUCKETS_A_BLOCK;
  // Sized for the largest crowd seen; a step of a crowd no larger allocates nothing.
  const size_t scratch = static_cast<size_t>(std::max(blocks, bucketBlocks));
  if (threads->blockSums.size() < scratch) {
    threads->blockSums.resize(scratch);
    threads->blockCounts.resize(scratch);
    threads->blockCells.resize(scratch);
  }
  MoverGroups_resize(&threads->groups, n);
  runTask(threads, prepareMovers, blocks, 1, step);
  double sum = 0.0;
  int32_t finite = 0;
  for (int32_t block = 0; block < blocks; ++block) {
    sum += threads->blockSums[static_cast<size_t>(block)];
    finite += threads->blockCounts[static_cast<size_t>(block)];
  }
  for (int32_t id : self->changedMovers) {
    self->moverChanged[static_cast<size_t>(id)] = 0;
  }
  self->changedMovers.clear();
  self->numberOfAlwaysTestedMovers = 0;
  self->moverGridValid = 1;
  CollisionWorld_setMoverCellSize(self, sum, finite);
  std::fill(self->moverBucketStart.begin(), self->moverBucketStart.end(), 0);
  runTask(threads, countCells, blocks, 1, step);
  int64_t cells = 0;
  for (int32_t block = 0; block < blocks; ++block) {
    cells += threads->blockCells[static_cast<size_t>(block)];
  }
  if (step->unplaced.load(std::memory_order_relaxed) ||
      step->wholeWorld.load(std::memory_order_relaxed) ||
      cells > static_cast<int64_t>(self->moverBucketEntries.size())) {
    CollisionWorld_layOutMoverGrid(self);
    return false;
  }
  runTask(threads, sumBuckets, bucketBlocks, 1, step);
  int64_t offset = 0;
  for (int32_t block = 0; block < bucketBlocks; ++block) {
    const int64_t blockSum = threads->blockCells[static_cast<size_t>(block)];
    threads->blockCells[static_cast<size_t>(block)] = offset;
    offset += blockSum;
  }
  runTask(threads, accumulateBuckets, bucketBlocks, 1, step);
  self->moverBucketStart[static_cast<size_t>(buckets) + 1] =
      self->moverBucketStart[static_cast<size_t>(buckets)];
  runTask(threads, fillBuckets, n, MOVERS_A_RANGE, step);
  std::fill(self->moverPlaced.begin(), self->moverPlaced.end(), uint8_t{1});
  runTask(threads, sortAndJoinBuckets, buckets, BUCKETS_A_BLOCK, step);
  return true;
}

bool CollisionWorld_stepInParallel(WorldState* self) {
  CollisionWorldThreads* threads = self->threading.state;
  const int32_t n = static_cast<int32_t>(self->movers.size());
  if (threads == nullptr) {
    return false;
  }
  threads->grouped = false;
  if (CollisionWorld_numberOfThreads(self) <= 1 || n < threads->minMoversInParallel) {
    return false;
  }
  parallelStep step{self, threads, n, {false}, {false}, {false}, 0};
  const bool prepared = prepareInParallel(self, threads, &step);
  // A push-out moves a mover out of its hull, so a step with one runs in the serial order.
  if (self->pushesOut != 0) {
    // Sized for the largest crowd seen, as the groups are.
    if (threads->inside.size() < static_cast<size_t>(n))
      threads->inside.resize(static_cast<size_t>(n));
    runTask(threads, findInside, n, MOVERS_A_RANGE, &step);
    if (step.inside.load(std::memory_order_relaxed)) {
      for (int32_t id = 0; id < n; ++id) {
        if (threads->inside[static_cast<size_t>(id)] != 0) CollisionWorld_markPushOut(self, id);
      }
    }
  }
  if (!prepared || step.inside.load(std::memory_order_relaxed)) {
    stepInOrder(self);
    return true;
  }
  runTask(threads, flattenGroups, n, MOVERS_A_RANGE, &step);
  MoverGroups_link(&threads->groups);
  threads->numberOfLevels = 0;
  if (orderByLevels(self, threads, n)) {
    stepLevels(threads, &step);
  } else {
    runTask(threads, stepGroups, n, MOVERS_A_RANGE, &step);
  }
  threads->grouped = true;
  return true;
}

}  // namespace veltrane
