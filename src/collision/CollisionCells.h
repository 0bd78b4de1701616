#pragma once
// The cells of a uniform grid of power-of-two squares, shared by the grid over an array of static
// boxes and by the collision world, so that both place boxes and motions by the same arithmetic.
// Private to the collision system's units.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CellNumbers.h"
#include "CollisionPass.h"

namespace veltrane {

// A box is placed in the cells between its faces' thresholds, computed as the swept test computes
// them, and a pass looks in the cells its motion spans, between the lowest and the highest of the
// moving box's edges at either end. The swept test reports a contact only where a face's threshold
// lies within that motion and the other axis's thresholds overlap it, so the motion and the box
// then share a cell. That holds exactly because a cell is a power of two in size: a coordinate's
// cell number is a float times a power of two, exact in double, so no rounding moves a coordinate
// across a cell's edge. A high end lying on a cell's edge counts in the cell below, as nothing
// beyond it can be met: a unit tile lies in one cell of a unit grid, and a unit box sliding along
// a corridor of unit tiles looks only at the cells of its own row.

// A box spanning more cells than this is tested in every pass instead of being placed in cells.
static const int64_t MAX_CELLS_OF_A_BOX = 64;

// A pass whose motion spans more cells than this scans the whole array instead.
static const int64_t MAX_CELLS_OF_A_PASS = 1024;

// The records below are shared by the world's units through their private headers: they are
// not in an unnamed namespace, so that a function of one unit may take them from another.

// A closed range of columns and rows.
struct cellBlock {
  int32_t column0;  // first column
  int32_t column1;  // last column, inclusive
  int32_t row0;     // first row
  int32_t row1;     // last row, inclusive
};

// The closed extent of a box or a motion along one axis.
struct extent {
  float low;   // lowest coordinate
  float high;  // highest coordinate
};

// A box's face thresholds along one axis, as the swept test computes them.
struct thresholds {
  float low;   // the low face's, met by motion towards higher values
  float high;  // the high face's, met by motion towards lower values
};

// The ceiling of a cell number, by conversion as floorOf is.
static inline int64_t ceilOf(double t) {
  const double clamped = std::min(std::max(t, -MAX_CELL_NUMBER), MAX_CELL_NUMBER);
  const int64_t i = static_cast<int64_t>(clamped);
  return static_cast<double>(i) < clamped ? i + 1 : i;
}

static inline int32_t clampCell(int64_t cell, int32_t count) {
  return static_cast<int32_t>(std::min(std::max(cell, int64_t{0}), int64_t{count - 1}));
}

// The cell of coordinate v along an axis whose first cell has number first, clamped to the grid:
// it never decreases as v grows. NaN is excluded before.
static inline int32_t cellOf(float v, double inverseCellSize, int64_t first, int32_t count) {
  return clampCell(floorOf(static_cast<double>(v) * inverseCellSize) - first, count);
}

// The cell just below v when v lies on a cell's edge, else v's own cell.
static inline int32_t cellBelow(float v, double inverseCellSize, int64_t first, int32_t count) {
  return clampCell(ceilOf(static_cast<double>(v) * inverseCellSize) - 1 - first, count);
}

static inline extent extentOf4(float a, float b, float c, float d) {
  return extent{std::min(std::min(a, b), std::min(c, d)), std::max(std::max(a, b), std::max(c, d))};
}

static inline thresholds thresholdsOf(float low, float size) {
  return thresholds{low + COLLISION_EPSILON, (size + low) - COLLISION_EPSILON};
}

static inline bool placeable(thresholds t) {
  return std::fabs(t.low) <= MAX_PLACED_COORDINATE && std::fabs(t.high) <= MAX_PLACED_COORDINATE;
}

// The cells a box's thresholds span along one axis: from the low threshold's cell to the cell
// below the high one, or for a sliver or an inverted box, whose thresholds cross, from the cell
// below the high one to the low one's. A motion spans the cells from its low end's to the cell
// below its high end. The swept test needs a low threshold strictly below the motion's high end
// and a high one strictly above its low end, so such a box always shares a cell with the motion.
static inline void cellsOfThresholds(thresholds t, double inverse, int64_t first, int32_t count,
                                     int32_t* cell0, int32_t* cell1) {
  if (t.low < t.high) {
    *cell0 = cellOf(t.low, inverse, first, count);
    *cell1 = std::max(*cell0, cellBelow(t.high, inverse, first, count));
  } else {
    *cell0 = cellBelow(t.high, inverse, first, count);
    *cell1 = cellOf(t.low, inverse, first, count);
  }
}

// Whether a box overlaps the open rectangle (left, right) x (bottom, top): a box that only touches
// its edge does not, as the walks over the boxes present define.
static inline bool overlapsOpen(staticObject s, float left, float bottom, float right, float top) {
  return s.position.x < right && s.position.x + s.width > left && s.position.y < top &&
         s.position.y + s.height > bottom;
}

// The next float above a finite v >= +0, as nextafter(v, INFINITY) gives it (the largest float's
// is infinity): the next bit pattern. Inline, where the library's call was a step's every hull's.
static inline float floatAbove(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  ++bits;
  float above = 0.0f;
  std::memcpy(&above, &bits, sizeof above);
  return above;
}

// A query's range along one axis, widened so that it meets the thresholds of every box whose edges
// it meets: they lie within epsilon and the rounding of a coordinate of that size.
static inline extent queryExtent(float a, float b) {
  const float low = std::min(a, b);
  const float high = std::max(a, b);
  const float magnitude = std::max(std::fabs(low), std::fabs(high));
  if (!std::isfinite(magnitude)) {
    return extent{-INFINITY, INFINITY};
  }
  const float margin = 4.0f * COLLISION_EPSILON + 8.0f * (floatAbove(magnitude) - magnitude);
  return extent{low - margin, high + margin};
}

// The three cell blocks below serve every layout of cells with the fields inverseCellSize,
// firstColumn, firstRow, cellsAcross and cellsDown: the grid's and the world's.

// The cells a pass's motion spans, from its low ends' cells to the cells below its high ends.
// Inlined by force: called, it returned the block in two registers that the pass stored and read
// back as one, a stall that cost a maze step some 5%.
template <typename Cells>
__attribute__((always_inline)) static inline cellBlock blockOfMotion(const Cells* self, extent x,
                                                                     extent y) {
  const double inverse = self->inverseCellSize;
  cellBlock block{};
  block.column0 = cellOf(x.low, inverse, self->firstColumn, self->cellsAcross);
  block.column1 =
      std::max(block.column0, cellBelow(x.high, inverse, self->firstColumn, self->cellsAcross));
  block.row0 = cellOf(y.low, inverse, self->firstRow, self->cellsDown);
  block.row1 = std::max(block.row0, cellBelow(y.high, inverse, self->firstRow, self->cellsDown));
  return block;
}

// The cells holding a closed rectangle, each end in its own cell.
template <typename Cells>
static inline cellBlock blockOf(const Cells* self, extent x, extent y) {
  const double inverse = self->inverseCellSize;
  return cellBlock{cellOf(x.low, inverse, self->firstColumn, self->cellsAcross),
                   cellOf(x.high, inverse, self->firstColumn, self->cellsAcross),
                   cellOf(y.low, inverse, self->firstRow, self->cellsDown),
                   cellOf(y.high, inverse, self->firstRow, self->cellsDown)};
}

// The cells a box is placed in, from its faces' thresholds.
template <typename Cells>
__attribute__((always_inline)) static inline cellBlock blockOfBox(const Cells* self, thresholds x,
                                                                  thresholds y) {
  cellBlock block{};
  const double inverse = self->inverseCellSize;
  cellsOfThresholds(x, inverse, self->firstColumn, self->cellsAcross, &block.column0,
                    &block.column1);
  cellsOfThresholds(y, inverse, self->firstRow, self->cellsDown, &block.row0, &block.row1);
  return block;
}

// Sorts the indices gathered from several cells and drops the repeats of boxes met in more than
// one, returning how many are left: usually a handful, so an insertion sort.
static inline int sortedWithoutRepeats(int32_t* indices, int count) {
  if (count <= 32) {
    for (int i = 1; i < count; ++i) {
      const int32_t value = indices[i];
      int j = i;
      while (j > 0 && indices[j - 1] > value) {
        indices[j] = indices[j - 1];
        --j;
      }
      indices[j] = value;
    }
  } else {
    std::sort(indices, indices + count);
  }
  return static_cast<int>(std::unique(indices, indices + count) - indices);
}

// The extent of a pass's motion along each axis, over the box's edges at both ends; false when the
// motion is not finite, which scans every box instead. A NaN hides from min and max, but not from
// a sum; the spans' differences catch a motion whose extent is too long to be finite.
__attribute__((always_inline)) static inline bool motionExtentOf(const movingObject* movingObject,
                                                                 extent* x, extent* y) {
  const Vector2 last = movingObject->lastPosition;
  const Vector2 now = movingObject->position;
  *x = extentOf4(last.x, now.x, movingObject->width + last.x, movingObject->width + now.x);
  *y = extentOf4(last.y, now.y, movingObject->height + last.y, movingObject->height + now.y);
  const float sum =
      (last.x + now.x) + (last.y + now.y) + (movingObject->width + movingObject->height);
  return std::isfinite(sum) && std::isfinite(x->high - x->low) && std::isfinite(y->high - y->low);
}

static inline int64_t cellsIn(cellBlock block) {
  return (static_cast<int64_t>(block.column1) - block.column0 + 1) *
         (static_cast<int64_t>(block.row1) - block.row0 + 1);
}

// Cell sizes stay within these powers of two, whatever the boxes are.
static const int MIN_CELL_EXPONENT = -20;
static const int MAX_CELL_EXPONENT = 40;

// Boxes sampled for the median size: enough to find a typical box, few enough to cost nothing.
static const int MEDIAN_SAMPLES = 4096;

// Where a grid's cells lie: their side and the numbers of their first column and row.
struct cellFrame {
  float cellSize;          // side of a cell, a power of two
  double inverseCellSize;  // 1 / cellSize
  int64_t firstColumn;     // cell number of column 0
  int64_t firstRow;        // cell number of row 0
  int32_t cellsAcross;     // columns, at least 1
  int32_t cellsDown;       // rows, at least 1
};

// The cells over the boxes present(i) says are there and whose thresholds can be placed: a cell
// the size of the median box, to the nearest power of two, so that a typical box lies in one or
// two cells on each axis (a unit tile in exactly one) and a motion shorter than a box spans two.
// The cells are at most about twice as many as the boxes, doubling the size until they are, so
// that a sparse level costs little memory. One rule for the grid and the world's cells, so both
// lay the same boxes out alike; sizes is the median's scratch, its room kept by the caller.
template <typename Present>
cellFrame cellFrameOf(const staticObject* boxes, int n, Present present,
                      std::vector<float>* sizes) {
  sizes->clear();
  sizes->reserve(static_cast<size_t>(std::min(n, 2 * MEDIAN_SAMPLES)));
  const int sampleStride = std::max(1, n / MEDIAN_SAMPLES);
  int64_t numberPlaceable = 0;
  float lowX = INFINITY;
  float highX = -INFINITY;
  float lowY = INFINITY;
  float highY = -INFINITY;
  for (int i = 0; i < n; ++i) {
    if (!present(i)) continue;
    const staticObject& s = boxes[i];
    const thresholds x = thresholdsOf(s.position.x, s.width);
    const thresholds y = thresholdsOf(s.position.y, s.height);
    if (placeable(x) && placeable(y)) {
      ++numberPlaceable;
      if (i % sampleStride == 0) {
        sizes->push_back(std::max(std::fabs(s.width), std::fabs(s.height)));
      }
      lowX = std::min(lowX, std::min(x.low, x.high));
      highX = std::max(highX, std::max(x.low, x.high));
      lowY = std::min(lowY, std::min(y.low, y.high));
      highY = std::max(highY, std::max(y.low, y.high));
    }
  }
  int exponent = 0;
  if (numberPlaceable > 0) {
    const size_t middle = sizes->size() / 2;
    std::nth_element(sizes->begin(), sizes->begin() + static_cast<std::ptrdiff_t>(middle),
                     sizes->end());
    const double median = sizes->empty() ? 0.0 : static_cast<double>((*sizes)[middle]);
    if (median > 0.0) {
      exponent = static_cast<int>(std::lround(std::log2(median)));
    }
    exponent = std::min(std::max(exponent, MIN_CELL_EXPONENT), MAX_CELL_EXPONENT);
    const double limit = 2.0 * static_cast<double>(numberPlaceable) + 64.0;
    const double spanX = static_cast<double>(highX) - static_cast<double>(lowX);
    const double spanY = static_cast<double>(highY) - static_cast<double>(lowY);
    while (exponent < MAX_CELL_EXPONENT &&
           (std::floor(std::ldexp(spanX, -exponent)) + 2.0) *
                   (std::floor(std::ldexp(spanY, -exponent)) + 2.0) >
               limit) {
      ++exponent;
    }
  }
  cellFrame frame{std::ldexp(1.0f, exponent), std::ldexp(1.0, -exponent), 0, 0, 1, 1};
  if (numberPlaceable > 0) {
    const double inverse = frame.inverseCellSize;
    frame.firstColumn = static_cast<int64_t>(std::floor(static_cast<double>(lowX) * inverse));
    frame.firstRow = static_cast<int64_t>(std::floor(static_cast<double>(lowY) * inverse));
    frame.cellsAcross = static_cast<int32_t>(std::floor(static_cast<double>(highX) * inverse) -
                                             static_cast<double>(frame.firstColumn) + 1.0);
    frame.cellsDown = static_cast<int32_t>(std::floor(static_cast<double>(highY) * inverse) -
                                           static_cast<double>(frame.firstRow) + 1.0);
  }
  return frame;
}

}  // namespace veltrane
