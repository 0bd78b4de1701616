/*
 * Keeps its own copy of the static boxes and answers queries by walking that copy from start to
 * end; resolving is passed on to the array-based resolver. The build comes first, and an index
 * given to a visitor is a position in the array it was built from.
 */
#include "CollisionGrid.h"

#include <cstddef>

// A first version that scans every box: the interface the callers use, before the cells exist.

void CollisionGrid_build(CollisionGrid* self, const staticObject* staticObjects,
                         int numberOfStaticObjects) {
  // Replaces what an earlier build stored; a negative count is taken as zero.
  self->staticObjects.assign(
      staticObjects, staticObjects + (numberOfStaticObjects > 0 ? numberOfStaticObjects : 0));
}

void CollisionGrid_resolveCollisions(const CollisionGrid* self, movingObject* movingObject) {
  CollisionGrid_resolveCollisionsTraced(self, movingObject, nullptr);
}

void CollisionGrid_resolveCollisionsTraced(const CollisionGrid* self, movingObject* movingObject,
                                           collisionTrace* trace) {
  resolveCollisionsTraced(movingObject, self->staticObjects.data(),
                          static_cast<int>(self->staticObjects.size()), trace);
}

void CollisionGrid_forEachOverlapping(const CollisionGrid* self, float left, float bottom,
                                      float right, float top, void (*visit)(void*, int),
                                      void* context) {
  const int n = static_cast<int>(self->staticObjects.size());
  for (int i = 0; i < n; ++i) {
    const staticObject& s = self->staticObjects[static_cast<size_t>(i)];
    // Strict comparisons leave out a box that only touches the area: with right at 2, a box
    // starting at x 2 is not visited.
    if (s.position.x < right && s.position.x + s.width > left && s.position.y < top &&
        s.position.y + s.height > bottom) {
      visit(context, i);
    }
  }
}

int CollisionGrid_numberOfStaticObjects(const CollisionGrid* self) {
  return static_cast<int>(self->staticObjects.size());
}

// Points into the grid's own vector, so a later build can invalidate it.
const staticObject* CollisionGrid_staticObjects(const CollisionGrid* self) {
  return self->staticObjects.data();
}
