#pragma once
// Brute-force answers to the collision world's queries, shared by their tests and their fuzzer: one
// loop over plain arrays of every static box and every mover, without cells, and the box cast by
// the full scan's own traced resolution.
#include <cmath>
#include <cstdint>
#include <vector>

#include <veltrane/CollisionSystem.h>
#include <veltrane/CollisionWorld.h>

#include "TestBoxes.h"

using namespace veltrane;

// The world as arrays: static boxes by index, movers by id, and what the filters need.
struct plainWorld {
  std::vector<staticObject> statics;     // every index given out, removed boxes included
  std::vector<uint8_t> present;          // 0 for a removed box
  std::vector<uint32_t> staticCategory;  // each box's category bits
  std::vector<uint8_t> oneWay;           // 1 for a one-way box
  std::vector<movingObject> movers;      // by id, where they are now
  std::vector<uint32_t> moverCategory;   // each mover's category bits
  std::vector<uint32_t> moverMask;       // and the categories it collides with
};

// A box found by a query, as (kind, index).
struct found {
  uint8_t kind;   // a collisionContactKind
  int32_t index;  // the static box's index or the mover's id
  bool operator==(const found& other) const { return kind == other.kind && index == other.index; }
};

inline staticObject boxOf(const movingObject& m) {
  return staticObject{m.position, m.width, m.height};
}

// Whether the filter sees a static box or a mover, as the queries document it.
inline bool seesStatic(const plainWorld& w, collisionQueryFilter f, size_t i) {
  return w.present[i] != 0 && (f.kinds & COLLISION_QUERY_STATIC) != 0 &&
         (f.mask & w.staticCategory[i]) != 0 && !(f.ignoresOneWay != 0 && w.oneWay[i] != 0);
}

inline bool seesMover(const plainWorld& w, collisionQueryFilter f, size_t j) {
  return (f.kinds & COLLISION_QUERY_MOVERS) != 0 && static_cast<int32_t>(j) != f.ignoredMover &&
         (f.mask & w.moverCategory[j]) != 0 && (w.moverMask[j] & f.category) != 0;
}

// Every box the filter sees for which `meets` holds, static boxes first, in ascending order.
template <typename Meets>
inline std::vector<found> everySeen(const plainWorld& w, collisionQueryFilter f, Meets meets) {
  std::vector<found> result;
  for (size_t i = 0; i < w.statics.size(); ++i) {
    if (seesStatic(w, f, i) && meets(w.statics[i])) {
      result.push_back(found{COLLISION_CONTACT_STATIC, static_cast<int32_t>(i)});
    }
  }
  for (size_t j = 0; j < w.movers.size(); ++j) {
    if (seesMover(w, f, j) && meets(boxOf(w.movers[j]))) {
      result.push_back(found{COLLISION_CONTACT_MOVER, static_cast<int32_t>(j)});
    }
  }
  return result;
}

// A box holds its left and bottom edges, not its right and top ones.
inline bool holds(staticObject s, Vector2 p) {
  return s.position.x <= p.x && p.x < s.width + s.position.x && s.position.y <= p.y &&
         p.y < s.height + s.position.y;
}

// Whether the box's inside meets the rectangle's.
inline bool insidesMeet(staticObject s, float left, float bottom, float right, float top) {
  return left <= right && bottom <= top && s.position.x < right && s.width + s.position.x > left &&
         s.position.y < top && s.height + s.position.y > bottom;
}

// The fractions during which the point is within the box along one axis, as a closed or open
// interval at each end; false when never.
inline bool alongAxis(float start, float move, float low, float size, float* from, bool* fromOpen,
                      float* to, bool* toOpen) {
  const float high = size + low;
  if (move == 0.0f) {
    *from = -INFINITY;
    *to = INFINITY;
    *fromOpen = *toOpen = false;
    return low <= start && start < high;
  }
  const float a = (low - start) / move;
  const float b = (high - start) / move;
  if (a != a || b != b) return false;
  if (move > 0.0f) {
    *from = a;
    *fromOpen = false;
    *to = b;
    *toOpen = true;
  } else {
    *from = b;
    *fromOpen = true;
    *to = a;
    *toOpen = false;
  }
  return true;
}

// The segment's first box: the least (fraction, kind, index) over every box it reaches.
inline bool plainSegment(const plainWorld& w, Vector2 start, Vector2 d, collisionQueryFilter f,
                         collisionCastHit* hit) {
  const Vector2 end{start.x + d.x, start.y + d.y};
  if (!std::isfinite(start.x) || !std::isfinite(start.y) || !std::isfinite(end.x) ||
      !std::isfinite(end.y) || !std::isfinite(d.x) || !std::isfinite(d.y)) {
    return false;
  }
  bool any = false;
  auto consider = [&](staticObject s, uint8_t kind, int32_t index, bool oneWay) {
    float x0, x1, y0, y1;
    bool x0Open, x1Open, y0Open, y1Open;
    if (!alongAxis(start.x, d.x, s.position.x, s.width, &x0, &x0Open, &x1, &x1Open) ||
        !alongAxis(start.y, d.y, s.position.y, s.height, &y0, &y0Open, &y1, &y1Open)) {
      return;
    }
    // Entry: the greatest start, x before y before the segment's own start at 0.
    float from = x0;
    bool fromOpen = x0Open;
    uint8_t face = d.x > 0.0f ? COLLISION_FACE_LEFT : COLLISION_FACE_RIGHT;
    if (d.x == 0.0f) face = COLLISION_FACE_NONE;
    if (y0 > from) {
      from = y0;
      fromOpen = y0Open;
      face = d.y > 0.0f ? COLLISION_FACE_BOTTOM : COLLISION_FACE_TOP;
    } else if (y0 == from) {
      fromOpen = fromOpen || y0Open;
    }
    if (from < 0.0f) {
      from = 0.0f;
      fromOpen = false;
      face = COLLISION_FACE_NONE;
    }
    float to = std::min(x1, y1);
    bool toOpen = (x1 == to && x1Open) || (y1 == to && y1Open);
    if (to > 1.0f) {
      to = 1.0f;
      toOpen = false;
    }
    const bool reaches = from < to || (from == to && !fromOpen && !toOpen);
    if (!reaches || (oneWay && face != COLLISION_FACE_TOP)) return;
    if (any && !(from < hit->fraction)) return;  // the scan is in (kind, index) order
    any = true;
    from = from + 0.0f;
    *hit = collisionCastHit{index, kind, face, from,
                            Vector2{start.x + d.x * from, start.y + d.y * from}};
  };
  for (size_t i = 0; i < w.statics.size(); ++i) {
    if (seesStatic(w, f, i)) {
      consider(w.statics[i], COLLISION_CONTACT_STATIC, static_cast<int32_t>(i), w.oneWay[i] != 0);
    }
  }
  for (size_t j = 0; j < w.movers.size(); ++j) {
    if (seesMover(w, f, j)) {
      consider(boxOf(w.movers[j]), COLLISION_CONTACT_MOVER, static_cast<int32_t>(j), false);
    }
  }
  return any;
}

// The box cast by the resolution itself: the full scan over the array of the boxes seen, static
// boxes first, and the first stretch of its trace. One-way boxes are left to the table.
inline bool plainBoxCast(const plainWorld& w, Vector2 position, float width, float height,
                         Vector2 d, collisionQueryFilter f, collisionCastHit* hit) {
  std::vector<staticObject> obstacles;
  std::vector<found> which;
  for (size_t i = 0; i < w.statics.size(); ++i) {
    if (seesStatic(w, f, i)) {
      obstacles.push_back(w.statics[i]);
      which.push_back(found{COLLISION_CONTACT_STATIC, static_cast<int32_t>(i)});
    }
  }
  for (size_t j = 0; j < w.movers.size(); ++j) {
    if (seesMover(w, f, j)) {
      obstacles.push_back(boxOf(w.movers[j]));
      which.push_back(found{COLLISION_CONTACT_MOVER, static_cast<int32_t>(j)});
    }
  }
  movingObject box = stepping(position, Vector2{position.x + d.x, position.y + d.y}, width, height);
  box.velocity = d;
  collisionTrace trace{};
  resolveCollisionsTraced(&box, obstacles.data(), static_cast<int>(obstacles.size()), &trace);
  const collisionStretch& first = trace.stretches[0];
  if (trace.numberOfStretches == 0 || first.staticObjectIndex < 0) return false;
  const found met = which[static_cast<size_t>(first.staticObjectIndex)];
  uint8_t face = 0;
  if (first.axis == 0) {
    face = position.x + d.x > position.x ? COLLISION_FACE_LEFT : COLLISION_FACE_RIGHT;
  } else {
    face = position.y + d.y > position.y ? COLLISION_FACE_BOTTOM : COLLISION_FACE_TOP;
  }
  *hit = collisionCastHit{met.index, met.kind, face, first.time + 0.0f, first.to};
  return true;
}

// Whether two hits are the same, to the bit.
inline bool sameHit(const collisionCastHit& a, const collisionCastHit& b) {
  return a.index == b.index && a.kind == b.kind && a.face == b.face &&
         bitsOf(a.fraction) == bitsOf(b.fraction) && bitsOf(a.position.x) == bitsOf(b.position.x) &&
         bitsOf(a.position.y) == bitsOf(b.position.y);
}
