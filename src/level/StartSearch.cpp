// Where the box starts when the map does not say: the free tile centre nearest the origin.
#include <cmath>
#include <string>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {

// The search for a free start covers at most this many tiles each side of the centre.
constexpr int64_t START_SEARCH_RADIUS = 1024;

// Strict comparisons, so boxes that merely share an edge do not overlap: a unit box at x = 1 is
// clear of one spanning 0 to 1. Without this a tile with a wall right beside it would never count
// as free.
bool overlaps(staticObject a, staticObject b) {
  return a.position.x < b.position.x + b.width && a.position.x + a.width > b.position.x &&
         a.position.y < b.position.y + b.height && a.position.y + a.height > b.position.y;
}

constexpr char MARK_SOLID_HINT[] =
    "give the wall layers the bool property collides = true, so that only they are solid, or "
    "place a point object named start";

}  // namespace

bool StartSearch_overlapsAny(const std::vector<staticObject>& boxes, staticObject box) {
  for (const staticObject& s : boxes) {
    if (overlaps(box, s)) return true;
  }
  return false;
}

// Takes a centre and gives the box by its lower-left corner, halving in double and rounding to
// float once. The search tests its candidates with this function and StartSearch_place stores its
// result, so the box found free is exactly the box the level starts with.
staticObject StartSearch_unitBoxAround(double x, double y) {
  return staticObject{{static_cast<float>(x - 0.5), static_cast<float>(y - 0.5)}, 1.0f, 1.0f};
}

// The free tile centre nearest the origin (ties: the upper row, then the left column), found on
// a count of blocking boxes per tile built with a two-dimensional difference table.
void StartSearch_findFreeTile(const std::vector<staticObject>& boxes, const Bounds& bounds,
                              double hw, double hh, double* outX, double* outY) {
  StartSearch_findFreeTileNear(boxes, bounds, hw, hh, 0.0, 0.0, outX, outY);
}

// Marks every box in a difference table, sums that into a count of boxes over each tile, then
// scans for the zero count nearest (nearX, nearY). hw and hh shift world units to columns and
// rows, and rows grow downwards while y grows upwards: with hw = 2 and hh = 2, x = 0.5 is in
// column 2 and y = 0.5 in row 1. outX and outY receive a tile centre and are written only on
// success; otherwise the search ends in fail.
void StartSearch_findFreeTileNear(const std::vector<staticObject>& boxes, const Bounds& bounds,
                                  double hw, double hh, double nearX, double nearY, double* outX,
                                  double* outY) {
  // Column c spans x in (c - hw, c - hw + 1); row r spans y in (hh - r - 1, hh - r).
  const int64_t originColumn = static_cast<int64_t>(std::floor(hw + nearX));
  const int64_t originRow = static_cast<int64_t>(std::floor(hh - nearY));
  // Compares as doubles before converting, because casting a double beyond the range of int64_t is
  // undefined. Values outside come back as the nearer limit.
  auto clampTo = [](double v, int64_t low, int64_t high) {
    return v < static_cast<double>(low)    ? low
           : v > static_cast<double>(high) ? high
                                           : static_cast<int64_t>(v);
  };
  const int64_t lowColumn = originColumn - START_SEARCH_RADIUS;
  const int64_t highColumn = originColumn + START_SEARCH_RADIUS;
  const int64_t lowRow = originRow - START_SEARCH_RADIUS;
  const int64_t highRow = originRow + START_SEARCH_RADIUS;
  // The level's tiles, as doubles: far-off boxes may put them beyond any integer type.
  const double firstColumn = std::floor(static_cast<double>(bounds.left) + hw);
  const double endColumn = std::ceil(static_cast<double>(bounds.right) + hw);
  const double firstRow = std::floor(hh - static_cast<double>(bounds.top));
  const double endRow = std::ceil(hh - static_cast<double>(bounds.bottom));
  // c0 and r0 are the first column and row searched, c1 and r1 one past the last. The clamp keeps
  // the window to 2048 by 2048 tiles at most, so the table below stays near 17 MB however large
  // the level is.
  const int64_t c0 = clampTo(firstColumn, lowColumn, highColumn);
  const int64_t c1 = clampTo(endColumn, lowColumn, highColumn);
  const int64_t r0 = clampTo(firstRow, lowRow, highRow);
  const int64_t r1 = clampTo(endRow, lowRow, highRow);
  // True when the clamp cut nothing off the level. It only chooses the wording of the failure at
  // the end.
  const bool wholeLevel = firstColumn >= static_cast<double>(lowColumn) &&
                          endColumn <= static_cast<double>(highColumn) &&
                          firstRow >= static_cast<double>(lowRow) &&
                          endRow <= static_cast<double>(highRow);
  const int64_t columns = c1 - c0;
  const int64_t rows = r1 - r0;
  if (columns > 0 && rows > 0) {
    // One column and one row more than there are tiles, so that closing marks at a1 = columns or
    // b1 = rows still land inside the table.
    const size_t stride = static_cast<size_t>(columns + 1);
    std::vector<int32_t> blocked(stride * static_cast<size_t>(rows + 1), 0);
    for (const staticObject& s : boxes) {
      const double left = static_cast<double>(s.position.x);
      const double right = static_cast<double>(s.position.x + s.width);
      const double bottom = static_cast<double>(s.position.y);
      const double top = static_cast<double>(s.position.y + s.height);
      // The first column whose right edge lies beyond the box's left edge, then one past the last
      // column the box reaches. With hw = 2, a box from 0 to 1 gives floor(1) + 1 = 2 and ceil(3)
      // = 3, so column 2 alone; a box from 0.5 to 1.5 gives 2 and 4, so two columns.
      const int64_t a0 = clampTo(std::floor(left + hw - 1.0) + 1.0, c0, c1) - c0;
      const int64_t a1 = clampTo(std::ceil(right + hw), c0, c1) - c0;
      // The same for rows, with y turned over: the box's top gives its first row and its bottom
      // the end.
      const int64_t b0 = clampTo(std::floor(hh - top - 1.0) + 1.0, r0, r1) - r0;
      const int64_t b1 = clampTo(std::ceil(hh - bottom), r0, r1) - r0;
      // Nothing is left after clamping when the box lies wholly outside the window.
      if (a0 >= a1 || b0 >= b1) continue;
      // Four corner marks stand for adding 1 over the whole rectangle, so a box costs the same
      // however many tiles it covers.
      blocked[static_cast<size_t>(b0) * stride + static_cast<size_t>(a0)] += 1;
      blocked[static_cast<size_t>(b0) * stride + static_cast<size_t>(a1)] -= 1;
      blocked[static_cast<size_t>(b1) * stride + static_cast<size_t>(a0)] -= 1;
      blocked[static_cast<size_t>(b1) * stride + static_cast<size_t>(a1)] += 1;
    }
    // Turns the marks into counts in place. The sums to the left and above both include the one
    // diagonally above, so that one is taken off once. Going row by row from the top left means
    // the neighbours read here are already finished.
    for (int64_t r = 0; r <= rows; ++r) {
      for (int64_t c = 0; c <= columns; ++c) {
        int32_t* cell = &blocked[static_cast<size_t>(r) * stride + static_cast<size_t>(c)];
        if (c > 0) *cell += cell[-1];
        if (r > 0) *cell += cell[-static_cast<ptrdiff_t>(stride)];
        if (c > 0 && r > 0) *cell -= cell[-static_cast<ptrdiff_t>(stride) - 1];
      }
    }
    // Rounding to float may still let a chosen tile touch a box; such a tile is ruled out and
    // the search repeated, a bounded number of times.
    for (int attempt = 0; attempt < 64; ++attempt) {
      // Negative means no free tile yet; a squared distance cannot be.
      double best = -1.0;
      int64_t bestColumn = 0;
      int64_t bestRow = 0;
      for (int64_t r = 0; r < rows; ++r) {
        const double y = hh - static_cast<double>(r0 + r) - 0.5;
        for (int64_t c = 0; c < columns; ++c) {
          if (blocked[static_cast<size_t>(r) * stride + static_cast<size_t>(c)] != 0) continue;
          const double x = static_cast<double>(c0 + c) - hw + 0.5;
          const double distance = (x - nearX) * (x - nearX) + (y - nearY) * (y - nearY);
          // Strictly less, so the first tile met keeps a tie. The scan goes from the top row down
          // and from left to right, which is what makes the upper row, then the left column, win.
          if (best < 0.0 || distance < best) {
            best = distance;
            bestColumn = c;
            bestRow = r;
          }
        }
      }
      if (best < 0.0) break;
      const double x = static_cast<double>(c0 + bestColumn) - hw + 0.5;
      const double y = hh - static_cast<double>(r0 + bestRow) - 0.5;
      if (!StartSearch_overlapsAny(boxes, StartSearch_unitBoxAround(x, y))) {
        *outX = x;
        *outY = y;
        return;
      }
      // Any count but zero rules a tile out, so the next attempt settles on another one.
      blocked[static_cast<size_t>(bestRow) * stride + static_cast<size_t>(bestColumn)] = 1;
    }
  }
  if (wholeLevel)
    fail("", "no free place to start: every tile is inside a solid box; " +
                 std::string(MARK_SOLID_HINT));
  fail("", "no free place to start within " + std::to_string(START_SEARCH_RADIUS) + " tiles of " +
               (nearX == 0.0 && nearY == 0.0 ? "the centre" : "the start") + "; " +
               MARK_SOLID_HINT);
}

// Needs level->staticObjects and level->bounds filled in beforehand. A marker, or without one the
// centre, is kept exactly where it is when a unit box fits there; it is not moved to a tile
// centre. Only a blocked place starts a search, and the move is then noted in the level's
// warnings.
void StartSearch_place(Level* level, const std::string& label, bool haveMarker, double markerX,
                       double markerY, const std::string& markerPath, double halfWidth,
                       double halfHeight, const char* kind) {
  const std::vector<staticObject>& boxes = level->staticObjects;
  double x = haveMarker ? markerX : 0.0;
  double y = haveMarker ? markerY : 0.0;
  if (haveMarker) {
    // A marker drawn on what the rules make solid (a decoration layer's tree) still plays.
    if (StartSearch_overlapsAny(boxes, StartSearch_unitBoxAround(x, y))) {
      // The search fails with an empty path, so its message is raised again under the marker's
      // path to show which object to move.
      try {
        StartSearch_findFreeTileNear(boxes, level->bounds, halfWidth, halfHeight, markerX, markerY,
                                     &x, &y);
      } catch (const Failure& failure) {
        fail(markerPath, "the start puts the box inside a solid box, and " + failure.message);
      }
      level->warnings.push_back(
          label + ": note: " + markerPath + ": the start (" +
          Level_formatNumber(static_cast<float>(markerX)) + ", " +
          Level_formatNumber(static_cast<float>(markerY)) +
          ") puts the box inside a solid box, so it starts at the nearest free tile, (" +
          Level_formatNumber(static_cast<float>(x)) + ", " +
          Level_formatNumber(static_cast<float>(y)) + ")");
    }
  } else if (StartSearch_overlapsAny(boxes, StartSearch_unitBoxAround(0.0, 0.0))) {
    StartSearch_findFreeTile(boxes, level->bounds, halfWidth, halfHeight, &x, &y);
    level->warnings.push_back(label + ": note: the centre of the " + kind +
                              " is inside a solid box, so the box starts at the nearest free "
                              "tile, (" +
                              Level_formatNumber(static_cast<float>(x)) + ", " +
                              Level_formatNumber(static_cast<float>(y)) + ")");
  }
  // The start is stored as the box's lower-left corner, not its centre: x = 0 and y = 0 give
  // (-0.5, -0.5).
  level->start = StartSearch_unitBoxAround(x, y).position;
}

}  // namespace level
}  // namespace veltrane
