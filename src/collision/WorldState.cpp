// The world's record behind its opaque state: made, copied whole and given back with it, and the
// heap bytes it holds counted.
#include <veltrane/CollisionWorld.h>

#include "CollisionWorldInternal.h"
#include "WorldState.h"

namespace veltrane {

// The parentheses value-initialise the record, so its plain counts, flags and grid sizes start at
// zero; without them they would hold indeterminate values.
CollisionWorld::CollisionWorld() : state(new WorldState()) {}

// A copy holds every box, mover and record of the other, and threads of its own.
CollisionWorld::CollisionWorld(const CollisionWorld& other) : state(new WorldState(*other.state)) {}

// Copies into the record this world already has, leaving the pointer as it was: two worlds never
// share a record, and each destructor deletes its own once.
CollisionWorld& CollisionWorld::operator=(const CollisionWorld& other) {
  if (this != &other) *state = *other.state;
  return *this;
}

CollisionWorld::~CollisionWorld() { delete state; }

// The part of the count for a step's contacts, pairs and events. The int32_t lists have their
// capacities summed first and are multiplied by the element size once.
static size_t moreContactsBytes(const WorldState* self) {
  size_t bytes = (self->contactStarts.capacity() + self->contactBlockCounts.capacity() +
                  self->outboxFill.capacity() + self->pairBlockStarts.capacity() +
                  self->beginBlockStarts.capacity() + self->endBlockStarts.capacity() +
                  self->previousPairBlockStarts.capacity()) *
                     sizeof(int32_t) +
                 self->outbox.capacity() * sizeof(outboxContact) +
                 self->outboxes.capacity() * sizeof(contactOutbox);
  // The capacity of outboxes covers only the contactOutbox structs; each overflow list has a heap
  // block of its own. Every outbox is visited, not just the outboxesOpen of the last step, since a
  // closed one keeps its room. Room for 100 contacts of 16 bytes adds 1600.
  for (const contactOutbox& box : self->outboxes) {
    bytes += box.overflow.capacity() * sizeof(outboxContact);
  }
  return bytes;
}

// Counts capacity, not size, so room kept after removals or a busy step is included. A vector
// added to WorldState must be added here or in moreContactsBytes by hand.
size_t CollisionWorld_memoryBytes(const CollisionWorld* world) {
  const WorldState* self = world->state;
  // moverPlaced and moverChanged hold one byte an element, so their capacities go in without a
  // factor.
  return CollisionWorld_threadsMemoryBytes(self) +
         self->staticObjects.capacity() * sizeof(staticObject) +
         self->staticInfo.capacity() * sizeof(collisionStaticInfo) +
         self->cells.capacity() * sizeof(collisionCell) +
         (0 + self->cellEntries.capacity() + self->alwaysTested.capacity() +
          self->moverBucketStart.capacity() + self->moverBucketEntries.capacity() +
          self->moverBlockStripes.capacity() + self->moverStripeStarts.capacity() +
          self->changedMovers.capacity()) *
             sizeof(int32_t) +
         self->movers.capacity() * sizeof(movingObject) +
         self->moverInfo.capacity() * sizeof(collisionMoverInfo) +
         self->contacts.capacity() * sizeof(collisionContact) + moreContactsBytes(self) +
         self->pairs.capacity() * sizeof(collisionPair) +
         self->hulls.capacity() * sizeof(collisionHull) + self->moverPlaced.capacity() +
         self->moverBlocks.capacity() * sizeof(moverBlock) +
         (self->moverIds.capacity() + self->staticIds.capacity()) * sizeof(int32_t) +
         (self->moverUserData.capacity() + self->staticUserData.capacity()) * sizeof(uint64_t) +
         self->moverChanged.capacity() + self->builtStatics.capacity() * sizeof(staticObject) +
         self->cellSamples.capacity() * sizeof(float);
}

}  // namespace veltrane
