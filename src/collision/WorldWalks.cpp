// The walks over the boxes present: the static boxes through their cells, the movers through the
// grid over their hulls while it holds them all, each in ascending order and without allocating
// (CollisionWorldInternal.h). The queries and the step's push-out read the world through them.
#include <algorithm>
#include <cmath>

#include "CollisionCells.h"
#include "CollisionPass.h"
#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "MoverGrid.h"
#include "WorldState.h"

namespace veltrane {

// Calls visit with the index of each present static box that overlaps the given rectangle; the
// second walk does the same for movers. Both first gather candidates into a fixed array on the
// stack, then run the exact overlap test on each. When gathering fails, they scan the whole list
// instead, so a full array costs time but loses no box. A visit that returns false ends the walk,
// and a NaN edge or an empty list visits nothing.
void CollisionWorld_forEachStaticOverlapping(const WorldState* self, float left, float bottom,
                                             float right, float top, bool (*visit)(void*, int32_t),
                                             void* context) {
  const int32_t n = static_cast<int32_t>(self->staticObjects.size());
  if (n == 0 || std::isnan(left) || std::isnan(bottom) || std::isnan(right) || std::isnan(top)) {
    return;
  }
  int32_t candidates[QUERY_CAPACITY];
  int count = -1;
  if (self->cellsAcross > 0) {
    const cellBlock block = blockOf(self, queryExtent(left, right), queryExtent(bottom, top));
    // Bounds the cell lookups as well: a wide query over mostly empty cells would otherwise walk
    // them all to gather little.
    if (cellsIn(block) <= QUERY_CAPACITY) {
      count = 0;
      for (int32_t row = block.row0; row <= block.row1 && count >= 0; ++row) {
        for (int32_t column = block.column0; column <= block.column1; ++column) {
          const collisionCell cell = self->cells[StaticCells_cellAt(self, row, column)];
          // Tested before copying, so the array is never overrun. The break leaves only this row;
          // count at -1 then ends the outer loop.
          if (cell.count > QUERY_CAPACITY - count) {
            count = -1;
            break;
          }
          const int32_t* run = self->cellEntries.data() + cell.start;
          for (int32_t k = 0; k < cell.count; ++k) candidates[count++] = run[k];
        }
      }
      const int numberAlways = static_cast<int>(self->alwaysTested.size());
      // count must be checked first: at -1 the room would come out as QUERY_CAPACITY + 1, and the
      // first write would land on candidates[-1].
      if (count >= 0 && numberAlways <= QUERY_CAPACITY - count) {
        for (int k = 0; k < numberAlways; ++k) {
          candidates[count++] = self->alwaysTested[static_cast<size_t>(k)];
        }
        // A box listed in several cells is gathered once for each. Sorting 7, 2, 7 and dropping
        // repeats leaves 2, 7, so each box is visited once, in the scan's order.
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
    // Presence is not tested here as it is in the scan, so the cells and alwaysTested must list
    // only present boxes.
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
  int32_t candidates[CANDIDATE_CAPACITY];
  // Every mover, whatever its filter.
  const extent x = queryExtent(left, right);
  const extent y = queryExtent(bottom, top);
  const int count =
      MoverGrid_gather(self, -1, collisionMoverInfo{}, false,
                       collisionHull{x.low, y.low, x.high, y.high}, candidates, CANDIDATE_CAPACITY);
  // A negative count means there is no usable candidate list, so every mover is tested.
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

}  // namespace veltrane
