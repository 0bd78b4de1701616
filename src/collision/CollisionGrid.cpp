#include <veltrane/CollisionGrid.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "CollisionCells.h"
#include "CollisionPass.h"
#include "Limits.h"

namespace veltrane {

// Entries are counted in int32_t: the most boxes times the most cells of each must fit.
static_assert(int64_t{COLLISION_GRID_MAX_STATIC_OBJECTS} * MAX_CELLS_OF_A_BOX <= INT32_MAX,
              "a grid's cell entries must be countable in int32_t");

static void buildCells(CollisionGrid* self, const staticObject* staticObjects,
                       int numberOfStaticObjects) {
  const int n = numberOfStaticObjects > 0 ? numberOfStaticObjects : 0;
  self->staticObjects.assign(staticObjects, staticObjects + n);
  self->cellStart.clear();
  self->cellEntries.clear();
  self->alwaysTested.clear();

  std::vector<float> sizes;
  const cellFrame frame = cellFrameOf(
      self->staticObjects.data(), n, [](int) { return true; }, &sizes);
  self->cellSize = frame.cellSize;
  self->inverseCellSize = frame.inverseCellSize;
  self->firstColumn = frame.firstColumn;
  self->firstRow = frame.firstRow;
  self->cellsAcross = frame.cellsAcross;
  self->cellsDown = frame.cellsDown;

  // Count each cell's boxes, then fill the cells in array order so each list is ascending.
  // Boxes too far out or not finite (NaN fails the comparison) are tested always.
  const size_t numberOfCells =
      static_cast<size_t>(self->cellsAcross) * static_cast<size_t>(self->cellsDown);
  std::vector<uint8_t> placed(static_cast<size_t>(n), 0);
  std::vector<cellBlock> blocks(static_cast<size_t>(n));
  std::vector<int32_t> counts(numberOfCells + 1, 0);
  for (int i = 0; i < n; ++i) {
    const staticObject& s = self->staticObjects[static_cast<size_t>(i)];
    const thresholds x = thresholdsOf(s.position.x, s.width);
    const thresholds y = thresholdsOf(s.position.y, s.height);
    if (placeable(x) && placeable(y)) {
      const cellBlock block = blockOfBox(self, x, y);
      if (cellsIn(block) <= MAX_CELLS_OF_A_BOX) {
        placed[static_cast<size_t>(i)] = 1;
        blocks[static_cast<size_t>(i)] = block;
        for (int32_t row = block.row0; row <= block.row1; ++row) {
          for (int32_t column = block.column0; column <= block.column1; ++column) {
            ++counts[static_cast<size_t>(row) * static_cast<size_t>(self->cellsAcross) +
                     static_cast<size_t>(column)];
          }
        }
      }
    }
    if (placed[static_cast<size_t>(i)] == 0) {
      self->alwaysTested.push_back(i);
    }
  }
  self->cellStart.assign(numberOfCells + 1, 0);
  int32_t total = 0;
  for (size_t cell = 0; cell < numberOfCells; ++cell) {
    self->cellStart[cell] = total;
    total += counts[cell];
    counts[cell] = self->cellStart[cell];
  }
  self->cellStart[numberOfCells] = total;
  self->cellEntries.assign(static_cast<size_t>(total), 0);
  for (int i = 0; i < n; ++i) {
    if (placed[static_cast<size_t>(i)] == 0) {
      continue;
    }
    const cellBlock block = blocks[static_cast<size_t>(i)];
    for (int32_t row = block.row0; row <= block.row1; ++row) {
      for (int32_t column = block.column0; column <= block.column1; ++column) {
        const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(self->cellsAcross) +
                            static_cast<size_t>(column);
        self->cellEntries[static_cast<size_t>(counts[cell]++)] = i;
      }
    }
  }
}

bool CollisionGrid_build(CollisionGrid* self, const staticObject* staticObjects,
                         int numberOfStaticObjects) {
  if (numberOfStaticObjects > COLLISION_GRID_MAX_STATIC_OBJECTS) {
    buildCells(self, nullptr, 0);
    return false;
  }
  buildCells(self, staticObjects, numberOfStaticObjects);
  return true;
}

// Gathers the boxes of a block of cells and the always tested ones, ascending and each once, into
// candidates. -1 when they are more than capacity.
__attribute__((always_inline)) static inline int gatherCandidates(const CollisionGrid* self,
                                                                  cellBlock block,
                                                                  int32_t* candidates,
                                                                  int capacity) {
  int count = 0;
  const int32_t* entries = self->cellEntries.data();
  // Top row first: levels usually list their tiles a row at a time from the top, as map files
  // store them, and then the rows come out in ascending order and the sort below has no work.
  for (int32_t row = block.row1; row >= block.row0; --row) {
    const int32_t* start = self->cellStart.data() + static_cast<ptrdiff_t>(row) * self->cellsAcross;
    const int32_t begin = start[block.column0];
    const int32_t end = start[block.column1 + 1];
    // The cells of a row are contiguous, so a row's entries are copied in one run.
    if (end - begin > capacity - count) {
      return -1;
    }
    for (int32_t k = begin; k < end; ++k) {
      candidates[count++] = entries[k];
    }
  }
  const int numberAlways = static_cast<int>(self->alwaysTested.size());
  if (numberAlways > capacity - count) {
    return -1;
  }
  for (int k = 0; k < numberAlways; ++k) {
    candidates[count++] = self->alwaysTested[static_cast<size_t>(k)];
  }
  return sortedWithoutRepeats(candidates, count);
}

template <bool xTowardsLower, bool yTowardsLower, bool traced>
static bool findEarliestContactAmong(const movingObject* movingObject,
                                     const staticObject* staticObjects, const int32_t* candidates,
                                     int numberOfCandidates, passMotion motion,
                                     collision* bestCollision, int* bestIndex) {
  bool collided = false;
  for (int k = 0; k < numberOfCandidates; ++k) {
    const int32_t index = candidates[k];
    considerStaticObject<xTowardsLower, yTowardsLower, traced>(
        movingObject, staticObjects[index], index, motion.sweepX, motion.sweepY, motion.tieWindow,
        bestCollision, bestIndex, &collided);
  }
  return collided;
}

static void traceCellBlock(const CollisionGrid* self, collisionTrace* trace, cellBlock block) {
  if (trace->numberOfCellBlocks < COLLISION_TRACE_CAPACITY) {
    const float size = self->cellSize;
    trace->cellBlockLow[trace->numberOfCellBlocks] =
        Vector2{static_cast<float>(self->firstColumn + block.column0) * size,
                static_cast<float>(self->firstRow + block.row0) * size};
    trace->cellBlockHigh[trace->numberOfCellBlocks] =
        Vector2{static_cast<float>(self->firstColumn + block.column1 + 1) * size,
                static_cast<float>(self->firstRow + block.row1 + 1) * size};
    ++trace->numberOfCellBlocks;
  }
}

namespace {

// A resolution's candidates, on its own stack: the grid itself is shared and never written. A
// pass after a contact moves within the motion of the pass before it, so it usually reuses them.
struct gridCandidates {
  extent x;                             // the motion's extent they were gathered for
  extent y;                             // along y
  cellBlock block;                      // the cells they came from
  int count;                            // entries in indices; -1 before the first gathering
  int32_t indices[CANDIDATE_CAPACITY];  // ascending box indices
};

}  // namespace

// One pass through the grid: the boxes of the cells the motion spans, in array order.
template <bool traced>
static bool findEarliestContactInGrid(const CollisionGrid* self, const movingObject* movingObject,
                                      passMotion motion, collision* bestCollision, int* bestIndex,
                                      collisionTrace* trace, gridCandidates* candidates) {
  const staticObject* staticObjects = self->staticObjects.data();
  const int n = static_cast<int>(self->staticObjects.size());
  extent x{};
  extent y{};
  const bool finite = motionExtentOf(movingObject, &x, &y);
  bool scanArray = n <= MAX_STATIC_OBJECTS_LISTED_IN_FULL || !finite;
  cellBlock block{0, self->cellsAcross - 1, 0, self->cellsDown - 1};
  if (!scanArray) {
    const bool within = candidates->count >= 0 && x.low >= candidates->x.low &&
                        x.high <= candidates->x.high && y.low >= candidates->y.low &&
                        y.high <= candidates->y.high;
    if (within) {
      block = candidates->block;
    } else {
      block = blockOfMotion(self, x, y);
      candidates->count =
          cellsIn(block) <= MAX_CELLS_OF_A_PASS
              ? gatherCandidates(self, block, candidates->indices, CANDIDATE_CAPACITY)
              : -1;
      candidates->x = x;
      candidates->y = y;
      candidates->block = block;
    }
    scanArray = candidates->count < 0;
  }
  if (traced) {
    traceCellBlock(self, trace, block);
    trace->numberOfStaticObjectsTested += scanArray ? n : candidates->count;
  }
  if (scanArray) {
    return findEarliestContactInArray<traced>(movingObject, staticObjects, n, motion, bestCollision,
                                              bestIndex);
  }
  const int count = candidates->count;
  const int32_t* indices = candidates->indices;
  if (motion.sweepX.towardsLower) {
    return motion.sweepY.towardsLower
               ? findEarliestContactAmong<true, true, traced>(
                     movingObject, staticObjects, indices, count, motion, bestCollision, bestIndex)
               : findEarliestContactAmong<true, false, traced>(
                     movingObject, staticObjects, indices, count, motion, bestCollision, bestIndex);
  }
  return motion.sweepY.towardsLower
             ? findEarliestContactAmong<false, true, traced>(
                   movingObject, staticObjects, indices, count, motion, bestCollision, bestIndex)
             : findEarliestContactAmong<false, false, traced>(
                   movingObject, staticObjects, indices, count, motion, bestCollision, bestIndex);
}

// The passes of one resolution through the grid, built twice so that a resolution without a
// trace does none of the trace's work.
template <bool traced>
static void resolveInGrid(const CollisionGrid* self, movingObject* movingObject,
                          collisionTrace* trace) {
  gridCandidates candidates;
  candidates.count = -1;
  resolveInPasses(
      movingObject,
      [self, &candidates](const struct movingObject* object, passMotion motion,
                          collision* bestCollision, int* bestIndex, collisionTrace* passTrace) {
        return findEarliestContactInGrid<traced>(self, object, motion, bestCollision, bestIndex,
                                                 passTrace, &candidates);
      },
      trace);
}

void CollisionGrid_resolveCollisions(const CollisionGrid* self, movingObject* movingObject) {
  const int n = static_cast<int>(self->staticObjects.size());
  if (n <= MAX_STATIC_OBJECTS_LISTED_IN_FULL) {
    resolveCollisions(movingObject, self->staticObjects.data(), n);
    return;
  }
  resolveInGrid<false>(self, movingObject, nullptr);
}

void CollisionGrid_resolveCollisionsTraced(const CollisionGrid* self, movingObject* movingObject,
                                           collisionTrace* trace) {
  if (trace == nullptr) {
    CollisionGrid_resolveCollisions(self, movingObject);
    return;
  }
  resolveInGrid<true>(self, movingObject, trace);
  trace->cellSize = self->cellSize;
}

void CollisionGrid_forEachOverlapping(const CollisionGrid* self, float left, float bottom,
                                      float right, float top, void (*visit)(void*, int),
                                      void* context) {
  const int n = static_cast<int>(self->staticObjects.size());
  const staticObject* staticObjects = self->staticObjects.data();
  // A NaN bound fails every comparison: nothing overlaps.
  if (std::isnan(left) || std::isnan(bottom) || std::isnan(right) || std::isnan(top)) {
    return;
  }
  const cellBlock block = blockOf(self, queryExtent(left, right), queryExtent(bottom, top));
  int32_t candidates[QUERY_CAPACITY];
  const int count = cellsIn(block) <= QUERY_CAPACITY
                        ? gatherCandidates(self, block, candidates, QUERY_CAPACITY)
                        : -1;
  if (count < 0) {
    for (int i = 0; i < n; ++i) {
      if (overlapsOpen(staticObjects[i], left, bottom, right, top)) {
        visit(context, i);
      }
    }
    return;
  }
  for (int k = 0; k < count; ++k) {
    if (overlapsOpen(staticObjects[candidates[k]], left, bottom, right, top)) {
      visit(context, candidates[k]);
    }
  }
}

int CollisionGrid_mostOverlapping(const CollisionGrid* self, float width, float height) {
  const int n = static_cast<int>(self->staticObjects.size());
  // A box that overlaps the rectangle has an entry in a cell the rectangle covers: it covers at
  // most floor(size / cellSize) + 2 cells along an axis, one more for the rounding of the size.
  const double columns = std::floor(static_cast<double>(width) * self->inverseCellSize) + 3.0;
  const double rows = std::floor(static_cast<double>(height) * self->inverseCellSize) + 3.0;
  if (!(columns >= 0.0 && rows >= 0.0)) {
    return n;
  }
  const int32_t across = self->cellsAcross;
  const int32_t down = self->cellsDown;
  const int32_t k = columns < static_cast<double>(across) ? static_cast<int32_t>(columns) : across;
  const int32_t m = rows < static_cast<double>(down) ? static_cast<int32_t>(rows) : down;
  const auto entries = [self, across](int32_t row, int32_t column) {
    const size_t cell =
        static_cast<size_t>(row) * static_cast<size_t>(across) + static_cast<size_t>(column);
    return static_cast<int64_t>(self->cellStart[cell + 1] - self->cellStart[cell]);
  };
  // The most entries in any k x m block of cells: per column the sum over the last m rows, then
  // a window of k of those along the row.
  std::vector<int64_t> columnSums(static_cast<size_t>(across), 0);
  int64_t most = 0;
  for (int32_t row = 0; row < down; ++row) {
    for (int32_t column = 0; column < across; ++column) {
      columnSums[static_cast<size_t>(column)] +=
          entries(row, column) - (row >= m ? entries(row - m, column) : 0);
    }
    if (row + 1 < m) {
      continue;
    }
    int64_t window = 0;
    for (int32_t column = 0; column < across; ++column) {
      window += columnSums[static_cast<size_t>(column)] -
                (column >= k ? columnSums[static_cast<size_t>(column - k)] : 0);
      most = std::max(most, window);
    }
  }
  most += static_cast<int64_t>(self->alwaysTested.size());
  return most < static_cast<int64_t>(n) ? static_cast<int>(most) : n;
}

int CollisionGrid_numberOfStaticObjects(const CollisionGrid* self) {
  return static_cast<int>(self->staticObjects.size());
}

const staticObject* CollisionGrid_staticObjects(const CollisionGrid* self) {
  return self->staticObjects.data();
}

size_t CollisionGrid_memoryBytes(const CollisionGrid* self) {
  return self->staticObjects.capacity() * sizeof(staticObject) +
         (self->cellStart.capacity() + self->cellEntries.capacity() +
          self->alwaysTested.capacity()) *
             sizeof(int32_t);
}

}  // namespace veltrane
