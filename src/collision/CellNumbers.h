#pragma once
// Cell numbers of a uniform grid of power-of-two squares: the arithmetic the grids over static
// boxes and over movers share. Private to the collision system's units.
#include <algorithm>
#include <cstdint>

namespace veltrane {

// Beyond this a coordinate is not placed, so that its cell number stays an exact double.
static const float MAX_PLACED_COORDINATE = 1.0e12f;

// Cell numbers are kept within this, so that they and their differences are exact integers.
static const double MAX_CELL_NUMBER = 4611686018427387904.0;  // 2^62

// floor and ceil of a cell number, by conversion: as a library call they would cost a pass more
// than all its other arithmetic. Past 2^53 every double is an integer, so truncation is exact.
static inline int64_t floorOf(double t) {
  const double clamped = std::min(std::max(t, -MAX_CELL_NUMBER), MAX_CELL_NUMBER);
  const int64_t i = static_cast<int64_t>(clamped);
  return static_cast<double>(i) > clamped ? i - 1 : i;
}

}  // namespace veltrane
