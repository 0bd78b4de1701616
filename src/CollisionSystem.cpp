/*
 * Resolves a moving box against a plain array by giving resolveInPasses a search over the whole
 * array; the untraced call is the traced one with a null trace.
 */
#include "CollisionSystem.h"

#include "CollisionPass.h"

void resolveCollisions(movingObject* movingObject, const staticObject* staticObjects,
                       int numberOfStaticObjects) {
  resolveCollisionsTraced(movingObject, staticObjects, numberOfStaticObjects, nullptr);
}

void resolveCollisionsTraced(movingObject* movingObject, const staticObject* staticObjects,
                             int numberOfStaticObjects, collisionTrace* trace) {
  resolveInPasses(
      movingObject,
      [staticObjects, numberOfStaticObjects](const struct movingObject* object, passMotion motion,
                                             collision* bestCollision, int* bestIndex,
                                             collisionTrace* passTrace) {
        if (passTrace != nullptr) {
          // Adds the full count on each search, so two searches over 5 boxes add 10; a negative
          // count adds nothing.
          passTrace->numberOfStaticObjectsTested +=
              numberOfStaticObjects > 0 ? numberOfStaticObjects : 0;
        }
        return findEarliestContactInArray(object, staticObjects, numberOfStaticObjects, motion,
                                          bestCollision, bestIndex);
      },
      trace);
}
