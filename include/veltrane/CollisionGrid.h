#pragma once
// The broad phase: a uniform grid over the static boxes, so that a step tests only the boxes its
// motion can reach, with exactly the result of the full scan over the same array.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <veltrane/CollisionSystem.h>

namespace veltrane {

// Built once from an array of static boxes, then only read: threads may share one.
struct CollisionGrid {
  std::vector<staticObject> staticObjects;  // the boxes, in the order they were given
  float cellSize;                           // side of a square cell, a power of two
  double inverseCellSize;                   // 1 / cellSize: x * it is exact, its floor x's cell
  int64_t firstColumn;                      // the cell number floor(x / cellSize) of column 0
  int64_t firstRow;                         // and of row 0
  int32_t cellsAcross;                      // columns, at least 1
  int32_t cellsDown;                        // rows, at least 1
  std::vector<int32_t> cellStart;     // cell (column, row)'s entries: [start, start of the next)
  std::vector<int32_t> cellEntries;   // box indices, ascending within each cell
  std::vector<int32_t> alwaysTested;  // ascending: boxes too large or not finite to place in cells
};

// The most boxes a grid is built from: a box placed in cells lies in at most 64 of them and the
// cells' entries are counted in int32_t, so 64 entries a box stay within 2^31 - 1. The cells are
// then at most twice the boxes and 64 more (a level's 2^24 boxes are well within both).
static const int COLLISION_GRID_MAX_STATIC_OBJECTS = 33554431;

// Builds the grid from the array, keeping its own copy; the only place the grid allocates. False,
// leaving an empty grid that meets nothing, for more than COLLISION_GRID_MAX_STATIC_OBJECTS boxes,
// whose array is then not read.
bool CollisionGrid_build(CollisionGrid* self, const staticObject* staticObjects,
                         int numberOfStaticObjects);

// resolveCollisions over the array the grid was built from, bit for bit, testing fewer boxes.
void CollisionGrid_resolveCollisions(const CollisionGrid* self, movingObject* movingObject);

// The same, also writing what it did into trace (which may be null), grid cells included.
void CollisionGrid_resolveCollisionsTraced(const CollisionGrid* self, movingObject* movingObject,
                                           collisionTrace* trace);

// Calls visit(context, index) for each box overlapping the open rectangle (left, right) x (bottom,
// top), in ascending array order, without allocating.
void CollisionGrid_forEachOverlapping(const CollisionGrid* self, float left, float bottom,
                                      float right, float top, void (*visit)(void*, int),
                                      void* context);

// At most how many boxes one CollisionGrid_forEachOverlapping visits for a rectangle no wider
// than width and no taller than height, wherever it lies: so that a caller can make room for them
// once, before its frames. Counts each box once per cell it is listed in, so it may say more.
int CollisionGrid_mostOverlapping(const CollisionGrid* self, float width, float height);

// How many boxes the grid was built from.
int CollisionGrid_numberOfStaticObjects(const CollisionGrid* self);

// The boxes the grid was built from, in their order.
const staticObject* CollisionGrid_staticObjects(const CollisionGrid* self);

// The bytes the grid holds on the heap, its copy of the boxes included.
size_t CollisionGrid_memoryBytes(const CollisionGrid* self);

}  // namespace veltrane
