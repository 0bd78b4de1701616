#include <veltrane/CollisionSystem.h>

#include "CollisionPass.h"

namespace veltrane {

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

// The untraced instance, named directly: this unit's public functions call none of each other, so
// that the unit built again inside another namespace (as the early rejection's test builds it)
// runs its own pass throughout, not the shipped one that argument-dependent lookup would find.
void resolveCollisions(movingObject* movingObject, const staticObject* staticObjects,
                       int numberOfStaticObjects) {
  resolveInArray<false>(movingObject, staticObjects, numberOfStaticObjects, nullptr);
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
