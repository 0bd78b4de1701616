// A step's contacts and events: every mover's contacts gathered after the step, the pairs they
// make, and what began and ended between the last two steps.
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>
#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "WorldState.h"

namespace veltrane {

// A slot's contacts of the last step, every one, in the order they happened.
static const collisionContact* contactsOf(const WorldState* self, int32_t id, int* count) {
  const int32_t first = self->contactStarts[static_cast<size_t>(id)];
  *count = self->contactStarts[static_cast<size_t>(id) + 1] - first;
  return self->contacts.data() + first;
}

// ---------------------------------------------------------------------------------------------
// The step's contacts out of the workers' outboxes, into every mover's list.

void CollisionWorld_openOutboxes(WorldState* self, size_t workers) {
  if (self->outboxes.size() < workers) self->outboxes.resize(workers);
  // Each worker starts on the chunk of its own number, so that its first contact takes no chunk
  // atomically (all of a lone mover's): the outbox has room for a chunk a worker besides the
  // step's contacts, and the merge skips a chunk left empty.
  for (size_t worker = 0; worker < workers; ++worker) {
    contactOutbox* box = &self->outboxes[worker];
    box->chunk = static_cast<int32_t>(worker);
    box->fill = 0;
    box->overflow.clear();
  }
  self->outboxesOpen = static_cast<int32_t>(workers);
  self->outboxNextChunk = static_cast<int32_t>(workers);
  self->stepOpen = 1;
  const size_t n = self->movers.size();
  if (self->contactStarts.size() != n + 1) self->contactStarts.resize(n + 1);
}

// A contact's place in its list is the order of the serial step: the turn of the mover that
// wrote it (the other mover's, for a contact told by a mover that ran into this one; this one's
// own otherwise), then the order written. Ids ascend with the slots.
static int32_t writerOf(const collisionContact& c, int32_t ownId) {
  return c.pushed != 0 ? c.index : ownId;
}

// A list's pairs, without writing them: its contacts' distinct others and sensor flags.
static int32_t pairsIn(const collisionContact* list, int32_t count) {
  int32_t distinct = 0;
  for (int32_t k = 0; k < count; ++k) {
    const collisionContact& c = list[k];
    bool seen = false;
    for (int32_t j = 0; j < k && !seen; ++j) {
      seen = list[j].index == c.index && list[j].kind == c.kind && list[j].sensor == c.sensor;
    }
    distinct += seen ? 0 : 1;
  }
  return distinct;
}

// A slot's list, gathered in the outboxes' order, put in the writers' order: one writer's
// contacts are in the order written already, and only a step ordered by levels can have run a
// later writer first, so the list is most often in order. An insertion sort, stable. Its pairs
// are counted into its block's while the list is at hand (one thread merges a block).
static void orderList(WorldState* self, int32_t slot, int32_t first, int32_t last) {
  collisionContact* list = self->contacts.data() + first;
  const int32_t count = last - first;
  self->moverInfo[static_cast<size_t>(slot)].numberOfContacts =
      static_cast<uint8_t>(std::min<int32_t>(count, 255));
  const int32_t own = WorldState_moverId(self, slot);
  for (int32_t i = 1; i < count; ++i) {
    const int32_t writer = writerOf(list[i], own);
    if (!(writer < writerOf(list[i - 1], own))) continue;
    const collisionContact contact = list[i];
    int32_t j = i;
    while (j > 0 && writer < writerOf(list[j - 1], own)) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = contact;
  }
  self->pairBlockStarts[static_cast<size_t>(slot / MOVERS_A_BLOCK) + 1] += pairsIn(list, count);
}

// Calls visit(entry) for every contact the chunks of entries [firstEntry, lastEntry) hold, in
// the order the chunks were taken. With each worker's own list after them (mergeHere), that is
// the outboxes' order: each worker's contacts come in the order it wrote them, its chunks being
// taken one after another and its list after them.
template <typename Visit>
static void forEachOutboxed(const WorldState* self, size_t firstEntry, size_t lastEntry,
                            Visit visit) {
  const outboxContact* outbox = self->outbox.data();
  const int32_t* fill = self->outboxFill.data();
  for (size_t chunk = firstEntry / OUTBOX_CHUNK; chunk * OUTBOX_CHUNK < lastEntry; ++chunk) {
    const outboxContact* entries = outbox + chunk * OUTBOX_CHUNK;
    const int32_t count = fill[chunk];
    for (int32_t k = 0; k < count; ++k) visit(entries[k]);
  }
}

// Calls visit(entry) for every contact of the step in the outboxes' order: the chunks of entries
// [0, entries), then each worker's own list.
template <typename Visit>
static void forEachStepContact(const WorldState* self, size_t entries, Visit visit) {
  forEachOutboxed(self, 0, entries, visit);
  for (int32_t worker = 0; worker < self->outboxesOpen; ++worker) {
    for (const outboxContact& e : self->outboxes[static_cast<size_t>(worker)].overflow) visit(e);
  }
}

// Chunks of the outbox a stretch of the merge on the threads counts and lays out.
static const int32_t MIN_CHUNKS_A_STRETCH = 16;

// Fewer contacts than this are merged on one thread.
static const int32_t MIN_CONTACTS_MERGED_IN_PARALLEL = 16384;

// The list of every contact sized for a step's: a step busier than any before gets room for a
// quarter more, so that a crowd piling up gets there in a few steps, not one at each new busiest.
static void sizeContacts(WorldState* self, size_t total) {
  CollisionWorld_makeRoom(&self->contacts, total);
  self->contacts.resize(total);
}

namespace {

// What the stages of the merge on the threads share.
struct contactMerge {
  WorldState* world;
  int32_t numberOfMovers;
  int32_t blocks;          // blocks of MOVERS_A_BLOCK movers
  int32_t stretches;       // stretches of the outbox
  size_t entriesAStretch;  // outbox entries a stretch
  size_t entries;          // outbox entries in use
  int32_t* counts;         // stretch by block: its contacts, then where they go
  int32_t* blockStarts;    // where each block's contacts begin, and the end
};

}  // namespace

static void stretchOf(const contactMerge* merge, int32_t stretch, size_t* first, size_t* last) {
  *first = static_cast<size_t>(stretch) * merge->entriesAStretch;
  *last = std::min(merge->entries, *first + merge->entriesAStretch);
}

static void countStretches(int32_t begin, int32_t end, int32_t, void* context) {
  const contactMerge* merge = static_cast<const contactMerge*>(context);
  for (int32_t stretch = begin; stretch < end; ++stretch) {
    int32_t* counts = merge->counts + static_cast<size_t>(stretch) * merge->blocks;
    std::fill(counts, counts + merge->blocks, 0);
    size_t first = 0;
    size_t last = 0;
    stretchOf(merge, stretch, &first, &last);
    forEachOutboxed(merge->world, first, last,
                    [counts](const outboxContact& e) { ++counts[e.slot / MOVERS_A_BLOCK]; });
  }
}

// The list of every contact holds, until each block is sorted, the outbox's entries as they are
// (slot and all) laid out by block: the two records are the same size.
static_assert(sizeof(outboxContact) == sizeof(collisionContact), "an entry in a contact's room");

static void layOutStretches(int32_t begin, int32_t end, int32_t, void* context) {
  const contactMerge* merge = static_cast<const contactMerge*>(context);
  WorldState* self = merge->world;
  collisionContact* contacts = self->contacts.data();
  for (int32_t stretch = begin; stretch < end; ++stretch) {
    int32_t* at = merge->counts + static_cast<size_t>(stretch) * merge->blocks;
    size_t first = 0;
    size_t last = 0;
    stretchOf(merge, stretch, &first, &last);
    forEachOutboxed(self, first, last, [at, contacts](const outboxContact& e) {
      std::memcpy(static_cast<void*>(&contacts[at[e.slot / MOVERS_A_BLOCK]++]), &e, sizeof e);
    });
  }
}

// A block's entries, laid out in the outboxes' order, sorted by slot into its contacts (stably,
// through the outbox's room as scratch: it is read no more), each list then put in order.
static void sortBlocks(int32_t begin, int32_t end, int32_t, void* context) {
  const contactMerge* merge = static_cast<const contactMerge*>(context);
  WorldState* self = merge->world;
  collisionContact* contacts = self->contacts.data();
  outboxContact* scratch = self->outbox.data();
  int32_t* starts = self->contactStarts.data();
  for (int32_t block = begin; block < end; ++block) {
    const int32_t firstSlot = block * MOVERS_A_BLOCK;
    const int32_t lastSlot = std::min(merge->numberOfMovers, firstSlot + MOVERS_A_BLOCK);
    const int32_t first = merge->blockStarts[block];
    const int32_t last = merge->blockStarts[block + 1];
    int32_t at[MOVERS_A_BLOCK];
    std::fill(at, at + (lastSlot - firstSlot), 0);
    for (int32_t k = first; k < last; ++k) {
      std::memcpy(&scratch[k], &contacts[k], sizeof scratch[k]);
      ++at[scratch[k].slot - firstSlot];
    }
    int32_t next = first;
    for (int32_t slot = firstSlot; slot < lastSlot; ++slot) {
      starts[slot] = next;
      next += at[slot - firstSlot];
      at[slot - firstSlot] = starts[slot];
    }
    for (int32_t k = first; k < last; ++k) {
      outboxContact_put(&scratch[k], &contacts[at[scratch[k].slot - firstSlot]++]);
    }
    for (int32_t slot = firstSlot; slot < lastSlot; ++slot) {
      // The next block's first start may not be written yet: the end is the cursor.
      if (at[slot - firstSlot] > starts[slot])
        orderList(self, slot, starts[slot], at[slot - firstSlot]);
    }
  }
}

// The merge on the threads: the outbox's stretches count their contacts by block of movers and
// lay them out by block, in the outboxes' order; each block then sorts its own by slot.
static void mergeInParallel(WorldState* self, const collisionStageTasks* tasks, size_t entries) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  contactMerge merge{};
  merge.world = self;
  merge.numberOfMovers = n;
  merge.blocks = (n + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK;
  const size_t chunks = entries / OUTBOX_CHUNK;
  const size_t chunksAStretch = std::max<size_t>(MIN_CHUNKS_A_STRETCH, (chunks + 63) / 64);
  merge.entriesAStretch = chunksAStretch * OUTBOX_CHUNK;
  merge.stretches = static_cast<int32_t>((chunks + chunksAStretch - 1) / chunksAStretch);
  merge.entries = entries;
  const size_t countsSize = static_cast<size_t>(merge.stretches) * merge.blocks;
  if (self->contactBlockCounts.size() < countsSize + merge.blocks + 1) {
    self->contactBlockCounts.resize(countsSize + merge.blocks + 1);
  }
  merge.counts = self->contactBlockCounts.data();
  merge.blockStarts = merge.counts + countsSize;
  CollisionWorld_runStage(tasks, countStretches, merge.stretches, 1, &merge);
  int32_t total = 0;
  for (int32_t block = 0; block < merge.blocks; ++block) {
    merge.blockStarts[block] = total;
    for (int32_t stretch = 0; stretch < merge.stretches; ++stretch) {
      int32_t* count = merge.counts + static_cast<size_t>(stretch) * merge.blocks + block;
      const int32_t c = *count;
      *count = total;
      total += c;
    }
  }
  merge.blockStarts[merge.blocks] = total;
  sizeContacts(self, static_cast<size_t>(total));
  CollisionWorld_runStage(tasks, layOutStretches, merge.stretches, 1, &merge);
  CollisionWorld_runStage(tasks, sortBlocks, merge.blocks, 1, &merge);
  self->contactStarts[static_cast<size_t>(n)] = total;
}

// The merge on this thread: a counting sort by slot, in the outboxes' order, then each list put
// in order.
static void mergeHere(WorldState* self, size_t entries) {
  const size_t n = self->movers.size();
  int32_t* starts = self->contactStarts.data();
  if (static_cast<int>(n) <= MAX_MOVERS_LISTED_IN_FULL) {
    // So few movers: each one's contacts are picked out of the outboxes in turn, which costs a
    // lone mover's step less than counting them.
    size_t total = 0;
    forEachStepContact(self, entries, [&total](const outboxContact&) { ++total; });
    sizeContacts(self, total);
    collisionContact* contacts = self->contacts.data();
    int32_t at = 0;
    for (size_t slot = 0; slot < n; ++slot) {
      starts[slot] = at;
      const auto pick = [slot, contacts, &at](const outboxContact& e) {
        if (static_cast<size_t>(e.slot) == slot) outboxContact_put(&e, &contacts[at++]);
      };
      forEachStepContact(self, entries, pick);
      if (at > starts[slot]) orderList(self, static_cast<int32_t>(slot), starts[slot], at);
    }
    starts[n] = at;
    return;
  }
  std::fill(starts, starts + n + 1, 0);
  const auto count = [starts](const outboxContact& e) { ++starts[e.slot + 1]; };
  forEachStepContact(self, entries, count);
  for (size_t slot = 0; slot < n; ++slot) starts[slot + 1] += starts[slot];
  sizeContacts(self, static_cast<size_t>(starts[n]));
  // Each start is its slot's cursor while the contacts are laid out, then set back.
  collisionContact* contacts = self->contacts.data();
  const auto place = [starts, contacts](const outboxContact& e) {
    outboxContact_put(&e, &contacts[starts[e.slot]++]);
  };
  forEachStepContact(self, entries, place);
  // Each cursor is its slot's end, the next slot's start; set back in the pass that orders them.
  int32_t first = 0;
  for (size_t slot = 0; slot < n; ++slot) {
    const int32_t last = starts[slot];
    starts[slot] = first;
    if (last > first) orderList(self, static_cast<int32_t>(slot), first, last);
    first = last;
  }
}

// After a step: the outboxes' contacts into every mover's list, in the serial step's order. The
// outbox keeps room for the busiest step seen (and each worker's share of a chunk), so that no
// later split of the same work allocates.
static void mergeContacts(WorldState* self, const collisionStageTasks* tasks) {
  const size_t chunks = self->outbox.size() / OUTBOX_CHUNK;
  const size_t used = std::min(chunks, static_cast<size_t>(self->outboxNextChunk));
  // Every chunk taken is full but the one each worker was filling.
  int32_t* fill = self->outboxFill.data();
  std::fill(fill, fill + used, OUTBOX_CHUNK);
  size_t overflow = 0;
  contactOutbox* const open = self->outboxes.data();
  for (contactOutbox* box = open; box < open + self->outboxesOpen; ++box) {
    if (box->chunk >= 0 && static_cast<size_t>(box->chunk) < used) fill[box->chunk] = box->fill;
    overflow += box->overflow.size();
  }
  const size_t entries = used * OUTBOX_CHUNK;
  // Each block's pairs, counted as its lists are put in order.
  const size_t blocks = (self->movers.size() + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK;
  if (self->pairBlockStarts.size() < blocks + 1) self->pairBlockStarts.resize(blocks + 1);
  std::fill(self->pairBlockStarts.begin(), self->pairBlockStarts.begin() + blocks + 1, 0);
  if (tasks != nullptr && tasks->run != nullptr && overflow == 0 &&
      entries >= static_cast<size_t>(MIN_CONTACTS_MERGED_IN_PARALLEL)) {
    mergeInParallel(self, tasks, entries);
  } else {
    mergeHere(self, entries);
  }
  if (overflow > 0) {
    CollisionWorld_reserveOutbox(self, CollisionWorld_roomFor(self->contacts.size()));
    for (contactOutbox* box = open; box < open + self->outboxesOpen; ++box) box->overflow.clear();
  }
}

// Room in the outbox for contacts, and for each worker's share of a chunk.
void CollisionWorld_reserveOutbox(WorldState* self, size_t contacts) {
  const size_t workers = std::max<size_t>(1, self->outboxes.size());
  const size_t room = (contacts / OUTBOX_CHUNK + 1 + workers) * OUTBOX_CHUNK;
  if (self->outbox.size() < room) {
    // Exactly: a resize alone may double the room.
    self->outbox.reserve(room);
    self->outbox.resize(room);
    self->outboxFill.reserve(room / OUTBOX_CHUNK);
    self->outboxFill.resize(room / OUTBOX_CHUNK);
  }
}

// ---------------------------------------------------------------------------------------------
// Events: what began and ended between the last two steps.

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

// A block of movers' pairs into their place in the pairs' list.
static void listBlockPairs(WorldState* self, int32_t numberOfMovers, int32_t block) {
  const int32_t first = block * MOVERS_A_BLOCK;
  const int32_t last = std::min(numberOfMovers, first + MOVERS_A_BLOCK);
  collisionPair* at = self->pairs.data() + self->pairBlockStarts[static_cast<size_t>(block)];
  for (int32_t slot = first; slot < last; ++slot) {
    // Its contacts may be more than its pairs, so they are sorted on the stack when few; the
    // room it writes into holds its pairs only, and past the block's end another thread writes.
    int count = 0;
    contactsOf(self, slot, &count);
    if (count == 0) continue;
    collisionPair few[16];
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

// The room for the pairs a step's contacts make, in the pairs' list, where the merge's counts a
// block of movers put them; each block's are written by the events' listing (listBlockEvents).
static void roomForPairs(WorldState* self) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  const int32_t blocks = (n + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK;
  int32_t* starts = self->pairBlockStarts.data();
  starts[0] = 0;
  for (int32_t block = 0; block < blocks; ++block) starts[block + 1] += starts[block];
  // Room for the busiest step's pairs: a step no busier allocates nothing.
  CollisionWorld_makeRoom(&self->pairs, static_cast<size_t>(starts[blocks]));
  self->pairs.resize(static_cast<size_t>(starts[blocks]));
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

// The pairs of the step before, while this step's events are found, and then the end events, are
// kept in the outbox's room, which the merge of the contacts has read for the last time and the
// next step's contacts overwrite (rather than in lists of their own, the end events' as large as
// every pair of the step before, since each may end). The room holds an event (two entries) for
// each pair of the step before: the pairs lie packed at its end, and end event k is written over
// the room's start, below every pair still to be read (CollisionWorld_endEvents). The begin
// events follow the end events once every pair of the step before was read.
// (An event is 28 bytes where a 64-bit number needs only 4-byte alignment, 32 elsewhere.)
static_assert(sizeof(collisionEvent) <= 2 * sizeof(outboxContact), "an event in two entries");
static_assert(sizeof(collisionEvent) >= sizeof(collisionPair), "an event over its pair");
static_assert(alignof(collisionEvent) <= 16, "events aligned in the outbox's room");

static unsigned char* outboxBytes(WorldState* self) {
  return reinterpret_cast<unsigned char*>(self->outbox.data());
}

static const unsigned char* outboxBytes(const WorldState* self) {
  return reinterpret_cast<const unsigned char*>(self->outbox.data());
}

// Where pair i of count pairs of the step before lies: packed at the end of count events' room.
static size_t previousPairOffset(size_t count, size_t i) {
  return count * (sizeof(collisionEvent) - sizeof(collisionPair)) + i * sizeof(collisionPair);
}

static collisionPair previousPair(const WorldState* self, size_t count, size_t i) {
  collisionPair pair{};
  std::memcpy(&pair, outboxBytes(self) + previousPairOffset(count, i), sizeof pair);
  return pair;
}

// Pairs copied into the outbox's room by one task.
static const int32_t PAIRS_A_COPY = 16384;

static void keepPreviousPairs(int32_t begin, int32_t end, int32_t, void* context) {
  WorldState* self = static_cast<WorldState*>(context);
  const size_t n = self->pairs.size();
  const collisionPair* pairs = self->pairs.data();
  unsigned char* room = outboxBytes(self);
  for (int32_t copy = begin; copy < end; ++copy) {
    const size_t first = static_cast<size_t>(copy) * PAIRS_A_COPY;
    const size_t last = std::min(n, first + PAIRS_A_COPY);
    std::memcpy(room + previousPairOffset(n, first), pairs + first,
                (last - first) * sizeof(collisionPair));
  }
}

// The first of count pairs, ascending by mover id, whose mover is not below id (read through
// pairAt(i)), from first on.
template <typename PairAt>
static size_t firstPairOfId(size_t first, size_t count, int32_t id, PairAt pairAt) {
  size_t low = first;
  size_t high = count;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (pairAt(middle).mover < id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// Block b of the events: the pairs of the ids from its first mover's to the next block's first,
// the first block from the lowest id and the last to the highest (a removed mover's pairs end).
static void idsOfBlock(const WorldState* self, int32_t block, int32_t blocks, int32_t* low,
                       int32_t* high) {
  *low = block == 0 ? INT32_MIN : WorldState_moverId(self, block * MOVERS_A_BLOCK);
  *high = block + 1 == blocks ? INT32_MAX : WorldState_moverId(self, (block + 1) * MOVERS_A_BLOCK);
}

namespace {

struct eventListing {
  WorldState* world;
  int32_t numberOfMovers;
  int32_t blocks;        // blocks of the events: one at least, where a world emptied ends pairs
  int32_t pairBlocks;    // blocks of movers, whose pairs are listed
  size_t previousPairs;  // the step before's pairs, in the outbox's room
};

}  // namespace

// Walks a block's pairs of the step before, [a, aEnd), against this step's, [b, bEnd), in the
// events' order: ended(pair) for each of before's not in now, began(index) for each of now's not
// in before.
template <typename Ended, typename Began>
static void walkBlockPairs(const eventListing* listing, size_t a, size_t aEnd, size_t b,
                           size_t bEnd, Ended ended, Began began) {
  const WorldState* self = listing->world;
  const size_t previous = listing->previousPairs;
  const auto before = [self, previous](size_t i) { return previousPair(self, previous, i); };
  const collisionPair* now = self->pairs.data();
  collisionPair old = a < aEnd ? before(a) : collisionPair{};
  while (a < aEnd || b < bEnd) {
    if (b == bEnd || (a < aEnd && pairBefore(old, now[b]))) {
      ended(old);
      if (++a < aEnd) old = before(a);
    } else if (a == aEnd || pairBefore(now[b], old)) {
      began(b++);
    } else {
      if (++a < aEnd) old = before(a);
      ++b;
    }
  }
}

// Where each block's pairs of the step before begin, found before any block moves its own.
static void findPreviousPairBlocks(const eventListing* listing) {
  WorldState* self = listing->world;
  const size_t previous = listing->previousPairs;
  int32_t* starts = self->previousPairBlockStarts.data();
  size_t first = 0;
  for (int32_t block = 0; block < listing->blocks; ++block) {
    int32_t low = 0;
    int32_t high = 0;
    idsOfBlock(self, block, listing->blocks, &low, &high);
    first = firstPairOfId(first, previous, low,
                          [self, previous](size_t i) { return previousPair(self, previous, i); });
    starts[block] = static_cast<int32_t>(first);
  }
  starts[listing->blocks] = static_cast<int32_t>(previous);
}

// Each block's pairs written, then walked against its pairs of the step before while they are at
// hand: the ended moved down in place to the start of its own (each written no later than it is
// read), for endEvents to make events of one after another, and the begun marked in their
// padding for writeBeginEvents; both counted.
static void listBlockEvents(int32_t begin, int32_t end, int32_t, void* context) {
  const eventListing* listing = static_cast<const eventListing*>(context);
  WorldState* self = listing->world;
  const size_t previous = listing->previousPairs;
  const int32_t* starts = self->previousPairBlockStarts.data();
  collisionPair* now = self->pairs.data();
  const size_t pairs = self->pairs.size();
  for (int32_t block = begin; block < end; ++block) {
    size_t b = pairs;
    size_t bEnd = pairs;
    if (block < listing->pairBlocks) {
      listBlockPairs(self, listing->numberOfMovers, block);
      b = static_cast<size_t>(self->pairBlockStarts[static_cast<size_t>(block)]);
      bEnd = static_cast<size_t>(self->pairBlockStarts[static_cast<size_t>(block) + 1]);
    }
    const size_t a = static_cast<size_t>(starts[block]);
    unsigned char* ended = outboxBytes(self) + previousPairOffset(previous, a);
    int32_t ends = 0;
    int32_t begins = 0;
    walkBlockPairs(
        listing, a, static_cast<size_t>(starts[block + 1]), b, bEnd,
        [&ended, &ends](const collisionPair& pair) {
          std::memcpy(ended, &pair, sizeof pair);
          ended += sizeof pair;
          ++ends;
        },
        [now, &begins](size_t i) {
          now[i].unused = 1;
          ++begins;
        });
    self->endBlockStarts[static_cast<size_t>(block) + 1] = ends;
    self->beginBlockStarts[static_cast<size_t>(block) + 1] = begins;
  }
}

// Where the begin events lie: right after the end events, in the outbox's room.
static size_t beginEventsOffset(const WorldState* self) {
  return static_cast<size_t>(self->numberOfEndEvents) * sizeof(collisionEvent);
}

static collisionEvent* beginEventsAt(WorldState* self) {
  return reinterpret_cast<collisionEvent*>(outboxBytes(self) + beginEventsOffset(self));
}

// Each block's begin events after the end events, out of its pairs marked as begun, the marks
// cleared. The step before's pairs they are written over were read for the last time by endEvents.
static void writeBeginEvents(int32_t begin, int32_t end, int32_t, void* context) {
  const eventListing* listing = static_cast<const eventListing*>(context);
  WorldState* self = listing->world;
  collisionPair* now = self->pairs.data();
  collisionEvent* events = beginEventsAt(self);
  for (int32_t block = begin; block < std::min(end, listing->pairBlocks); ++block) {
    collisionEvent* began = events + self->beginBlockStarts[static_cast<size_t>(block)];
    const collisionEvent* last = events + self->beginBlockStarts[static_cast<size_t>(block) + 1];
    for (int32_t i = self->pairBlockStarts[static_cast<size_t>(block)]; began < last; ++i) {
      collisionPair* pair = &now[i];
      if (pair->unused == 0) continue;
      pair->unused = 0;
      *began++ = eventOf(self, *pair, pair->face, 1);
    }
  }
}

// The end events over the start of the outbox's room, in order, out of the ended pairs each
// block moved down: event k ends where the pairs still to be read begin at the earliest (with
// 32-byte events pair i lies at 20 * previous + 12 * i bytes, and the k-th ended pair is pair k or
// a later one).
static void endEvents(const eventListing* listing) {
  WorldState* self = listing->world;
  const size_t previous = listing->previousPairs;
  unsigned char* room = outboxBytes(self);
  for (int32_t block = 0; block < listing->blocks; ++block) {
    const int32_t first = self->endBlockStarts[static_cast<size_t>(block)];
    const int32_t last = self->endBlockStarts[static_cast<size_t>(block) + 1];
    if (first == last) continue;
    const size_t from =
        static_cast<size_t>(self->previousPairBlockStarts[static_cast<size_t>(block)]);
    for (int32_t k = first; k < last; ++k) {
      const collisionPair pair =
          previousPair(self, previous, from + static_cast<size_t>(k - first));
      new (room + static_cast<size_t>(k) * sizeof(collisionEvent))
          collisionEvent(eventOf(self, pair, COLLISION_FACE_NONE, 0));
    }
  }
}

// The outbox's entries the last step's events take between steps: two an event.
static size_t eventEntries(const WorldState* self) {
  return 2 * (static_cast<size_t>(self->numberOfEndEvents) +
              static_cast<size_t>(self->numberOfBeginEvents));
}

// Between steps the outbox holds the end events and the begin events. A static box moved pushes
// movers through a mover's resolution, whose contacts nothing reads (the next step's start
// empties the outboxes): each worker's next contact takes a chunk past the events.
static void closeOutboxes(WorldState* self) {
  for (contactOutbox& box : self->outboxes) box.fill = OUTBOX_CHUNK;
  self->outboxNextChunk =
      static_cast<int32_t>((eventEntries(self) + OUTBOX_CHUNK - 1) / OUTBOX_CHUNK);
  self->stepOpen = 0;
}

// Room in the outbox for count events: the end events of count pairs of the step before (and the
// pairs), or a step's end and begin events.
static void reserveEvents(WorldState* self, size_t count) {
  const size_t entries = 2 * count;
  if (self->outbox.size() < entries) {
    CollisionWorld_reserveOutbox(self, CollisionWorld_roomFor(entries));
  }
}

// After a step: this step's pairs against the last step's, into the lists of events, a block of
// movers at a time: the pairs counted; then each block's written and walked against the step
// before's in one pass, counting its events; then the begin events written where the counts put
// them, out of the pairs marked as begun. No allocation once the lists
// have held the busiest step's: the pairs keep the room of the most pairs seen, the outbox that of
// their end events, which the begin events share (so long as a step's begins and ends together
// are not more).
void CollisionWorld_listEvents(WorldState* self, const collisionStageTasks* tasks) {
  mergeContacts(self, tasks);
  // The outbox has room for the end events of the busiest step's pairs; only a restore or a
  // removal may have left more pairs than that, and they take room for them.
  const size_t previousPairs = self->pairs.size();
  reserveEvents(self, previousPairs);
  const int32_t copies =
      static_cast<int32_t>((previousPairs + PAIRS_A_COPY - 1) / static_cast<size_t>(PAIRS_A_COPY));
  CollisionWorld_runStage(tasks, keepPreviousPairs, copies, 1, self);
  roomForPairs(self);
  // The pairs keep the room of the busiest step seen. Every pair of this step may end in the
  // next, so the outbox gets room for as many end events now, and the step after the busiest
  // allocates nothing; the begin events share that room (below).
  reserveEvents(self, self->pairs.size());
  const int32_t n = static_cast<int32_t>(self->movers.size());
  const int32_t pairBlocks = (n + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK;
  const int32_t blocks = std::max<int32_t>(1, pairBlocks);
  if (self->beginBlockStarts.size() < static_cast<size_t>(blocks) + 1) {
    self->beginBlockStarts.resize(static_cast<size_t>(blocks) + 1);
    self->endBlockStarts.resize(static_cast<size_t>(blocks) + 1);
    self->previousPairBlockStarts.resize(static_cast<size_t>(blocks) + 1);
  }
  eventListing listing{self, n, blocks, pairBlocks, previousPairs};
  findPreviousPairBlocks(&listing);
  CollisionWorld_runStage(tasks, listBlockEvents, blocks, 1, &listing);
  int32_t* begins = self->beginBlockStarts.data();
  int32_t* ends = self->endBlockStarts.data();
  begins[0] = 0;
  ends[0] = 0;
  for (int32_t block = 0; block < blocks; ++block) {
    begins[block + 1] += begins[block];
    ends[block + 1] += ends[block];
  }
  // The begin events follow the end events in the outbox's room (rather than in a list of their
  // own, with room for the most that ever began): a spread crowd's begins and ends are a few in a
  // hundred of its pairs, whose end events the room holds. Only a step whose begins and ends
  // together pass that takes more room.
  reserveEvents(self, static_cast<size_t>(ends[blocks]) + static_cast<size_t>(begins[blocks]));
  endEvents(&listing);
  self->numberOfEndEvents = ends[blocks];
  self->numberOfBeginEvents = begins[blocks];
  if (begins[blocks] > 0) CollisionWorld_runStage(tasks, writeBeginEvents, pairBlocks, 1, &listing);
  closeOutboxes(self);
}

size_t CollisionWorld_outboxEntriesHeld(const WorldState* self) {
  if (self->stepOpen != 0) return static_cast<size_t>(self->outboxNextChunk) * OUTBOX_CHUNK;
  return eventEntries(self);
}

const collisionEvent* CollisionWorld_beginEvents(const CollisionWorld* world, int* count) {
  return CollisionWorld_beginEventsOf(world->state, count);
}

const collisionEvent* CollisionWorld_beginEventsOf(const WorldState* self, int* count) {
  *count = self->numberOfBeginEvents;
  return reinterpret_cast<const collisionEvent*>(outboxBytes(self) + beginEventsOffset(self));
}

const collisionEvent* CollisionWorld_endEvents(const CollisionWorld* world, int* count) {
  return CollisionWorld_endEventsOf(world->state, count);
}

const collisionEvent* CollisionWorld_endEventsOf(const WorldState* self, int* count) {
  *count = self->numberOfEndEvents;
  return reinterpret_cast<const collisionEvent*>(outboxBytes(self));
}

collisionEvent* CollisionWorld_roomForEvents(WorldState* self, int32_t ends, int32_t begins) {
  reserveEvents(
      self, std::max(static_cast<size_t>(ends) + static_cast<size_t>(begins), self->pairs.size()));
  self->numberOfEndEvents = ends;
  self->numberOfBeginEvents = begins;
  closeOutboxes(self);
  return reinterpret_cast<collisionEvent*>(outboxBytes(self));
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
