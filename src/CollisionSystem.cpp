#include "CollisionSystem.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>

// Every float operation must round to float as written, or positions would differ between builds.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in single precision");

namespace {

// The contact a swept test reports: when it begins, how long the touching stretch is, which axis stops.
struct collision {
  float time;         // fraction of the motion, lastPosition (0) to position (1), where contact begins
  float surfaceArea;  // length of the shared stretch of the two touching edges at that moment
  int32_t axis;       // 0: a left or right face, so x motion stops; 1: a bottom or top face
};

}  // namespace

// Thresholds sit a hair inside each face, so a box whose edge lies exactly on a face's level never
// counts as crossing it: a box sliding along a floor of adjacent boxes never catches a seam.
static const float COLLISION_EPSILON = 0.00001f;

// Every pass starts just above a whole motion, so any contact within the motion displaces it.
static const float NO_CONTACT_TIME = 1.00001f;

// Ordinary motion needs at most two resolutions; this bounds what non-finite input could do.
static const int MAX_TIMESLICE_SUBDIVISIONS = 32;

static const char SUBDIVISION_WARNING[] =
    "Warning: Maximum timeslice subdivisons reached; collision resolution may be incomplete\n";
static_assert(sizeof SUBDIVISION_WARNING - 1 == 87, "the warning is written byte for byte");

static bool movingToStaticIntersectionTest(const movingObject* movingObject,
                                           staticObject staticObject, collision* outCollision) {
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

  if (std::min(movingBottom, lastMovingBottom) < topThreshold &&
      std::max(movingTop, lastMovingTop) > bottomThreshold) {
    if (lastMovingRight <= leftThreshold && movingRight > leftThreshold) {
      collisionX = true;
      timeX = (staticLeft - lastMovingRight) / (movingLeft - lastMovingLeft);
    } else if (lastMovingLeft >= rightThreshold && movingLeft < rightThreshold) {
      collisionX = true;
      timeX = (staticRight - lastMovingLeft) / (movingLeft - lastMovingLeft);
    }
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

  if (!collisionX && !collisionY) {
    // Both faces dropped, each because the box had only just reached the other face's level:
    // the box's corner meets the static box's corner exactly and from there goes on inside it.
    // Touching only at a point, neither contact confirms, yet it must stop there; otherwise it
    // tunnels in and, overlapping from then on, is never stopped by this box again.
    if (!(xDroppedShortOfYFace && yDroppedShortOfXFace)) {
      return false;
    }
    if (timeY < timeX) {
      *outCollision = collision{timeY, 0.0f, 1};
    } else {
      *outCollision = collision{timeX, 0.0f, 0};
    }
    return true;
  }

  // Equal times choose the x-contact.
  if (!collisionX || (collisionY && timeY < timeX)) {
    const float contactRight = std::min(newX + movingObject->width, staticRight);
    const float contactLeft = std::max(staticLeft, newX);
    *outCollision = collision{timeY, contactRight - contactLeft, 1};
  } else {
    const float contactTop = std::min(newY + movingObject->height, staticTop);
    const float contactBottom = std::max(staticBottom, newY);
    *outCollision = collision{timeX, contactTop - contactBottom, 0};
  }
  return true;
}

static void resolveStaticCollision(movingObject* object, collision collision,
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
  // velocity is a whole step's displacement, so this is exactly the rest of the step, one axis removed.
  object->position.x =
      object->position.x + object->velocity.x * (1.0f - collision.time) * timesliceRemaining;
  object->position.y =
      object->position.y + object->velocity.y * (1.0f - collision.time) * timesliceRemaining;
}

void resolveCollisions(movingObject* movingObject, const staticObject* staticObjects,
                       int numberOfStaticObjects) {
  float timesliceRemaining = 1.0f;
  int numberOfTimesSubdivided = 0;

  while (timesliceRemaining > COLLISION_EPSILON) {
    collision bestCollision{NO_CONTACT_TIME, 0.0f, 0};
    bool collided = false;

    for (int staticObjectIndex = 0; staticObjectIndex < numberOfStaticObjects;
         ++staticObjectIndex) {
      collision collision{};
      if (!movingToStaticIntersectionTest(movingObject, staticObjects[staticObjectIndex],
                                          &collision)) {
        continue;
      }
      // A contact less than epsilon later still wins if it touches along a longer stretch, so
      // that a floor met at the same moment as a low step is resolved first, whatever the order.
      if (collision.time < bestCollision.time ||
          (collided && collision.time < bestCollision.time + COLLISION_EPSILON &&
           collision.surfaceArea > bestCollision.surfaceArea)) {
        bestCollision = collision;
        collided = true;
      }
    }

    if (!collided) {
      return;
    }
    resolveStaticCollision(movingObject, bestCollision, timesliceRemaining);
    timesliceRemaining = (1.0f - bestCollision.time) * timesliceRemaining;

    ++numberOfTimesSubdivided;
    if (numberOfTimesSubdivided > MAX_TIMESLICE_SUBDIVISIONS) {
      fwrite(SUBDIVISION_WARNING, 1, sizeof SUBDIVISION_WARNING - 1, stderr);
      return;
    }
  }
}
