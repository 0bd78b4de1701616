// The grid over the static boxes: laid out over the boxes present as the grid over them would be,
// each cell's run of box indices kept ascending as boxes are added, moved and removed, and the
// boxes a motion can meet gathered from it.
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <veltrane/CollisionGrid.h>

#include "CollisionCells.h"
#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "WorldState.h"

namespace veltrane {

// Boxes placed beyond the cells before they are laid out again over the boxes present.
static const int32_t MIN_BOXES_OUTSIDE_BEFORE_LAYOUT = 64;

// Room a full cell's run gets when it moves to the end of the entries.
static const int32_t MIN_CELL_CAPACITY = 4;

// Lays the cells out afresh over the boxes present, as the grid over them would be: the same
// cell size and the same cells, each cell's run exactly full. Written straight into the world's
// arrays, whose room is kept, so that a restore laying them out again allocates nothing once the
// world has held its most boxes.
void StaticCells_layOut(WorldState* self) {
  const int n = static_cast<int>(self->staticObjects.size());
  const staticObject* boxes = self->staticObjects.data();
  const collisionStaticInfo* info = self->staticInfo.data();
  // More boxes than the grid takes are all tested in every pass: slow, but the same bits.
  const bool inCells = n <= COLLISION_GRID_MAX_STATIC_OBJECTS;
  // A removed box is never placed, and the cells are found over the boxes present.
  const cellFrame frame = cellFrameOf(
      boxes, inCells ? n : 0, [info](int i) { return info[i].present != 0; }, &self->cellSamples);
  self->cellSize = frame.cellSize;
  self->inverseCellSize = frame.inverseCellSize;
  self->firstColumn = frame.firstColumn;
  self->firstRow = frame.firstRow;
  self->cellsAcross = frame.cellsAcross;
  self->cellsDown = frame.cellsDown;
  const size_t numberOfCells =
      static_cast<size_t>(frame.cellsAcross) * static_cast<size_t>(frame.cellsDown);
  self->cells.resize(numberOfCells);
  // A cell with no box names none first.
  std::fill(self->cells.begin(), self->cells.end(), collisionCell{0, 0, 0, -1});
  self->alwaysTested.clear();

  // Each cell's boxes counted into its capacity, the runs laid end to end, then filled in
  // ascending index, so that each run is ascending and exactly full.
  collisionCell* cells = self->cells.data();
  for (int i = 0; i < n; ++i) {
    collisionStaticInfo* boxInfo = &self->staticInfo[static_cast<size_t>(i)];
    boxInfo->placed = 0;
    if (boxInfo->present == 0) continue;
    const thresholds x = thresholdsOf(boxes[i].position.x, boxes[i].width);
    const thresholds y = thresholdsOf(boxes[i].position.y, boxes[i].height);
    if (inCells && placeable(x) && placeable(y)) {
      const cellBlock block = blockOfBox(self, x, y);
      if (cellsIn(block) <= MAX_CELLS_OF_A_BOX) {
        boxInfo->placed = 1;
        for (int32_t row = block.row0; row <= block.row1; ++row) {
          for (int32_t column = block.column0; column <= block.column1; ++column) {
            ++cells[StaticCells_cellAt(self, row, column)].capacity;
          }
        }
        continue;
      }
    }
    self->alwaysTested.push_back(i);
  }
  int32_t total = 0;
  for (size_t cell = 0; cell < numberOfCells; ++cell) {
    cells[cell].start = total;
    total += cells[cell].capacity;
  }
  self->cellEntries.resize(static_cast<size_t>(total));
  int32_t* entries = self->cellEntries.data();
  int32_t holdingMore = 0;
  for (int i = 0; i < n; ++i) {
    if (info[i].placed == 0) continue;
    const cellBlock block = blockOfBox(self, thresholdsOf(boxes[i].position.x, boxes[i].width),
                                       thresholdsOf(boxes[i].position.y, boxes[i].height));
    for (int32_t row = block.row0; row <= block.row1; ++row) {
      for (int32_t column = block.column0; column <= block.column1; ++column) {
        collisionCell* cell = &cells[StaticCells_cellAt(self, row, column)];
        if (cell->count == 0) cell->first = i;
        if (cell->count == 1) ++holdingMore;
        entries[cell->start + cell->count++] = i;
      }
    }
  }
  self->cellsHoldingMore = holdingMore;
  self->abandonedEntries = 0;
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
  if (count == 1) ++self->cellsHoldingMore;
  cell->count = count + 1;
  cell->first = run[0];
}

static void removeFromCell(WorldState* self, size_t at, int32_t index) {
  collisionCell* cell = &self->cells[at];
  int32_t* run = self->cellEntries.data() + cell->start;
  const int32_t count = cell->count;
  int32_t k = 0;
  while (k < count && run[k] != index) ++k;
  if (k == count) return;
  for (; k + 1 < count; ++k) run[k] = run[k + 1];
  if (count == 2) --self->cellsHoldingMore;
  cell->count = count - 1;
  cell->first = count > 1 ? run[0] : -1;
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
void StaticCells_place(WorldState* self, int32_t index) {
  const staticObject s = self->staticObjects[static_cast<size_t>(index)];
  collisionStaticInfo* info = &self->staticInfo[static_cast<size_t>(index)];
  const thresholds x = thresholdsOf(s.position.x, s.width);
  const thresholds y = thresholdsOf(s.position.y, s.height);
  if (placeable(x) && placeable(y)) {
    const cellBlock block = blockOfBox(self, x, y);
    if (cellsIn(block) <= MAX_CELLS_OF_A_BOX) {
      for (int32_t row = block.row0; row <= block.row1; ++row) {
        for (int32_t column = block.column0; column <= block.column1; ++column) {
          insertIntoCell(self, StaticCells_cellAt(self, row, column), index);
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
void StaticCells_unplace(WorldState* self, int32_t index) {
  const staticObject s = self->staticObjects[static_cast<size_t>(index)];
  if (self->staticInfo[static_cast<size_t>(index)].placed != 0) {
    const cellBlock block =
        blockOfBox(self, thresholdsOf(s.position.x, s.width), thresholdsOf(s.position.y, s.height));
    for (int32_t row = block.row0; row <= block.row1; ++row) {
      for (int32_t column = block.column0; column <= block.column1; ++column) {
        removeFromCell(self, StaticCells_cellAt(self, row, column), index);
      }
    }
    return;
  }
  const auto at = std::lower_bound(self->alwaysTested.begin(), self->alwaysTested.end(), index);
  if (at != self->alwaysTested.end() && *at == index) self->alwaysTested.erase(at);
}

// Lays the cells out again once many boxes lie beyond them or much room was left behind, so that
// edits cost what they do in a fresh world, on average.
void StaticCells_layOutIfWorn(WorldState* self) {
  const bool manyOutside = self->boxesOutsideGrid >
                           MIN_BOXES_OUTSIDE_BEFORE_LAYOUT + self->numberOfStaticObjectsAtBuild / 4;
  const bool muchAbandoned =
      self->abandonedEntries > 1024 + static_cast<int64_t>(self->cellEntries.size()) / 2;
  if (manyOutside || muchAbandoned) StaticCells_layOut(self);
}

// Gathers the present static boxes a motion over x, y can meet, ascending, into out; -1 when
// they are more than capacity or the motion spans too many cells.
int StaticCells_gather(const WorldState* self, extent x, extent y, int32_t* out, int capacity) {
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
    const collisionCell* rowCells = self->cells.data() + StaticCells_cellAt(self, row, 0);
    for (int32_t column = block.column0; column <= block.column1; ++column) {
      const collisionCell cell = rowCells[column];
      if (cell.count > capacity - count) return -1;
      if (count == capacity) continue;
      // An empty cell's first (-1) is written and not counted: in a maze a branch on whether a
      // cell holds a wall is missed on every other cell.
      out[count] = cell.first;
      const int32_t* run = entries + cell.start;
      for (int32_t k = 1; k < cell.count; ++k) out[count + k] = run[k];
      count += cell.count;
    }
  }
  const int numberAlways = static_cast<int>(self->alwaysTested.size());
  if (numberAlways > capacity - count) return -1;
  for (int k = 0; k < numberAlways; ++k) out[count++] = self->alwaysTested[static_cast<size_t>(k)];
  return sortedWithoutRepeats(out, count);
}

void StaticCells_beginRestore(WorldState* self, staticCellsRestore* restore, size_t slots) {
  restore->inPlace = self->cellsAcross != 0;
  restore->changed = 0;
  // Moving a box costs about ten boxes' share of a layout.
  restore->most = 64 + static_cast<int64_t>(slots / 16);
  for (size_t slot = slots; restore->inPlace && slot < self->staticObjects.size(); ++slot) {
    if (self->staticInfo[slot].present == 0) continue;
    if (++restore->changed > restore->most) {
      restore->inPlace = false;
    } else {
      StaticCells_unplace(self, static_cast<int32_t>(slot));
    }
  }
}

void StaticCells_restoreSlot(WorldState* self, staticCellsRestore* restore, size_t slot,
                             staticObject box, collisionStaticInfo info) {
  staticObject* now = &self->staticObjects[slot];
  collisionStaticInfo* nowInfo = &self->staticInfo[slot];
  // Compared as bits: the cells follow the boxes' bits, and NaN is unequal to itself.
  const bool same = nowInfo->present == info.present &&
                    (info.present == 0 || std::memcmp(now, &box, sizeof box) == 0);
  if (!same && restore->inPlace && ++restore->changed > restore->most) restore->inPlace = false;
  if (same || !restore->inPlace) {
    info.placed = nowInfo->placed;
    *now = box;
    *nowInfo = info;
    return;
  }
  if (nowInfo->present != 0) StaticCells_unplace(self, static_cast<int32_t>(slot));
  info.placed = 0;
  *now = box;
  *nowInfo = info;
  if (info.present != 0) StaticCells_place(self, static_cast<int32_t>(slot));
}

void StaticCells_endRestore(WorldState* self, const staticCellsRestore* restore) {
  if (restore->inPlace) {
    StaticCells_layOutIfWorn(self);
  } else {
    StaticCells_layOut(self);
  }
}

// A value-initialised world has no cells yet: they are laid out at the first edit.
void StaticCells_ensure(WorldState* self) {
  if (self->cellsAcross == 0) StaticCells_layOut(self);
}

void CollisionWorld_layOutStaticCells(WorldState* self) { StaticCells_layOut(self); }

}  // namespace veltrane
