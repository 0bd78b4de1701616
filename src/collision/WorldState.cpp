// The world's record behind its opaque state: made, copied whole and given back with it.
#include <veltrane/CollisionWorld.h>

#include "WorldState.h"

namespace veltrane {

CollisionWorld::CollisionWorld() : state(new WorldState()) {}

// A copy holds every box, mover and record of the other, and threads of its own.
CollisionWorld::CollisionWorld(const CollisionWorld& other) : state(new WorldState(*other.state)) {}

CollisionWorld& CollisionWorld::operator=(const CollisionWorld& other) {
  if (this != &other) *state = *other.state;
  return *this;
}

CollisionWorld::~CollisionWorld() { delete state; }

}  // namespace veltrane
