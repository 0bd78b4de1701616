// A step's contacts and events: every mover's contacts gathered after the step, the pairs they
// make, and what began and ended between the last two steps.
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "WorldState.h"

namespace veltrane {

// A slot's contacts of the last step, every one, in the order they happened.
static const collisionContact* contactsOf(const WorldState* self, int32_t id, int* count) {
  const int kept = self->moverInfo[static_cast<size_t>(id)].numberOfContacts;
  if (kept <= COLLISION_CONTACT_CAPACITY) {
    *count = kept;
    return self->contacts.data() + static_cast<size_t>(id) * COLLISION_CONTACT_CAPACITY;
  }
  *count = self->contactCounts[static_cast<size_t>(id)];
  return self->allContacts.data() + self->contactStarts[static_cast<size_t>(id)];
}

// ---------------------------------------------------------------------------------------------
// Events: what began and ended between the last two steps.

// After a step: the whole lists of the movers with more contacts than the room beside them, one
// after another in allContacts, the kept ones first, then the pools' in the order each was written
// (one thread wrote each mover's).
static void orderPooledByLevel(WorldState* self) {
  // In a step ordered by levels a mover's contacts were written by movers of different levels,
  // perhaps on different threads; each level has one writer for it, and the levels ascend as the
  // ids of its writers do. Each list's pooled part is put in the levels' order, stably: a list
  // pools a few contacts, so an insertion sort.
  const size_t n = self->movers.size();
  collisionContact* all = self->allContacts.data();
  int32_t* levels = self->allContactLevels.data();
  for (size_t slot = 0; slot < n; ++slot) {
    const int32_t count = self->contactCounts[slot];
    if (count <= COLLISION_CONTACT_CAPACITY) continue;
    const int32_t first = self->contactStarts[slot] + COLLISION_CONTACT_CAPACITY;
    const int32_t last = self->contactStarts[slot] + count;
    for (int32_t i = first + 1; i < last; ++i) {
      const collisionContact contact = all[i];
      const int32_t level = levels[i];
      int32_t j = i;
      while (j > first && levels[j - 1] > level) {
        all[j] = all[j - 1];
        levels[j] = levels[j - 1];
        --j;
      }
      all[j] = contact;
      levels[j] = level;
    }
  }
}

static void gatherContacts(WorldState* self) {
  const size_t n = self->movers.size();
  int32_t total = 0;
  size_t listed = 0;
  for (size_t slot = 0; slot < n; ++slot) {
    const int32_t count = self->contactCounts[slot];
    if (count > COLLISION_CONTACT_CAPACITY) {
      self->contactStarts[slot] = total;
      total += count;
      ++listed;
    }
  }
  if (total == 0) return;
  CollisionWorld_makeRoom(&self->allContacts, static_cast<size_t>(total));
  self->allContacts.resize(static_cast<size_t>(total));
  for (size_t slot = 0; slot < n; ++slot) {
    if (self->contactCounts[slot] <= COLLISION_CONTACT_CAPACITY) continue;
    const collisionContact* kept = self->contacts.data() + slot * COLLISION_CONTACT_CAPACITY;
    std::copy(kept, kept + COLLISION_CONTACT_CAPACITY,
              self->allContacts.begin() + self->contactStarts[slot]);
    // From here on the start is the cursor; set back below.
    self->contactStarts[slot] += COLLISION_CONTACT_CAPACITY;
  }
  bool levelled = false;
  for (const std::vector<pooledContact>& pool : self->contactPools) {
    for (const pooledContact& p : pool) levelled = levelled || p.level != 0;
  }
  if (levelled) {
    CollisionWorld_makeRoom(&self->allContactLevels, static_cast<size_t>(total));
    self->allContactLevels.resize(static_cast<size_t>(total));
  }
  for (std::vector<pooledContact>& pool : self->contactPools) {
    for (const pooledContact& p : pool) {
      const size_t at = static_cast<size_t>(self->contactStarts[static_cast<size_t>(p.slot)]++);
      self->allContacts[at] = p.contact;
      if (levelled) self->allContactLevels[at] = p.level;
    }
  }
  for (size_t slot = 0; slot < n; ++slot) {
    if (self->contactCounts[slot] > COLLISION_CONTACT_CAPACITY) {
      self->contactStarts[slot] -= self->contactCounts[slot];
    }
  }
  if (levelled) orderPooledByLevel(self);
  // Which thread steps which movers changes from step to step: each pool keeps room for all the
  // pooled contacts of the busiest step seen, so that no later split of the same work allocates.
  const size_t pooled = static_cast<size_t>(total) - COLLISION_CONTACT_CAPACITY * listed;
  for (std::vector<pooledContact>& pool : self->contactPools) {
    CollisionWorld_makeRoom(&pool, pooled);
    pool.clear();
  }
}

// A pair's order among its mover's pairs: touches before sensors, static boxes before movers,
// ascending index or id.
static uint64_t pairKey(const collisionPair& e) {
  return (static_cast<uint64_t>(e.sensor) << 40) | (static_cast<uint64_t>(e.otherKind) << 32) |
         static_cast<uint32_t>(e.other);
}

// A mover's pairs from its contacts into list (room for every contact), in their order, each pair
// once with the face of its first contact; returns how many.
static int32_t moverPairs(const WorldState* self, int32_t slot, collisionPair* list) {
  int count = 0;
  const collisionContact* contacts = contactsOf(self, slot, &count);
  if (count == 0) return 0;
  const int32_t id = WorldState_moverId(self, slot);
  for (int k = 0; k < count; ++k) {
    const collisionContact& c = contacts[k];
    list[k] = collisionPair{id, c.index, c.kind, c.sensor, c.face, 0};
  }
  // An insertion sort: stable, so that a pair keeps the face of its first contact, and without
  // the buffer a library's stable sort allocates. A mover's contacts are few.
  for (int i = 1; i < count; ++i) {
    const collisionPair e = list[i];
    int j = i;
    while (j > 0 && pairKey(e) < pairKey(list[j - 1])) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = e;
  }
  int32_t kept = 1;
  for (int k = 1; k < count; ++k) {
    if (pairKey(list[k]) != pairKey(list[kept - 1])) list[kept++] = list[k];
  }
  return kept;
}

// A mover's number of pairs, without writing them: its contacts' distinct keys.
static int32_t numberOfPairs(const WorldState* self, int32_t slot) {
  int count = 0;
  const collisionContact* contacts = contactsOf(self, slot, &count);
  int32_t distinct = 0;
  for (int k = 0; k < count; ++k) {
    const collisionContact& c = contacts[k];
    bool seen = false;
    for (int j = 0; j < k && !seen; ++j) {
      seen = contacts[j].index == c.index && contacts[j].kind == c.kind &&
             contacts[j].sensor == c.sensor;
    }
    distinct += seen ? 0 : 1;
  }
  return distinct;
}

namespace {

struct pairListing {
  WorldState* world;
  int32_t numberOfMovers;
};

}  // namespace

static void countBlockPairs(int32_t begin, int32_t end, int32_t, void* context) {
  const pairListing* listing = static_cast<const pairListing*>(context);
  for (int32_t block = begin; block < end; ++block) {
    const int32_t first = block * MOVERS_A_BLOCK;
    const int32_t last = std::min(listing->numberOfMovers, first + MOVERS_A_BLOCK);
    int32_t count = 0;
    for (int32_t slot = first; slot < last; ++slot) count += numberOfPairs(listing->world, slot);
    listing->world->pairBlockStarts[static_cast<size_t>(block) + 1] = count;
  }
}

static void listBlockPairs(int32_t begin, int32_t end, int32_t, void* context) {
  const pairListing* listing = static_cast<const pairListing*>(context);
  WorldState* self = listing->world;
  for (int32_t block = begin; block < end; ++block) {
    const int32_t first = block * MOVERS_A_BLOCK;
    const int32_t last = std::min(listing->numberOfMovers, first + MOVERS_A_BLOCK);
    collisionPair* at = self->pairs.data() + self->pairBlockStarts[static_cast<size_t>(block)];
    for (int32_t slot = first; slot < last; ++slot) {
      // Its contacts may be more than its pairs, so they are sorted on the stack when few; the
      // room it writes into holds its pairs only, and past the block's end another thread writes.
      int count = 0;
      contactsOf(self, slot, &count);
      if (count == 0) continue;
      collisionPair few[COLLISION_CONTACT_CAPACITY * 4];
      if (count <= static_cast<int>(sizeof few / sizeof few[0])) {
        const int32_t kept = moverPairs(self, slot, few);
        std::copy(few, few + kept, at);
        at += kept;
      } else {
        // Many contacts (a sensor swept through a crowd): each pair is put in place as it is met.
        int32_t written = 0;
        const collisionContact* contacts = contactsOf(self, slot, &count);
        const int32_t id = WorldState_moverId(self, slot);
        for (int k = 0; k < count; ++k) {
          const collisionPair p{
              id, contacts[k].index, contacts[k].kind, contacts[k].sensor, contacts[k].face, 0};
          bool seen = false;
          for (int32_t j = 0; j < written && !seen; ++j) seen = pairKey(at[j]) == pairKey(p);
          if (seen) continue;
          // Insertion in key order; the first contact of a pair is met first, so keeps its face.
          int32_t j = written++;
          while (j > 0 && pairKey(p) < pairKey(at[j - 1])) {
            at[j] = at[j - 1];
            --j;
          }
          at[j] = p;
        }
        at += written;
      }
    }
  }
}

// The pairs a step's contacts make, in the events' order: ascending mover id, then touches
// before sensors, static boxes before movers, ascending index or id; each pair once. Counted a
// block of movers at a time, then each block's written where the counts put it.
static void listPairs(WorldState* self, const collisionStageTasks* tasks) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  const int32_t blocks = (n + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK;
  if (self->pairBlockStarts.size() < static_cast<size_t>(blocks) + 1) {
    self->pairBlockStarts.resize(static_cast<size_t>(blocks) + 1);
  }
  pairListing listing{self, n};
  CollisionWorld_runStage(tasks, countBlockPairs, blocks, 1, &listing);
  int32_t* starts = self->pairBlockStarts.data();
  starts[0] = 0;
  for (int32_t block = 0; block < blocks; ++block) starts[block + 1] += starts[block];
  // Room for the busiest step's pairs: a step no busier allocates nothing.
  CollisionWorld_makeRoom(&self->pairs, static_cast<size_t>(starts[blocks]));
  self->pairs.resize(static_cast<size_t>(starts[blocks]));
  CollisionWorld_runStage(tasks, listBlockPairs, blocks, 1, &listing);
}

static bool pairBefore(const collisionPair& a, const collisionPair& b) {
  if (a.mover != b.mover) return a.mover < b.mover;
  if (a.sensor != b.sensor) return a.sensor < b.sensor;
  if (a.otherKind != b.otherKind) return a.otherKind < b.otherKind;
  return a.other < b.other;
}

static uint64_t userDataOf(const WorldState* self, uint8_t kind, int32_t index) {
  if (kind == COLLISION_CONTACT_MOVER) {
    const int32_t slot = WorldState_moverSlot(self, index);
    return slot < 0 ? 0 : self->moverUserData[static_cast<size_t>(slot)];
  }
  const int32_t slot = WorldState_staticSlot(self, index);
  return slot < 0 ? 0 : self->staticUserData[static_cast<size_t>(slot)];
}

// An event of a pair, with the user data as it is now: an ended pair's removed side has none.
static collisionEvent eventOf(const WorldState* self, collisionPair pair, uint8_t face,
                              uint8_t began) {
  return collisionEvent{pair.mover,
                        pair.other,
                        userDataOf(self, COLLISION_CONTACT_MOVER, pair.mover),
                        userDataOf(self, pair.otherKind, pair.other),
                        pair.otherKind,
                        pair.sensor,
                        face,
                        began};
}

// The pairs of movers with ids in [low, high) among a list ascending by mover id.
static void pairsOfIds(const std::vector<collisionPair>& pairs, int32_t low, int32_t high,
                       size_t* first, size_t* last) {
  auto below = [](const collisionPair& p, int32_t id) { return p.mover < id; };
  *first =
      static_cast<size_t>(std::lower_bound(pairs.begin(), pairs.end(), low, below) - pairs.begin());
  *last = static_cast<size_t>(std::lower_bound(pairs.begin() + static_cast<std::ptrdiff_t>(*first),
                                               pairs.end(), high, below) -
                              pairs.begin());
}

// Block b of the events: the pairs of the ids from its first mover's to the next block's first,
// the first block from the lowest id and the last to the highest (a removed mover's pairs end).
static void idsOfBlock(const WorldState* self, int32_t block, int32_t blocks, int32_t* low,
                       int32_t* high) {
  *low = block == 0 ? INT32_MIN : WorldState_moverId(self, block * MOVERS_A_BLOCK);
  *high = block + 1 == blocks ? INT32_MAX : WorldState_moverId(self, (block + 1) * MOVERS_A_BLOCK);
}

// Walks a block's pairs of the step before against this step's, in the events' order: ended(pair)
// for each of before's not in now, began(pair) for each of now's not in before.
template <typename Ended, typename Began>
static void walkBlockPairs(const WorldState* self, int32_t block, int32_t blocks, Ended ended,
                           Began began) {
  int32_t low = 0;
  int32_t high = 0;
  idsOfBlock(self, block, blocks, &low, &high);
  const std::vector<collisionPair>& before = self->previousPairs;
  const std::vector<collisionPair>& now = self->pairs;
  size_t a = 0, aEnd = 0, b = 0, bEnd = 0;
  pairsOfIds(before, low, high, &a, &aEnd);
  pairsOfIds(now, low, high, &b, &bEnd);
  while (a < aEnd || b < bEnd) {
    if (b == bEnd || (a < aEnd && pairBefore(before[a], now[b]))) {
      ended(before[a++]);
    } else if (a == aEnd || pairBefore(now[b], before[a])) {
      began(now[b++]);
    } else {
      ++a;
      ++b;
    }
  }
}

namespace {

struct eventListing {
  WorldState* world;
  int32_t blocks;
};

}  // namespace

static void countBlockEvents(int32_t begin, int32_t end, int32_t, void* context) {
  const eventListing* listing = static_cast<const eventListing*>(context);
  WorldState* self = listing->world;
  for (int32_t block = begin; block < end; ++block) {
    int32_t ends = 0;
    int32_t begins = 0;
    walkBlockPairs(
        self, block, listing->blocks, [&ends](const collisionPair&) { ++ends; },
        [&begins](const collisionPair&) { ++begins; });
    self->endBlockStarts[static_cast<size_t>(block) + 1] = ends;
    self->beginBlockStarts[static_cast<size_t>(block) + 1] = begins;
  }
}

static void writeBlockEvents(int32_t begin, int32_t end, int32_t, void* context) {
  const eventListing* listing = static_cast<const eventListing*>(context);
  WorldState* self = listing->world;
  for (int32_t block = begin; block < end; ++block) {
    collisionEvent* ended =
        self->endEvents.data() + self->endBlockStarts[static_cast<size_t>(block)];
    collisionEvent* began =
        self->beginEvents.data() + self->beginBlockStarts[static_cast<size_t>(block)];
    walkBlockPairs(
        self, block, listing->blocks,
        [self, &ended](const collisionPair& pair) {
          *ended++ = eventOf(self, pair, COLLISION_FACE_NONE, 0);
        },
        [self, &began](const collisionPair& pair) {
          *began++ = eventOf(self, pair, pair.face, 1);
        });
  }
}

// After a step: this step's pairs against the last step's, into the lists of events, a block of
// movers at a time: counted, then written where the counts put them. No allocation once the lists
// have held the busiest step's: the pairs keep the room of the most pairs seen, the events that of
// the most begins and ends.
void CollisionWorld_listEvents(WorldState* self, const collisionStageTasks* tasks) {
  gatherContacts(self);
  self->previousPairs.swap(self->pairs);
  listPairs(self, tasks);
  // The pairs swap back and forth: each list has room for the busiest step seen. Every pair of
  // this step may end in the next, so the end events have the pairs' room too; the begin events
  // keep the room of the most that began in a step.
  const size_t room = self->pairs.capacity();
  if (self->previousPairs.capacity() < room) self->previousPairs.reserve(room);
  if (self->endEvents.capacity() < room) self->endEvents.reserve(room);
  const int32_t n = static_cast<int32_t>(self->movers.size());
  const int32_t blocks = std::max<int32_t>(1, (n + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK);
  if (self->beginBlockStarts.size() < static_cast<size_t>(blocks) + 1) {
    self->beginBlockStarts.resize(static_cast<size_t>(blocks) + 1);
    self->endBlockStarts.resize(static_cast<size_t>(blocks) + 1);
  }
  eventListing listing{self, blocks};
  CollisionWorld_runStage(tasks, countBlockEvents, blocks, 1, &listing);
  int32_t* begins = self->beginBlockStarts.data();
  int32_t* ends = self->endBlockStarts.data();
  begins[0] = 0;
  ends[0] = 0;
  for (int32_t block = 0; block < blocks; ++block) {
    begins[block + 1] += begins[block];
    ends[block + 1] += ends[block];
  }
  CollisionWorld_makeRoom(&self->beginEvents, static_cast<size_t>(begins[blocks]));
  CollisionWorld_makeRoom(&self->endEvents, static_cast<size_t>(ends[blocks]));
  self->beginEvents.resize(static_cast<size_t>(begins[blocks]));
  self->endEvents.resize(static_cast<size_t>(ends[blocks]));
  CollisionWorld_runStage(tasks, writeBlockEvents, blocks, 1, &listing);
}

const collisionEvent* CollisionWorld_beginEvents(const CollisionWorld* world, int* count) {
  const WorldState* self = world->state;
  *count = static_cast<int>(self->beginEvents.size());
  return self->beginEvents.data();
}

const collisionEvent* CollisionWorld_endEvents(const CollisionWorld* world, int* count) {
  const WorldState* self = world->state;
  *count = static_cast<int>(self->endEvents.size());
  return self->endEvents.data();
}

const collisionContact* CollisionWorld_contacts(const CollisionWorld* world, int32_t moverId,
                                                int* count) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) {
    *count = 0;
    return nullptr;
  }
  return contactsOf(self, id, count);
}

uint8_t CollisionWorld_contactFlags(const CollisionWorld* world, int32_t moverId) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return 0;
  return self->moverInfo[static_cast<size_t>(id)].flags & ~CRUSH_PENDING;
}

int32_t CollisionWorld_floorObject(const CollisionWorld* world, int32_t moverId) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return -1;
  return self->moverInfo[static_cast<size_t>(id)].floorIndex;
}

}  // namespace veltrane
