// The collision world's step on many threads, with the bits of one. A mover's resolution never
// leaves its hull, so two movers whose hulls do not touch cannot affect each other: the movers are
// grouped by touching hulls (directly or through others), the groups are spread over the threads,
// and each group is stepped in ascending id, as the serial loop steps it. docs/how-it-works.md
// says why this gives the serial loop's bits.
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "CollisionCells.h"
#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "MoverGrid.h"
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

// The next item to be claimed of one worker's share of a level, on a line of its own: the worker
// and those that take from its share once theirs is done claim through it.
struct alignas(64) levelShare {
  std::atomic<int32_t> next;
};

// The threads' settings and the step's groups.
struct CollisionWorldThreads {
  ThreadPool pool;                   // the built-in pool, used when no job system is given
  CollisionJobSystem jobs{};         // a game's job system, when enqueueTask is set
  MoverGroups groups;                // the groups of the step being run, kept until the next
  bool grouped = false;              // whether the last step was spread over groups
  std::vector<uint8_t> inside;       // 1: the mover begins the step inside a box (push-out)
  std::vector<int32_t> levelOf;      // a large group's mover: its work level
  std::vector<int32_t> levelStarts;  // where each level's items begin in the work
  // The large groups' movers, each group ascending, until the levels are found; then, in the
  // same room, the items by level before each level is sorted (placedItems).
  std::vector<int32_t> members;
  // Where each member's run of met begins (and the one before it ends), until the levels are
  // found; then, in the same room, the work, level after level (workItems, see stepLevels).
  std::vector<int32_t> metStarts;
  // Each member's lower neighbours (lower ids whose hulls meet), a run ended by -1 short of its
  // room.
  std::vector<int32_t> met;
  std::unique_ptr<std::atomic<int32_t>[]> listed;  // each range of members: 1 once listed
  int32_t listedRoom = 0;                          // ranges listed has room for
  std::unique_ptr<levelShare[]> shares;            // each worker's share of the levels
  int32_t shareRoom = 0;                           // workers shares has room for
  int32_t numberOfLevels = 0;  // levels of the last step ordered by levels, or 0
  int32_t minMoversInParallel = MIN_MOVERS_IN_PARALLEL;  // fewer step on the caller's thread
  int32_t minMoversOfALevelledGroup = 0;  // smaller groups are stepped whole; 0: the measured size
};

// Once the levels are found the members and their runs of neighbours are read no more: their
// rooms hold the items placed by level, then the work sorted within each level.
static int32_t* placedItems(CollisionWorldThreads* threads) { return threads->members.data(); }
static int32_t* workItems(CollisionWorldThreads* threads) { return threads->metStarts.data(); }

collisionThreading::collisionThreading(const collisionThreading& other) {
  if (other.state != nullptr) {
    state = new CollisionWorldThreads();
    state->jobs = other.state->jobs;
    state->minMoversInParallel = other.state->minMoversInParallel;
    state->minMoversOfALevelledGroup = other.state->minMoversOfALevelledGroup;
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
         threads->groups.acrossBlocks.capacity() * sizeof(uint64_t) +
         (threads->groups.parent.capacity() + threads->groups.next.capacity() +
          threads->levelOf.capacity() + threads->levelStarts.capacity() +
          threads->members.capacity() + threads->metStarts.capacity() + threads->met.capacity()) *
             sizeof(int32_t) +
         static_cast<size_t>(threads->listedRoom) * sizeof(std::atomic<int32_t>) +
         static_cast<size_t>(threads->shareRoom) * sizeof(levelShare) + threads->inside.capacity();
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

void CollisionWorld_setMinMoversOfALevelledGroup(CollisionWorld* world, int32_t movers) {
  threadsOf(world->state)->minMoversOfALevelledGroup = movers;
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
  std::atomic<bool> wholeWorld;    // set when some mover's pass might scan the whole world
  std::atomic<bool> inside;        // set when some mover begins the step inside a box
  std::atomic<int32_t> itemsDone;  // in a step ordered by levels: the items run, over all levels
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

// Each mover's step flags cleared and its hull (widened as a pass widens its motion before it
// gathers movers: a pass reads only movers whose hulls meet its widened motion, and its motion
// lies within its mover's hull, so two movers of which one reads the other have hulls that
// overlap, and the grid over them puts every such pair in a common cell); its group started.
static void prepareMovers(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  WorldState* self = step->world;
  bool wholeWorld = false;
  for (int32_t id = begin; id < end; ++id) {
    const collisionHull h = CollisionWorld_prepareMover(self, id);
    self->hulls[static_cast<size_t>(id)] = h;
    wholeWorld = wholeWorld || mayScanWholeWorld(self, h);
  }
  MoverGroups_start(&step->threads->groups, begin, end);
  if (wholeWorld) {
    step->wholeWorld.store(true, std::memory_order_relaxed);
  }
}

// A step's stages on the threads.
static void runStageTask(void* state, CollisionTaskFunction task, int32_t itemCount,
                         int32_t minRange, void* context);

static void flattenGroups(int32_t begin, int32_t end, int32_t, void* context) {
  MoverGroups_flatten(&static_cast<parallelStep*>(context)->threads->groups, begin, end);
}

static void linkGroups(int32_t begin, int32_t end, int32_t, void* context) {
  MoverGroups_linkBlocks(&static_cast<parallelStep*>(context)->threads->groups, begin, end);
}

// Steps every group whose smallest id is in [begin, end), each in ascending id.
static void stepGroups(int32_t begin, int32_t end, int32_t worker, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  collisionWorkerNow = worker;
  const MoverGroups* groups = &step->threads->groups;
  // Most groups are one or two movers of nearby ids: the serial step's prefetch fits them too,
  // each mover's cells found once for its four stages, none past the range's end (another
  // thread's).
  cellBlock ahead[PREFETCHED_AHEAD_RING];
  CollisionWorld_startPrefetchRing(step->world, ahead, begin, end);
  for (int32_t id = begin; id < end; ++id) {
    CollisionWorld_prefetchRing(step->world, ahead, id, end);
    if (!MoverGroups_isRoot(groups, id)) {
      continue;
    }
    for (int32_t member = id; member != -1; member = MoverGroups_next(groups, member)) {
      CollisionWorld_stepMover(step->world, member);
    }
  }
}

// A group larger than this, and than a share of the movers, is spread over the threads by work
// levels instead of being stepped whole on one: a packed horde is one group.
static const int32_t MIN_MOVERS_OF_A_LEVELLED_GROUP = 256;

// Members a thread takes at a time while their neighbours are listed.
static const int32_t MEMBERS_A_RANGE = 64;

// Room for each member's lower neighbours: the lower ids of the buckets its hull spans, which
// hold every mover whose hull meets its own. Not every entry of those buckets: the higher ids
// were half a packed horde's room, and most of a levelled step's bytes. Counting the lower
// neighbours exactly, as the listing finds them, took off a quarter more but cost the horde's
// step a pass of its own over their hulls.
static void boundNeighbours(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  CollisionWorldThreads* threads = step->threads;
  const WorldState* self = step->world;
  const int32_t* start = self->moverBucketStart.data();
  const int32_t* entries = self->moverBucketEntries.data();
  int32_t buckets[MAX_CELLS_OF_A_HULL];
  for (int32_t k = begin; k < end; ++k) {
    const int32_t id = threads->members[static_cast<size_t>(k)];
    const int32_t count =
        MoverGrid_bucketsOfHull(self, self->hulls[static_cast<size_t>(id)], buckets);
    int32_t room = 0;
    // A bucket lists its ids ascending: its lower ids all come before the member's own entry.
    for (int32_t b = 0; b < count; ++b) {
      for (int32_t e = start[buckets[b]]; e < start[buckets[b] + 1] && entries[e] < id; ++e) {
        ++room;
      }
    }
    threads->metStarts[static_cast<size_t>(k) + 1] = room;
  }
}

// Each member's lower neighbours, the lower ids whose hulls meet its own (once for each cell
// they share), into its run, ended by -1 where they do not fill it.
static void listNeighbours(int32_t begin, int32_t end, int32_t, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  CollisionWorldThreads* threads = step->threads;
  const WorldState* self = step->world;
  const int32_t* start = self->moverBucketStart.data();
  const int32_t* entries = self->moverBucketEntries.data();
  const collisionHull* hulls = self->hulls.data();
  const int32_t* metStarts = threads->metStarts.data();
  int32_t* met = threads->met.data();
  int32_t buckets[MAX_CELLS_OF_A_HULL];
  for (int32_t k = begin; k < end; ++k) {
    const int32_t id = threads->members[static_cast<size_t>(k)];
    const collisionHull h = hulls[id];
    const int32_t count = MoverGrid_bucketsOfHull(self, h, buckets);
    int32_t at = metStarts[k];
    // A bucket lists its ids ascending: its lower ids all come before the member's own entry.
    for (int32_t b = 0; b < count; ++b) {
      for (int32_t e = start[buckets[b]]; e < start[buckets[b] + 1]; ++e) {
        const int32_t other = entries[e];
        if (other >= id) break;
        if (CollisionWorld_hullsOverlap(h, hulls[other])) met[at++] = other;
      }
    }
    if (at < metStarts[k + 1]) met[at] = -1;
  }
}

namespace {

// The neighbours' listing and the walk finding the levels from it, run as one task.
struct levelWalk {
  parallelStep* step;              // the step being ordered
  int32_t members;                 // the large groups' movers
  int32_t ranges;                  // their ranges of MEMBERS_A_RANGE
  int32_t levels;                  // levels counted before the walk, then after it
  std::atomic<int32_t> nextRange;  // the next range to be listed
  std::atomic<bool> walkerTaken;   // set by the thread that walks
};

}  // namespace

// Lists the next range of members not yet taken; false when none was left.
static bool listNextRange(levelWalk* walk) {
  // Read first: the walker asks again at every check while it waits for the last ranges.
  if (walk->nextRange.load(std::memory_order_relaxed) >= walk->ranges) return false;
  const int32_t range = walk->nextRange.fetch_add(1, std::memory_order_relaxed);
  if (range >= walk->ranges) return false;
  const int32_t begin = range * MEMBERS_A_RANGE;
  listNeighbours(begin, std::min(walk->members, begin + MEMBERS_A_RANGE), 0, walk->step);
  walk->step->threads->listed[range].store(1, std::memory_order_release);
  return true;
}

// The walk: members in order, each level one more than the highest among its lower neighbours',
// each level's items counted on the way (levelStarts[level + 1]). A range not listed yet is
// waited for, listing others' ranges in the meantime while any is left.
static void walkLevels(levelWalk* walk) {
  CollisionWorldThreads* threads = walk->step->threads;
  int32_t* levelOf = threads->levelOf.data();
  const int32_t* met = threads->met.data();
  const int32_t* metStarts = threads->metStarts.data();
  int32_t* levelStarts = threads->levelStarts.data();
  int32_t levels = walk->levels;
  for (int32_t k = 0; k < walk->members; ++k) {
    if (k % MEMBERS_A_RANGE == 0) {
      const std::atomic<int32_t>& listed = threads->listed[k / MEMBERS_A_RANGE];
      for (int32_t spin = 0; listed.load(std::memory_order_acquire) == 0;) {
        if (!listNextRange(walk)) ThreadPool_wait(spin++);
      }
    }
    const int32_t id = threads->members[static_cast<size_t>(k)];
    const int32_t last = metStarts[k + 1];
    int32_t level = 0;
    for (int32_t e = metStarts[k]; e < last && met[e] >= 0; ++e) {
      level = std::max(level, levelOf[met[e]] + 1);
    }
    levelOf[id] = level;
    // A mover is at most one level above those before it: a new level is a new count.
    if (level == levels) levelStarts[++levels] = 0;
    ++levelStarts[level + 1];
  }
  walk->levels = levels;
}

// One thread walks, the others list ranges until none is left: the walk, which follows the ids,
// runs behind the listing instead of after it.
static void listAndWalk(int32_t, int32_t, int32_t, void* context) {
  levelWalk* walk = static_cast<levelWalk*>(context);
  if (!walk->walkerTaken.exchange(true, std::memory_order_relaxed)) {
    walkLevels(walk);
    return;
  }
  while (listNextRange(walk)) {
  }
}

// Levels of the large groups' movers. A mover's level is one more than the highest level among
// the lower ids whose hulls meet its own. A mover reads only the movers whose hulls meet its own
// and writes only its own record (its contacts, and those it tells the movers it meets, go to its
// worker's outbox), so movers of one level neither read each other nor write into one record, and
// every mover it depends on is of a lower level, stepped before it as in the serial loop. The
// neighbours are listed on the threads; the levels, which follow the ids, on one of them, from the
// lists as they are listed, each level's items counted on the way (levelStarts[level + 1], over
// levels already counted, the small groups' level 0 among them). Returns the count of levels.
static int32_t levelMembers(CollisionWorldThreads* threads, parallelStep* step, int32_t members,
                            int32_t levels) {
  runTask(threads, boundNeighbours, members, MEMBERS_A_RANGE, step);
  int32_t* metStarts = threads->metStarts.data();
  metStarts[0] = 0;
  for (int32_t k = 0; k < members; ++k) metStarts[k + 1] += metStarts[k];
  // Room for the busiest horde seen: a step no busier allocates nothing.
  if (threads->met.size() < static_cast<size_t>(metStarts[members])) {
    threads->met.resize(static_cast<size_t>(metStarts[members]));
  }
  levelWalk walk{step,   members, (members + MEMBERS_A_RANGE - 1) / MEMBERS_A_RANGE,
                 levels, {0},     {false}};
  for (int32_t range = 0; range < walk.ranges; ++range) {
    threads->listed[range].store(0, std::memory_order_relaxed);
  }
  const int32_t workers = std::max(1, CollisionWorld_numberOfThreads(step->world));
  runTask(threads, listAndWalk, workers, 1, &walk);
  return walk.levels;
}

// Rows a level's items are sorted into, from its lowest hull's bottom to its highest: several
// to each worker's share at fifteen threads, so that a share lies in a band of the crowd.
static const int32_t ROWS_OF_A_LEVEL = 64;

// Each level's items, from placed into items, sorted by the row of their hulls' bottoms, for
// levels [begin, end). Movers of one level are independent, so their order is free: sorted, a
// worker's share of each level lies in one band of the crowd, the band its share of the level
// before lay in, so the neighbours it reads are mostly those it has just written, in its own
// cache rather than another core's.
static void sortLevelsByRow(int32_t begin, int32_t end, int32_t, void* context) {
  const parallelStep* step = static_cast<const parallelStep*>(context);
  CollisionWorldThreads* threads = step->threads;
  const collisionHull* hulls = step->world->hulls.data();
  const int32_t* levelStarts = threads->levelStarts.data();
  const int32_t* from = placedItems(threads);
  int32_t* to = workItems(threads);
  int32_t starts[ROWS_OF_A_LEVEL + 1];
  for (int32_t level = begin; level < end; ++level) {
    const int32_t first = levelStarts[level];
    const int32_t last = levelStarts[level + 1];
    if (first == last) continue;
    float low = hulls[from[first] < 0 ? ~from[first] : from[first]].bottom;
    float high = low;
    for (int32_t k = first; k < last; ++k) {
      const float bottom = hulls[from[k] < 0 ? ~from[k] : from[k]].bottom;
      low = std::min(low, bottom);
      high = std::max(high, bottom);
    }
    const double scale = high > low ? ROWS_OF_A_LEVEL / (static_cast<double>(high) - low) : 0.0;
    const auto rowOf = [hulls, low, scale](int32_t item) {
      const double row = (hulls[item < 0 ? ~item : item].bottom - static_cast<double>(low)) * scale;
      // Not finite hulls never reach the levels; a row past the last is the last.
      return row >= 0.0 ? std::min(ROWS_OF_A_LEVEL - 1, static_cast<int32_t>(row)) : 0;
    };
    std::fill(starts, starts + ROWS_OF_A_LEVEL + 1, 0);
    for (int32_t k = first; k < last; ++k) ++starts[rowOf(from[k]) + 1];
    starts[0] = first;
    for (int32_t row = 0; row < ROWS_OF_A_LEVEL; ++row) starts[row + 1] += starts[row];
    for (int32_t k = first; k < last; ++k) to[starts[rowOf(from[k])]++] = from[k];
  }
}

// Orders the work by levels when some group is too large to be stepped whole by one thread:
// each small group is one item of level 0 (a root's id), each large group's mover an item of its
// level (its id complemented). False, and nothing changed, when no group is that large.
static bool orderByLevels(WorldState* self, CollisionWorldThreads* threads, parallelStep* step,
                          int32_t n) {
  const MoverGroups* groups = &threads->groups;
  const int32_t share = n / (2 * std::max(1, CollisionWorld_numberOfThreads(self)));
  const int32_t large = threads->minMoversOfALevelledGroup > 0
                            ? threads->minMoversOfALevelledGroup - 1
                            : std::max(MIN_MOVERS_OF_A_LEVELLED_GROUP, share);
  // A spread crowd has no large group, and is given no room for levels.
  if (groups->largest <= large) return false;
  const size_t count = static_cast<size_t>(n);
  // Sized for the largest crowd seen; a step of a crowd no larger allocates nothing.
  if (threads->levelOf.size() < count) {
    threads->levelOf.resize(count);
    threads->levelStarts.resize(count + 2);
    threads->members.resize(count);
    threads->metStarts.resize(count + 1);
    threads->listedRoom = static_cast<int32_t>(count / MEMBERS_A_RANGE + 1);
    threads->listed.reset(new std::atomic<int32_t>[static_cast<size_t>(threads->listedRoom)]);
  }
  int32_t* levelOf = threads->levelOf.data();
  int32_t* levelStarts = threads->levelStarts.data();
  int32_t members = 0;
  int32_t wholeGroups = 0;
  for (int32_t id = 0; id < n; ++id) {
    if (!MoverGroups_isRoot(groups, id)) continue;
    int32_t size = 0;
    for (int32_t m = id; m != -1 && size <= large; m = MoverGroups_next(groups, m)) ++size;
    if (size > large) {
      for (int32_t m = id; m != -1; m = MoverGroups_next(groups, m)) {
        threads->members[static_cast<size_t>(members++)] = m;
      }
    } else {
      // The whole group is one item of level 0; its other members are no items.
      levelOf[id] = 0;
      ++wholeGroups;
      for (int32_t m = MoverGroups_next(groups, id); m != -1; m = MoverGroups_next(groups, m)) {
        levelOf[m] = -1;
      }
    }
  }
  // A counting sort of the items by level, counted as they are found, then each level's sorted by
  // row on the threads.
  levelStarts[0] = 0;
  levelStarts[1] = wholeGroups;
  const int32_t levels = levelMembers(threads, step, members, wholeGroups > 0 ? 1 : 0);
  for (int32_t level = 0; level < levels; ++level) levelStarts[level + 1] += levelStarts[level];
  int32_t* items = placedItems(threads);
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
  runTask(threads, sortLevelsByRow, levels, 1, step);
  return true;
}

// Items ahead of the one being stepped at which each stage of the prefetch runs.
static const int32_t PREFETCH_ITEMS_AHEAD[3] = {PREFETCH_CELLS_AHEAD, PREFETCH_RUNS_AHEAD,
                                                PREFETCH_BOXES_AHEAD};

// Steps items [begin, end) of the work: a small group whole, in ascending id, or one mover of a
// large group. Items up to limit are fetched ahead.
static void stepItems(const parallelStep* step, int32_t begin, int32_t end, int32_t limit) {
  const MoverGroups* groups = &step->threads->groups;
  const int32_t* items = workItems(step->threads);
  for (int32_t k = begin; k < end; ++k) {
    // A level's movers lie all over the horde: their static neighbourhoods are fetched ahead.
    for (int stage = 0; stage < 3; ++stage) {
      const int32_t ahead = k + PREFETCH_ITEMS_AHEAD[stage];
      if (ahead < limit && items[ahead] < 0) {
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

// Ranges a worker takes of a level, about, and the most items in one: a level of a packed horde
// holds a few hundred movers of about a microsecond each, and a thread the system stops while it
// holds a range holds up the level (at 15 threads on a loaded machine, ranges of at most 8 beat
// ranges of at most 16 in every round measured).
static const int32_t RANGES_OF_A_LEVEL_A_WORKER = 8;
static const int32_t MAX_ITEMS_A_RANGE = 8;

// Claims and steps ranges of items [first, last) of a level, one worker's share of it, through
// its count, until none is left. The count runs over all levels' items: one behind the share
// belongs to a level before, every item of which has been claimed, and is moved up to it.
static void stepShare(parallelStep* step, levelShare* share, int32_t first, int32_t last,
                      int32_t size) {
  int32_t begin = share->next.load(std::memory_order_relaxed);
  while (begin < last) {
    if (begin < first) {
      share->next.compare_exchange_weak(begin, first, std::memory_order_relaxed);
      begin = share->next.load(std::memory_order_relaxed);
      continue;
    }
    const int32_t end = std::min(last, begin + size);
    if (!share->next.compare_exchange_weak(begin, end, std::memory_order_relaxed)) continue;
    // Fetched ahead to the share's end: the next items are this thread's or soon another's.
    stepItems(step, begin, end, last);
    step->itemsDone.fetch_add(end - begin, std::memory_order_release);
    begin = share->next.load(std::memory_order_relaxed);
  }
}

// Every level, one after another, as one task that each worker runs once. Each level is cut
// into one share a worker, in the order its items were sorted; a thread claims ranges of its own
// share, then of the others' while any is left, then waits until every item claimed has run
// before it goes on to the next level. It waits only for ranges other threads are running, so a
// worker the system never schedules holds nothing up (its share is taken by the others), and any
// thread may be the first into a level. The count of items run goes over all levels' items,
// which lie level after level.
static void stepLevelsTask(int32_t, int32_t, int32_t worker, void* context) {
  parallelStep* step = static_cast<parallelStep*>(context);
  const CollisionWorldThreads* threads = step->threads;
  const int32_t* levelStarts = threads->levelStarts.data();
  const int32_t workers = std::max(1, CollisionWorld_numberOfThreads(step->world));
  const int32_t own = worker % workers;
  collisionWorkerNow = worker;
  for (int32_t level = 0; level < threads->numberOfLevels; ++level) {
    const int32_t levelStart = levelStarts[level];
    const int32_t levelEnd = levelStarts[level + 1];
    const int64_t count = levelEnd - levelStart;
    const int32_t size = std::min(
        MAX_ITEMS_A_RANGE,
        std::max(int32_t{1}, static_cast<int32_t>(count / (workers * RANGES_OF_A_LEVEL_A_WORKER))));
    for (int32_t k = 0; k < workers; ++k) {
      const int32_t s = (own + k) % workers;
      stepShare(step, &threads->shares[static_cast<size_t>(s)],
                levelStart + static_cast<int32_t>(count * s / workers),
                levelStart + static_cast<int32_t>(count * (s + 1) / workers), size);
    }
    for (int32_t spin = 0; step->itemsDone.load(std::memory_order_acquire) < levelEnd; ++spin) {
      ThreadPool_wait(spin);
    }
  }
}

// The levels one after another, spread over the threads.
static void stepLevels(CollisionWorldThreads* threads, parallelStep* step) {
  const int32_t workers = std::max(1, CollisionWorld_numberOfThreads(step->world));
  // Room for the most workers seen: a step on no more allocates nothing.
  if (threads->shareRoom < workers) {
    threads->shares.reset(new levelShare[static_cast<size_t>(workers)]);
    threads->shareRoom = workers;
  }
  for (int32_t s = 0; s < workers; ++s) {
    threads->shares[static_cast<size_t>(s)].next.store(0, std::memory_order_relaxed);
  }
  step->itemsDone.store(0, std::memory_order_relaxed);
  runTask(threads, stepLevelsTask, workers, 1, step);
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

static void runStageTask(void* state, CollisionTaskFunction task, int32_t itemCount,
                         int32_t minRange, void* context) {
  runTask(static_cast<CollisionWorldThreads*>(state), task, itemCount, minRange, context);
}

// The preparation spread over the threads: the flags and hulls of the serial step's, and the
// grid over them, with the groups joined as its buckets are sorted. False when some hull cannot
// be placed in the grid's cells or some pass might scan the whole world: the step must then run
// in the serial order.
static bool prepareInParallel(WorldState* self, CollisionWorldThreads* threads,
                              parallelStep* step) {
  const int32_t n = step->numberOfMovers;
  MoverGroups_resize(&threads->groups, n);
  runTask(threads, prepareMovers, n, MOVERS_A_RANGE, step);
  const collisionStageTasks tasks{runStageTask, threads};
  const bool placed = MoverGrid_layOut(self, &tasks, &threads->groups);
  return placed && !step->wholeWorld.load(std::memory_order_relaxed);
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
  CollisionWorld_openOutboxes(self, static_cast<size_t>(CollisionWorld_numberOfThreads(self)));
  parallelStep step{self, threads, n, {false}, {false}, {0}};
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
  const collisionStageTasks tasks{runStageTask, threads};
  if (!prepared || step.inside.load(std::memory_order_relaxed)) {
    stepInOrder(self);
    CollisionWorld_listEvents(self, &tasks);
    return true;
  }
  runTask(threads, flattenGroups, n, MOVERS_A_RANGE, &step);
  MoverGroups_linkAcrossBlocks(&threads->groups);
  runTask(threads, linkGroups, MoverGroups_numberOfLinkBlocks(&threads->groups), 1, &step);
  threads->numberOfLevels = 0;
  if (orderByLevels(self, threads, &step, n)) {
    stepLevels(threads, &step);
  } else {
    runTask(threads, stepGroups, n, MOVERS_A_RANGE, &step);
  }
  threads->grouped = true;
  CollisionWorld_listEvents(self, &tasks);
  return true;
}

}  // namespace veltrane
