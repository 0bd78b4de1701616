// The world's step and the grid over its movers' hulls, with the walks over the boxes present and
// the world's memory. The static boxes' cells, one mover's resolution, edits and events are units
// of their own (CollisionWorldInternal.h lists what they share).
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cmath>

#include "CollisionCells.h"
#include "CollisionPass.h"
#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "WorldState.h"

namespace veltrane {

// A hull spanning more mover cells than this is tested in every pass instead of hashed.
static const int64_t MAX_CELLS_OF_A_HULL = 16;

// Bucket entries a mover, sized when it is added: a hull typically spans one to four cells.
static const int MOVER_ENTRIES_A_MOVER = 4;

// A pass or query spanning more mover cells than this looks at every mover.
static const int64_t MAX_MOVER_CELLS_OF_A_PASS = 64;

// A query's candidates on the stack, as the grid's query has.
static const int WORLD_QUERY_CAPACITY = 4096;

// Mover cell sizes stay within these powers of two.
static const int MIN_MOVER_CELL_EXPONENT = -20;
static const int MAX_MOVER_CELL_EXPONENT = 40;

// More than 64 float steps at a coordinate's magnitude (a step is at most 2^-23 of it): the
// rounding a margin covers, without calling nextafter in every step.
static const float MAGNITUDE_ROUNDING = 1.0f / 131072.0f;

static void reserveStepLists(WorldState* self);

// The static boxes' cells, as the step's prefetch and the walks read them.
static size_t cellAt(const WorldState* self, int32_t row, int32_t column) {
  return StaticCells_cellAt(self, row, column);
}

// ---------------------------------------------------------------------------------------------
// The movers' grid.

static bool moversMeet(collisionMoverInfo a, collisionMoverInfo b) {
  return (a.mask & b.category) != 0 && (b.mask & a.category) != 0 &&
         (a.sensorMask & b.category) == 0;
}

// Whether a mover stops at a static box of this category (a sensor's box it only reports).
static bool collidesWithStatic(collisionMoverInfo mover, collisionStaticInfo box) {
  return (mover.mask & box.category) != 0 && (mover.sensorMask & box.category) == 0;
}

static uint32_t bucketOf(int64_t column, int64_t row, uint32_t mask) {
  const uint64_t h = static_cast<uint64_t>(column) * 0x9E3779B97F4A7C15ull +
                     static_cast<uint64_t>(row) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<uint32_t>(h >> 32) & mask;
}

// A mover cell range; false when the rectangle is not finite or too far out to hash.
static bool moverCellsOf(const WorldState* self, collisionHull h, int64_t* column0,
                         int64_t* column1, int64_t* row0, int64_t* row1) {
  if (!(std::fabs(h.left) <= MAX_PLACED_COORDINATE && std::fabs(h.right) <= MAX_PLACED_COORDINATE &&
        std::fabs(h.bottom) <= MAX_PLACED_COORDINATE &&
        std::fabs(h.top) <= MAX_PLACED_COORDINATE)) {
    return false;
  }
  const double inverse = self->moverInverseCellSize;
  *column0 = floorOf(static_cast<double>(h.left) * inverse);
  *column1 = floorOf(static_cast<double>(h.right) * inverse);
  *row0 = floorOf(static_cast<double>(h.bottom) * inverse);
  *row1 = floorOf(static_cast<double>(h.top) * inverse);
  return *column0 <= *column1 && *row0 <= *row1;
}

// The mover cells of a range, or limit + 1 when they are more than limit: a range far out on
// small cells spans more of them than an int64_t can count.
static int64_t moverCellsUpTo(int64_t column0, int64_t column1, int64_t row0, int64_t row1,
                              int64_t limit) {
  const int64_t across = column1 - column0 + 1;
  const int64_t down = row1 - row0 + 1;
  return across > limit || down > limit ? limit + 1 : std::min(across * down, limit + 1);
}

// Hashes every mover's hull into the buckets, each bucket's ids ascending. No allocation: the
// arrays were sized when the movers were added.
static void layOutMoverGrid(WorldState* self) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  self->numberOfAlwaysTestedMovers = 0;
  for (int32_t id : self->changedMovers) self->moverChanged[static_cast<size_t>(id)] = 0;
  self->changedMovers.clear();
  self->moverGridValid = 1;
  // So few movers are listed whole, without the grid.
  if (n <= MAX_MOVERS_LISTED_IN_FULL) return;
  // A cell about the size of a typical hull, rounded up to a power of two.
  double sum = 0.0;
  int32_t finite = 0;
  for (const collisionHull& h : self->hulls) {
    const double size =
        std::max(static_cast<double>(h.right) - h.left, static_cast<double>(h.top) - h.bottom);
    if (std::isfinite(size) && size < 1.0e12) {
      sum += size;
      ++finite;
    }
  }
  int exponent = 0;
  if (finite > 0 && sum > 0.0) {
    std::frexp(sum / finite, &exponent);
  }
  exponent = std::min(std::max(exponent, MIN_MOVER_CELL_EXPONENT), MAX_MOVER_CELL_EXPONENT);
  self->moverInverseCellSize = std::ldexp(1.0, -exponent);

  const uint32_t mask = self->moverBucketMask;
  int32_t* start = self->moverBucketStart.data();
  std::fill(self->moverBucketStart.begin(), self->moverBucketStart.end(), 0);
  const int64_t capacity = static_cast<int64_t>(self->moverBucketEntries.size());
  int64_t total = 0;
  for (int32_t id = 0; id < n; ++id) {
    int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
    uint8_t placed = 0;
    if (moverCellsOf(self, self->hulls[static_cast<size_t>(id)], &column0, &column1, &row0,
                     &row1)) {
      const int64_t cells = moverCellsUpTo(column0, column1, row0, row1, MAX_CELLS_OF_A_HULL);
      if (cells <= MAX_CELLS_OF_A_HULL && total + cells <= capacity) {
        placed = 1;
        total += cells;
        for (int64_t row = row0; row <= row1; ++row) {
          for (int64_t column = column0; column <= column1; ++column) {
            ++start[bucketOf(column, row, mask) + 1];
          }
        }
      }
    }
    self->moverPlaced[static_cast<size_t>(id)] = placed;
    if (placed == 0)
      self->alwaysTestedMovers[static_cast<size_t>(self->numberOfAlwaysTestedMovers++)] = id;
  }
  const uint32_t buckets = mask + 1;
  for (uint32_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  start[buckets + 1] = start[buckets];
  // Filled from the highest id down into each bucket's end, so that every bucket is ascending and
  // start[b + 1] ends up at bucket b's first entry: bucket b is [start[b + 1], start[b + 2]).
  int32_t* entries = self->moverBucketEntries.data();
  for (int32_t id = n - 1; id >= 0; --id) {
    if (self->moverPlaced[static_cast<size_t>(id)] == 0) continue;
    int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
    moverCellsOf(self, self->hulls[static_cast<size_t>(id)], &column0, &column1, &row0, &row1);
    for (int64_t row = row1; row >= row0; --row) {
      for (int64_t column = column1; column >= column0; --column) {
        entries[--start[bucketOf(column, row, mask) + 1]] = id;
      }
    }
  }
}

// Marks a mover as having left the hull the mover grid holds it in. The grid stays: a walk over
// it also visits the changed movers by their boxes, so handing out every mover between two steps
// costs a walk no more than looking at every mover would.
static void markMoverChanged(WorldState* self, int32_t id) {
  if (self->moverChanged[static_cast<size_t>(id)] != 0) return;
  self->moverChanged[static_cast<size_t>(id)] = 1;
  self->changedMovers.push_back(id);  // never grows: reserved for every mover
}

// Lays the mover grid out over the movers' current boxes, between steps, when it no longer holds
// them: after movers were handed out or added.
static void layOutMoverGridOverBoxes(WorldState* self) {
  if (self->moverGridValid != 0 && self->changedMovers.empty()) return;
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
  layOutMoverGrid(self);
}

static bool hullMeetsExtent(collisionHull h, extent x, extent y) {
  return h.left <= x.high && x.low <= h.right && h.bottom <= y.high && y.low <= h.top;
}

// Whether a mover's box at its current place lies beyond a widened extent, so that no motion
// within the extent can meet it. Only a finite box is judged: any other is kept.
static bool boxBeyond(const movingObject& m, extent x, extent y) {
  if (!std::isfinite((m.position.x + m.position.y) + (m.width + m.height))) return false;
  const float left = std::min(m.position.x, m.width + m.position.x);
  const float right = std::max(m.position.x, m.width + m.position.x);
  const float bottom = std::min(m.position.y, m.height + m.position.y);
  const float top = std::max(m.position.y, m.height + m.position.y);
  return left > x.high || right < x.low || bottom > y.high || top < y.low;
}

// Gathers the movers other than id that a motion over the widened extent x, y can meet and, for a
// filtered gathering, that meet id's filter (info), ascending by id, into out; -1 when more than
// capacity.
static int gatherMovers(const WorldState* self, int32_t id, collisionMoverInfo info, bool filtered,
                        extent x, extent y, int32_t* out, int capacity) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  bool all = self->moverGridValid == 0 || n <= MAX_MOVERS_LISTED_IN_FULL;
  int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
  if (!all) {
    all = !moverCellsOf(self, collisionHull{x.low, y.low, x.high, y.high}, &column0, &column1,
                        &row0, &row1) ||
          moverCellsUpTo(column0, column1, row0, row1, MAX_MOVER_CELLS_OF_A_PASS) >
              MAX_MOVER_CELLS_OF_A_PASS;
  }
  int count = 0;
  if (all) {
    // Without the grid a large crowd is judged by each box, so that the far ones stay out.
    const bool judge = n > MAX_MOVERS_LISTED_IN_FULL;
    for (int32_t j = 0; j < n; ++j) {
      if (j != id && !(judge && boxBeyond(self->movers[static_cast<size_t>(j)], x, y)) &&
          (!filtered || moversMeet(info, self->moverInfo[static_cast<size_t>(j)]))) {
        if (count == capacity) return -1;
        out[count++] = j;
      }
    }
    return count;
  }
  const uint32_t mask = self->moverBucketMask;
  const int32_t* start = self->moverBucketStart.data();
  const int32_t* entries = self->moverBucketEntries.data();
  const collisionHull* hulls = self->hulls.data();
  const uint8_t* changed = self->moverChanged.data();
  for (int64_t row = row0; row <= row1; ++row) {
    for (int64_t column = column0; column <= column1; ++column) {
      const uint32_t b = bucketOf(column, row, mask);
      for (int32_t k = start[b + 1]; k < start[b + 2]; ++k) {
        const int32_t j = entries[k];
        if (j != id && changed[j] == 0 && hullMeetsExtent(hulls[j], x, y) &&
            (!filtered || moversMeet(info, self->moverInfo[static_cast<size_t>(j)]))) {
          if (count == capacity) return -1;
          out[count++] = j;
        }
      }
    }
  }
  for (int32_t k = 0; k < self->numberOfAlwaysTestedMovers; ++k) {
    const int32_t j = self->alwaysTestedMovers[static_cast<size_t>(k)];
    if (j != id && changed[j] == 0 &&
        (!filtered || moversMeet(info, self->moverInfo[static_cast<size_t>(j)]))) {
      if (count == capacity) return -1;
      out[count++] = j;
    }
  }
  for (int32_t j : self->changedMovers) {
    if (j != id && !boxBeyond(self->movers[static_cast<size_t>(j)], x, y) &&
        (!filtered || moversMeet(info, self->moverInfo[static_cast<size_t>(j)]))) {
      if (count == capacity) return -1;
      out[count++] = j;
    }
  }
  if (count > 1) {
    std::sort(out, out + count);
    count = static_cast<int>(std::unique(out, out + count) - out);
  }
  return count;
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
  const int32_t* start = self->moverBucketStart.data();
  const int32_t* entries = self->moverBucketEntries.data();
  const uint32_t buckets = self->moverBucketMask + 1;
  for (uint32_t bucket = 0; bucket < buckets; ++bucket) {
    for (int32_t i = start[bucket + 1]; i < start[bucket + 2]; ++i) {
      for (int32_t j = i + 1; j < start[bucket + 2]; ++j) {
        markIfInside(self, entries[i], entries[j]);
        markIfInside(self, entries[j], entries[i]);
      }
    }
  }
  for (int32_t k = 0; k < self->numberOfAlwaysTestedMovers; ++k) {
    const int32_t a = self->alwaysTestedMovers[static_cast<size_t>(k)];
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

// The preparation, with or without the hulls: a step over movers few enough to be listed whole
// in every pass reads no hull.
static void prepareStep(WorldState* self, bool hulls) {
  const size_t n = self->movers.size();
  for (size_t id = 0; id < n; ++id) {
    collisionMoverInfo* info = &self->moverInfo[id];
    info->flags = (info->flags & CRUSH_PENDING) != 0 ? COLLISION_CRUSHED : 0;
    info->numberOfContacts = 0;
    self->contactCounts[id] = 0;
    info->floorIndex = -1;
    if (hulls) self->hulls[id] = hullOf(&self->movers[id], info->response == COLLISION_BOUNCE);
  }
  layOutMoverGrid(self);
  // Static boxes are looked at in each mover's turn, where its first pass gathers them anyway.
  if (self->pushesOut != 0) markMoversInsideMovers(self);
}

void CollisionWorld_prepareStep(WorldState* self) { prepareStep(self, true); }

collisionHull CollisionWorld_prepareMover(WorldState* self, int32_t id) {
  collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
  info->flags = (info->flags & CRUSH_PENDING) != 0 ? COLLISION_CRUSHED : 0;
  info->numberOfContacts = 0;
  self->contactCounts[static_cast<size_t>(id)] = 0;
  info->floorIndex = -1;
  return hullOf(&self->movers[static_cast<size_t>(id)], info->response == COLLISION_BOUNCE);
}

int32_t CollisionWorld_moverCellsOfHull(const WorldState* self, collisionHull hull,
                                        uint32_t* buckets) {
  int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
  if (!moverCellsOf(self, hull, &column0, &column1, &row0, &row1) ||
      (column1 - column0 + 1) * (row1 - row0 + 1) > MAX_CELLS_OF_A_HULL) {
    return -1;
  }
  int32_t count = 0;
  for (int64_t row = row0; row <= row1; ++row) {
    for (int64_t column = column0; column <= column1; ++column) {
      buckets[count++] = bucketOf(column, row, self->moverBucketMask);
    }
  }
  return count;
}

void CollisionWorld_layOutMoverGrid(WorldState* self) { layOutMoverGrid(self); }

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

void CollisionWorld_setMoverCellSize(WorldState* self, double sumOfHullSizes, int32_t finiteHulls) {
  int exponent = 0;
  if (finiteHulls > 0 && sumOfHullSizes > 0.0) {
    std::frexp(sumOfHullSizes / finiteHulls, &exponent);
  }
  exponent = std::min(std::max(exponent, MIN_MOVER_CELL_EXPONENT), MAX_MOVER_CELL_EXPONENT);
  self->moverInverseCellSize = std::ldexp(1.0, -exponent);
}

// Brings a mover's static neighbourhood into the cache ahead of its turn: the cells its hull spans
// (stage 0), their runs of indices (stage 1), then the boxes they list (stage 2). Each stage
// reads only what the one before fetched, so that a crowd spread over a large level waits on
// memory for no mover's cells; it changes nothing but timing.
void CollisionWorld_prefetchMover(const WorldState* self, int32_t id, int stage) {
  if (id >= static_cast<int32_t>(self->movers.size())) return;
  const collisionHull h = self->hulls[static_cast<size_t>(id)];
  if (!(std::fabs(h.left) + std::fabs(h.right) + std::fabs(h.bottom) + std::fabs(h.top) <
        MAX_PLACED_COORDINATE)) {
    return;
  }
  const cellBlock block = blockOfMotion(self, extent{h.left, h.right}, extent{h.bottom, h.top});
  if (cellsIn(block) > MAX_CELLS_OF_A_HULL) return;
  const int32_t* entries = self->cellEntries.data();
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
        __builtin_prefetch(entries + cell.start);
        continue;
      }
      for (int32_t k = 0; k < cell.count; ++k) {
        __builtin_prefetch(&self->staticObjects[static_cast<size_t>(entries[cell.start + k])]);
      }
    }
  }
}

// Movers ahead of the one being stepped at which each stage of the prefetch runs.
static const int32_t PREFETCH_CELLS_AHEAD = 12;
static const int32_t PREFETCH_RUNS_AHEAD = 8;
static const int32_t PREFETCH_BOXES_AHEAD = 4;

// The grid over the movers' lists and buckets for n movers; it holds none of them until it is
// laid out again.
static void sizeMoverBuckets(WorldState* self, size_t n) {
  self->alwaysTestedMovers.resize(n);
  self->changedMovers.reserve(n);
  self->pushedMovers.reserve(n);
  self->moverBucketEntries.resize(n * MOVER_ENTRIES_A_MOVER);
  uint32_t buckets = 1;
  while (buckets < 2 * n) buckets *= 2;
  if (self->moverBucketStart.size() != buckets + 2) {
    self->moverBucketStart.assign(buckets + 2, 0);
  }
  self->moverBucketMask = buckets - 1;
  self->moverGridValid = 0;
}

// Sizes the arrays a mover has in the grid over the movers for n movers, as adding them does.
static void sizeMoverGrid(WorldState* self, size_t n) {
  self->hulls.resize(n);
  self->moverPlaced.resize(n);
  self->moverChanged.assign(n, 0);
  self->changedMovers.clear();
  sizeMoverBuckets(self, n);
}

// A crowd this large is prefetched; a few movers stay in the cache by themselves.
static const int32_t MIN_MOVERS_PREFETCHED = 64;

// The step's last stage and its first, kept by the units of events and of edits.
static void listEvents(WorldState* self) { CollisionWorld_listEvents(self); }

static void packMovers(WorldState* self, bool giveBack) {
  CollisionWorld_packMovers(self, giveBack);
}

void CollisionWorld_step(CollisionWorld* world) {
  WorldState* self = world->state;
  if (self->removedMoverSlots > 0) packMovers(self, false);
  const size_t workers = static_cast<size_t>(std::max(1, CollisionWorld_numberOfThreads(self)));
  if (self->contactPools.size() < workers) {
    self->contactPools.resize(workers);
    reserveStepLists(self);
  }
  collisionWorkerNow = 0;
  collisionLevelNow = 0;
  if (CollisionWorld_stepInParallel(self)) {
    listEvents(self);
    return;
  }
  const int32_t n = static_cast<int32_t>(self->movers.size());
  prepareStep(self, n > MAX_MOVERS_LISTED_IN_FULL);
  const bool prefetch = n >= MIN_MOVERS_PREFETCHED && static_cast<int>(self->staticObjects.size()) >
                                                          MAX_STATIC_OBJECTS_LISTED_IN_FULL;
  for (int32_t id = 0; id < n; ++id) {
    if (prefetch) {
      CollisionWorld_prefetchMover(self, id + PREFETCH_CELLS_AHEAD, 0);
      CollisionWorld_prefetchMover(self, id + PREFETCH_RUNS_AHEAD, 1);
      CollisionWorld_prefetchMover(self, id + PREFETCH_BOXES_AHEAD, 2);
    }
    CollisionWorld_stepMover(self, id);
  }
  listEvents(self);
}

// ---------------------------------------------------------------------------------------------
// The grid and the step, for the world's other units.

int CollisionWorld_gatherMovers(const WorldState* self, int32_t id, collisionMoverInfo info,
                                bool filtered, extent x, extent y, int32_t* out, int capacity) {
  return gatherMovers(self, id, info, filtered, x, y, out, capacity);
}

bool CollisionWorld_moversMeet(collisionMoverInfo a, collisionMoverInfo b) {
  return moversMeet(a, b);
}

bool CollisionWorld_collidesWithStatic(collisionMoverInfo mover, collisionStaticInfo box) {
  return collidesWithStatic(mover, box);
}

extent CollisionWorld_widened(extent e) { return widened(e); }

void CollisionWorld_markMoverChanged(WorldState* self, int32_t id) { markMoverChanged(self, id); }

void CollisionWorld_layOutMoverGridOverBoxes(WorldState* self) { layOutMoverGridOverBoxes(self); }

collisionHull CollisionWorld_hullOf(const movingObject* m, bool bounces) {
  return hullOf(m, bounces);
}

void CollisionWorld_sizeMoverBuckets(WorldState* self, size_t n) { sizeMoverBuckets(self, n); }

void CollisionWorld_sizeMoverArrays(WorldState* self, size_t n) { sizeMoverGrid(self, n); }

void CollisionWorld_reserveStepLists(WorldState* self) { reserveStepLists(self); }

void CollisionWorld_sizeMoverGrid(WorldState* self) {
  sizeMoverGrid(self, self->movers.size());
  if (self->contactPools.empty()) self->contactPools.resize(1);
  reserveStepLists(self);
}

// A small world's lists of a step fit in a fixed room from the start; past it a step takes the
// room of the busiest step seen. A crowd's movers rarely have contacts past the room beside them,
// but a pile of them gathers more as it settles: the lists of those contacts get a share of the
// movers up front (the pools split it between them), so that a crowd piling up later allocates
// nothing.
static void reserveStepLists(WorldState* self) {
  const size_t n = self->movers.size();
  const size_t workers = std::max<size_t>(1, self->contactPools.size());
  CollisionWorld_makeRoom(&self->pairs, 64);
  CollisionWorld_makeRoom(&self->previousPairs, 64);
  CollisionWorld_makeRoom(&self->beginEvents, 64);
  CollisionWorld_makeRoom(&self->endEvents, 64);
  CollisionWorld_makeRoom(&self->allContacts, 64 + n / 2);
  for (std::vector<pooledContact>& pool : self->contactPools) {
    CollisionWorld_makeRoom(&pool, 64 + n / (4 * workers));
  }
}

// ---------------------------------------------------------------------------------------------
// The walks over the boxes present.

static bool overlapsOpen(staticObject s, float left, float bottom, float right, float top) {
  return s.position.x < right && s.position.x + s.width > left && s.position.y < top &&
         s.position.y + s.height > bottom;
}

void CollisionWorld_forEachStaticOverlapping(const WorldState* self, float left, float bottom,
                                             float right, float top, bool (*visit)(void*, int32_t),
                                             void* context) {
  const int32_t n = static_cast<int32_t>(self->staticObjects.size());
  if (n == 0 || std::isnan(left) || std::isnan(bottom) || std::isnan(right) || std::isnan(top)) {
    return;
  }
  int32_t candidates[WORLD_QUERY_CAPACITY];
  int count = -1;
  if (self->cellsAcross > 0) {
    const cellBlock block = blockOf(self, queryExtent(left, right), queryExtent(bottom, top));
    if (cellsIn(block) <= WORLD_QUERY_CAPACITY) {
      count = 0;
      for (int32_t row = block.row0; row <= block.row1 && count >= 0; ++row) {
        for (int32_t column = block.column0; column <= block.column1; ++column) {
          const collisionCell cell = self->cells[cellAt(self, row, column)];
          if (cell.count > WORLD_QUERY_CAPACITY - count) {
            count = -1;
            break;
          }
          const int32_t* run = self->cellEntries.data() + cell.start;
          for (int32_t k = 0; k < cell.count; ++k) candidates[count++] = run[k];
        }
      }
      const int numberAlways = static_cast<int>(self->alwaysTested.size());
      if (count >= 0 && numberAlways <= WORLD_QUERY_CAPACITY - count) {
        for (int k = 0; k < numberAlways; ++k) {
          candidates[count++] = self->alwaysTested[static_cast<size_t>(k)];
        }
        std::sort(candidates, candidates + count);
        count = static_cast<int>(std::unique(candidates, candidates + count) - candidates);
      } else {
        count = -1;
      }
    }
  }
  if (count < 0) {
    for (int32_t i = 0; i < n; ++i) {
      if (self->staticInfo[static_cast<size_t>(i)].present != 0 &&
          overlapsOpen(self->staticObjects[static_cast<size_t>(i)], left, bottom, right, top) &&
          !visit(context, i)) {
        return;
      }
    }
    return;
  }
  for (int k = 0; k < count; ++k) {
    const int32_t i = candidates[k];
    if (overlapsOpen(self->staticObjects[static_cast<size_t>(i)], left, bottom, right, top) &&
        !visit(context, i)) {
      return;
    }
  }
}

void CollisionWorld_forEachMoverOverlapping(const WorldState* self, float left, float bottom,
                                            float right, float top, bool (*visit)(void*, int32_t),
                                            void* context) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  if (n == 0 || std::isnan(left) || std::isnan(bottom) || std::isnan(right) || std::isnan(top)) {
    return;
  }
  int32_t candidates[WORLD_CANDIDATE_CAPACITY];
  // Every mover, whatever its filter.
  const int count = gatherMovers(self, -1, collisionMoverInfo{}, false, queryExtent(left, right),
                                 queryExtent(bottom, top), candidates, WORLD_CANDIDATE_CAPACITY);
  if (count < 0) {
    for (int32_t j = 0; j < n; ++j) {
      const movingObject& m = self->movers[static_cast<size_t>(j)];
      if (overlapsOpen(staticObject{m.position, m.width, m.height}, left, bottom, right, top) &&
          !visit(context, j)) {
        return;
      }
    }
    return;
  }
  for (int k = 0; k < count; ++k) {
    const movingObject& m = self->movers[static_cast<size_t>(candidates[k])];
    if (overlapsOpen(staticObject{m.position, m.width, m.height}, left, bottom, right, top) &&
        !visit(context, candidates[k])) {
      return;
    }
  }
}

static size_t moreContactsBytes(const WorldState* self) {
  size_t bytes =
      self->allContacts.capacity() * sizeof(collisionContact) +
      self->allContactLevels.capacity() * sizeof(int32_t) +
      (self->contactCounts.capacity() + self->contactStarts.capacity()) * sizeof(int32_t) +
      self->contactPools.capacity() * sizeof(std::vector<pooledContact>);
  for (const std::vector<pooledContact>& pool : self->contactPools) {
    bytes += pool.capacity() * sizeof(pooledContact);
  }
  return bytes;
}

size_t CollisionWorld_memoryBytes(const CollisionWorld* world) {
  const WorldState* self = world->state;
  return CollisionWorld_threadsMemoryBytes(self) +
         self->staticObjects.capacity() * sizeof(staticObject) +
         self->staticInfo.capacity() * sizeof(collisionStaticInfo) +
         self->cells.capacity() * sizeof(collisionCell) +
         (0 + self->cellEntries.capacity() + self->alwaysTested.capacity() +
          self->moverBucketStart.capacity() + self->moverBucketEntries.capacity() +
          self->alwaysTestedMovers.capacity() + self->changedMovers.capacity() +
          self->pushedMovers.capacity()) *
             sizeof(int32_t) +
         self->movers.capacity() * sizeof(movingObject) +
         self->moverInfo.capacity() * sizeof(collisionMoverInfo) +
         self->contacts.capacity() * sizeof(collisionContact) + moreContactsBytes(self) +
         (self->pairs.capacity() + self->previousPairs.capacity()) * sizeof(collisionPair) +
         (self->beginEvents.capacity() + self->endEvents.capacity()) * sizeof(collisionEvent) +
         self->hulls.capacity() * sizeof(collisionHull) + self->moverPlaced.capacity() +
         (self->moverIds.capacity() + self->staticIds.capacity()) * sizeof(int32_t) +
         (self->moverUserData.capacity() + self->staticUserData.capacity()) * sizeof(uint64_t) +
         self->moverChanged.capacity() + self->builtStatics.capacity() * sizeof(staticObject);
}

}  // namespace veltrane
