#include <veltrane/CollisionSystem.h>

#include "CollisionPass.h"

namespace veltrane {

void resolveCollisions(movingObject* movingObject, const staticObject* staticObjects,
                       int numberOfStaticObjects) {
  resolveCollisionsTraced(movingObject, staticObjects, numberOfStaticObjects, nullptr);
}

// Built twice, so that a resolution without a trace does none of the trace's work.
template <bool traced>
static void resolveInArray(movingObject* movingObject, const staticObject* staticObjects,
                           int numberOfStaticObjects, collisionTrace* trace) {
  resolveInPasses(
      movingObject,
      [staticObjects, numberOfStaticObjects](const struct movingObject* object, passMotion motion,
                                             collision* bestCollision, int* bestIndex,
                                             collisionTrace* passTrace) {
        if (traced) {
          passTrace->numberOfStaticObjectsTested +=
              numberOfStaticObjects > 0 ? numberOfStaticObjects : 0;
        }
        return findEarliestContactInArray<traced>(object, staticObjects, numberOfStaticObjects,
                                                  motion, bestCollision, bestIndex);
      },
      trace);
}

void resolveCollisionsTraced(movingObject* movingObject, const staticObject* staticObjects,
                             int numberOfStaticObjects, collisionTrace* trace) {
  if (trace == nullptr) {
    resolveInArray<false>(movingObject, staticObjects, numberOfStaticObjects, nullptr);
  } else {
    resolveInArray<true>(movingObject, staticObjects, numberOfStaticObjects, trace);
  }
}

}  // namespace veltrane
