// The collision world's queries: a point, a rectangle, a segment cast and a box cast, over the
// static boxes present and the movers where they are, through the world's cells.
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

// The pass's header also holds the resolution's own helpers, which the queries do not call:
// clang would take them for unneeded.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunneeded-internal-declaration"
#endif
#include "CollisionCells.h"
#include "CollisionPass.h"
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#include "CollisionWorldInternal.h"
#include "WorldState.h"

namespace veltrane {

// A segment is walked in at most this many stretches; a longer one gets longer stretches.
static const int MAX_SEGMENT_STRETCHES = 4096;

// The static boxes a box cast gathers on the stack; more than this scan every box.
static const int CAST_CANDIDATE_CAPACITY = 512;

// ---------------------------------------------------------------------------------------------
// Filters.

static bool seesStatic(const WorldState* self, collisionQueryFilter filter, int32_t index) {
  const collisionStaticInfo info = self->staticInfo[static_cast<size_t>(index)];
  return (filter.mask & info.category) != 0 && (filter.ignoresOneWay == 0 || info.oneWay == 0);
}

static bool seesMover(const WorldState* self, collisionQueryFilter filter, int32_t id) {
  const collisionMoverInfo info = self->moverInfo[static_cast<size_t>(id)];
  return id != filter.ignoredMover && (filter.mask & info.category) != 0 &&
         (info.mask & filter.category) != 0;
}

collisionQueryFilter CollisionWorld_moverQueryFilter(const CollisionWorld* world, int32_t moverId) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) {
    return COLLISION_QUERY_EVERYTHING;
  }
  const collisionMoverInfo info = self->moverInfo[static_cast<size_t>(id)];
  return collisionQueryFilter{info.mask & ~info.sensorMask, info.category, moverId,
                              COLLISION_QUERY_STATIC | COLLISION_QUERY_MOVERS, info.ignoresOneWay};
}

static staticObject boxOfMover(const movingObject& m) {
  return staticObject{m.position, m.width, m.height};
}

// ---------------------------------------------------------------------------------------------
// The point and the rectangle.

namespace {

// A point or rectangle query on its way through the world's walks.
struct visitSearch {
  const WorldState* world;      // the world
  collisionQueryFilter filter;  // what it sees
  collisionQueryVisitor visit;  // the caller's visitor, or null
  void* context;                // the caller's context
  int32_t count;                // boxes visited so far
  bool stopped;                 // the visitor asked to stop
};

}  // namespace

static bool visitFound(visitSearch* search, uint8_t kind, int32_t index) {
  ++search->count;
  if (search->visit != nullptr && !search->visit(search->context, kind, index)) {
    search->stopped = true;
    return false;
  }
  return true;
}

static bool visitStatic(void* context, int32_t index) {
  visitSearch* search = static_cast<visitSearch*>(context);
  if (!seesStatic(search->world, search->filter, index)) return true;
  return visitFound(search, COLLISION_CONTACT_STATIC, WorldState_staticIndex(search->world, index));
}

static bool visitMover(void* context, int32_t id) {
  visitSearch* search = static_cast<visitSearch*>(context);
  if (!seesMover(search->world, search->filter, id)) return true;
  return visitFound(search, COLLISION_CONTACT_MOVER, WorldState_moverId(search->world, id));
}

// The boxes overlapping the open rectangle, static boxes first, each kind in ascending order.
static int32_t visitOverlapping(const WorldState* self, float left, float bottom, float right,
                                float top, collisionQueryFilter filter, collisionQueryVisitor visit,
                                void* context) {
  visitSearch search{self, filter, visit, context, 0, false};
  if ((filter.kinds & COLLISION_QUERY_STATIC) != 0) {
    CollisionWorld_forEachStaticOverlapping(self, left, bottom, right, top, visitStatic, &search);
  }
  if (!search.stopped && (filter.kinds & COLLISION_QUERY_MOVERS) != 0) {
    CollisionWorld_forEachMoverOverlapping(self, left, bottom, right, top, visitMover, &search);
  }
  return search.count;
}

int32_t CollisionWorld_queryPoint(const CollisionWorld* world, Vector2 point,
                                  collisionQueryFilter filter, collisionQueryVisitor visit,
                                  void* context) {
  const WorldState* self = world->state;
  // The filter names a mover by id; the walks see slots.
  filter.ignoredMover = WorldState_moverSlot(self, filter.ignoredMover);
  if (std::isnan(point.x) || std::isnan(point.y)) return 0;
  // A box's left < the next float above x exactly when its left <= x, so this open rectangle
  // finds the boxes holding their left and bottom edges but not their right and top ones.
  return visitOverlapping(self, point.x, point.y, std::nextafter(point.x, INFINITY),
                          std::nextafter(point.y, INFINITY), filter, visit, context);
}

int32_t CollisionWorld_queryRectangle(const CollisionWorld* world, float left, float bottom,
                                      float right, float top, collisionQueryFilter filter,
                                      collisionQueryVisitor visit, void* context) {
  const WorldState* self = world->state;
  // The filter names a mover by id; the walks see slots.
  filter.ignoredMover = WorldState_moverSlot(self, filter.ignoredMover);
  if (!(left <= right && bottom <= top)) return 0;
  return visitOverlapping(self, left, bottom, right, top, filter, visit, context);
}

// ---------------------------------------------------------------------------------------------
// Boxes inside a box, and whether a box fits.

bool CollisionWorld_boxesInside(staticObject a, staticObject b) {
  const float aRight = a.position.x + a.width;
  const float bRight = b.position.x + b.width;
  const float aTop = a.position.y + a.height;
  const float bTop = b.position.y + b.height;
  // A box with an edge that is not a number is inside nothing and holds nothing: std::min and
  // std::max would drop the NaN and leave the other box's extent as the overlap.
  if (std::isnan(a.position.x) || std::isnan(aRight) || std::isnan(b.position.x) ||
      std::isnan(bRight) || std::isnan(a.position.y) || std::isnan(aTop) ||
      std::isnan(b.position.y) || std::isnan(bTop)) {
    return false;
  }
  const float overlapX = std::min(aRight, bRight) - std::max(a.position.x, b.position.x);
  const float overlapY = std::min(aTop, bTop) - std::max(a.position.y, b.position.y);
  // Within epsilon the swept test takes the two for touching, as a box resting on a floor.
  return overlapX > COLLISION_EPSILON && overlapY > COLLISION_EPSILON;
}

namespace {

// A search for the boxes inside a box, on its way through the world's walks.
struct insideSearch {
  visitSearch visits;  // the filter, the caller's visitor and the count
  staticObject box;    // the box they must be inside
};

}  // namespace

static bool visitInsideStatic(void* context, int32_t index) {
  insideSearch* search = static_cast<insideSearch*>(context);
  const WorldState* self = search->visits.world;
  // A one-way box stops nothing but a landing, so nothing is ever inside it.
  if (!seesStatic(self, search->visits.filter, index) ||
      self->staticInfo[static_cast<size_t>(index)].oneWay != 0 ||
      !CollisionWorld_boxesInside(search->box, self->staticObjects[static_cast<size_t>(index)])) {
    return true;
  }
  return visitFound(&search->visits, COLLISION_CONTACT_STATIC, index);
}

static bool visitInsideMover(void* context, int32_t id) {
  insideSearch* search = static_cast<insideSearch*>(context);
  const WorldState* self = search->visits.world;
  if (!seesMover(self, search->visits.filter, id) ||
      !CollisionWorld_boxesInside(search->box, boxOfMover(self->movers[static_cast<size_t>(id)]))) {
    return true;
  }
  return visitFound(&search->visits, COLLISION_CONTACT_MOVER, id);
}

int32_t CollisionWorld_forEachInside(const WorldState* self, staticObject box,
                                     collisionQueryFilter filter, collisionQueryVisitor visit,
                                     void* context) {
  insideSearch search{visitSearch{self, filter, visit, context, 0, false}, box};
  const float right = box.width + box.position.x;
  const float top = box.height + box.position.y;
  if (!(box.position.x < right && box.position.y < top)) return 0;
  if ((filter.kinds & COLLISION_QUERY_STATIC) != 0) {
    CollisionWorld_forEachStaticOverlapping(self, box.position.x, box.position.y, right, top,
                                            visitInsideStatic, &search);
  }
  if (!search.visits.stopped && (filter.kinds & COLLISION_QUERY_MOVERS) != 0) {
    CollisionWorld_forEachMoverOverlapping(self, box.position.x, box.position.y, right, top,
                                           visitInsideMover, &search);
  }
  return search.visits.count;
}

static bool stopAtFirst(void*, uint8_t, int32_t) { return false; }

bool CollisionWorld_boxFits(const CollisionWorld* world, Vector2 position, float width,
                            float height, collisionQueryFilter filter) {
  const WorldState* self = world->state;
  // The filter names a mover by id; the walks see slots.
  filter.ignoredMover = WorldState_moverSlot(self, filter.ignoredMover);
  if (!(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(width) &&
        std::isfinite(height) && width > 0.0f && height > 0.0f)) {
    return false;
  }
  return CollisionWorld_forEachInside(self, staticObject{position, width, height}, filter,
                                      stopAtFirst, nullptr) == 0;
}

// ---------------------------------------------------------------------------------------------
// The segment.

namespace {

// The fractions of a segment during which its point lies within a box along one axis.
struct segmentSpan {
  float low;      // from this fraction
  bool lowOpen;   // low itself excluded: the point enters across the box's high edge
  float high;     // to this one
  bool highOpen;  // high itself excluded: the point leaves across the box's high edge
  uint8_t face;   // the face it enters by; COLLISION_FACE_NONE when it does not move this way
};

}  // namespace

// False when the point never lies within [boxLow, boxLow + size) along this axis.
static bool spanAlong(float start, float translation, float boxLow, float size, uint8_t lowFace,
                      uint8_t highFace, segmentSpan* span) {
  const float boxHigh = size + boxLow;
  if (translation == 0.0f) {
    *span = segmentSpan{-INFINITY, false, INFINITY, false, COLLISION_FACE_NONE};
    return boxLow <= start && start < boxHigh;
  }
  const float atLow = (boxLow - start) / translation;
  const float atHigh = (boxHigh - start) / translation;
  if (std::isnan(atLow) || std::isnan(atHigh)) return false;
  *span = translation > 0.0f ? segmentSpan{atLow, false, atHigh, true, lowFace}
                             : segmentSpan{atHigh, true, atLow, false, highFace};
  return true;
}

// Whether the segment reaches the box, and if so at which fraction and through which face.
static bool segmentReaches(Vector2 start, Vector2 translation, staticObject box, float* fraction,
                           uint8_t* face) {
  segmentSpan x{};
  segmentSpan y{};
  if (!spanAlong(start.x, translation.x, box.position.x, box.width, COLLISION_FACE_LEFT,
                 COLLISION_FACE_RIGHT, &x) ||
      !spanAlong(start.y, translation.y, box.position.y, box.height, COLLISION_FACE_BOTTOM,
                 COLLISION_FACE_TOP, &y)) {
    return false;
  }
  // The latest entry, ties to x as in the swept test, and the start's own fraction 0 last.
  float low = x.low;
  bool lowOpen = x.lowOpen;
  uint8_t entryFace = x.face;
  if (y.low > low) {
    low = y.low;
    lowOpen = y.lowOpen;
    entryFace = y.face;
  } else if (y.low == low) {
    lowOpen = lowOpen || y.lowOpen;
  }
  if (low < 0.0f) {
    low = 0.0f;
    lowOpen = false;
    entryFace = COLLISION_FACE_NONE;
  }
  float high = x.high;
  bool highOpen = x.highOpen;
  if (y.high < high) {
    high = y.high;
    highOpen = y.highOpen;
  } else if (y.high == high) {
    highOpen = highOpen || y.highOpen;
  }
  if (high > 1.0f) {
    high = 1.0f;
    highOpen = false;
  }
  if (!(low < high || (low == high && !lowOpen && !highOpen))) return false;
  // Plus zero, so that a box met at the very start is met at 0 and not at -0.
  *fraction = low + 0.0f;
  *face = entryFace;
  return true;
}

namespace {

// A segment cast on its way along the segment.
struct segmentSearch {
  const WorldState* world;      // the world
  collisionQueryFilter filter;  // what it sees
  Vector2 start;                // the segment's start
  Vector2 translation;          // and its length along each axis
  bool found;                   // a box was reached
  collisionCastHit best;        // the first one so far
};

}  // namespace

// Keeps the box if it is reached before the best so far; equal fractions keep the lower kind and
// index, so that the answer does not depend on the order of the visits.
static void keepIfFirst(segmentSearch* search, staticObject box, uint8_t kind, int32_t index,
                        bool oneWay) {
  float fraction = 0.0f;
  uint8_t face = COLLISION_FACE_NONE;
  if (!segmentReaches(search->start, search->translation, box, &fraction, &face)) return;
  if (oneWay && face != COLLISION_FACE_TOP) return;
  const collisionCastHit& best = search->best;
  if (search->found && !(fraction < best.fraction ||
                         (fraction == best.fraction &&
                          (kind < best.kind || (kind == best.kind && index < best.index))))) {
    return;
  }
  search->found = true;
  search->best = collisionCastHit{index, kind, face, fraction, Vector2{0.0f, 0.0f}};
}

static bool reachStatic(void* context, int32_t index) {
  segmentSearch* search = static_cast<segmentSearch*>(context);
  const WorldState* self = search->world;
  if (seesStatic(self, search->filter, index)) {
    keepIfFirst(search, self->staticObjects[static_cast<size_t>(index)], COLLISION_CONTACT_STATIC,
                index, self->staticInfo[static_cast<size_t>(index)].oneWay != 0);
  }
  return true;
}

static bool reachMover(void* context, int32_t id) {
  segmentSearch* search = static_cast<segmentSearch*>(context);
  const WorldState* self = search->world;
  if (seesMover(self, search->filter, id)) {
    keepIfFirst(search, boxOfMover(self->movers[static_cast<size_t>(id)]), COLLISION_CONTACT_MOVER,
                id, false);
  }
  return true;
}

static float floatStepAt(float magnitude) {
  return std::nextafter(magnitude, INFINITY) - magnitude;
}

// A bound of a widened rectangle as a float: one beyond the floats is an infinity, which every
// walk over the cells takes as lying past the last cell.
static float boundOf(double v) {
  return v > static_cast<double>(FLT_MAX)    ? INFINITY
         : v < -static_cast<double>(FLT_MAX) ? -INFINITY
                                             : static_cast<float>(v);
}

namespace {

// How a segment cast looks at the boxes near its points: widened rectangles of its stretches.
struct segmentWalk {
  segmentSearch* search;  // the search it serves
  double margin;          // how far each stretch's rectangle is widened, beyond any rounding
  bool statics;           // static boxes are looked at
  bool movers;            // movers are looked at through the movers' grid
};

}  // namespace

// Looks at the boxes near the segment's points from fraction `from` to `to`, and tells whether
// the first box is then known: one reached before `to`, since every box reached earlier than
// that lies near a stretch already walked.
static bool walkStretch(const segmentWalk* walk, double from, double to) {
  const segmentSearch* search = walk->search;
  const WorldState* self = search->world;
  const Vector2 start = search->start;
  const Vector2 d = search->translation;
  const double x0 = start.x + d.x * from;
  const double x1 = start.x + d.x * to;
  const double y0 = start.y + d.y * from;
  const double y1 = start.y + d.y * to;
  const float left = boundOf(std::min(x0, x1) - walk->margin);
  const float right = boundOf(std::max(x0, x1) + walk->margin);
  const float bottom = boundOf(std::min(y0, y1) - walk->margin);
  const float top = boundOf(std::max(y0, y1) + walk->margin);
  if (walk->statics) {
    CollisionWorld_forEachStaticOverlapping(self, left, bottom, right, top, reachStatic,
                                            walk->search);
  }
  if (walk->movers) {
    CollisionWorld_forEachMoverOverlapping(self, left, bottom, right, top, reachMover,
                                           walk->search);
  }
  return search->found && static_cast<double>(search->best.fraction) < to;
}

// The fractions [*from, *to] of the segment within the rectangle the cells cover, widened by
// margin; false when it stays outside.
static bool fractionsWithinCells(const WorldState* self, Vector2 start, Vector2 d, double margin,
                                 double* from, double* to) {
  const double size = self->cellSize;
  const double low[2] = {static_cast<double>(self->firstColumn) * size - margin,
                         static_cast<double>(self->firstRow) * size - margin};
  const double high[2] = {
      static_cast<double>(self->firstColumn + self->cellsAcross) * size + margin,
      static_cast<double>(self->firstRow + self->cellsDown) * size + margin};
  const double s[2] = {start.x, start.y};
  const double move[2] = {d.x, d.y};
  *from = 0.0;
  *to = 1.0;
  for (int axis = 0; axis < 2; ++axis) {
    if (move[axis] == 0.0) {
      if (s[axis] < low[axis] || s[axis] > high[axis]) return false;
      continue;
    }
    const double a = (low[axis] - s[axis]) / move[axis];
    const double b = (high[axis] - s[axis]) / move[axis];
    *from = std::max(*from, std::min(a, b));
    *to = std::min(*to, std::max(a, b));
  }
  return *from <= *to;
}

bool CollisionWorld_castSegment(const CollisionWorld* world, Vector2 start, Vector2 translation,
                                collisionQueryFilter filter, collisionCastHit* hit) {
  const WorldState* self = world->state;
  // The filter names a mover by id; the walks see slots.
  filter.ignoredMover = WorldState_moverSlot(self, filter.ignoredMover);
  const Vector2 end{start.x + translation.x, start.y + translation.y};
  if (!(std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(end.x) &&
        std::isfinite(end.y) && std::isfinite(translation.x) && std::isfinite(translation.y))) {
    return false;
  }
  segmentSearch search{self, filter, start, translation, false, collisionCastHit{}};
  const double length = std::max(std::fabs(static_cast<double>(translation.x)),
                                 std::fabs(static_cast<double>(translation.y)));
  const float magnitude =
      std::max(std::max(std::fabs(start.x), std::fabs(start.y)),
               std::max(std::max(std::fabs(end.x), std::fabs(end.y)),
                        std::max(std::fabs(translation.x), std::fabs(translation.y))));
  segmentWalk walk{&search, length * 0x1p-20 + 4.0 * static_cast<double>(floatStepAt(magnitude)),
                   (filter.kinds & COLLISION_QUERY_STATIC) != 0,
                   (filter.kinds & COLLISION_QUERY_MOVERS) != 0 && !self->movers.empty()};
  // Without the grid over the movers (many were handed out since the last step) every stretch
  // would look at every mover: they are looked at once instead. The first box does not depend on
  // the order in which boxes are looked at.
  if (walk.movers && self->moverGridValid == 0) {
    const int32_t n = static_cast<int32_t>(self->movers.size());
    for (int32_t id = 0; id < n; ++id) reachMover(&search, id);
    walk.movers = false;
  }
  // The segment is walked from its start a stretch of about two cells at a time, and the walk
  // stops after the stretch in which the first box is reached. What lies beyond the cells, before
  // the segment enters them or after it leaves, is one stretch each: out there only the cells at
  // the edge and the boxes tested always hold anything.
  double inFrom = 0.0;
  double inTo = 1.0;
  if (self->cellsAcross <= 0 ||
      !fractionsWithinCells(self, start, translation, walk.margin, &inFrom, &inTo)) {
    inFrom = inTo = 1.0;
  }
  bool known = inFrom > 0.0 && walkStretch(&walk, 0.0, inFrom);
  if (!known && inTo > inFrom) {
    const double cell = static_cast<double>(self->cellSize);
    const double stretches =
        std::min(std::max(std::ceil((inTo - inFrom) * length / (2.0 * cell)), 1.0),
                 static_cast<double>(MAX_SEGMENT_STRETCHES));
    const int count = static_cast<int>(stretches);
    for (int k = 0; k < count && !known; ++k) {
      const double from = inFrom + (inTo - inFrom) * (static_cast<double>(k) / count);
      const double to =
          k + 1 == count ? inTo : inFrom + (inTo - inFrom) * (static_cast<double>(k + 1) / count);
      known = walkStretch(&walk, from, to);
    }
  }
  if (!known && inTo < 1.0) walkStretch(&walk, inTo, 1.0);
  if (!search.found) return false;
  if (hit != nullptr) {
    *hit = search.best;
    hit->index = hit->kind == COLLISION_CONTACT_MOVER ? WorldState_moverId(self, hit->index)
                                                      : WorldState_staticIndex(self, hit->index);
    hit->position = Vector2{start.x + translation.x * search.best.fraction,
                            start.y + translation.y * search.best.fraction};
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The box.

namespace {

// A box cast: the first pass of a step's resolution, over the boxes in the step's order.
struct castSearch {
  const WorldState* world;      // the world
  collisionQueryFilter filter;  // what it sees
  movingObject motion;          // the cast box from its start to its unhindered end
  passMotion pass;              // the pass's sweeps and tie window
  collision best;               // the contact the pass keeps so far
  int32_t bestIndex;            // its static index, or ~id for a mover
  bool collided;                // a contact was found
};

}  // namespace

template <bool xTowardsLower, bool yTowardsLower>
static void considerInDirection(castSearch* search, staticObject box, int32_t encoded) {
  considerStaticObject<xTowardsLower, yTowardsLower, true>(
      &search->motion, box, encoded, search->pass.sweepX, search->pass.sweepY,
      search->pass.tieWindow, &search->best, &search->bestIndex, &search->collided);
}

// One box's part in the pass, as the step's pass takes it: a one-way box only stops a motion
// down through its top face, and only one that began at or above that top.
static void considerInCast(castSearch* search, staticObject box, int32_t encoded, bool oneWay) {
  if (oneWay) {
    if (!(search->motion.lastPosition.y >= (box.height + box.position.y) - COLLISION_EPSILON)) {
      return;
    }
    collision contact{};
    if (!movingToStaticIntersectionTest(&search->motion, box, &contact)) return;
    if (contact.axis != 1 || !(search->motion.position.y < search->motion.lastPosition.y)) return;
    if (takesPrecedence(contact, search->best, search->collided, search->pass.tieWindow)) {
      search->best = contact;
      search->bestIndex = encoded;
      search->collided = true;
    }
    return;
  }
  if (search->pass.sweepX.towardsLower) {
    if (search->pass.sweepY.towardsLower) {
      considerInDirection<true, true>(search, box, encoded);
    } else {
      considerInDirection<true, false>(search, box, encoded);
    }
  } else if (search->pass.sweepY.towardsLower) {
    considerInDirection<false, true>(search, box, encoded);
  } else {
    considerInDirection<false, false>(search, box, encoded);
  }
}

static void considerStaticInCast(castSearch* search, int32_t index) {
  const WorldState* self = search->world;
  if (self->staticInfo[static_cast<size_t>(index)].present == 0 ||
      !seesStatic(self, search->filter, index)) {
    return;
  }
  considerInCast(search, self->staticObjects[static_cast<size_t>(index)], index,
                 self->staticInfo[static_cast<size_t>(index)].oneWay != 0);
}

static bool considerMoverInCast(void* context, int32_t id) {
  castSearch* search = static_cast<castSearch*>(context);
  if (seesMover(search->world, search->filter, id)) {
    considerInCast(search, boxOfMover(search->world->movers[static_cast<size_t>(id)]), ~id, false);
  }
  return true;
}

// The present static boxes of the cells the motion spans and those tested always, ascending,
// into out, as a step's pass gathers them: a box the motion can meet shares a cell with it.
// -1 when the motion spans too many cells or the boxes are more than capacity.
static int gatherStaticCandidates(const WorldState* self, extent x, extent y, int32_t* out,
                                  int capacity) {
  if (self->cellsAcross <= 0) return -1;
  const cellBlock block = blockOfMotion(self, x, y);
  if (cellsIn(block) > MAX_CELLS_OF_A_PASS) return -1;
  int count = 0;
  for (int32_t row = block.row0; row <= block.row1; ++row) {
    for (int32_t column = block.column0; column <= block.column1; ++column) {
      const collisionCell cell =
          self->cells[static_cast<size_t>(row) * static_cast<size_t>(self->cellsAcross) +
                      static_cast<size_t>(column)];
      if (cell.count > capacity - count) return -1;
      const int32_t* run = self->cellEntries.data() + cell.start;
      for (int32_t k = 0; k < cell.count; ++k) out[count++] = run[k];
    }
  }
  const int numberAlways = static_cast<int>(self->alwaysTested.size());
  if (numberAlways > capacity - count) return -1;
  for (int k = 0; k < numberAlways; ++k) out[count++] = self->alwaysTested[static_cast<size_t>(k)];
  std::sort(out, out + count);
  return static_cast<int>(std::unique(out, out + count) - out);
}

// ---------------------------------------------------------------------------------------------
// A long box cast, walked in stretches.
//
// A cast longer than a few cells is walked from its start a stretch of about two cells at a time,
// keeping the contact of each box met, until the stretches walked are past the earliest contact by
// more than a few tie windows. The pass's result is then the tie rule run over the contacts kept,
// in the step's order: the first box in that order with the earliest time always wins the moment it
// is reached, whatever came before it; after it, a contact wins only if it begins within a tie
// window of the best so far, so none beginning that far beyond the latest best can. When the best
// drifts that far (a chain of ties, each a longer contact than the last) or the contacts are too
// many, the cast gathers its whole rectangle instead, as a short one does.

// Contacts a walked cast keeps; with more it gathers its whole rectangle instead.
static const int CAST_CONTACT_CAPACITY = 256;

// A box cast longer than this many cells is walked.
static const double WALKED_CAST_CELLS = 4.0;

// Tie windows past the earliest contact that a walked cast keeps contacts for.
static const float KEPT_TIE_WINDOWS = 4.0f;

namespace {

// A contact of a walked cast, with the box it is with.
struct castContact {
  int32_t key;        // the static box's index, or ~id for a mover
  collision contact;  // as the swept test reports it
};

// A walked cast's contacts so far.
struct castWalk {
  castSearch* search;                           // the cast
  int count;                                    // contacts kept; -1 when too many
  float earliest;                               // the least time among them
  castContact contacts[CAST_CONTACT_CAPACITY];  // in the order found
  int32_t candidates[CAST_CANDIDATE_CAPACITY];  // a stretch's static boxes
};

}  // namespace

// Keeps the box's contact with the cast, as the pass would see it, if it has one.
static void keepContact(castWalk* walk, staticObject box, int32_t key, bool oneWay) {
  const movingObject* motion = &walk->search->motion;
  if (oneWay && !(motion->lastPosition.y >= (box.height + box.position.y) - COLLISION_EPSILON)) {
    return;
  }
  collision contact{};
  if (!movingToStaticIntersectionTest(motion, box, &contact)) return;
  if (oneWay && (contact.axis != 1 || !(motion->position.y < motion->lastPosition.y))) return;
  if (walk->count < 0) return;
  if (walk->count == CAST_CONTACT_CAPACITY) {
    walk->count = -1;
    return;
  }
  walk->contacts[walk->count++] = castContact{key, contact};
  walk->earliest = std::min(walk->earliest, contact.time);
}

static bool keepMoverContact(void* context, int32_t id) {
  castWalk* walk = static_cast<castWalk*>(context);
  const WorldState* self = walk->search->world;
  if (seesMover(self, walk->search->filter, id)) {
    keepContact(walk, boxOfMover(self->movers[static_cast<size_t>(id)]), ~id, false);
  }
  return true;
}

// The step's order: static boxes by index, then movers by id.
static bool beforeInStepOrder(const castContact& a, const castContact& b) {
  const bool aMover = a.key < 0;
  const bool bMover = b.key < 0;
  if (aMover != bMover) return bMover;
  return aMover ? ~a.key < ~b.key : a.key < b.key;
}

// The pass of a long cast through its stretches, into the search; false when it must gather its
// whole rectangle instead.
static bool castInStretches(castSearch* search, castWalk* walk) {
  const WorldState* self = search->world;
  const movingObject& m = search->motion;
  const Vector2 start = m.lastPosition;
  const Vector2 d{m.position.x - start.x, m.position.y - start.y};
  const double length =
      std::max(std::fabs(static_cast<double>(d.x)), std::fabs(static_cast<double>(d.y)));
  const double cell = static_cast<double>(self->cellSize);
  const int stretches = static_cast<int>(std::min(std::max(std::ceil(length / (2.0 * cell)), 1.0),
                                                  static_cast<double>(MAX_SEGMENT_STRETCHES)));
  const float magnitude =
      std::max(std::max(std::max(std::fabs(start.x), std::fabs(start.y)),
                        std::max(std::fabs(m.position.x), std::fabs(m.position.y))),
               std::max(std::fabs(m.width), std::fabs(m.height)));
  // Widened beyond the swept test's epsilon and any rounding of the contacts' times: a box not
  // near a stretch walked is met, if at all, later than a 2^-18 of the motion past its end.
  const double margin = length * 0x1p-18 + 4.0 * static_cast<double>(COLLISION_EPSILON) +
                        8.0 * static_cast<double>(floatStepAt(magnitude));
  const bool movers = (search->filter.kinds & COLLISION_QUERY_MOVERS) != 0 && !self->movers.empty();
  walk->search = search;
  walk->count = 0;
  walk->earliest = INFINITY;
  if (movers && self->moverGridValid == 0) {
    const int32_t n = static_cast<int32_t>(self->movers.size());
    for (int32_t id = 0; id < n; ++id) keepMoverContact(walk, id);
  }
  const float keptWindow = KEPT_TIE_WINDOWS * search->pass.tieWindow;
  for (int k = 0; k < stretches; ++k) {
    const double from = static_cast<double>(k) / stretches;
    const double to = static_cast<double>(k + 1) / stretches;
    const double x0 = start.x + d.x * from;
    const double x1 = start.x + d.x * to;
    const double y0 = start.y + d.y * from;
    const double y1 = start.y + d.y * to;
    const double w = m.width;
    const double h = m.height;
    const extent x{boundOf(std::min(std::min(x0, x1), std::min(x0 + w, x1 + w)) - margin),
                   boundOf(std::max(std::max(x0, x1), std::max(x0 + w, x1 + w)) + margin)};
    const extent y{boundOf(std::min(std::min(y0, y1), std::min(y0 + h, y1 + h)) - margin),
                   boundOf(std::max(std::max(y0, y1), std::max(y0 + h, y1 + h)) + margin)};
    const int count = gatherStaticCandidates(self, x, y, walk->candidates, CAST_CANDIDATE_CAPACITY);
    if (count < 0) return false;
    for (int c = 0; c < count; ++c) {
      const int32_t index = walk->candidates[c];
      if (self->staticInfo[static_cast<size_t>(index)].present != 0 &&
          seesStatic(self, search->filter, index)) {
        keepContact(walk, self->staticObjects[static_cast<size_t>(index)], index,
                    self->staticInfo[static_cast<size_t>(index)].oneWay != 0);
      }
    }
    if (movers && self->moverGridValid != 0) {
      CollisionWorld_forEachMoverOverlapping(self, x.low, y.low, x.high, y.high, keepMoverContact,
                                             walk);
    }
    if (walk->count < 0) return false;
    if (to > static_cast<double>(walk->earliest) + static_cast<double>(keptWindow) + 0x1p-20) {
      break;
    }
  }
  // The tie rule over the contacts kept, each box once, in the step's order.
  std::sort(walk->contacts, walk->contacts + walk->count, beforeInStepOrder);
  // At least the next float: a fast cast's tie window can be below the earliest time's rounding.
  const float kept =
      std::max(walk->earliest + keptWindow, std::nextafter(walk->earliest, INFINITY));
  bool earliestReached = false;
  float latestBest = -INFINITY;
  int32_t previousKey = 0;
  for (int c = 0; c < walk->count; ++c) {
    const castContact& found = walk->contacts[c];
    if ((c > 0 && found.key == previousKey) || !(found.contact.time < kept)) {
      previousKey = found.key;
      continue;
    }
    previousKey = found.key;
    if (takesPrecedence(found.contact, search->best, search->collided, search->pass.tieWindow)) {
      search->best = found.contact;
      search->bestIndex = found.key;
      search->collided = true;
    }
    earliestReached = earliestReached || found.contact.time == walk->earliest;
    if (earliestReached) latestBest = std::max(latestBest, search->best.time);
  }
  // A contact not kept begins at `kept` or later; none can win unless the best came within a tie
  // window of it.
  return !(search->collided && !(latestBest + search->pass.tieWindow <= kept));
}

bool CollisionWorld_castBox(const CollisionWorld* world, Vector2 position, float width,
                            float height, Vector2 translation, collisionQueryFilter filter,
                            collisionCastHit* hit) {
  const WorldState* self = world->state;
  // The filter names a mover by id; the walks see slots.
  filter.ignoredMover = WorldState_moverSlot(self, filter.ignoredMover);
  castSearch search{};
  search.world = self;
  search.filter = filter;
  search.motion.lastPosition = position;
  search.motion.position = Vector2{position.x + translation.x, position.y + translation.y};
  search.motion.velocity = translation;
  search.motion.width = width;
  search.motion.height = height;
  search.pass = passMotionOf(&search.motion);
  search.best = collision{NO_CONTACT_TIME, 0.0f, 0};
  search.bestIndex = -1;
  search.collided = false;

  const Vector2 last = search.motion.lastPosition;
  const Vector2 now = search.motion.position;
  const extent x = extentOf4(last.x, now.x, width + last.x, width + now.x);
  const extent y = extentOf4(last.y, now.y, height + last.y, height + now.y);
  // A NaN hides from min and max but not from a sum: such a motion looks at every box, as a
  // step's pass does.
  const float sum = (last.x + now.x) + (last.y + now.y) + (width + height);
  const bool finite =
      std::isfinite(sum) && std::isfinite(x.high - x.low) && std::isfinite(y.high - y.low);
  bool walked = false;
  if ((filter.kinds & COLLISION_QUERY_STATIC) != 0) {
    // A cast longer than a few cells is walked, and stops soon after its first contact; a short
    // one gathers the cells of its rectangle at once, as a step's pass does.
    const double length = std::max(std::fabs(static_cast<double>(now.x - last.x)),
                                   std::fabs(static_cast<double>(now.y - last.y)));
    if (finite && self->cellsAcross > 0 &&
        length > WALKED_CAST_CELLS * static_cast<double>(self->cellSize)) {
      castWalk walk;
      walked = castInStretches(&search, &walk);
      if (!walked) {
        search.best = collision{NO_CONTACT_TIME, 0.0f, 0};
        search.bestIndex = -1;
        search.collided = false;
      }
    }
    if (!walked) {
      int32_t candidates[CAST_CANDIDATE_CAPACITY];
      const int count =
          finite ? gatherStaticCandidates(self, x, y, candidates, CAST_CANDIDATE_CAPACITY) : -1;
      if (count >= 0) {
        for (int k = 0; k < count; ++k) considerStaticInCast(&search, candidates[k]);
      } else {
        const int32_t n = static_cast<int32_t>(self->staticObjects.size());
        for (int32_t i = 0; i < n; ++i) considerStaticInCast(&search, i);
      }
    }
  }
  if ((filter.kinds & COLLISION_QUERY_MOVERS) != 0 && !walked) {
    if (finite) {
      const extent wideX = queryExtent(x.low, x.high);
      const extent wideY = queryExtent(y.low, y.high);
      CollisionWorld_forEachMoverOverlapping(self, wideX.low, wideY.low, wideX.high, wideY.high,
                                             considerMoverInCast, &search);
    } else {
      const int32_t n = static_cast<int32_t>(self->movers.size());
      for (int32_t id = 0; id < n; ++id) considerMoverInCast(&search, id);
    }
  }
  if (!search.collided) return false;
  if (hit != nullptr) {
    const collision contact = search.best;
    const bool isMover = search.bestIndex < 0;
    hit->index = isMover ? WorldState_moverId(self, ~search.bestIndex)
                         : WorldState_staticIndex(self, search.bestIndex);
    hit->kind = isMover ? COLLISION_CONTACT_MOVER : COLLISION_CONTACT_STATIC;
    if (contact.axis == 0) {
      hit->face = now.x > last.x ? COLLISION_FACE_LEFT : COLLISION_FACE_RIGHT;
    } else {
      hit->face = now.y > last.y ? COLLISION_FACE_BOTTOM : COLLISION_FACE_TOP;
    }
    // The swept test's time is -0 for a contact at the start of a motion towards lower values.
    hit->fraction = contact.time + 0.0f;
    // Where the step's resolution moves the box to the contact, by the same arithmetic.
    hit->position =
        Vector2{last.x + (now.x - last.x) * contact.time, last.y + (now.y - last.y) * contact.time};
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The box beside a mover.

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
  if (!CollisionWorld_collidesWithStatic(info, box)) return true;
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
  if (j == search->id ||
      !CollisionWorld_moversMeet(self->moverInfo[static_cast<size_t>(search->id)],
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

}  // namespace veltrane
