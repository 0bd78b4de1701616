#pragma once
// The collision world's private record: its static boxes and their cells, its movers, their step
// records and the grid over them, and its threads. Only the library's own units (and tests that
// check internals) include it; programs use the calls of <veltrane/CollisionWorld.h>.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <veltrane/CollisionJobs.h>
#include <veltrane/CollisionSystem.h>
#include <veltrane/CollisionWorld.h>

#include "LargePages.h"

namespace veltrane {

// The world's large arrays, read at random by a crowd: on large pages where the system gives them.
template <typename T>
using largeVector = std::vector<T, LargePageAllocator<T>>;

// What the world keeps of a static box besides its place.
struct collisionStaticInfo {
  uint32_t category;  // its category bits
  uint8_t present;    // 0 once removed (its index is never reused)
  uint8_t oneWay;     // 1: stops a mover only through its top face, from above
  uint8_t placed;     // 1: listed in the grid's cells; 0: tested in every pass
  uint8_t carries;    // 1: moved, it takes the movers standing on it along
};

// What the world keeps of a mover besides its box.
struct collisionMoverInfo {
  uint32_t category;         // its category bits
  uint32_t mask;             // the categories it collides with
  uint32_t sensorMask;       // the categories it passes through and reports
  uint8_t response;          // a collisionResponse
  uint8_t ignoresOneWay;     // 1: passes through one-way boxes (dropping through a platform)
  uint8_t flags;             // COLLISION_ON_FLOOR and the others, for the last step
  uint8_t numberOfContacts;  // contacts of the last step, up to 255, more than the ones kept
  int32_t floorIndex;        // the static box its bottom last stood on in the last step; -1 none
};

// One cell of the world's grid over the static boxes.
struct collisionCell {
  int32_t start;     // where its run of box indices begins in the world's cellEntries
  int32_t count;     // the boxes in it, ascending
  int32_t capacity;  // room in its run
  // The run's first index, when count > 0: most cells of a level of tiles hold one box, and a
  // gather then reads no run.
  int32_t first;
};

// A rectangle a mover's box may occupy during a step: from its start to its unhindered end.
struct collisionHull {
  float left;    // lowest x
  float bottom;  // lowest y
  float right;   // highest x
  float top;     // highest y
};

// What one block of movers tells the mover grid's layout: the hulls' sizes summed, the finite
// ones, the rectangle around those that can be placed, and the cells and unplaced hulls counted.
struct moverBlock {
  double sumOfSizes;     // the hulls' sizes, the finite ones below 1e12
  int32_t finite;        // how many
  int32_t unplaced;      // hulls placed in no cell
  int64_t cells;         // cells of the placed hulls
  collisionHull bounds;  // around the hulls that can be placed; empty (left > right) for none
};

// A contact as a step writes it into the outbox of the worker running the mover that met it:
// with the slot of the mover whose list it belongs to, its two flags in one byte (16 bytes where
// the slot and the whole contact take 20).
struct outboxContact {
  int32_t slot;    // the mover's slot
  int32_t index;   // the contact's index
  float time;      // its time
  uint8_t kind;    // its kind
  uint8_t face;    // its face
  uint8_t sensor;  // its sensor flag
  uint8_t how;     // 1: pushed; 2: pushed out
};

inline outboxContact outboxContact_of(int32_t slot, collisionContact c) {
  return outboxContact{slot,
                       c.index,
                       c.time,
                       c.kind,
                       c.face,
                       c.sensor,
                       static_cast<uint8_t>((c.pushed != 0 ? 1 : 0) | (c.pushedOut != 0 ? 2 : 0))};
}

// Writes the contact into its place field by field: a contact built whole and then copied stalls
// on the small writes it was built of.
inline void outboxContact_put(const outboxContact* self, collisionContact* to) {
  to->index = self->index;
  to->kind = self->kind;
  to->face = self->face;
  to->sensor = self->sensor;
  to->pushed = static_cast<uint8_t>(self->how & 1);
  to->time = self->time;
  to->pushedOut = static_cast<uint8_t>((self->how >> 1) & 1);
  to->unused[0] = 0;
  to->unused[1] = 0;
  to->unused[2] = 0;
}

// Contacts a worker takes room for at a time in the step's outbox.
static const int32_t OUTBOX_CHUNK = 128;

// What one worker writes its contacts into during a step: a chunk of the world's outbox at a
// time, and past the outbox's room a list of its own. Alone on its cache line, as each worker
// writes its own.
struct alignas(64) contactOutbox {
  int32_t chunk;                        // the chunk being filled (-1 none yet; past the outbox)
  int32_t fill;                         // contacts in it; OUTBOX_CHUNK before the first
  std::vector<outboxContact> overflow;  // past the outbox's room, in the order written
};

// A pair of the last step as the events compare them: an event less its user data, which is
// looked up only for the pairs that begin or end (12 bytes against an event's 32).
struct collisionPair {
  int32_t mover;      // the mover's id
  int32_t other;      // the static box's index or the other mover's id, as otherKind says
  uint8_t otherKind;  // a collisionContactKind
  uint8_t sensor;     // 1: a sensor overlap; 0: a touch
  uint8_t face;       // the mover's face of the pair's first contact
  uint8_t unused;     // padding, kept zero
};

// The worker number of the thread running a step's task (0 on the caller's thread): picks the
// outbox its contacts go to.
extern thread_local int32_t collisionWorkerNow;

// The world's state, behind CollisionWorld::state. Value-initialised it is an empty world.
struct WorldState {
  // Static boxes, by slot: the boxes present in ascending index, with the slots of removed ones
  // until they are packed again.
  largeVector<staticObject> staticObjects;      // their places and sizes
  largeVector<collisionStaticInfo> staticInfo;  // their categories and flags
  int32_t numberOfStaticObjectsPresent;         // boxes not removed
  // The index each slot's box was given, ascending; ~index once removed, until the slots are
  // packed again. Indices are never given twice, so a stale index can never reach another box.
  std::vector<int32_t> staticIds;
  std::vector<uint64_t> staticUserData;  // each slot's user data
  int32_t nextStaticIndex;               // the index the next box added gets
  int32_t removedStaticSlots;            // removed boxes still holding a slot
  uint64_t staticBuildHash;  // of the boxes the last build was given: names them in snapshots
  uint8_t staticEdited;      // 1 once a box was added, moved, removed or changed since the build
  largeVector<staticObject> builtStatics;  // the build's boxes, kept from the first edit on

  // The grid over the static boxes: cells of cellSize, cell (c, r) covering
  // [(firstColumn + c) * cellSize, ...). Each cell lists its boxes in ascending index, in its own
  // run of cellEntries that grows in place or moves to the end when full.
  float cellSize;                    // side of a cell, a power of two
  double inverseCellSize;            // 1 / cellSize
  int64_t firstColumn;               // cell number of column 0
  int64_t firstRow;                  // cell number of row 0
  int32_t cellsAcross;               // columns; 0 before the first build
  int32_t cellsDown;                 // rows
  largeVector<collisionCell> cells;  // row after row, each cell's run in cellEntries

  largeVector<int32_t> cellEntries;      // the runs
  int64_t abandonedEntries;              // room left behind by runs that moved
  std::vector<int32_t> alwaysTested;     // ascending: boxes too large or not finite for cells
  std::vector<float> cellSamples;        // the layout's scratch: box sizes for the median
  int32_t boxesOutsideGrid;              // boxes added or moved beyond the cells since a build
  int32_t numberOfStaticObjectsAtBuild;  // boxes present when the cells were last laid out
  uint8_t staticFiltersUsed;  // 1 once a box has a category not the default or is one-way
  uint8_t pushesOut;          // 1: a mover that begins a step inside a box is moved out first
  // 1 once a snapshot was restored: removals pack the slots without giving room back, which a
  // restore of a state from before them would take again, in a frame.
  uint8_t keepsRoom;

  // Movers, by slot: the movers present in ascending id (the order of a step), with the slots of
  // removed ones until they are packed again.
  largeVector<movingObject> movers;     // their boxes: write them through CollisionWorld_mover
  std::vector<int32_t> moverIds;        // each slot's id, ascending; ~id once removed
  std::vector<uint64_t> moverUserData;  // each slot's user data
  int32_t nextMoverId;                  // the id the next mover added gets
  int32_t removedMoverSlots;            // removed movers still holding a slot
  int32_t reservedMovers;  // the most CollisionWorld_reserveMovers asked room for: kept at removals
  largeVector<collisionMoverInfo> moverInfo;  // their filters, responses and step flags
  // Every mover's contacts of the last step, slot after slot, each list in the order the serial
  // step writes it: slot s's are [contactStarts[s], contactStarts[s + 1]).
  largeVector<collisionContact> contacts;
  std::vector<int32_t> contactStarts;  // one more than the slots
  // The step's contacts as they are written, in chunks of OUTBOX_CHUNK that the workers take in
  // turn (outboxNextChunk, taken atomically), and each worker's outbox.
  largeVector<outboxContact> outbox;
  std::vector<int32_t> outboxFill;  // each chunk's contacts, as the merge reads them
  int32_t outboxNextChunk;
  std::vector<contactOutbox> outboxes;
  // The first so many outboxes are the step's: one for the serial step, however many the world's
  // threads have room for, so that a small step on a threaded world reads one, not all.
  int32_t outboxesOpen;
  // The merge's scratch on the threads: the contacts each stretch of the outbox holds for each
  // block of movers.
  std::vector<int32_t> contactBlockCounts;
  // The last step's touching and sensor pairs (the step before's, while a step finds its events,
  // are in the outbox's room).
  std::vector<collisionPair> pairs;
  std::vector<int32_t> pairBlockStarts;          // where each block of movers' pairs begin in pairs
  std::vector<int32_t> beginBlockStarts;         // where each block of movers' begin events begin
  std::vector<int32_t> endBlockStarts;           // and its end events
  std::vector<int32_t> previousPairBlockStarts;  // and its pairs of the step before
  // Pairs of the step before not of the last: so many events at the start of the outbox's room,
  // from the step's end until the next step writes its contacts there (CollisionWorld_endEvents).
  int32_t numberOfEndEvents;
  // Pairs of the last step not of the one before: so many events right after the end events.
  int32_t numberOfBeginEvents;
  uint8_t stepOpen;                  // 1 from a step's outboxes opened until its events are listed
  largeVector<collisionHull> hulls;  // each mover's hull in the step being run

  // The grid over the movers' hulls, laid out anew at each step's start (MoverGrid.h). Sized when
  // movers are added.
  double moverInverseCellSize;              // 1 / side of a mover cell
  uint32_t moverBucketMask;                 // room for buckets - 1, a power of two less one
  uint8_t moverGridDense;                   // 1: cells row after row; 0: hashed into the buckets
  int32_t moverBucketsUsed;                 // buckets of the last layout
  int64_t moverFirstColumn;                 // laid out row after row: the cell number of column 0
  int64_t moverFirstRow;                    // and of row 0
  int64_t moverColumns;                     // cells a row
  int64_t moverRows;                        // and rows, so that a gather divides nothing
  largeVector<int32_t> moverBucketStart;    // bucket b's ids: [start[b], start[b + 1])
  largeVector<int32_t> moverBucketEntries;  // the ids
  std::vector<uint8_t> moverPlaced;  // 0: always tested; else in buckets, 3 meeting another hull
  // Movers whose hulls are placed in no cell: listed after the entries, ascending.
  int32_t numberOfAlwaysTestedMovers;
  uint8_t moverGridValid;             // 1 from a step's start until a mover is handed out
  std::vector<uint8_t> moverChanged;  // 1: handed out or pushed since the grid was laid out
  // The first of those ids, each once, in a room of CHANGED_MOVERS_LISTED (MoverGrid.h); past it
  // the count goes on, and every reader reads the flags instead (a crowd steered each step).
  std::vector<int32_t> changedMovers;
  int32_t numberOfChangedMovers;  // the flags set: the list's length while it has room
  // The layout's scratch (the entries scattered into stripes, each a bucket within its stripe and
  // an id within its block) is the outbox's free room (MoverGrid_layOut); each block's entries
  // into each stripe (then where they go), where each stripe begins, and each block's measures.
  std::vector<int32_t> moverBlockStripes;
  std::vector<int32_t> moverStripeStarts;
  std::vector<moverBlock> moverBlocks;

  collisionThreading threading;  // the threads or job system a step runs on, and its groups
};

// The slot holding a present box or mover given its index or id, else -1. The slots are ascending,
// so the slot is found by halving; one never shifted (nothing before it removed) at once.
inline int32_t WorldState_slotIn(const std::vector<int32_t>& ids, int32_t id) {
  if (id < 0) return -1;
  const size_t n = ids.size();
  if (static_cast<size_t>(id) < n && ids[static_cast<size_t>(id)] == id) return id;
  size_t low = 0;
  size_t high = n;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int32_t at = ids[middle] < 0 ? ~ids[middle] : ids[middle];
    if (at < id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < n && ids[low] == id ? static_cast<int32_t>(low) : -1;
}

inline int32_t WorldState_moverSlot(const WorldState* self, int32_t id) {
  return WorldState_slotIn(self->moverIds, id);
}

inline int32_t WorldState_staticSlot(const WorldState* self, int32_t index) {
  return WorldState_slotIn(self->staticIds, index);
}

// The id of the mover in a slot (of a removed one too), and the index of the box in one.
inline int32_t WorldState_moverId(const WorldState* self, int32_t slot) {
  const int32_t id = self->moverIds[static_cast<size_t>(slot)];
  return id < 0 ? ~id : id;
}

inline int32_t WorldState_staticIndex(const WorldState* self, int32_t slot) {
  const int32_t index = self->staticIds[static_cast<size_t>(slot)];
  return index < 0 ? ~index : index;
}

// The threads a step runs on, for the world's own units.
int CollisionWorld_numberOfThreads(const WorldState* self);

}  // namespace veltrane
