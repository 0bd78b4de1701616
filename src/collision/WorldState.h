#pragma once
// The collision world's private record: its static boxes and their cells, its movers, their step
// records and the grid over them, and its threads. Only the library's own units (and tests that
// check internals) include it; programs use the calls of <veltrane/CollisionWorld.h>.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <veltrane/CollisionJobs.h>
#include <veltrane/CollisionSystem.h>
#include <veltrane/CollisionWorld.h>

namespace veltrane {

// What the world keeps of a static box besides its place.
struct collisionStaticInfo {
  uint32_t category;  // its category bits
  uint8_t present;    // 0 once removed (its index is never reused)
  uint8_t oneWay;     // 1: stops a mover only through its top face, from above
  uint8_t placed;     // 1: listed in the grid's cells; 0: tested in every pass
  uint8_t unused;     // padding, kept zero
};

// What the world keeps of a mover besides its box.
struct collisionMoverInfo {
  uint32_t category;         // its category bits
  uint32_t mask;             // the categories it collides with
  uint32_t sensorMask;       // the categories it passes through and reports
  uint8_t response;          // a collisionResponse
  uint8_t ignoresOneWay;     // 1: passes through one-way boxes (dropping through a platform)
  uint8_t flags;             // COLLISION_ON_FLOOR and the others, for the last step
  uint8_t numberOfContacts;  // contacts of the last step, up to 255, more than the ones kept
  int32_t floorIndex;        // the static box its bottom last stood on in the last step; -1 none
};

// One cell of the world's grid over the static boxes.
struct collisionCell {
  int32_t start;     // where its run of box indices begins in the world's cellEntries
  int32_t count;     // the boxes in it, ascending
  int32_t capacity;  // room in its run
};

// A rectangle a mover's box may occupy during a step: from its start to its unhindered end.
struct collisionHull {
  float left;    // lowest x
  float bottom;  // lowest y
  float right;   // highest x
  float top;     // highest y
};

// The world's state, behind CollisionWorld::state. Value-initialised it is an empty world.
struct WorldState {
  // Static boxes, by index; a removed box keeps its slot.
  std::vector<staticObject> staticObjects;      // their places and sizes
  std::vector<collisionStaticInfo> staticInfo;  // their categories and flags
  int32_t numberOfStaticObjectsPresent;         // boxes not removed

  // The grid over the static boxes: cells of cellSize, cell (c, r) covering
  // [(firstColumn + c) * cellSize, ...). Each cell lists its boxes in ascending index, in its own
  // run of cellEntries that grows in place or moves to the end when full.
  float cellSize;                    // side of a cell, a power of two
  double inverseCellSize;            // 1 / cellSize
  int64_t firstColumn;               // cell number of column 0
  int64_t firstRow;                  // cell number of row 0
  int32_t cellsAcross;               // columns; 0 before the first build
  int32_t cellsDown;                 // rows
  std::vector<collisionCell> cells;  // row after row, each cell's run in cellEntries

  std::vector<int32_t> cellEntries;      // the runs
  int64_t abandonedEntries;              // room left behind by runs that moved
  std::vector<int32_t> alwaysTested;     // ascending: boxes too large or not finite for cells
  int32_t boxesOutsideGrid;              // boxes added or moved beyond the cells since a build
  int32_t numberOfStaticObjectsAtBuild;  // boxes present when the cells were last laid out
  uint8_t staticFiltersUsed;  // 1 once a box has a category not the default or is one-way

  // Movers, by id.
  std::vector<movingObject> movers;  // their boxes: write them through CollisionWorld_mover
  std::vector<collisionMoverInfo> moverInfo;  // their filters, responses and step flags
  std::vector<collisionContact> contacts;     // COLLISION_CONTACT_CAPACITY a mover
  std::vector<collisionHull> hulls;           // each mover's hull in the step being run

  // The grid over the movers' hulls, laid out anew at each step's start: hulls hashed into
  // buckets by cell, each bucket's ids ascending. Sized when movers are added.
  double moverInverseCellSize;              // 1 / side of a mover cell
  uint32_t moverBucketMask;                 // buckets - 1, a power of two less one
  std::vector<int32_t> moverBucketStart;    // bucket b's ids: [start[b], start[b + 1])
  std::vector<int32_t> moverBucketEntries;  // the ids
  std::vector<uint8_t> moverPlaced;         // 1: the mover's hull is in buckets, 0: always tested
  std::vector<int32_t> alwaysTestedMovers;  // ascending: movers whose hulls are too large
  int32_t numberOfAlwaysTestedMovers;       // entries used in alwaysTestedMovers
  uint8_t moverGridValid;                   // 1 from a step's start until a mover is handed out
  std::vector<uint8_t> moverChanged;        // 1: handed out or pushed since the grid was laid out
  std::vector<int32_t> changedMovers;       // those ids, each once
  std::vector<int32_t> pushedMovers;        // scratch of a static box's move: movers in its way

  collisionThreading threading;  // the threads or job system a step runs on, and its groups
};

// The threads a step runs on, for the world's own units.
int CollisionWorld_numberOfThreads(const WorldState* self);

}  // namespace veltrane
