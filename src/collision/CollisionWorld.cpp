#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <veltrane/CollisionGrid.h>

#include "CollisionCells.h"
#include "CollisionPass.h"
#include "CollisionWorldInternal.h"
#include "WorldState.h"

namespace veltrane {

// The world runs the shared pass over one array a pass: the static boxes its motion can reach in
// ascending index, then the movers its motion can reach in ascending id, copied out of the world.
// That is the order of the array the plain loop builds (static boxes present, then the other
// movers), less boxes that cannot be met, and a box that cannot be met changes nothing of a pass,
// so each pass finds the contact the plain loop's pass finds, to the bit, tie rule included.

// Candidates of one pass, gathered on the stack; more than this scan the whole world.
static const int WORLD_CANDIDATE_CAPACITY = 512;

// A world with this few static boxes lists them all in every pass, as the grid does.
static const int MAX_STATIC_OBJECTS_LISTED_IN_FULL = 12;

// This few movers are listed whole in every pass: hashing their cells would cost more.
static const int MAX_MOVERS_LISTED_IN_FULL = 8;

// A hull spanning more mover cells than this is tested in every pass instead of hashed.
static const int64_t MAX_CELLS_OF_A_HULL = 16;

// Bucket entries a mover, sized when it is added: a hull typically spans one to four cells.
static const int MOVER_ENTRIES_A_MOVER = 4;

// A pass or query spanning more mover cells than this looks at every mover.
static const int64_t MAX_MOVER_CELLS_OF_A_PASS = 64;

// A query's candidates on the stack, as the grid's query has.
static const int WORLD_QUERY_CAPACITY = 4096;

// Boxes placed beyond the cells before they are laid out again over the boxes present.
static const int32_t MIN_BOXES_OUTSIDE_BEFORE_LAYOUT = 64;

// Room a full cell's run gets when it moves to the end of the entries.
static const int32_t MIN_CELL_CAPACITY = 4;

// Set by a static box's move along with COLLISION_CRUSHED, so that the next step keeps the flag.
static const uint8_t CRUSH_PENDING = 0x80;

// Times a push-out goes on past boxes it would end inside before that direction has no room.
static const int MAX_PUSH_OUT_ROUNDS = 8;

// Movers moved out of their hulls in a step before the grid over the hulls is laid out again.
static const size_t MAX_MOVED_OUT_BEFORE_LAYOUT = 64;

// Mover cell sizes stay within these powers of two.
static const int MIN_MOVER_CELL_EXPONENT = -20;
static const int MAX_MOVER_CELL_EXPONENT = 40;

// More than 64 float steps at a coordinate's magnitude (a step is at most 2^-23 of it): the
// rounding a margin covers, without calling nextafter in every step.
static const float MAGNITUDE_ROUNDING = 1.0f / 131072.0f;

// A mover's id among the candidates: negative, so that it never equals a static box's index.
static int32_t encodedMover(int32_t id) { return ~id; }

static void reserveStepLists(WorldState* self);

// Room for at least count, doubled when short, so that adding movers one by one stays linear and
// a list a step fills grows to its busiest step's length in a few steps, not one at each record.
template <typename T>
static void makeRoom(std::vector<T>* v, size_t count) {
  if (v->capacity() < count) v->reserve(2 * count);
}

// ---------------------------------------------------------------------------------------------
// The static boxes' cells.

static size_t cellAt(const WorldState* self, int32_t row, int32_t column) {
  return static_cast<size_t>(row) * static_cast<size_t>(self->cellsAcross) +
         static_cast<size_t>(column);
}

// Lays the cells out afresh over the boxes present, as the grid over them would be: the same
// cell size and the same cells, each cell's run exactly full.
static void layOutCells(WorldState* self) {
  const int n = static_cast<int>(self->staticObjects.size());
  std::vector<staticObject> boxes(self->staticObjects);
  // A box that is not finite is never placed: a removed box is left out that way.
  for (int i = 0; i < n; ++i) {
    if (self->staticInfo[static_cast<size_t>(i)].present == 0) {
      boxes[static_cast<size_t>(i)] = staticObject{Vector2{NAN, NAN}, NAN, NAN};
    }
  }
  CollisionGrid grid{};
  // More boxes than the grid takes are all tested in every pass: slow, but the same bits.
  const bool inCells = CollisionGrid_build(&grid, boxes.data(), n);
  self->cellSize = grid.cellSize;
  self->inverseCellSize = grid.inverseCellSize;
  self->firstColumn = grid.firstColumn;
  self->firstRow = grid.firstRow;
  self->cellsAcross = grid.cellsAcross;
  self->cellsDown = grid.cellsDown;
  const size_t numberOfCells =
      static_cast<size_t>(grid.cellsAcross) * static_cast<size_t>(grid.cellsDown);
  self->cells.resize(numberOfCells);
  for (size_t cell = 0; cell < numberOfCells; ++cell) {
    const int32_t count = grid.cellStart[cell + 1] - grid.cellStart[cell];
    self->cells[cell] = collisionCell{grid.cellStart[cell], count, count};
  }

  self->cellEntries.swap(grid.cellEntries);
  self->abandonedEntries = 0;
  self->alwaysTested.clear();
  for (int i = 0; i < n; ++i) {
    self->staticInfo[static_cast<size_t>(i)].placed =
        self->staticInfo[static_cast<size_t>(i)].present;
  }
  for (int32_t index : grid.alwaysTested) {
    if (self->staticInfo[static_cast<size_t>(index)].present != 0) {
      self->alwaysTested.push_back(index);
    }
    self->staticInfo[static_cast<size_t>(index)].placed = 0;
  }
  if (!inCells) {
    for (int i = 0; i < n; ++i) {
      self->staticInfo[static_cast<size_t>(i)].placed = 0;
      if (self->staticInfo[static_cast<size_t>(i)].present != 0) self->alwaysTested.push_back(i);
    }
  }
  self->boxesOutsideGrid = 0;
  self->numberOfStaticObjectsAtBuild = self->numberOfStaticObjectsPresent;
}

// Inserts index into a cell's run, keeping it ascending; a full run moves to the end with room.
static void insertIntoCell(WorldState* self, size_t at, int32_t index) {
  collisionCell* cell = &self->cells[at];
  const int32_t count = cell->count;
  if (count == cell->capacity) {
    const int32_t capacity = std::max(MIN_CELL_CAPACITY, 2 * count);
    const size_t start = self->cellEntries.size();
    self->cellEntries.resize(start + static_cast<size_t>(capacity));
    std::copy(self->cellEntries.begin() + cell->start,
              self->cellEntries.begin() + cell->start + count,
              self->cellEntries.begin() + static_cast<std::ptrdiff_t>(start));
    self->abandonedEntries += cell->capacity;
    cell->start = static_cast<int32_t>(start);
    cell->capacity = capacity;
  }
  int32_t* run = self->cellEntries.data() + cell->start;
  int32_t k = count;
  while (k > 0 && run[k - 1] > index) {
    run[k] = run[k - 1];
    --k;
  }
  run[k] = index;
  cell->count = count + 1;
}

static void removeFromCell(WorldState* self, size_t at, int32_t index) {
  collisionCell* cell = &self->cells[at];
  int32_t* run = self->cellEntries.data() + cell->start;
  const int32_t count = cell->count;
  int32_t k = 0;
  while (k < count && run[k] != index) ++k;
  if (k == count) return;
  for (; k + 1 < count; ++k) run[k] = run[k + 1];
  cell->count = count - 1;
}

// Whether a box's thresholds reach beyond the cells (it is then placed in the edge cells).
static bool outsideCells(const WorldState* self, thresholds x, thresholds y) {
  const double inverse = self->inverseCellSize;
  const int64_t column0 = floorOf(static_cast<double>(std::min(x.low, x.high)) * inverse);
  const int64_t column1 = floorOf(static_cast<double>(std::max(x.low, x.high)) * inverse);
  const int64_t row0 = floorOf(static_cast<double>(std::min(y.low, y.high)) * inverse);
  const int64_t row1 = floorOf(static_cast<double>(std::max(y.low, y.high)) * inverse);
  return column0 < self->firstColumn || column1 >= self->firstColumn + self->cellsAcross ||
         row0 < self->firstRow || row1 >= self->firstRow + self->cellsDown;
}

// Puts a present box into the cells its thresholds span, or among the boxes always tested.
static void placeStaticObject(WorldState* self, int32_t index) {
  const staticObject s = self->staticObjects[static_cast<size_t>(index)];
  collisionStaticInfo* info = &self->staticInfo[static_cast<size_t>(index)];
  const thresholds x = thresholdsOf(s.position.x, s.width);
  const thresholds y = thresholdsOf(s.position.y, s.height);
  if (placeable(x) && placeable(y)) {
    const cellBlock block = blockOfBox(self, x, y);
    if (cellsIn(block) <= MAX_CELLS_OF_A_BOX) {
      for (int32_t row = block.row0; row <= block.row1; ++row) {
        for (int32_t column = block.column0; column <= block.column1; ++column) {
          insertIntoCell(self, cellAt(self, row, column), index);
        }
      }
      info->placed = 1;
      if (outsideCells(self, x, y)) ++self->boxesOutsideGrid;
      return;
    }
  }
  info->placed = 0;
  self->alwaysTested.insert(
      std::lower_bound(self->alwaysTested.begin(), self->alwaysTested.end(), index), index);
}

// Takes a box out of its cells, found again by the arithmetic that placed it.
static void unplaceStaticObject(WorldState* self, int32_t index) {
  const staticObject s = self->staticObjects[static_cast<size_t>(index)];
  if (self->staticInfo[static_cast<size_t>(index)].placed != 0) {
    const cellBlock block =
        blockOfBox(self, thresholdsOf(s.position.x, s.width), thresholdsOf(s.position.y, s.height));
    for (int32_t row = block.row0; row <= block.row1; ++row) {
      for (int32_t column = block.column0; column <= block.column1; ++column) {
        removeFromCell(self, cellAt(self, row, column), index);
      }
    }
    return;
  }
  const auto at = std::lower_bound(self->alwaysTested.begin(), self->alwaysTested.end(), index);
  if (at != self->alwaysTested.end() && *at == index) self->alwaysTested.erase(at);
}

// Lays the cells out again once many boxes lie beyond them or much room was left behind, so that
// edits cost what they do in a fresh world, on average.
static void layOutCellsIfWorn(WorldState* self) {
  const bool manyOutside = self->boxesOutsideGrid >
                           MIN_BOXES_OUTSIDE_BEFORE_LAYOUT + self->numberOfStaticObjectsAtBuild / 4;
  const bool muchAbandoned =
      self->abandonedEntries > 1024 + static_cast<int64_t>(self->cellEntries.size()) / 2;
  if (manyOutside || muchAbandoned) layOutCells(self);
}

// Gathers the present static boxes a motion over x, y can meet, ascending, into out; -1 when
// they are more than capacity or the motion spans too many cells.
static int gatherStaticObjects(const WorldState* self, extent x, extent y, int32_t* out,
                               int capacity) {
  const int n = static_cast<int>(self->staticObjects.size());
  if (n <= MAX_STATIC_OBJECTS_LISTED_IN_FULL) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
      if (self->staticInfo[static_cast<size_t>(i)].present != 0) out[count++] = i;
    }
    return count;
  }
  const cellBlock block = blockOfMotion(self, x, y);
  if (cellsIn(block) > MAX_CELLS_OF_A_PASS) return -1;
  int count = 0;
  const int32_t* entries = self->cellEntries.data();
  // Top row first, as the grid does: maps list their rows from the top, so runs come out ascending.
  for (int32_t row = block.row1; row >= block.row0; --row) {
    const collisionCell* rowCells = self->cells.data() + cellAt(self, row, 0);
    for (int32_t column = block.column0; column <= block.column1; ++column) {
      const collisionCell cell = rowCells[column];
      if (cell.count > capacity - count) return -1;
      const int32_t* run = entries + cell.start;
      for (int32_t k = 0; k < cell.count; ++k) out[count++] = run[k];
    }
  }
  const int numberAlways = static_cast<int>(self->alwaysTested.size());
  if (numberAlways > capacity - count) return -1;
  for (int k = 0; k < numberAlways; ++k) out[count++] = self->alwaysTested[static_cast<size_t>(k)];
  return sortedWithoutRepeats(out, count);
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

// ---------------------------------------------------------------------------------------------
// One mover's resolution.

namespace {

// A resolution's candidates, on its own stack: reused by the passes after a contact, which move
// within the motion of the pass that gathered them.
struct worldCandidates {
  extent x;                                      // the motion's extent they were gathered for
  extent y;                                      // along y
  int count;                                     // entries; -1: the whole world is scanned
  int numberOneWay;                              // one-way boxes among them
  int32_t ids[WORLD_CANDIDATE_CAPACITY];         // static index, or encodedMover(id)
  staticObject boxes[WORLD_CANDIDATE_CAPACITY];  // their boxes, movers at their current places
  uint8_t oneWay[WORLD_CANDIDATE_CAPACITY];      // 1: a one-way box
};

// What a resolution needs of its mover besides the box.
struct resolutionContext {
  WorldState* world;        // the world
  int32_t id;               // the mover
  collisionMoverInfo info;  // its filters and response
  float stepBottom;         // its bottom where the step began, for one-way boxes
  int32_t excludedStatic;   // a static box it does not meet (the one pushing it); -1 none
  uint8_t response;         // the collisionResponse to apply
  bool recordsContacts;     // false for a push, which reports no contacts
};

}  // namespace

// A one-way box stops a mover only moving down through its top face; every other contact of the
// swept test with it is dropped.
static inline void considerOneWay(const movingObject* movingObject, staticObject box, int index,
                                  float tieWindow, collision* bestCollision, int* bestIndex,
                                  bool* collided) {
  collision contact{};
  if (!movingToStaticIntersectionTest(movingObject, box, &contact)) return;
  if (contact.axis != 1 || !(movingObject->position.y < movingObject->lastPosition.y)) return;
  if (takesPrecedence(contact, *bestCollision, *collided, tieWindow)) {
    *bestCollision = contact;
    *bestIndex = index;
    *collided = true;
  }
}

// Whether a one-way box can stop this mover in this step.
static bool oneWayApplies(const resolutionContext* context, staticObject box) {
  return context->info.ignoresOneWay == 0 &&
         context->stepBottom >= (box.height + box.position.y) - COLLISION_EPSILON;
}

template <bool xTowardsLower, bool yTowardsLower>
static bool findAmongCandidates(const movingObject* movingObject, const worldCandidates* c,
                                passMotion motion, collision* bestCollision, int* bestK) {
  bool collided = false;
  if (c->numberOneWay == 0) {
    for (int k = 0; k < c->count; ++k) {
      considerStaticObject<xTowardsLower, yTowardsLower, true>(
          movingObject, c->boxes[k], k, motion.sweepX, motion.sweepY, motion.tieWindow,
          bestCollision, bestK, &collided);
    }
    return collided;
  }
  for (int k = 0; k < c->count; ++k) {
    if (c->oneWay[k] != 0) {
      considerOneWay(movingObject, c->boxes[k], k, motion.tieWindow, bestCollision, bestK,
                     &collided);
    } else {
      considerStaticObject<xTowardsLower, yTowardsLower, true>(
          movingObject, c->boxes[k], k, motion.sweepX, motion.sweepY, motion.tieWindow,
          bestCollision, bestK, &collided);
    }
  }
  return collided;
}

// The pass over the whole world, for a motion too large or not finite for the cells.
template <bool xTowardsLower, bool yTowardsLower>
static bool findInWholeWorld(const resolutionContext* context, const movingObject* movingObject,
                             passMotion motion, collision* bestCollision, int* bestIndex) {
  const WorldState* self = context->world;
  bool collided = false;
  const int32_t n = static_cast<int32_t>(self->staticObjects.size());
  for (int32_t i = 0; i < n; ++i) {
    const collisionStaticInfo info = self->staticInfo[static_cast<size_t>(i)];
    const staticObject box = self->staticObjects[static_cast<size_t>(i)];
    if (info.present == 0 || i == context->excludedStatic ||
        !collidesWithStatic(context->info, info)) {
      continue;
    }
    if (info.oneWay != 0) {
      if (oneWayApplies(context, box)) {
        considerOneWay(movingObject, box, i, motion.tieWindow, bestCollision, bestIndex, &collided);
      }
      continue;
    }
    considerStaticObject<xTowardsLower, yTowardsLower, true>(movingObject, box, i, motion.sweepX,
                                                             motion.sweepY, motion.tieWindow,
                                                             bestCollision, bestIndex, &collided);
  }
  const int32_t numberOfMovers = static_cast<int32_t>(self->movers.size());
  for (int32_t j = 0; j < numberOfMovers; ++j) {
    if (j == context->id || !moversMeet(context->info, self->moverInfo[static_cast<size_t>(j)])) {
      continue;
    }
    const struct movingObject& other = self->movers[static_cast<size_t>(j)];
    considerStaticObject<xTowardsLower, yTowardsLower, true>(
        movingObject, staticObject{other.position, other.width, other.height}, encodedMover(j),
        motion.sweepX, motion.sweepY, motion.tieWindow, bestCollision, bestIndex, &collided);
  }
  return collided;
}

// The candidates of a motion over x, y: the static boxes it can meet that the mover stops at,
// then the movers. Leaves count -1 when the whole world must be scanned.
static void gatherCandidates(const resolutionContext* context, extent x, extent y,
                             worldCandidates* c) {
  const WorldState* self = context->world;
  c->x = x;
  c->y = y;
  c->numberOneWay = 0;
  const int found = gatherStaticObjects(self, x, y, c->ids, WORLD_CANDIDATE_CAPACITY);
  if (found < 0) {
    c->count = -1;
    return;
  }
  int count = 0;
  // Every box of the default category and none one-way, and a mover that collides with that
  // category: every box found is a candidate, as it is.
  const bool allCollide = self->staticFiltersUsed == 0 && context->excludedStatic < 0 &&
                          (context->info.mask & COLLISION_DEFAULT_CATEGORY) != 0 &&
                          (context->info.sensorMask & COLLISION_DEFAULT_CATEGORY) == 0;
  if (allCollide) {
    for (int k = 0; k < found; ++k) {
      c->boxes[k] = self->staticObjects[static_cast<size_t>(c->ids[k])];
      c->oneWay[k] = 0;
    }
    count = found;
  }
  for (int k = allCollide ? found : 0; k < found; ++k) {
    const int32_t index = c->ids[k];
    const collisionStaticInfo info = self->staticInfo[static_cast<size_t>(index)];
    if (!collidesWithStatic(context->info, info) || index == context->excludedStatic) continue;
    const staticObject box = self->staticObjects[static_cast<size_t>(index)];
    uint8_t oneWay = 0;
    if (info.oneWay != 0) {
      if (!oneWayApplies(context, box)) continue;
      oneWay = 1;
      ++c->numberOneWay;
    }
    c->ids[count] = index;
    c->boxes[count] = box;
    c->oneWay[count] = oneWay;
    ++count;
  }
  if (self->movers.size() > 1) {
    const extent wideX = widened(x);
    const extent wideY = widened(y);
    const int movers = gatherMovers(self, context->id, context->info, true, wideX, wideY,
                                    c->ids + count, WORLD_CANDIDATE_CAPACITY - count);
    if (movers < 0) {
      c->count = -1;
      return;
    }
    for (int k = count; k < count + movers; ++k) {
      const int32_t j = c->ids[k];
      const movingObject& other = self->movers[static_cast<size_t>(j)];
      c->ids[k] = encodedMover(j);
      c->boxes[k] = staticObject{other.position, other.width, other.height};
      c->oneWay[k] = 0;
    }
    count += movers;
  }
  c->count = count;
}

// One pass: the earliest contact of the mover's current motion; *bestIndex gets the static box's
// index or the encoded mover's id.
static bool findEarliestContactInWorld(const resolutionContext* context,
                                       const movingObject* movingObject, passMotion motion,
                                       collision* bestCollision, int* bestIndex,
                                       worldCandidates* c) {
  extent x{};
  extent y{};
  const bool finite = motionExtentOf(movingObject, &x, &y);
  bool whole = !finite;
  if (finite) {
    const bool within = c->count != -2 && x.low >= c->x.low && x.high <= c->x.high &&
                        y.low >= c->y.low && y.high <= c->y.high;
    if (!within) gatherCandidates(context, x, y, c);
    whole = c->count < 0;
  }
  if (whole) {
    if (motion.sweepX.towardsLower) {
      return motion.sweepY.towardsLower
                 ? findInWholeWorld<true, true>(context, movingObject, motion, bestCollision,
                                                bestIndex)
                 : findInWholeWorld<true, false>(context, movingObject, motion, bestCollision,
                                                 bestIndex);
    }
    return motion.sweepY.towardsLower
               ? findInWholeWorld<false, true>(context, movingObject, motion, bestCollision,
                                               bestIndex)
               : findInWholeWorld<false, false>(context, movingObject, motion, bestCollision,
                                                bestIndex);
  }
  int bestK = -1;
  bool collided = false;
  if (motion.sweepX.towardsLower) {
    collided =
        motion.sweepY.towardsLower
            ? findAmongCandidates<true, true>(movingObject, c, motion, bestCollision, &bestK)
            : findAmongCandidates<true, false>(movingObject, c, motion, bestCollision, &bestK);
  } else {
    collided =
        motion.sweepY.towardsLower
            ? findAmongCandidates<false, true>(movingObject, c, motion, bestCollision, &bestK)
            : findAmongCandidates<false, false>(movingObject, c, motion, bestCollision, &bestK);
  }
  if (collided) *bestIndex = c->ids[bestK];
  return collided;
}

static uint8_t faceOf(const movingObject* movingObject, int32_t axis) {
  if (axis == 0) {
    return movingObject->position.x > movingObject->lastPosition.x ? COLLISION_FACE_RIGHT
                                                                   : COLLISION_FACE_LEFT;
  }
  return movingObject->position.y > movingObject->lastPosition.y ? COLLISION_FACE_TOP
                                                                 : COLLISION_FACE_BOTTOM;
}

static uint8_t oppositeFace(uint8_t face) {
  switch (face) {
    case COLLISION_FACE_LEFT: return COLLISION_FACE_RIGHT;
    case COLLISION_FACE_RIGHT: return COLLISION_FACE_LEFT;
    case COLLISION_FACE_BOTTOM: return COLLISION_FACE_TOP;
    case COLLISION_FACE_TOP: return COLLISION_FACE_BOTTOM;
    default: return COLLISION_FACE_NONE;
  }
}

thread_local int32_t collisionWorkerNow = 0;
thread_local int32_t collisionLevelNow = 0;

static void keepContact(WorldState* self, int32_t id, collisionContact contact) {
  collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
  if (info->numberOfContacts < COLLISION_CONTACT_CAPACITY) {
    self->contacts[static_cast<size_t>(id) * COLLISION_CONTACT_CAPACITY + info->numberOfContacts] =
        contact;
  } else {
    // Past the room kept beside the mover, into the pool of the thread stepping its group (the
    // only one that writes its records in this step); gathered after the step, in order.
    self->contactPools[static_cast<size_t>(collisionWorkerNow)].push_back(
        pooledContact{id, collisionLevelNow, contact});
  }
  if (info->numberOfContacts < 255) ++info->numberOfContacts;
  ++self->contactCounts[static_cast<size_t>(id)];
}

// A contact that stopped the mover: kept, flagged, and told to the mover it met.
static void recordContact(WorldState* self, int32_t id, int32_t encoded, uint8_t face, float time) {
  const bool isMover = encoded < 0;
  const int32_t index = isMover ? ~encoded : encoded;
  // Contacts name boxes by index and movers by id, which outlive the slots.
  const int32_t named =
      isMover ? WorldState_moverId(self, index) : WorldState_staticIndex(self, index);
  keepContact(self, id,
              collisionContact{named, isMover ? COLLISION_CONTACT_MOVER : COLLISION_CONTACT_STATIC,
                               face, 0, 0, time});
  collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
  if (face == COLLISION_FACE_BOTTOM) {
    info->flags |= COLLISION_ON_FLOOR;
    info->floorIndex = isMover ? info->floorIndex : named;
  } else if (face == COLLISION_FACE_TOP) {
    info->flags |= COLLISION_ON_CEILING;
  } else {
    info->flags |= COLLISION_ON_WALL;
  }
  if (isMover) {
    keepContact(self, index,
                collisionContact{WorldState_moverId(self, id), COLLISION_CONTACT_MOVER,
                                 oppositeFace(face), 0, 1, time});
  }
}

// Bounce: as the slide, with the velocity across the face reversed instead of zeroed.
static void resolveBounce(movingObject* object, collision contact, float timesliceRemaining) {
  object->position.x =
      object->lastPosition.x + (object->position.x - object->lastPosition.x) * contact.time;
  object->position.y =
      object->lastPosition.y + (object->position.y - object->lastPosition.y) * contact.time;
  if (contact.axis == 0) {
    object->velocity.x = -object->velocity.x;
  } else {
    object->velocity.y = -object->velocity.y;
  }
  object->lastPosition = object->position;
  object->position.x =
      object->position.x + object->velocity.x * (1.0f - contact.time) * timesliceRemaining;
  object->position.y =
      object->position.y + object->velocity.y * (1.0f - contact.time) * timesliceRemaining;
}

// Touch: the box stays where it met the face, at rest.
static void resolveTouch(movingObject* object, collision contact) {
  object->position.x =
      object->lastPosition.x + (object->position.x - object->lastPosition.x) * contact.time;
  object->position.y =
      object->lastPosition.y + (object->position.y - object->lastPosition.y) * contact.time;
  object->velocity = Vector2{0.0f, 0.0f};
  object->lastPosition = object->position;
}

// The resolution, with candidates gathered for the mover's motion already (count -2: none yet).
static void resolveMover(const resolutionContext* context, movingObject* movingObject,
                         worldCandidates* given) {
  worldCandidates& candidates = *given;
  // The axis of the last contact met at once (time 0), for a bounce wedged between two faces,
  // and the contacts met so far, for one bouncing back and forth in a gap hardly wider than it.
  int32_t axisMetAtOnce = -1;
  int contactsMet = 0;
  resolveInPassesResponding(
      movingObject,
      [context, &candidates](const struct movingObject* object, passMotion motion,
                             collision* bestCollision, int* bestIndex, collisionTrace*) {
        return findEarliestContactInWorld(context, object, motion, bestCollision, bestIndex,
                                          &candidates);
      },
      [context, &axisMetAtOnce, &contactsMet](struct movingObject* object, collision contact,
                                              int bestIndex, float timesliceRemaining) {
        ++contactsMet;
        if (context->recordsContacts) {
          const float time =
              std::min(1.0f, (1.0f - timesliceRemaining) + contact.time * timesliceRemaining);
          recordContact(context->world, context->id, bestIndex, faceOf(object, contact.axis), time);
        }
        switch (context->response) {
          case COLLISION_TOUCH: resolveTouch(object, contact); return false;
          case COLLISION_BOUNCE: {
            // Reversed into a face at once after a face met at once on the same axis, the box is
            // wedged between the two: it stops on that axis rather than bounce there for ever.
            // So does one that has bounced nearly as often as a step resolves, so that the rest
            // of its step (two more contacts at most) is resolved too.
            const bool wedged = (contact.time <= 0.0f && contact.axis == axisMetAtOnce) ||
                                contactsMet > MAX_TIMESLICE_SUBDIVISIONS - 3;
            axisMetAtOnce = contact.time <= 0.0f && !wedged ? contact.axis : -1;
            if (wedged) {
              resolveStaticCollision(object, contact, timesliceRemaining);
            } else {
              resolveBounce(object, contact, timesliceRemaining);
            }
            return true;
          }
          default: resolveStaticCollision(object, contact, timesliceRemaining); return true;
        }
      },
      nullptr);
}

static void resolveMover(const resolutionContext* context, movingObject* movingObject) {
  worldCandidates candidates;
  candidates.count = -2;
  resolveMover(context, movingObject, &candidates);
}

// ---------------------------------------------------------------------------------------------
// Moving a mover out of what it begins a step inside.

static collisionHull hullOf(const movingObject* m, bool bounces);

namespace {

// The faces a push-out must clear: the extremes of the boxes a mover's box is inside.
struct insideExtremes {
  const WorldState* world;  // the world
  bool found;               // the box is inside something
  float left;               // the least left face of those boxes
  float bottom;             // the least bottom face
  float right;              // the greatest right face
  float top;                // the greatest top face
};

// The contacts of a push-out: one for each box the mover began inside.
struct pushOutReport {
  WorldState* world;  // the world
  int32_t id;         // the mover's slot
  uint8_t face;       // its face that touches what it was moved out of
};

}  // namespace

static bool stopAtFirstInside(void*, uint8_t, int32_t) { return false; }

static staticObject boxOf(const WorldState* self, uint8_t kind, int32_t index) {
  if (kind == COLLISION_CONTACT_STATIC) return self->staticObjects[static_cast<size_t>(index)];
  const movingObject& m = self->movers[static_cast<size_t>(index)];
  return staticObject{m.position, m.width, m.height};
}

static bool widenExtremes(void* context, uint8_t kind, int32_t index) {
  insideExtremes* e = static_cast<insideExtremes*>(context);
  const staticObject b = boxOf(e->world, kind, index);
  const float right = b.width + b.position.x;
  const float top = b.height + b.position.y;
  if (!e->found) {
    *e = insideExtremes{e->world, true, b.position.x, b.position.y, right, top};
    return true;
  }
  e->left = std::min(e->left, b.position.x);
  e->bottom = std::min(e->bottom, b.position.y);
  e->right = std::max(e->right, right);
  e->top = std::max(e->top, top);
  return true;
}

// Whether the box is inside anything the filter sees, with the extremes of what it is inside.
static bool insideAt(const WorldState* self, staticObject box, collisionQueryFilter filter,
                     insideExtremes* e) {
  *e = insideExtremes{self, false, 0.0f, 0.0f, 0.0f, 0.0f};
  CollisionWorld_forEachInside(self, box, filter, widenExtremes, e);
  return e->found;
}

// The directions of a push-out, in the order that wins a tie.
enum pushOutDirection { PUSH_UP = 0, PUSH_DOWN = 1, PUSH_LEFT = 2, PUSH_RIGHT = 3 };

// The place just beyond the extremes in a direction: exactly against the farthest face.
static Vector2 placeBeyond(const movingObject* m, insideExtremes e, int direction) {
  switch (direction) {
    case PUSH_UP: return Vector2{m->position.x, e.top};
    case PUSH_DOWN: return Vector2{m->position.x, e.bottom - m->height};
    case PUSH_LEFT: return Vector2{e.left - m->width, m->position.y};
    default: return Vector2{e.right, m->position.y};
  }
}

static bool reportPushOut(void* context, uint8_t kind, int32_t index) {
  pushOutReport* report = static_cast<pushOutReport*>(context);
  const WorldState* self = report->world;
  const int32_t named = kind == COLLISION_CONTACT_STATIC ? WorldState_staticIndex(self, index)
                                                         : WorldState_moverId(self, index);
  collisionContact contact{named, kind, report->face, 0, 0, 0.0f};
  contact.pushedOut = 1;
  keepContact(report->world, report->id, contact);
  return true;
}

// What the mover in a slot collides with in a step, as a filter over slots.
static collisionQueryFilter stepFilterOf(const WorldState* self, int32_t id) {
  const collisionMoverInfo info = self->moverInfo[static_cast<size_t>(id)];
  return collisionQueryFilter{info.mask & ~info.sensorMask, info.category, id,
                              COLLISION_QUERY_STATIC | COLLISION_QUERY_MOVERS, info.ignoresOneWay};
}

bool CollisionWorld_beginsInside(const WorldState* self, int32_t id) {
  const movingObject& m = self->movers[static_cast<size_t>(id)];
  return CollisionWorld_forEachInside(self, staticObject{m.position, m.width, m.height},
                                      stepFilterOf(self, id), stopAtFirstInside, nullptr) > 0;
}

void CollisionWorld_markPushOut(WorldState* self, int32_t id) {
  // Until its turn the flag says that it is to be moved out; from then on, that it was.
  self->moverInfo[static_cast<size_t>(id)].flags |= COLLISION_PUSHED_OUT;
}

// Moves a mover out of the boxes it is inside, by the rule CollisionWorld_setPushOut documents.
static void pushOut(WorldState* self, int32_t id, movingObject* m) {
  const collisionQueryFilter filter = stepFilterOf(self, id);
  const staticObject start{m->position, m->width, m->height};
  insideExtremes inside{};
  // Inside something when the step began, it may have been left clear by a mover before it.
  if (!insideAt(self, start, filter, &inside)) return;
  collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
  bool found = false;
  float shortest = 0.0f;
  Vector2 best{};
  int bestDirection = PUSH_UP;
  for (int direction = PUSH_UP; direction <= PUSH_RIGHT; ++direction) {
    insideExtremes e = inside;
    for (int round = 0; round < MAX_PUSH_OUT_ROUNDS; ++round) {
      const Vector2 to = placeBeyond(m, e, direction);
      const float distance = direction <= PUSH_DOWN ? std::fabs(to.y - m->position.y)
                                                    : std::fabs(to.x - m->position.x);
      if (!(std::isfinite(to.x) && std::isfinite(to.y) && std::isfinite(distance))) break;
      // Already longer than the best: going on past more boxes cannot make it shorter.
      if (found && !(distance < shortest)) break;
      insideExtremes next{};
      if (!insideAt(self, staticObject{to, m->width, m->height}, filter, &next)) {
        found = true;
        shortest = distance;
        best = to;
        bestDirection = direction;
        break;
      }
      e = next;
    }
  }
  if (!found) {
    info->flags |= COLLISION_STUCK;
    return;
  }
  const uint8_t faces[] = {COLLISION_FACE_BOTTOM, COLLISION_FACE_TOP, COLLISION_FACE_RIGHT,
                           COLLISION_FACE_LEFT};
  pushOutReport report{self, id, faces[bestDirection]};
  CollisionWorld_forEachInside(self, start, filter, reportPushOut, &report);
  info->flags |= COLLISION_PUSHED_OUT;
  m->position = best;
  // It leaves the hull the mover grid holds it in: the hull of its motion from where it is now
  // takes the old one's place, and once many have moved out the grid is laid out again over the
  // hulls, so that the passes after it do not each look at every mover moved out.
  const size_t n = self->movers.size();
  if (static_cast<int32_t>(n) > MAX_MOVERS_LISTED_IN_FULL) {
    self->hulls[static_cast<size_t>(id)] = hullOf(m, info->response == COLLISION_BOUNCE);
    markMoverChanged(self, id);
    if (self->changedMovers.size() > MAX_MOVED_OUT_BEFORE_LAYOUT) layOutMoverGrid(self);
  }
}

// Whether the mover's box where its motion begins is inside a static box it stops at, from the
// candidates its first pass gathers (left in *c for that pass), or by a query where the pass
// would scan the whole world.
static bool insideStaticAmongCandidates(const resolutionContext* context, const movingObject* m,
                                        worldCandidates* c) {
  const staticObject start{m->lastPosition, m->width, m->height};
  extent x{};
  extent y{};
  if (motionExtentOf(m, &x, &y)) {
    gatherCandidates(context, x, y, c);
    if (c->count >= 0) {
      for (int k = 0; k < c->count; ++k) {
        if (c->ids[k] >= 0 && c->oneWay[k] == 0 && CollisionWorld_boxesInside(start, c->boxes[k])) {
          return true;
        }
      }
      return false;
    }
  }
  collisionQueryFilter filter = stepFilterOf(context->world, context->id);
  filter.kinds = COLLISION_QUERY_STATIC;
  return CollisionWorld_forEachInside(context->world, start, filter, stopAtFirstInside, nullptr) >
         0;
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

static bool keepSensor(void* context, int32_t index);

namespace {

// A sensor search: the mover's motion over the step, and what it reports.
struct sensorSearch {
  WorldState* world;    // the world
  int32_t id;           // the mover
  movingObject motion;  // from the step's start to where it ended
  bool movers;          // the search is over movers, not static boxes
};

}  // namespace

static bool keepSensor(void* context, int32_t index) {
  sensorSearch* search = static_cast<sensorSearch*>(context);
  WorldState* self = search->world;
  const collisionMoverInfo info = self->moverInfo[static_cast<size_t>(search->id)];
  staticObject box{};
  if (search->movers) {
    if (index == search->id) return true;
    const collisionMoverInfo other = self->moverInfo[static_cast<size_t>(index)];
    if ((info.sensorMask & other.category) == 0) return true;
    const movingObject& m = self->movers[static_cast<size_t>(index)];
    box = staticObject{m.position, m.width, m.height};
  } else {
    if ((info.sensorMask & self->staticInfo[static_cast<size_t>(index)].category) == 0) return true;
    box = self->staticObjects[static_cast<size_t>(index)];
  }
  collision contact{};
  collisionContact kept{
      search->movers ? WorldState_moverId(self, index) : WorldState_staticIndex(self, index),
      search->movers ? COLLISION_CONTACT_MOVER : COLLISION_CONTACT_STATIC,
      COLLISION_FACE_NONE,
      1,
      0,
      0.0f};
  if (movingToStaticIntersectionTest(&search->motion, box, &contact)) {
    kept.face = faceOf(&search->motion, contact.axis);
    kept.time = std::min(contact.time, 1.0f);
  }
  keepContact(self, search->id, kept);
  return true;
}

void CollisionWorld_stepMover(WorldState* self, int32_t id) {
  movingObject* m = &self->movers[static_cast<size_t>(id)];
  collisionMoverInfo* record = &self->moverInfo[static_cast<size_t>(id)];
  // Flagged by the preparation: inside another mover (or, on threads, any box) at the start.
  bool inside = (record->flags & COLLISION_PUSHED_OUT) != 0;
  record->flags &= static_cast<uint8_t>(~COLLISION_PUSHED_OUT);
  const collisionMoverInfo info = *record;
  m->lastPosition = m->position;
  m->position = Vector2{m->position.x + m->velocity.x, m->position.y + m->velocity.y};
  worldCandidates candidates;
  candidates.count = -2;
  if (self->pushesOut != 0 && !inside) {
    // Nothing has moved it or any static box since the step began, so a static box it is inside
    // now it was inside then: the first pass's candidates tell, and the pass then uses them.
    const resolutionContext before{self, id, info, m->lastPosition.y, -1, info.response, true};
    inside = insideStaticAmongCandidates(&before, m, &candidates);
  }
  if (inside) {
    m->position = m->lastPosition;
    pushOut(self, id, m);
    m->lastPosition = m->position;
    m->position = Vector2{m->position.x + m->velocity.x, m->position.y + m->velocity.y};
    candidates.count = -2;
  }
  const Vector2 start = m->lastPosition;
  const resolutionContext context{self, id, info, start.y, -1, info.response, true};
  resolveMover(&context, m, &candidates);
  if (!std::isfinite((m->position.x + m->position.y) + (m->velocity.x + m->velocity.y) +
                     (m->width + m->height))) {
    self->moverInfo[static_cast<size_t>(id)].flags |= COLLISION_NOT_FINITE;
  }
  if (info.sensorMask == 0) return;
  // Sensors: every box of the sensor mask the box overlapped between its start and its end.
  sensorSearch search{self, id, *m, false};
  search.motion.lastPosition = start;
  const float left = std::min(start.x, m->position.x);
  const float right = std::max(start.x, m->position.x) + m->width;
  const float bottom = std::min(start.y, m->position.y);
  const float top = std::max(start.y, m->position.y) + m->height;
  CollisionWorld_forEachStaticOverlapping(self, left, bottom, right, top, keepSensor, &search);
  search.movers = true;
  CollisionWorld_forEachMoverOverlapping(self, left, bottom, right, top, keepSensor, &search);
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

// Removed movers' slots are packed away once they are this many and half the movers present,
// at the removal (which may give memory back), so that removals cost a constant on average; the
// rest go at the next step's start, which keeps the arrays' room.
static const int32_t MIN_REMOVED_SLOTS_PACKED = 64;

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

// Called only when as many slots as are present were packed away, so that the copy costs a
// constant a removal on average.
template <typename T>
static void giveBackRoom(std::vector<T>* v) {
  if (v->capacity() > v->size()) v->shrink_to_fit();
}

// Moves the movers present down over the slots of removed ones, keeping their order (ascending
// id), with their records and contacts. giveBack lets the arrays shrink (an allocation, so only at
// a removal, never in a step).
static void packMovers(WorldState* self, bool giveBack) {
  const size_t n = self->movers.size();
  size_t to = 0;
  for (size_t from = 0; from < n; ++from) {
    if (self->moverIds[from] < 0) continue;
    if (to != from) {
      self->movers[to] = self->movers[from];
      self->moverInfo[to] = self->moverInfo[from];
      self->moverIds[to] = self->moverIds[from];
      self->moverUserData[to] = self->moverUserData[from];
      self->contactCounts[to] = self->contactCounts[from];
      self->contactStarts[to] = self->contactStarts[from];
      std::copy(
          self->contacts.begin() + static_cast<std::ptrdiff_t>(from * COLLISION_CONTACT_CAPACITY),
          self->contacts.begin() +
              static_cast<std::ptrdiff_t>((from + 1) * COLLISION_CONTACT_CAPACITY),
          self->contacts.begin() + static_cast<std::ptrdiff_t>(to * COLLISION_CONTACT_CAPACITY));
    }
    ++to;
  }
  self->movers.resize(to);
  self->moverInfo.resize(to);
  self->moverIds.resize(to);
  self->moverUserData.resize(to);
  self->contactCounts.resize(to);
  self->contactStarts.resize(to);
  self->contacts.resize(to * COLLISION_CONTACT_CAPACITY);
  self->removedMoverSlots = 0;
  if (giveBack) {
    giveBackRoom(&self->movers);
    giveBackRoom(&self->moverInfo);
    giveBackRoom(&self->moverIds);
    giveBackRoom(&self->moverUserData);
    giveBackRoom(&self->contactCounts);
    giveBackRoom(&self->contactStarts);
    giveBackRoom(&self->contacts);
    giveBackRoom(&self->hulls);
    giveBackRoom(&self->moverPlaced);
    giveBackRoom(&self->moverChanged);
    giveBackRoom(&self->alwaysTestedMovers);
    giveBackRoom(&self->moverBucketEntries);
    std::vector<int32_t>().swap(self->changedMovers);
    std::vector<int32_t>().swap(self->pushedMovers);
  }
  sizeMoverGrid(self, to);
  if (giveBack) {
    giveBackRoom(&self->moverBucketStart);
    giveBackRoom(&self->moverBucketEntries);
    for (std::vector<collisionPair>* list : {&self->pairs, &self->previousPairs}) {
      if (list->capacity() > 4 * (64 + 2 * to)) list->shrink_to_fit();
    }
    for (std::vector<collisionEvent>* list : {&self->beginEvents, &self->endEvents}) {
      if (list->capacity() > 4 * (64 + 2 * to)) list->shrink_to_fit();
    }
    if (self->allContacts.capacity() > 4 * (64 + to)) self->allContacts.shrink_to_fit();
    if (self->allContactLevels.capacity() > 4 * (64 + to)) self->allContactLevels.shrink_to_fit();
    for (std::vector<pooledContact>& pool : self->contactPools) {
      if (pool.capacity() > 4 * (64 + to)) pool.shrink_to_fit();
    }
    reserveStepLists(self);
  }
}

// A crowd this large is prefetched; a few movers stay in the cache by themselves.
static const int32_t MIN_MOVERS_PREFETCHED = 64;

static void listEvents(WorldState* self);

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
// Building and editing.

// A hash of a build's boxes, their bits and their number.
static uint64_t hashOfBoxes(const staticObject* boxes, int n) {
  uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(n);
  for (int i = 0; i < n; ++i) {
    uint32_t words[4] = {};
    std::memcpy(words, &boxes[i], sizeof(words));
    for (uint32_t w : words) h = (h ^ w) * 0x100000001b3ull;
  }
  return h;
}

void CollisionWorld_build(CollisionWorld* world, const staticObject* staticObjects,
                          int numberOfStaticObjects) {
  WorldState* self = world->state;
  const int n = numberOfStaticObjects > 0 ? numberOfStaticObjects : 0;
  self->staticObjects.assign(staticObjects, staticObjects + n);
  self->staticInfo.assign(static_cast<size_t>(n),
                          collisionStaticInfo{COLLISION_DEFAULT_CATEGORY, 1, 0, 0, 0});
  self->numberOfStaticObjectsPresent = n;
  self->staticIds.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) self->staticIds[static_cast<size_t>(i)] = i;
  self->staticUserData.assign(static_cast<size_t>(n), 0);
  self->nextStaticIndex = n;
  self->removedStaticSlots = 0;
  self->staticBuildHash = hashOfBoxes(staticObjects, n);
  self->staticEdited = 0;
  std::vector<staticObject>().swap(self->builtStatics);
  self->staticFiltersUsed = 0;
  layOutCells(self);
}

void CollisionWorld_layOutStaticCells(WorldState* self) { layOutCells(self); }

void CollisionWorld_restoreBuiltStatics(WorldState* self) {
  const int n = static_cast<int>(self->builtStatics.size());
  self->staticObjects = self->builtStatics;
  self->staticInfo.assign(static_cast<size_t>(n),
                          collisionStaticInfo{COLLISION_DEFAULT_CATEGORY, 1, 0, 0, 0});
  self->numberOfStaticObjectsPresent = n;
  self->staticIds.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) self->staticIds[static_cast<size_t>(i)] = i;
  self->staticUserData.assign(static_cast<size_t>(n), 0);
  self->nextStaticIndex = n;
  self->removedStaticSlots = 0;
  self->staticEdited = 0;
  self->staticFiltersUsed = 0;
  layOutCells(self);
}

void CollisionWorld_sizeMoverGrid(WorldState* self) {
  sizeMoverGrid(self, self->movers.size());
  if (self->contactPools.empty()) self->contactPools.resize(1);
  reserveStepLists(self);
}

// The first edit since the build keeps the build's boxes, which a snapshot taken before it names
// by their hash alone.
static void noteStaticEdit(WorldState* self) {
  if (self->staticEdited != 0) return;
  self->staticEdited = 1;
  self->builtStatics = self->staticObjects;
}

// A value-initialised world has no cells yet: they are laid out at the first edit.
static void ensureCells(WorldState* self) {
  if (self->cellsAcross == 0) layOutCells(self);
}

// A small world's lists of a step fit in a fixed room from the start; past it a step takes the
// room of the busiest step seen. A crowd's movers rarely have contacts past the room beside them,
// but a pile of them gathers more as it settles: the lists of those contacts get a share of the
// movers up front (the pools split it between them), so that a crowd piling up later allocates
// nothing.
static void reserveStepLists(WorldState* self) {
  const size_t n = self->movers.size();
  const size_t workers = std::max<size_t>(1, self->contactPools.size());
  makeRoom(&self->pairs, 64);
  makeRoom(&self->previousPairs, 64);
  makeRoom(&self->beginEvents, 64);
  makeRoom(&self->endEvents, 64);
  makeRoom(&self->allContacts, 64 + n / 2);
  for (std::vector<pooledContact>& pool : self->contactPools) {
    makeRoom(&pool, 64 + n / (4 * workers));
  }
}

int32_t CollisionWorld_addMover(CollisionWorld* world, const movingObject* mover) {
  WorldState* self = world->state;
  ensureCells(self);
  if (self->nextMoverId == INT32_MAX) return -1;
  const int32_t id = self->nextMoverId++;
  self->moverIds.push_back(id);
  self->moverUserData.push_back(0);
  self->movers.push_back(*mover);
  self->moverInfo.push_back(collisionMoverInfo{COLLISION_DEFAULT_CATEGORY, COLLISION_ALL_CATEGORIES,
                                               0, COLLISION_SLIDE, 0, 0, 0, -1});
  self->contacts.resize(self->contacts.size() + COLLISION_CONTACT_CAPACITY, collisionContact{});
  self->contactCounts.push_back(0);
  self->contactStarts.push_back(0);
  // One pool at least, for the caller's thread.
  if (self->contactPools.empty()) self->contactPools.resize(1);
  reserveStepLists(self);
  self->hulls.push_back(collisionHull{});
  self->moverPlaced.push_back(0);
  self->moverChanged.push_back(0);
  // The grid over the movers does not hold the new one until it is laid out again.
  sizeMoverBuckets(self, self->movers.size());
  return id;
}

movingObject* CollisionWorld_mover(CollisionWorld* world, int32_t moverId) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return nullptr;
  // The caller may move it: the mover grid no longer knows where it is.
  markMoverChanged(self, id);
  return &self->movers[static_cast<size_t>(id)];
}

const movingObject* CollisionWorld_moverAt(const CollisionWorld* world, int32_t moverId) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return nullptr;
  return &self->movers[static_cast<size_t>(id)];
}

int32_t CollisionWorld_numberOfMovers(const CollisionWorld* world) {
  const WorldState* self = world->state;
  return self->nextMoverId;
}

int32_t CollisionWorld_numberOfMoversPresent(const CollisionWorld* world) {
  const WorldState* self = world->state;
  return static_cast<int32_t>(self->movers.size()) - self->removedMoverSlots;
}

int32_t CollisionWorld_addStaticObject(CollisionWorld* world, const staticObject* box) {
  WorldState* self = world->state;
  ensureCells(self);
  if (self->nextStaticIndex == INT32_MAX) return -1;
  noteStaticEdit(self);
  const int32_t index = static_cast<int32_t>(self->staticObjects.size());
  self->staticIds.push_back(self->nextStaticIndex);
  self->staticUserData.push_back(0);
  self->staticObjects.push_back(*box);
  self->staticInfo.push_back(collisionStaticInfo{COLLISION_DEFAULT_CATEGORY, 1, 0, 0, 0});
  ++self->numberOfStaticObjectsPresent;
  placeStaticObject(self, index);
  layOutCellsIfWorn(self);
  return self->nextStaticIndex++;
}

bool CollisionWorld_removeMover(CollisionWorld* world, int32_t moverId) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0) return false;
  // Until its slot is packed away the mover meets nothing and nothing sees it.
  self->moverIds[static_cast<size_t>(id)] = ~moverId;
  self->moverInfo[static_cast<size_t>(id)] =
      collisionMoverInfo{0, 0, 0, COLLISION_SLIDE, 0, 0, 0, -1};
  self->moverUserData[static_cast<size_t>(id)] = 0;
  ++self->removedMoverSlots;
  const int32_t present = static_cast<int32_t>(self->movers.size()) - self->removedMoverSlots;
  if (self->removedMoverSlots >= MIN_REMOVED_SLOTS_PACKED &&
      2 * self->removedMoverSlots >= present) {
    packMovers(self, true);
  }
  return true;
}

// Moves the boxes present down over the slots of removed ones, keeping their order (ascending
// index), and lays the cells out again over them: as the movers' slots, on average a constant a
// removal.
static void packStaticObjects(WorldState* self) {
  const size_t n = self->staticObjects.size();
  size_t to = 0;
  for (size_t from = 0; from < n; ++from) {
    if (self->staticIds[from] < 0) continue;
    self->staticObjects[to] = self->staticObjects[from];
    self->staticInfo[to] = self->staticInfo[from];
    self->staticIds[to] = self->staticIds[from];
    self->staticUserData[to] = self->staticUserData[from];
    ++to;
  }
  self->staticObjects.resize(to);
  self->staticInfo.resize(to);
  self->staticIds.resize(to);
  self->staticUserData.resize(to);
  giveBackRoom(&self->staticObjects);
  giveBackRoom(&self->staticInfo);
  giveBackRoom(&self->staticIds);
  giveBackRoom(&self->staticUserData);
  self->removedStaticSlots = 0;
  layOutCells(self);
  giveBackRoom(&self->alwaysTested);
  giveBackRoom(&self->cells);
}

static bool validStatic(const WorldState* self, int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(self->staticObjects.size()) &&
         self->staticInfo[static_cast<size_t>(index)].present != 0;
}

void CollisionWorld_removeStaticObject(CollisionWorld* world, int32_t staticIndex) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (!validStatic(self, index)) return;
  noteStaticEdit(self);
  unplaceStaticObject(self, index);
  self->staticInfo[static_cast<size_t>(index)].present = 0;
  self->staticInfo[static_cast<size_t>(index)].placed = 0;
  --self->numberOfStaticObjectsPresent;
  self->staticIds[static_cast<size_t>(index)] = ~staticIndex;
  self->staticUserData[static_cast<size_t>(index)] = 0;
  ++self->removedStaticSlots;
  // Removed boxes at the end give their slots back at once: no box after them moves.
  while (!self->staticIds.empty() && self->staticIds.back() < 0) {
    self->staticObjects.pop_back();
    self->staticInfo.pop_back();
    self->staticIds.pop_back();
    self->staticUserData.pop_back();
    --self->removedStaticSlots;
  }
  if (self->removedStaticSlots >= MIN_REMOVED_SLOTS_PACKED &&
      2 * self->removedStaticSlots >= self->numberOfStaticObjectsPresent) {
    packStaticObjects(self);
  }
}

static bool collectMover(void* context, int32_t id) {
  static_cast<std::vector<int32_t>*>(context)->push_back(id);  // reserved: never grows
  return true;
}

// How deep the mover's box reaches into the static box, as the swept test's thresholds see it.
static bool overlapsBeyondEpsilon(const movingObject& m, staticObject s) {
  const float overlapX = std::min(m.position.x + m.width, s.position.x + s.width) -
                         std::max(m.position.x, s.position.x);
  const float overlapY = std::min(m.position.y + m.height, s.position.y + s.height) -
                         std::max(m.position.y, s.position.y);
  return std::min(overlapX, overlapY) > COLLISION_EPSILON;
}

// A mover's own sum of its place and the box's motion rounds apart from the box's, by a float step
// once past y = 16: a mover pushed or carried ended a little off the face, a little more at each
// move, until the box no longer met it. Not stopped along the axis, it is put exactly at the face.
static void placeAgainstFace(movingObject* m, staticObject box, int32_t axis, Vector2 motion) {
  if (axis == 0) {
    if (motion.x > 0.0f) {
      m->position.x = box.width + box.position.x;
    } else if (motion.x < 0.0f) {
      m->position.x = box.position.x - m->width;
    }
  } else if (motion.y > 0.0f) {
    m->position.y = box.height + box.position.y;
  } else if (motion.y < 0.0f) {
    m->position.y = box.position.y - m->height;
  }
}

// Moves a mover by a motion as a swept move against everything but the static box index, its
// velocity and lastPosition kept; returns the motion left after the resolution (an axis stopped
// is zero).
static Vector2 moveAlong(WorldState* self, int32_t id, int32_t index, Vector2 motion) {
  movingObject* m = &self->movers[static_cast<size_t>(id)];
  const Vector2 velocity = m->velocity;
  const Vector2 lastPosition = m->lastPosition;
  // Past so many pushes the grid over the movers is laid out again over their boxes, rather
  // than every later push looking at every mover; this one then leaves its place in it.
  if (self->moverGridValid == 0) layOutMoverGridOverBoxes(self);
  markMoverChanged(self, id);
  m->lastPosition = m->position;
  m->position = Vector2{m->position.x + motion.x, m->position.y + motion.y};
  m->velocity = motion;
  const resolutionContext context{
      self, id, self->moverInfo[static_cast<size_t>(id)], m->lastPosition.y, index, COLLISION_SLIDE,
      false};
  resolveMover(&context, m);
  const Vector2 left = m->velocity;
  m->velocity = velocity;
  m->lastPosition = lastPosition;
  return left;
}

// Takes the movers standing on a carrying box along by its motion, before it pushes anything.
static void carryRiders(WorldState* self, int32_t index, int32_t staticIndex, staticObject before,
                        staticObject after) {
  const Vector2 motion{after.position.x - before.position.x, after.position.y - before.position.y};
  const float top = before.height + before.position.y;
  const float right = before.width + before.position.x;
  const extent wideX = queryExtent(before.position.x, right);
  const extent wideY = queryExtent(top, top);
  self->pushedMovers.clear();
  CollisionWorld_forEachMoverOverlapping(self, wideX.low, wideY.low, wideX.high, wideY.high,
                                         collectMover, &self->pushedMovers);
  for (int32_t id : self->pushedMovers) {
    const collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
    if (info->floorIndex != staticIndex) continue;
    const movingObject& m = self->movers[static_cast<size_t>(id)];
    // Still standing on it as the swept test sees a floor: its bottom on the top within epsilon,
    // and beside the top by more than epsilon.
    if (!(std::fabs(m.position.y - top) <= COLLISION_EPSILON &&
          m.position.x < right - COLLISION_EPSILON &&
          m.width + m.position.x > before.position.x + COLLISION_EPSILON)) {
      continue;
    }
    const Vector2 left = moveAlong(self, id, index, motion);
    // On the new top, unless something stopped it on the way.
    if (motion.y == 0.0f || left.y != 0.0f) {
      self->movers[static_cast<size_t>(id)].position.y = after.height + after.position.y;
    }
  }
}

void CollisionWorld_moveStaticObject(CollisionWorld* world, int32_t staticIndex, Vector2 position) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (!validStatic(self, index)) return;
  noteStaticEdit(self);
  const staticObject before = self->staticObjects[static_cast<size_t>(index)];
  unplaceStaticObject(self, index);
  self->staticObjects[static_cast<size_t>(index)].position = position;
  placeStaticObject(self, index);
  layOutCellsIfWorn(self);
  if (self->movers.empty()) return;

  // The movers in the way: the box's motion, as a moving box, against each mover's box.
  const staticObject after = self->staticObjects[static_cast<size_t>(index)];
  const collisionStaticInfo boxInfo = self->staticInfo[static_cast<size_t>(index)];
  if (boxInfo.carries != 0) carryRiders(self, index, staticIndex, before, after);
  movingObject sweep{};
  sweep.lastPosition = before.position;
  sweep.position = position;
  sweep.velocity = Vector2{position.x - before.position.x, position.y - before.position.y};
  sweep.width = before.width;
  sweep.height = before.height;
  if (self->moverGridValid == 0) layOutMoverGridOverBoxes(self);
  const extent x = extentOf4(before.position.x, position.x, before.width + before.position.x,
                             before.width + position.x);
  const extent y = extentOf4(before.position.y, position.y, before.height + before.position.y,
                             before.height + position.y);
  const extent wideX = queryExtent(x.low, x.high);
  const extent wideY = queryExtent(y.low, y.high);
  self->pushedMovers.clear();
  CollisionWorld_forEachMoverOverlapping(self, wideX.low, wideY.low, wideX.high, wideY.high,
                                         collectMover, &self->pushedMovers);
  for (int32_t id : self->pushedMovers) {
    collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
    if (!collidesWithStatic(*info, boxInfo)) continue;
    if (boxInfo.oneWay != 0 && info->ignoresOneWay != 0) continue;
    movingObject* m = &self->movers[static_cast<size_t>(id)];
    // A rider carried onto the new top went with the box: a box moving down further than it is
    // high would otherwise seem to sweep down onto it from where it was.
    if (boxInfo.carries != 0 && info->floorIndex == staticIndex &&
        m->position.y == after.height + after.position.y) {
      continue;
    }
    collision contact{};
    if (!movingToStaticIntersectionTest(&sweep, staticObject{m->position, m->width, m->height},
                                        &contact)) {
      continue;
    }
    // A one-way box carries only what stands on its top.
    if (boxInfo.oneWay != 0 && !(contact.axis == 1 && sweep.velocity.y > 0.0f)) continue;
    // The rest of the box's motion after it met the mover, as a swept move of the mover against
    // everything but the box.
    const float rest = 1.0f - contact.time;
    const Vector2 push{sweep.velocity.x * rest, sweep.velocity.y * rest};
    const Vector2 left = moveAlong(self, id, index, push);
    if ((contact.axis == 0 ? left.x : left.y) != 0.0f) {
      placeAgainstFace(m, after, contact.axis, push);
    }
    if (boxInfo.oneWay == 0 && overlapsBeyondEpsilon(*m, after)) {
      info->flags |= COLLISION_CRUSHED | CRUSH_PENDING;
    }
  }
}

int32_t CollisionWorld_numberOfStaticObjects(const CollisionWorld* world) {
  const WorldState* self = world->state;
  return self->nextStaticIndex;
}

const staticObject* CollisionWorld_staticObject(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (index < 0 || index >= static_cast<int32_t>(self->staticObjects.size())) return nullptr;
  return &self->staticObjects[static_cast<size_t>(index)];
}

bool CollisionWorld_staticObjectPresent(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return validStatic(self, index);
}

void CollisionWorld_setStaticObjectCategory(CollisionWorld* world, int32_t staticIndex,
                                            uint32_t category) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (index < 0 || index >= static_cast<int32_t>(self->staticObjects.size())) return;
  noteStaticEdit(self);
  self->staticInfo[static_cast<size_t>(index)].category = category;
  if (category != COLLISION_DEFAULT_CATEGORY) self->staticFiltersUsed = 1;
}

bool CollisionWorld_setStaticObjectCarries(CollisionWorld* world, int32_t staticIndex,
                                           bool carries) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (!validStatic(self, index)) return false;
  noteStaticEdit(self);
  self->staticInfo[static_cast<size_t>(index)].carries = carries ? 1 : 0;
  return true;
}

bool CollisionWorld_staticObjectCarries(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return validStatic(self, index) && self->staticInfo[static_cast<size_t>(index)].carries != 0;
}

void CollisionWorld_setPushOut(CollisionWorld* world, bool pushesOut) {
  world->state->pushesOut = pushesOut ? 1 : 0;
}

void CollisionWorld_setStaticObjectOneWay(CollisionWorld* world, int32_t staticIndex, bool oneWay) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (index < 0 || index >= static_cast<int32_t>(self->staticObjects.size())) return;
  noteStaticEdit(self);
  self->staticInfo[static_cast<size_t>(index)].oneWay = oneWay ? 1 : 0;
  if (oneWay) self->staticFiltersUsed = 1;
}

uint32_t CollisionWorld_staticObjectCategory(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return validStatic(self, index) ? self->staticInfo[static_cast<size_t>(index)].category : 0u;
}

bool CollisionWorld_staticObjectOneWay(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return validStatic(self, index) && self->staticInfo[static_cast<size_t>(index)].oneWay != 0;
}

bool CollisionWorld_setStaticObjectUserData(CollisionWorld* world, int32_t staticIndex,
                                            uint64_t userData) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (index < 0) return false;
  noteStaticEdit(self);
  self->staticUserData[static_cast<size_t>(index)] = userData;
  return true;
}

uint64_t CollisionWorld_staticObjectUserData(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return index < 0 ? 0 : self->staticUserData[static_cast<size_t>(index)];
}

bool CollisionWorld_setMoverVelocity(CollisionWorld* world, int32_t moverId, Vector2 velocity) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || !std::isfinite(velocity.x) || !std::isfinite(velocity.y)) return false;
  // The velocity changes no box: the mover grid still holds the mover where it is.
  self->movers[static_cast<size_t>(id)].velocity = velocity;
  return true;
}

bool CollisionWorld_setMoverPosition(CollisionWorld* world, int32_t moverId, Vector2 position) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || !std::isfinite(position.x) || !std::isfinite(position.y)) return false;
  markMoverChanged(self, id);
  movingObject* m = &self->movers[static_cast<size_t>(id)];
  m->position = position;
  m->lastPosition = position;
  return true;
}

bool CollisionWorld_setMoverSize(CollisionWorld* world, int32_t moverId, float width,
                                 float height) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || !(std::isfinite(width) && width > 0.0f) ||
      !(std::isfinite(height) && height > 0.0f)) {
    return false;
  }
  markMoverChanged(self, id);
  self->movers[static_cast<size_t>(id)].width = width;
  self->movers[static_cast<size_t>(id)].height = height;
  return true;
}

bool CollisionWorld_setMoverIntent(CollisionWorld* world, int32_t moverId, int32_t moveX,
                                   int32_t moveY) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || moveX < -1 || moveX > 1 || moveY < -1 || moveY > 1) return false;
  self->movers[static_cast<size_t>(id)].moveX = moveX;
  self->movers[static_cast<size_t>(id)].moveY = moveY;
  return true;
}

bool CollisionWorld_setMoverUserData(CollisionWorld* world, int32_t moverId, uint64_t userData) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0) return false;
  self->moverUserData[static_cast<size_t>(id)] = userData;
  return true;
}

uint64_t CollisionWorld_moverUserData(const CollisionWorld* world, int32_t moverId) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  return id < 0 ? 0 : self->moverUserData[static_cast<size_t>(id)];
}

static collisionMoverInfo* moverInfoOf(WorldState* self, int32_t id) {
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return nullptr;
  return &self->moverInfo[static_cast<size_t>(id)];
}

void CollisionWorld_setMoverFilter(CollisionWorld* world, int32_t moverId, uint32_t category,
                                   uint32_t mask) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  collisionMoverInfo* info = moverInfoOf(self, id);
  if (info == nullptr) return;
  info->category = category;
  info->mask = mask;
}

void CollisionWorld_setMoverSensors(CollisionWorld* world, int32_t moverId, uint32_t sensorMask) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  collisionMoverInfo* info = moverInfoOf(self, id);
  if (info != nullptr) info->sensorMask = sensorMask;
}

void CollisionWorld_setMoverResponse(CollisionWorld* world, int32_t moverId,
                                     collisionResponse response) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  collisionMoverInfo* info = moverInfoOf(self, id);
  if (info != nullptr) info->response = response;
}

void CollisionWorld_setMoverIgnoresOneWay(CollisionWorld* world, int32_t moverId, bool ignores) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  collisionMoverInfo* info = moverInfoOf(self, id);
  if (info != nullptr) info->ignoresOneWay = ignores ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Contacts and the walks over the boxes present.

// A slot's contacts of the last step, every one, in the order they happened.
static const collisionContact* contactsOf(const WorldState* self, int32_t id, int* count) {
  const int kept = self->moverInfo[static_cast<size_t>(id)].numberOfContacts;
  if (kept <= COLLISION_CONTACT_CAPACITY) {
    *count = kept;
    return self->contacts.data() + static_cast<size_t>(id) * COLLISION_CONTACT_CAPACITY;
  }
  *count = self->contactCounts[static_cast<size_t>(id)];
  return self->allContacts.data() + self->contactStarts[static_cast<size_t>(id)];
}

// ---------------------------------------------------------------------------------------------
// Events: what began and ended between the last two steps.

// After a step: the whole lists of the movers with more contacts than the room beside them, one
// after another in allContacts, the kept ones first, then the pools' in the order each was written
// (one thread wrote each mover's).
static void orderPooledByLevel(WorldState* self) {
  // In a step ordered by levels a mover's contacts were written by movers of different levels,
  // perhaps on different threads; each level has one writer for it, and the levels ascend as the
  // ids of its writers do. Each list's pooled part is put in the levels' order, stably: a list
  // pools a few contacts, so an insertion sort.
  const size_t n = self->movers.size();
  collisionContact* all = self->allContacts.data();
  int32_t* levels = self->allContactLevels.data();
  for (size_t slot = 0; slot < n; ++slot) {
    const int32_t count = self->contactCounts[slot];
    if (count <= COLLISION_CONTACT_CAPACITY) continue;
    const int32_t first = self->contactStarts[slot] + COLLISION_CONTACT_CAPACITY;
    const int32_t last = self->contactStarts[slot] + count;
    for (int32_t i = first + 1; i < last; ++i) {
      const collisionContact contact = all[i];
      const int32_t level = levels[i];
      int32_t j = i;
      while (j > first && levels[j - 1] > level) {
        all[j] = all[j - 1];
        levels[j] = levels[j - 1];
        --j;
      }
      all[j] = contact;
      levels[j] = level;
    }
  }
}

static void gatherContacts(WorldState* self) {
  const size_t n = self->movers.size();
  int32_t total = 0;
  size_t listed = 0;
  for (size_t slot = 0; slot < n; ++slot) {
    const int32_t count = self->contactCounts[slot];
    if (count > COLLISION_CONTACT_CAPACITY) {
      self->contactStarts[slot] = total;
      total += count;
      ++listed;
    }
  }
  if (total == 0) return;
  makeRoom(&self->allContacts, static_cast<size_t>(total));
  self->allContacts.resize(static_cast<size_t>(total));
  for (size_t slot = 0; slot < n; ++slot) {
    if (self->contactCounts[slot] <= COLLISION_CONTACT_CAPACITY) continue;
    const collisionContact* kept = self->contacts.data() + slot * COLLISION_CONTACT_CAPACITY;
    std::copy(kept, kept + COLLISION_CONTACT_CAPACITY,
              self->allContacts.begin() + self->contactStarts[slot]);
    // From here on the start is the cursor; set back below.
    self->contactStarts[slot] += COLLISION_CONTACT_CAPACITY;
  }
  bool levelled = false;
  for (const std::vector<pooledContact>& pool : self->contactPools) {
    for (const pooledContact& p : pool) levelled = levelled || p.level != 0;
  }
  if (levelled) {
    makeRoom(&self->allContactLevels, static_cast<size_t>(total));
    self->allContactLevels.resize(static_cast<size_t>(total));
  }
  for (std::vector<pooledContact>& pool : self->contactPools) {
    for (const pooledContact& p : pool) {
      const size_t at = static_cast<size_t>(self->contactStarts[static_cast<size_t>(p.slot)]++);
      self->allContacts[at] = p.contact;
      if (levelled) self->allContactLevels[at] = p.level;
    }
  }
  for (size_t slot = 0; slot < n; ++slot) {
    if (self->contactCounts[slot] > COLLISION_CONTACT_CAPACITY) {
      self->contactStarts[slot] -= self->contactCounts[slot];
    }
  }
  if (levelled) orderPooledByLevel(self);
  // Which thread steps which movers changes from step to step: each pool keeps room for all the
  // pooled contacts of the busiest step seen, so that no later split of the same work allocates.
  const size_t pooled = static_cast<size_t>(total) - COLLISION_CONTACT_CAPACITY * listed;
  for (std::vector<pooledContact>& pool : self->contactPools) {
    makeRoom(&pool, pooled);
    pool.clear();
  }
}

// The pairs a step's contacts make, in the events' order: ascending mover id, then touches
// before sensors, static boxes before movers, ascending index or id; each pair once.
static void listPairs(const WorldState* self, std::vector<collisionPair>* pairs) {
  pairs->clear();
  const int32_t n = static_cast<int32_t>(self->movers.size());
  for (int32_t slot = 0; slot < n; ++slot) {
    int count = 0;
    const collisionContact* contacts = contactsOf(self, slot, &count);
    if (count == 0) continue;
    const size_t first = pairs->size();
    const int32_t id = WorldState_moverId(self, slot);
    for (int k = 0; k < count; ++k) {
      const collisionContact& c = contacts[k];
      pairs->push_back(collisionPair{id, c.index, c.kind, c.sensor, c.face, 0});
    }
    auto key = [](const collisionPair& e) {
      return (static_cast<uint64_t>(e.sensor) << 40) | (static_cast<uint64_t>(e.otherKind) << 32) |
             static_cast<uint32_t>(e.other);
    };
    // An insertion sort: stable, so that a pair keeps the face of its first contact, and without
    // the buffer a library's stable sort allocates. A mover's contacts are few.
    collisionPair* list = pairs->data() + first;
    const size_t length = pairs->size() - first;
    for (size_t i = 1; i < length; ++i) {
      const collisionPair e = list[i];
      size_t j = i;
      while (j > 0 && key(e) < key(list[j - 1])) {
        list[j] = list[j - 1];
        --j;
      }
      list[j] = e;
    }
    pairs->erase(std::unique(pairs->begin() + static_cast<std::ptrdiff_t>(first), pairs->end(),
                             [&key](const collisionPair& a, const collisionPair& b) {
                               return key(a) == key(b);
                             }),
                 pairs->end());
  }
}

static bool pairBefore(const collisionPair& a, const collisionPair& b) {
  if (a.mover != b.mover) return a.mover < b.mover;
  if (a.sensor != b.sensor) return a.sensor < b.sensor;
  if (a.otherKind != b.otherKind) return a.otherKind < b.otherKind;
  return a.other < b.other;
}

static uint64_t userDataOf(const WorldState* self, uint8_t kind, int32_t index) {
  if (kind == COLLISION_CONTACT_MOVER) {
    const int32_t slot = WorldState_moverSlot(self, index);
    return slot < 0 ? 0 : self->moverUserData[static_cast<size_t>(slot)];
  }
  const int32_t slot = WorldState_staticSlot(self, index);
  return slot < 0 ? 0 : self->staticUserData[static_cast<size_t>(slot)];
}

// An event of a pair, with the user data as it is now: an ended pair's removed side has none.
static collisionEvent eventOf(const WorldState* self, collisionPair pair, uint8_t face,
                              uint8_t began) {
  return collisionEvent{pair.mover,
                        pair.other,
                        userDataOf(self, COLLISION_CONTACT_MOVER, pair.mover),
                        userDataOf(self, pair.otherKind, pair.other),
                        pair.otherKind,
                        pair.sensor,
                        face,
                        began};
}

// After a step: this step's pairs against the last step's, into the lists of events. No
// allocation once the lists have held the busiest step's: the pairs keep the room of the most
// pairs seen, the events that of the most begins and ends.
static void listEvents(WorldState* self) {
  gatherContacts(self);
  self->previousPairs.swap(self->pairs);
  listPairs(self, &self->pairs);
  // The pairs swap back and forth: each list has room for the busiest step seen. Every pair of
  // this step may end in the next, so the end events have the pairs' room too; the begin events
  // keep the room of the most that began in a step.
  const size_t room = self->pairs.capacity();
  if (self->previousPairs.capacity() < room) self->previousPairs.reserve(room);
  if (self->endEvents.capacity() < room) self->endEvents.reserve(room);
  self->beginEvents.clear();
  self->endEvents.clear();
  size_t a = 0;
  size_t b = 0;
  const std::vector<collisionPair>& before = self->previousPairs;
  const std::vector<collisionPair>& now = self->pairs;
  while (a < before.size() || b < now.size()) {
    if (b == now.size() || (a < before.size() && pairBefore(before[a], now[b]))) {
      self->endEvents.push_back(eventOf(self, before[a++], COLLISION_FACE_NONE, 0));
    } else if (a == before.size() || pairBefore(now[b], before[a])) {
      const collisionPair pair = now[b++];
      self->beginEvents.push_back(eventOf(self, pair, pair.face, 1));
    } else {
      ++a;
      ++b;
    }
  }
}

const collisionEvent* CollisionWorld_beginEvents(const CollisionWorld* world, int* count) {
  const WorldState* self = world->state;
  *count = static_cast<int>(self->beginEvents.size());
  return self->beginEvents.data();
}

const collisionEvent* CollisionWorld_endEvents(const CollisionWorld* world, int* count) {
  const WorldState* self = world->state;
  *count = static_cast<int>(self->endEvents.size());
  return self->endEvents.data();
}

const collisionContact* CollisionWorld_contacts(const CollisionWorld* world, int32_t moverId,
                                                int* count) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) {
    *count = 0;
    return nullptr;
  }
  return contactsOf(self, id, count);
}

uint8_t CollisionWorld_contactFlags(const CollisionWorld* world, int32_t moverId) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return 0;
  return self->moverInfo[static_cast<size_t>(id)].flags & ~CRUSH_PENDING;
}

int32_t CollisionWorld_floorObject(const CollisionWorld* world, int32_t moverId) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return -1;
  return self->moverInfo[static_cast<size_t>(id)].floorIndex;
}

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

namespace {

// The search of CollisionWorld_boxBeside.
struct besideSearch {
  const WorldState* world;   // the world
  int32_t id;                // the mover asking
  collisionFace face;        // its face
  bool found;                // a box was found
  collisionContact contact;  // the first one
};

}  // namespace

static bool findStaticBeside(void* context, int32_t index) {
  besideSearch* search = static_cast<besideSearch*>(context);
  const WorldState* self = search->world;
  const collisionMoverInfo info = self->moverInfo[static_cast<size_t>(search->id)];
  const collisionStaticInfo box = self->staticInfo[static_cast<size_t>(index)];
  if (!collidesWithStatic(info, box)) return true;
  if (box.oneWay != 0) {
    const staticObject s = self->staticObjects[static_cast<size_t>(index)];
    const movingObject& m = self->movers[static_cast<size_t>(search->id)];
    if (search->face != COLLISION_FACE_BOTTOM || info.ignoresOneWay != 0 ||
        !(m.position.y >= (s.height + s.position.y) - COLLISION_EPSILON)) {
      return true;
    }
  }
  search->found = true;
  search->contact = collisionContact{
      WorldState_staticIndex(self, index), COLLISION_CONTACT_STATIC, search->face, 0, 0, 0.0f};
  return false;
}

static bool findMoverBeside(void* context, int32_t j) {
  besideSearch* search = static_cast<besideSearch*>(context);
  const WorldState* self = search->world;
  if (j == search->id || !moversMeet(self->moverInfo[static_cast<size_t>(search->id)],
                                     self->moverInfo[static_cast<size_t>(j)])) {
    return true;
  }
  search->found = true;
  search->contact = collisionContact{
      WorldState_moverId(self, j), COLLISION_CONTACT_MOVER, search->face, 0, 0, 0.0f};
  return false;
}

bool CollisionWorld_boxBeside(const CollisionWorld* world, int32_t moverId, collisionFace face,
                              float distance, collisionContact* contact) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size()) || !(distance > 0.0f)) {
    return false;
  }
  const movingObject& m = self->movers[static_cast<size_t>(id)];
  const float left = m.position.x;
  const float right = m.width + m.position.x;
  const float bottom = m.position.y;
  const float top = m.height + m.position.y;
  float stripLeft = left, stripRight = right, stripBottom = bottom, stripTop = top;
  switch (face) {
    case COLLISION_FACE_LEFT:
      stripLeft = left - distance;
      stripRight = left;
      break;
    case COLLISION_FACE_RIGHT:
      stripLeft = right;
      stripRight = right + distance;
      break;
    case COLLISION_FACE_BOTTOM:
      stripBottom = bottom - distance;
      stripTop = bottom;
      break;
    case COLLISION_FACE_TOP:
      stripBottom = top;
      stripTop = top + distance;
      break;
    default: return false;
  }
  besideSearch search{self, id, face, false, collisionContact{}};
  CollisionWorld_forEachStaticOverlapping(self, stripLeft, stripBottom, stripRight, stripTop,
                                          findStaticBeside, &search);
  if (!search.found) {
    CollisionWorld_forEachMoverOverlapping(self, stripLeft, stripBottom, stripRight, stripTop,
                                           findMoverBeside, &search);
  }
  if (search.found && contact != nullptr) *contact = search.contact;
  return search.found;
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
