// The world's step: its movers prepared, the grid over their hulls laid out (MoverGrid.cpp), each
// mover resolved in ascending id, or the step handed to the threads (CollisionWorldParallel.cpp).
// The static boxes' cells, one mover's resolution, edits, events, the walks over the boxes present
// (WorldWalks.cpp) and the world's record are units of their own (CollisionWorldInternal.h lists
// what they share).
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cmath>

#include "CollisionCells.h"
#include "CollisionPass.h"
#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "MoverGrid.h"
#include "WorldState.h"

namespace veltrane {

// More than 64 float steps at a coordinate's magnitude (a step is at most 2^-23 of it): the
// rounding a margin covers, without calling nextafter in every step.
static const float MAGNITUDE_ROUNDING = 1.0f / 131072.0f;

static void reserveStepLists(WorldState* self);

// The static boxes' cells, as the step's prefetch reads them.
static size_t cellAt(const WorldState* self, int32_t row, int32_t column) {
  return StaticCells_cellAt(self, row, column);
}

// ---------------------------------------------------------------------------------------------
// The movers' filters and the widened extent of a pass.

static bool moversMeet(collisionMoverInfo a, collisionMoverInfo b) {
  return MoverGrid_moversMeet(a, b);
}

// Whether a mover stops at a static box of this category (a sensor's box it only reports).
static bool collidesWithStatic(collisionMoverInfo mover, collisionStaticInfo box) {
  return (mover.mask & box.category) != 0 && (mover.sensorMask & box.category) == 0;
}

// A finite motion's extent widened to meet every box whose thresholds it meets: they lie within
// epsilon and the rounding of a coordinate of that size.
static extent widened(extent e) {
  const float magnitude = std::max(std::fabs(e.low), std::fabs(e.high));
  const float margin = 4.0f * COLLISION_EPSILON + magnitude * MAGNITUDE_ROUNDING;
  return extent{e.low - margin, e.high + margin};
}

// Flags a mover inside another that it meets, for its turn.
static void markIfInside(WorldState* self, int32_t a, int32_t b) {
  if (a == b) return;
  const movingObject& ma = self->movers[static_cast<size_t>(a)];
  const movingObject& mb = self->movers[static_cast<size_t>(b)];
  collisionMoverInfo* ia = &self->moverInfo[static_cast<size_t>(a)];
  const collisionMoverInfo ib = self->moverInfo[static_cast<size_t>(b)];
  if (moversMeet(*ia, ib) &&
      CollisionWorld_boxesInside(staticObject{ma.position, ma.width, ma.height},
                                 staticObject{mb.position, mb.width, mb.height})) {
    CollisionWorld_markPushOut(self, a);
  }
}

// Flags every mover inside another at the step's start. Two boxes inside each other have hulls
// that overlap, so they share a bucket of the grid just laid out over the hulls: the pairs in each
// bucket are all that need looking at, besides the movers too large for the buckets.
static void markMoversInsideMovers(WorldState* self) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  if (n <= MAX_MOVERS_LISTED_IN_FULL || self->moverGridValid == 0) {
    for (int32_t a = 0; a < n; ++a) {
      for (int32_t b = 0; b < n; ++b) markIfInside(self, a, b);
    }
    return;
  }
  const int32_t* entries = self->moverBucketEntries.data();
  for (int32_t bucket = 0; bucket < self->moverBucketsUsed; ++bucket) {
    int32_t first = 0;
    int32_t last = 0;
    MoverGrid_bucket(self, bucket, &first, &last);
    for (int32_t i = first; i < last; ++i) {
      for (int32_t j = i + 1; j < last; ++j) {
        markIfInside(self, entries[i], entries[j]);
        markIfInside(self, entries[j], entries[i]);
      }
    }
  }
  for (int32_t k = 0; k < self->numberOfAlwaysTestedMovers; ++k) {
    const int32_t a = MoverGrid_alwaysTested(self, k);
    for (int32_t b = 0; b < n; ++b) {
      markIfInside(self, a, b);
      markIfInside(self, b, a);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The step.

// The rectangle a mover's box can occupy during the step; see CollisionWorldInternal.h.
static collisionHull hullOf(const movingObject* m, bool bounces) {
  const Vector2 p = m->position;
  const Vector2 v = m->velocity;
  const Vector2 end{p.x + v.x, p.y + v.y};
  extent x = extentOf4(p.x, end.x, m->width + p.x, m->width + end.x);
  extent y = extentOf4(p.y, end.y, m->height + p.y, m->height + end.y);
  if (bounces) {
    // Reflected, the rest of the step runs back towards, and at most as far past, the start.
    const Vector2 back{p.x - v.x, p.y - v.y};
    x = extent{std::min(x.low, std::min(back.x, m->width + back.x)),
               std::max(x.high, std::max(back.x, m->width + back.x))};
    y = extent{std::min(y.low, std::min(back.y, m->height + back.y)),
               std::max(y.high, std::max(back.y, m->height + back.y))};
  }
  const float sum = (p.x + p.y) + (v.x + v.y) + (m->width + m->height);
  if (!(std::isfinite(sum) && std::isfinite(x.high - x.low) && std::isfinite(y.high - y.low))) {
    return collisionHull{-INFINITY, -INFINITY, INFINITY, INFINITY};
  }
  // The swept test's epsilon, a contact found up to epsilon past the motion's end, and rounding.
  const float magnitude = std::max(std::max(std::fabs(x.low), std::fabs(x.high)),
                                   std::max(std::fabs(y.low), std::fabs(y.high)));
  const float margin = 4.0f * COLLISION_EPSILON +
                       2.0f * COLLISION_EPSILON * (std::fabs(v.x) + std::fabs(v.y)) +
                       magnitude * MAGNITUDE_ROUNDING;
  return collisionHull{x.low - margin, y.low - margin, x.high + margin, y.high + margin};
}

// Clears a mover's step flags and contacts.
static void clearStepRecord(WorldState* self, size_t id) {
  collisionMoverInfo* info = &self->moverInfo[id];
  info->flags = (info->flags & CRUSH_PENDING) != 0 ? COLLISION_CRUSHED : 0;
  info->numberOfContacts = 0;
  info->floorIndex = -1;
}

collisionHull CollisionWorld_prepareMover(WorldState* self, int32_t id) {
  clearStepRecord(self, static_cast<size_t>(id));
  const collisionHull h =
      hullOf(&self->movers[static_cast<size_t>(id)],
             self->moverInfo[static_cast<size_t>(id)].response == COLLISION_BOUNCE);
  return CollisionWorld_gatheredHull(h);
}

// The preparation on the caller's thread, with or without the hulls: a step over movers few
// enough to be listed whole in every pass reads no hull, and no grid is laid out over them.
static void prepareStep(WorldState* self, bool hulls) {
  const size_t n = self->movers.size();
  for (size_t id = 0; id < n; ++id) {
    if (hulls) {
      self->hulls[id] = CollisionWorld_prepareMover(self, static_cast<int32_t>(id));
    } else {
      clearStepRecord(self, id);
    }
  }
  if (static_cast<int>(n) <= MAX_MOVERS_LISTED_IN_FULL) {
    MoverGrid_clearChanged(self);
    self->numberOfAlwaysTestedMovers = 0;
    self->moverGridValid = 1;
  } else {
    MoverGrid_layOut(self, nullptr, nullptr);
  }
  // Static boxes are looked at in each mover's turn, where its first pass gathers them anyway.
  if (self->pushesOut != 0) markMoversInsideMovers(self);
}

void CollisionWorld_prepareStep(WorldState* self) {
  CollisionWorld_openOutboxes(self, std::max<size_t>(1, self->outboxes.size()));
  prepareStep(self, true);
}

// Lays the grid over the movers out over their current boxes, between steps, when it no longer
// holds them: after movers were handed out or added.
static void layOutMoverGridOverBoxes(WorldState* self) {
  if (self->moverGridValid != 0 && self->numberOfChangedMovers == 0) return;
  const size_t n = self->movers.size();
  for (size_t id = 0; id < n; ++id) {
    const movingObject& m = self->movers[id];
    const extent x = queryExtent(m.position.x, m.width + m.position.x);
    const extent y = queryExtent(m.position.y, m.height + m.position.y);
    // NaN hides from min and max: a box that is not finite gets a hull that overlaps every one.
    const bool finite = std::isfinite(m.position.x + m.position.y + m.width + m.height);
    self->hulls[id] = finite ? collisionHull{x.low, y.low, x.high, y.high}
                             : collisionHull{-INFINITY, -INFINITY, INFINITY, INFINITY};
  }
  if (static_cast<int>(n) <= MAX_MOVERS_LISTED_IN_FULL) {
    self->numberOfAlwaysTestedMovers = 0;
    MoverGrid_clearChanged(self);
    self->moverGridValid = 1;
    return;
  }
  MoverGrid_layOut(self, nullptr, nullptr);
}

collisionHull CollisionWorld_gatheredHull(collisionHull hull) {
  const extent x = queryExtent(hull.left, hull.right);
  const extent y = queryExtent(hull.bottom, hull.top);
  return collisionHull{x.low, y.low, x.high, y.high};
}

bool CollisionWorld_passesGatherWithin(const WorldState* self, collisionHull hull) {
  if (self->cellsAcross == 0 ||
      static_cast<int>(self->staticObjects.size()) <= MAX_STATIC_OBJECTS_LISTED_IN_FULL) {
    return true;
  }
  const cellBlock block =
      blockOfMotion(self, extent{hull.left, hull.right}, extent{hull.bottom, hull.top});
  return cellsIn(block) <= MAX_CELLS_OF_A_PASS;
}

// No cells, for a mover that is not prefetched.
static const cellBlock NO_CELLS{0, -1, 0, -1};

// The cells the prefetch of a mover reads: those its hull spans, or none. Inlined by force:
// called, it returned the block in two registers that the ring stored and read back as one, a
// stall on every mover.
__attribute__((always_inline)) static inline cellBlock prefetchedCells(const WorldState* self,
                                                                       int32_t id) {
  if (id >= static_cast<int32_t>(self->movers.size())) return NO_CELLS;
  // A few boxes are listed whole in every pass, and stay in the cache by themselves.
  if (static_cast<int>(self->staticObjects.size()) <= MAX_STATIC_OBJECTS_LISTED_IN_FULL) {
    return NO_CELLS;
  }
  const collisionHull h = self->hulls[static_cast<size_t>(id)];
  if (!(std::fabs(h.left) + std::fabs(h.right) + std::fabs(h.bottom) + std::fabs(h.top) <
        MAX_PLACED_COORDINATE)) {
    return NO_CELLS;
  }
  const cellBlock block = blockOfMotion(self, extent{h.left, h.right}, extent{h.bottom, h.top});
  return cellsIn(block) > MAX_CELLS_OF_A_HULL ? NO_CELLS : block;
}

// The prefetch brings a mover's static neighbourhood into the cache ahead of its turn: the cells
// its hull spans (stage 0), their runs of indices (stage 1), then the boxes they list (stage 2),
// and last the cells read outright (stage 3). Each stage reads only what the one before fetched, so
// that a crowd spread over a large level waits on memory for no mover's cells; it changes nothing
// but timing.
//
// A stage of the prefetch over a mover's cells (CollisionWorld_prefetchMover).
static void prefetchCells(const WorldState* self, cellBlock block, int stage) {
  if (block.column0 > block.column1) return;
  // A level of tiles lists one box a cell, named in the cell and fetched a stage early: while no
  // cell lists more, the stage over their runs would read every cell again to fetch nothing.
  if (stage == 2 && self->cellsHoldingMore == 0) return;
  const int32_t* entries = self->cellEntries.data();
  const staticObject* boxes = self->staticObjects.data();
  if (stage == 3) {
    // A read the compiler must keep: its value goes to a local it may not drop.
    int32_t sum = 0;
    for (int32_t row = block.row0; row <= block.row1; ++row) {
      const collisionCell* rowCells = self->cells.data() + cellAt(self, row, 0);
      for (int32_t column = block.column0; column <= block.column1; ++column) {
        sum += rowCells[column].count;
      }
    }
    volatile int32_t kept = sum;
    (void)kept;
    return;
  }
  for (int32_t row = block.row0; row <= block.row1; ++row) {
    const collisionCell* rowCells = self->cells.data() + cellAt(self, row, 0);
    if (stage == 0) {
      __builtin_prefetch(rowCells + block.column0);
      __builtin_prefetch(rowCells + block.column1);
      continue;
    }
    for (int32_t column = block.column0; column <= block.column1; ++column) {
      const collisionCell cell = rowCells[column];
      if (stage == 1) {
        // A cell's first box is named in the cell: fetched a stage early, its run not at all. An
        // empty cell names none (-1) and fetches box 0 instead: in a maze a branch on whether a
        // cell holds a wall is missed on every other cell, and a fetch costs less.
        __builtin_prefetch(boxes + std::max(cell.first, 0));
        if (cell.count > 1) __builtin_prefetch(entries + cell.start);
        continue;
      }
      for (int32_t k = 1; k < cell.count; ++k) {
        __builtin_prefetch(&self->staticObjects[static_cast<size_t>(entries[cell.start + k])]);
      }
    }
  }
}

void CollisionWorld_prefetchMover(const WorldState* self, int32_t id, int stage) {
  prefetchCells(self, prefetchedCells(self, id), stage);
}

void CollisionWorld_startPrefetchRing(const WorldState* self, cellBlock* ring, int32_t begin,
                                      int32_t end) {
  const int32_t mask = PREFETCHED_AHEAD_RING - 1;
  // Every place a stage reads before the ring is advanced over it, a range shorter than the
  // distance ahead included: past end, no cells.
  for (int32_t id = begin; id < begin + PREFETCH_CELLS_AHEAD; ++id) {
    ring[id & mask] = id < end ? prefetchedCells(self, id) : NO_CELLS;
  }
}

void CollisionWorld_prefetchRing(const WorldState* self, cellBlock* ring, int32_t id, int32_t end) {
  const int32_t mask = PREFETCHED_AHEAD_RING - 1;
  const int32_t next = id + PREFETCH_CELLS_AHEAD;
  ring[next & mask] = next < end ? prefetchedCells(self, next) : NO_CELLS;
  prefetchCells(self, ring[next & mask], 0);
  prefetchCells(self, ring[(id + PREFETCH_RUNS_AHEAD) & mask], 1);
  prefetchCells(self, ring[(id + PREFETCH_BOXES_AHEAD) & mask], 2);
  prefetchCells(self, ring[(id + PREFETCH_READ_AHEAD) & mask], 3);
}

// A crowd this large is prefetched; a few movers stay in the cache by themselves.
static const int32_t MIN_MOVERS_PREFETCHED = 64;

// A crowd's ids run along the level's rows, so the movers a turn gathers lie up to a few rows
// of ids ahead of it, their records untouched since the preparation swept them all and gone from
// the cache: read well ahead of their own turns, they are at hand for their neighbours'.
static const int32_t NEIGHBOURS_AHEAD = 384;

static void prefetchNeighbourRecords(const WorldState* self, int32_t id, int32_t n) {
  if (id >= n) return;
  const size_t at = static_cast<size_t>(id);
  __builtin_prefetch(&self->movers[at]);
  __builtin_prefetch(&self->hulls[at]);
  __builtin_prefetch(&self->moverInfo[at]);
}

// The step's last stage and its first, kept by the units of events and of edits.
static void listEvents(WorldState* self) { CollisionWorld_listEvents(self, nullptr); }

static void packMovers(WorldState* self, bool giveBack) {
  CollisionWorld_packMovers(self, giveBack);
}

void CollisionWorld_step(CollisionWorld* world) {
  WorldState* self = world->state;
  if (self->removedMoverSlots > 0) packMovers(self, false);
  const size_t workers = static_cast<size_t>(std::max(1, CollisionWorld_numberOfThreads(self)));
  if (self->outboxes.size() < workers) {
    CollisionWorld_openOutboxes(self, workers);
    reserveStepLists(self);
  }
  collisionWorkerNow = 0;
  // The parallel step opens its workers' outboxes and lists its events on its threads.
  if (CollisionWorld_stepInParallel(self)) return;
  // One outbox, however many threads the world has: the merge then reads one.
  CollisionWorld_openOutboxes(self, 1);
  const int32_t n = static_cast<int32_t>(self->movers.size());
  prepareStep(self, n > MAX_MOVERS_LISTED_IN_FULL);
  const bool prefetch = n >= MIN_MOVERS_PREFETCHED && static_cast<int>(self->staticObjects.size()) >
                                                          MAX_STATIC_OBJECTS_LISTED_IN_FULL;
  cellBlock ahead[PREFETCHED_AHEAD_RING];
  if (prefetch) CollisionWorld_startPrefetchRing(self, ahead, 0, n);
  for (int32_t id = 0; id < n; ++id) {
    if (prefetch) {
      CollisionWorld_prefetchRing(self, ahead, id, n);
      prefetchNeighbourRecords(self, id + NEIGHBOURS_AHEAD, n);
    }
    CollisionWorld_stepMover(self, id);
  }
  listEvents(self);
}

// ---------------------------------------------------------------------------------------------
// The grid and the step, for the world's other units.

bool CollisionWorld_moversMeet(collisionMoverInfo a, collisionMoverInfo b) {
  return moversMeet(a, b);
}

bool CollisionWorld_collidesWithStatic(collisionMoverInfo mover, collisionStaticInfo box) {
  return collidesWithStatic(mover, box);
}

extent CollisionWorld_widened(extent e) { return widened(e); }

void CollisionWorld_layOutMoverGridOverBoxes(WorldState* self) { layOutMoverGridOverBoxes(self); }

collisionHull CollisionWorld_hullOf(const movingObject* m, bool bounces) {
  return hullOf(m, bounces);
}

void CollisionWorld_reserveStepLists(WorldState* self) { reserveStepLists(self); }

void CollisionWorld_sizeMoverGrid(WorldState* self) {
  MoverGrid_size(self, self->movers.size());
  reserveStepLists(self);
}

// A small world's lists of a step fit in a fixed room from the start; past it a step takes the
// room of the busiest step seen. A crowd gathers more contacts as it piles up and settles, long
// after its first steps: its contacts get room up front for four a mover (a pile's) for the first
// few thousand and half a contact a mover past them (a spread crowd's), so that a crowd piling up
// later allocates nothing.
static size_t contactsRoomFor(size_t movers) {
  return 64 + 4 * std::min<size_t>(movers, 2048) + movers / 2;
}

// The pairs and the events get room up front for a pile's four a mover for the first few
// thousand movers, and past that grow with the busiest step: a small world's crowd, piling up
// and scattering again, never makes a step busier than its room, while a large spread crowd's
// pairs (a contact a mover or so) and events (a few in a hundred) hold little more than they use.
static size_t eventsRoomFor(size_t movers) { return 64 + 4 * std::min<size_t>(movers, 2048); }

void CollisionWorld_reserveStepListsFor(WorldState* self, size_t movers) {
  const size_t events = eventsRoomFor(movers);
  if (self->pairs.capacity() < events) self->pairs.reserve(events);
  const size_t contacts = contactsRoomFor(movers);
  if (self->contacts.capacity() < contacts) self->contacts.reserve(contacts);
  // The outbox holds the last step's pairs while the next finds its events, and then the end
  // and begin events, two entries each (WorldEvents.cpp); and at a step's start the mover grid's
  // scratch.
  const size_t scratch = movers * MOVER_ENTRIES_A_MOVER * sizeof(int32_t) / sizeof(outboxContact);
  CollisionWorld_reserveOutbox(self,
                               std::max({contacts, 4 * events, 2 * self->pairs.size(), scratch}));
}

static void reserveStepLists(WorldState* self) {
  const size_t n = self->movers.size();
  if (self->contacts.capacity() < contactsRoomFor(n)) {
    CollisionWorld_reserveStepListsFor(self, 2 * n);
  } else {
    CollisionWorld_reserveStepListsFor(self, n);
  }
}

}  // namespace veltrane
