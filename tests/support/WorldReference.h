#pragma once
// The plain loop a collision world's step must equal bit for bit, shared by the world's tests and
// its fuzzer: each mover in ascending id moves by its velocity and is resolved by the full scan
// over the static boxes present, in ascending index, then every other mover at its current place.
#include <vector>

#include <veltrane/CollisionSystem.h>

#include "TestBoxes.h"

using namespace veltrane;

// One step of the plain loop over movers; present holds the static boxes present, in index order.
inline void referenceStep(std::vector<movingObject>* movers,
                          const std::vector<staticObject>& present,
                          std::vector<staticObject>* obstacles) {
  const size_t n = movers->size();
  for (size_t i = 0; i < n; ++i) {
    obstacles->assign(present.begin(), present.end());
    for (size_t j = 0; j < n; ++j) {
      if (j != i) {
        const movingObject& other = (*movers)[j];
        obstacles->push_back(staticObject{other.position, other.width, other.height});
      }
    }
    movingObject* m = &(*movers)[i];
    m->lastPosition = m->position;
    m->position = Vector2{m->position.x + m->velocity.x, m->position.y + m->velocity.y};
    resolveCollisions(m, obstacles->data(), static_cast<int>(obstacles->size()));
  }
}

// Whether two movers have the same position, lastPosition and velocity, to the bit.
inline bool sameMoverBits(const movingObject& a, const movingObject& b) {
  return bitsOf(a.position.x) == bitsOf(b.position.x) &&
         bitsOf(a.position.y) == bitsOf(b.position.y) &&
         bitsOf(a.lastPosition.x) == bitsOf(b.lastPosition.x) &&
         bitsOf(a.lastPosition.y) == bitsOf(b.lastPosition.y) &&
         bitsOf(a.velocity.x) == bitsOf(b.velocity.x) &&
         bitsOf(a.velocity.y) == bitsOf(b.velocity.y);
}
