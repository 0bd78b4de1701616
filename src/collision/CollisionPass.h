#pragma once
// The swept test and one pass of the resolution, shared by the full scan and the grid so that
// both run the same code on every box they test. Private to the collision system's units.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include <veltrane/CollisionSystem.h>

namespace veltrane {

// Every float operation must round to float as written, or positions would differ between builds.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in single precision");

namespace {

// A contact reported by the swept test: when it begins, how long it touches, which axis stops.
struct collision {
  float time;         // fraction of the motion, lastPosition 0 to position 1, at which it begins
  float surfaceArea;  // length of the shared stretch of the two touching edges at that moment
  int32_t axis;       // 0: a left or right face, so x motion stops; 1: a bottom or top face
};

}  // namespace

// Thresholds sit a hair inside each face, so a box whose edge lies exactly on a face's level never
// counts as crossing it: a box sliding along a floor of adjacent boxes never catches a seam.
static const float COLLISION_EPSILON = 0.00001f;

// Every pass starts just above a whole motion, so any contact within the motion displaces it.
static const float NO_CONTACT_TIME = 1.00001f;

// 0 sends every static box through the full swept test, for the test that compares both ways.
#ifndef COLLISION_SKIP_UNREACHABLE
#define COLLISION_SKIP_UNREACHABLE 1
#endif

// Ordinary motion needs at most two resolutions; this bounds what non-finite input could do.
static const int MAX_TIMESLICE_SUBDIVISIONS = 32;

static const char SUBDIVISION_WARNING[] =
    "Warning: Maximum timeslice subdivisons reached; collision resolution may be incomplete\n";
static_assert(sizeof SUBDIVISION_WARNING - 1 == 87, "the warning is written byte for byte");

// A unit that includes the cells but resolves nothing (the static cells, the step) leaves this and
// the other whole-pass functions unused.
[[maybe_unused]] static bool movingToStaticIntersectionTest(const movingObject* movingObject,
                                                            staticObject staticObject,
                                                            collision* outCollision) {
  const float staticLeft = staticObject.position.x;
  const float staticRight = staticObject.width + staticLeft;
  const float staticBottom = staticObject.position.y;
  const float staticTop = staticObject.height + staticBottom;

  const float movingLeft = movingObject->position.x;
  const float movingRight = movingObject->width + movingLeft;
  const float movingBottom = movingObject->position.y;
  const float movingTop = movingObject->height + movingBottom;

  const float lastMovingLeft = movingObject->lastPosition.x;
  const float lastMovingRight = movingObject->width + lastMovingLeft;
  const float lastMovingBottom = movingObject->lastPosition.y;
  const float lastMovingTop = movingObject->height + lastMovingBottom;

  const float leftThreshold = staticLeft + COLLISION_EPSILON;
  const float rightThreshold = staticRight - COLLISION_EPSILON;
  const float bottomThreshold = staticBottom + COLLISION_EPSILON;
  const float topThreshold = staticTop - COLLISION_EPSILON;

  bool collisionX = false;
  bool collisionY = false;
  // Set when a crossing was dropped because the box had not yet reached the other axis's face.
  bool xDroppedShortOfYFace = false;
  bool yDroppedShortOfXFace = false;
  float timeX = 0.0f;
  float timeY = 0.0f;
  float newX = 0.0f;
  float newY = 0.0f;

  // A left or right face can only be met if the vertical sweep reaches into the box's span.
  if (std::min(movingBottom, lastMovingBottom) < topThreshold &&
      std::max(movingTop, lastMovingTop) > bottomThreshold) {
    if (lastMovingRight <= leftThreshold && movingRight > leftThreshold) {
      collisionX = true;
      timeX = (staticLeft - lastMovingRight) / (movingLeft - lastMovingLeft);
    } else if (lastMovingLeft >= rightThreshold && movingLeft < rightThreshold) {
      collisionX = true;
      timeX = (staticRight - lastMovingLeft) / (movingLeft - lastMovingLeft);
    }
    // Confirmed only if, at the moment the face's level is reached, the box is beside the face.
    if (collisionX) {
      newY = (movingBottom - lastMovingBottom) * timeX + lastMovingBottom;
      const bool passesAbove = newY >= topThreshold;
      const bool passesBelow = newY + movingObject->height <= bottomThreshold;
      if (passesAbove || passesBelow) {
        collisionX = false;
        xDroppedShortOfYFace = movingBottom > lastMovingBottom ? passesBelow : passesAbove;
      }
    }
  }

  // The same across y: a bottom or top face, confirmed only if the box is then over or under it.
  if (std::min(movingLeft, lastMovingLeft) < rightThreshold &&
      std::max(movingRight, lastMovingRight) > leftThreshold) {
    if (lastMovingTop <= bottomThreshold && movingTop > bottomThreshold) {
      collisionY = true;
      timeY = (staticBottom - lastMovingTop) / (movingBottom - lastMovingBottom);
    } else if (lastMovingBottom >= topThreshold && movingBottom < topThreshold) {
      collisionY = true;
      timeY = (staticTop - lastMovingBottom) / (movingBottom - lastMovingBottom);
    }
    if (collisionY) {
      newX = (movingLeft - lastMovingLeft) * timeY + lastMovingLeft;
      const bool passesRight = newX >= rightThreshold;
      const bool passesLeft = newX + movingObject->width <= leftThreshold;
      if (passesRight || passesLeft) {
        collisionY = false;
        yDroppedShortOfXFace = movingLeft > lastMovingLeft ? passesLeft : passesRight;
      }
    }
  }

  collision contact{};
  if (!collisionX && !collisionY) {
    // Both faces dropped, each because the box had only just reached the other face's level:
    // the box's corner meets the static box's corner exactly and from there goes on inside it.
    // Touching only at a point, neither contact confirms, yet it must stop there; otherwise it
    // tunnels in and, overlapping from then on, is never stopped by this box again.
    if (!(xDroppedShortOfYFace && yDroppedShortOfXFace)) {
      return false;
    }
    contact = timeY < timeX ? collision{timeY, 0.0f, 1} : collision{timeX, 0.0f, 0};
  } else if (!collisionX || (collisionY && timeY < timeX)) {
    // Equal times choose the x-contact.
    const float contactRight = std::min(newX + movingObject->width, staticRight);
    const float contactLeft = std::max(staticLeft, newX);
    contact = collision{timeY, contactRight - contactLeft, 1};
  } else {
    const float contactTop = std::min(newY + movingObject->height, staticTop);
    const float contactBottom = std::max(staticBottom, newY);
    contact = collision{timeX, contactTop - contactBottom, 0};
  }
  // A box that starts within epsilon of a face meets it at once. Its contact would begin a little
  // before the motion does, and moving back to it would pull the box backwards along the other
  // axis too, by as much as epsilon times the ratio of the two speeds: into whatever it was
  // touching behind it. So such a contact begins at the start of the motion.
  contact.time = std::max(contact.time, 0.0f);
  *outCollision = contact;
  return true;
}

[[maybe_unused]] static void resolveStaticCollision(movingObject* object, collision collision,
                                                    float timesliceRemaining) {
  object->position.x =
      object->lastPosition.x + (object->position.x - object->lastPosition.x) * collision.time;
  object->position.y =
      object->lastPosition.y + (object->position.y - object->lastPosition.y) * collision.time;
  if (collision.axis == 0) {
    object->velocity.x = 0.0f;
  } else {
    object->velocity.y = 0.0f;
  }
  object->lastPosition = object->position;
  // velocity is a whole step's displacement: this is exactly the rest of the step, one axis less.
  object->position.x =
      object->position.x + object->velocity.x * (1.0f - collision.time) * timesliceRemaining;
  object->position.y =
      object->position.y + object->velocity.y * (1.0f - collision.time) * timesliceRemaining;
}

namespace {

// The leading edge's sweep along one axis, for the early rejection: a static box can only be met
// across this axis if its near face's threshold lies in [from, to). Moving towards lower values the
// near face is the right or top one, tested negated so that one comparison serves both directions.
struct edgeSweep {
  bool towardsLower;  // the edge moves left or down, so it can only cross a right or top face
  float from;         // where the leading edge starts (negated when towardsLower)
  float to;           // where it ends (negated when towardsLower)
};

}  // namespace

// The swept test's own crossing comparisons: the right edge rising past a left face's threshold,
// or the left edge falling past a right face's. An edge that did not move crosses nothing.
static edgeSweep sweepAlong(float lastLow, float low, float lastHigh, float high) {
  if (high > lastHigh) {
    return edgeSweep{false, lastHigh, high};
  }
  if (low < lastLow) {
    return edgeSweep{true, -lastLow, -low};
  }
  return edgeSweep{false, INFINITY, -INFINITY};
}

// Whether an edge of the motion crosses the static box's near face along one axis. The swept test
// reports nothing for a box where neither does, so such a box is skipped on these same comparisons
// before its twelve edges are computed. The direction is a template argument so that the scan
// over the boxes carries no test of it, and the two comparisons are joined with & rather than &&.
template <bool towardsLower>
static bool crossesNearFace(edgeSweep sweep, float low, float size) {
  const float level = towardsLower ? -((size + low) - COLLISION_EPSILON) : low + COLLISION_EPSILON;
  return (sweep.from <= level) & (sweep.to > level);
}

// Whether a contact displaces the best one of the pass so far. A contact a moment later still
// wins if it touches along a longer stretch, so that a floor met at the same moment as a low step
// is resolved first. At exactly equal times that holds whatever the array's order; less than the
// window apart, an earlier contact tested later displaces the longer one, so there the order
// decides.
static inline bool takesPrecedence(collision contact, collision best, bool collided,
                                   float tieWindow) {
  return contact.time < best.time || (collided && contact.time < best.time + tieWindow &&
                                      contact.surfaceArea > best.surfaceArea);
}

// One static box's part in a pass: the swept test, if the box is not skipped, and the tie rule.
// Only a traced pass keeps the best box's index: without that store the untraced scan over a
// thousand boxes is measurably faster.
template <bool xTowardsLower, bool yTowardsLower, bool traced>
static inline void considerStaticObject(const movingObject* movingObject, staticObject staticObject,
                                        int staticObjectIndex, edgeSweep sweepX, edgeSweep sweepY,
                                        float tieWindow, collision* bestCollision, int* bestIndex,
                                        bool* collided) {
  const bool crossesX =
      crossesNearFace<xTowardsLower>(sweepX, staticObject.position.x, staticObject.width);
  const bool crossesY =
      crossesNearFace<yTowardsLower>(sweepY, staticObject.position.y, staticObject.height);
  // Joined with |: one branch a box, rarely taken in a large field, so rarely mispredicted.
  if (COLLISION_SKIP_UNREACHABLE && !(crossesX | crossesY)) {
    return;
  }
  collision collision{};
  if (!movingToStaticIntersectionTest(movingObject, staticObject, &collision)) {
    return;
  }
  if (takesPrecedence(collision, *bestCollision, *collided, tieWindow)) {
    *bestCollision = collision;
    if (traced) *bestIndex = staticObjectIndex;
    *collided = true;
  }
}

// One pass over the static boxes: the earliest contact of the moving box's current motion, with
// ties of less than `tieWindow` going to the longer contact. False when nothing is met.
template <bool xTowardsLower, bool yTowardsLower, bool traced>
__attribute__((always_inline)) static inline bool findEarliestContact(
    const movingObject* movingObject, const staticObject* staticObjects, int numberOfStaticObjects,
    edgeSweep sweepX, edgeSweep sweepY, float tieWindow, collision* bestCollision, int* bestIndex) {
  bool collided = false;
  for (int staticObjectIndex = 0; staticObjectIndex < numberOfStaticObjects; ++staticObjectIndex) {
    considerStaticObject<xTowardsLower, yTowardsLower, traced>(
        movingObject, staticObjects[staticObjectIndex], staticObjectIndex, sweepX, sweepY,
        tieWindow, bestCollision, bestIndex, &collided);
  }
  return collided;
}

namespace {

// The motion of one pass, as every box's test in it sees it.
struct passMotion {
  edgeSweep sweepX;  // the leading edge's sweep along x
  edgeSweep sweepY;  // and along y
  float tieWindow;   // contacts that begin less than this apart count as simultaneous
};

}  // namespace

// This and the scan above are inlined by force: reached through the pass's lambda, the compiler
// kept them out of line in one of the two instances, which cost the arena step some 5%.
__attribute__((always_inline)) static inline passMotion passMotionOf(
    const movingObject* movingObject) {
  const Vector2 last = movingObject->lastPosition;
  const Vector2 now = movingObject->position;
  passMotion motion{};
  motion.sweepX =
      sweepAlong(last.x, now.x, movingObject->width + last.x, movingObject->width + now.x);
  motion.sweepY =
      sweepAlong(last.y, now.y, movingObject->height + last.y, movingObject->height + now.y);
  // Contacts that begin less than this apart count as simultaneous, the longer one winning.
  // Epsilon of the motion, as long as the motion is at most half a unit; a faster box gets a
  // narrower window, so that the longer contact never leaves it more than half an epsilon past
  // the face it met a moment earlier: any deeper, and the next pass could not see that face.
  const float distance = std::max(std::fabs(now.x - last.x), std::fabs(now.y - last.y));
  motion.tieWindow = distance > 0.5f ? COLLISION_EPSILON * (0.5f / distance) : COLLISION_EPSILON;
  return motion;
}

// A pass over every box of the array, one instance for each pair of directions, called directly
// so that it is inlined.
template <bool traced>
static bool findEarliestContactInArray(const movingObject* movingObject,
                                       const staticObject* staticObjects, int n, passMotion motion,
                                       collision* bestCollision, int* bestIndex) {
  const edgeSweep sweepX = motion.sweepX;
  const edgeSweep sweepY = motion.sweepY;
  const float tieWindow = motion.tieWindow;
  if (sweepX.towardsLower) {
    return sweepY.towardsLower
               ? findEarliestContact<true, true, traced>(movingObject, staticObjects, n, sweepX,
                                                         sweepY, tieWindow, bestCollision,
                                                         bestIndex)
               : findEarliestContact<true, false, traced>(movingObject, staticObjects, n, sweepX,
                                                          sweepY, tieWindow, bestCollision,
                                                          bestIndex);
  }
  return sweepY.towardsLower
             ? findEarliestContact<false, true, traced>(movingObject, staticObjects, n, sweepX,
                                                        sweepY, tieWindow, bestCollision, bestIndex)
             : findEarliestContact<false, false, traced>(movingObject, staticObjects, n, sweepX,
                                                         sweepY, tieWindow, bestCollision,
                                                         bestIndex);
}

// Records a stretch of motion that ended at the box's current lastPosition (after a contact) or
// at its position (the last stretch).
[[maybe_unused]] static void traceStretch(collisionTrace* trace, Vector2 from, Vector2 to,
                                          int staticObjectIndex, collision contact) {
  if (trace->numberOfStretches < COLLISION_TRACE_CAPACITY) {
    trace->stretches[trace->numberOfStretches] = collisionStretch{
        from, to, staticObjectIndex, contact.axis, contact.time, contact.surfaceArea};
    ++trace->numberOfStretches;
  }
}

// The resolution: pass after pass until the step is used up, each pass finding the earliest
// contact with findContact(movingObject, motion, &bestCollision, &bestIndex, trace), which also
// adds what it tested to the trace when there is one, and answering it with
// respond(movingObject, bestCollision, bestIndex, timesliceRemaining), which moves the box to the
// contact and sets up the rest of the step; it returns false to end the step there.
template <typename FindContact, typename Respond>
static void resolveInPassesResponding(movingObject* movingObject, FindContact findContact,
                                      Respond respond, collisionTrace* trace) {
  float timesliceRemaining = 1.0f;
  int numberOfTimesSubdivided = 0;
  if (trace != nullptr) {
    *trace = collisionTrace{};
    trace->lastPosition = movingObject->lastPosition;
    trace->position = movingObject->position;
  }

  while (timesliceRemaining > COLLISION_EPSILON) {
    collision bestCollision{NO_CONTACT_TIME, 0.0f, 0};
    const Vector2 last = movingObject->lastPosition;
    const Vector2 now = movingObject->position;
    int bestIndex = -1;
    const bool collided =
        findContact(movingObject, passMotionOf(movingObject), &bestCollision, &bestIndex, trace);
    if (!collided) {
      if (trace != nullptr) {
        traceStretch(trace, last, now, -1, collision{1.0f, 0.0f, 0});
      }
      return;
    }
    const bool goesOn = respond(movingObject, bestCollision, bestIndex, timesliceRemaining);
    if (trace != nullptr) {
      traceStretch(trace, last, movingObject->lastPosition, bestIndex, bestCollision);
    }
    if (!goesOn) {
      return;
    }
    timesliceRemaining = (1.0f - bestCollision.time) * timesliceRemaining;

    ++numberOfTimesSubdivided;
    if (numberOfTimesSubdivided > MAX_TIMESLICE_SUBDIVISIONS) {
      CollisionSystem_message(COLLISION_MESSAGE_PASS_LIMIT, SUBDIVISION_WARNING,
                              sizeof SUBDIVISION_WARNING - 1);
      return;
    }
  }
  // The rest of the step was too short to test; the box ends where the last slide took it.
  if (trace != nullptr) {
    traceStretch(trace, movingObject->lastPosition, movingObject->position, -1,
                 collision{1.0f, 0.0f, 0});
  }
}

// The resolution with the slide: each contact stops the motion across its face, and the box
// slides on along the other axis with the rest of the step.
template <typename FindContact>
static void resolveInPasses(movingObject* movingObject, FindContact findContact,
                            collisionTrace* trace) {
  resolveInPassesResponding(
      movingObject, findContact,
      [](struct movingObject* object, collision contact, int, float timesliceRemaining) {
        resolveStaticCollision(object, contact, timesliceRemaining);
        return true;
      },
      trace);
}

}  // namespace veltrane
