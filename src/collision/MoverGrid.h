#pragma once
// The grid over the movers' hulls, laid out anew at each step's start, for the world's own units.
// Not installed.
//
// A cell is a square of a power-of-two side about a typical hull's size; a hull is listed in every
// cell it spans (at most MAX_CELLS_OF_A_HULL, else it is tested by every pass). Cells map to
// buckets: row after row when the cells the hulls span fit the buckets there are (a crowd over a
// level), so that a row of cells is one run of entries; hashed otherwise (a few movers spread far
// apart). Every bucket lists its ids ascending, whichever way it was laid out.
//
// The layout is a counting sort without atomics, in stages over fixed blocks of movers and
// stripes of buckets: measured, counted a block at a time into each stripe, scattered into the
// stripes, then each stripe sorted into its buckets. One thread runs the same stages, in the same
// order of sums, as any number do, and gets the same grid.
#include <cstdint>

#include <veltrane/CollisionJobs.h>

#include "CollisionWorldInternal.h"
#include "MoverGroups.h"
#include "WorldState.h"

namespace veltrane {

// moverPlaced's values: a hull in no cell (tested by every pass), in cells, and in cells meeting
// another mover's hull there.
static const uint8_t MOVER_PLACED = 1;
static const uint8_t MOVER_PLACED_MEETING = 3;

// Lays the grid out over self->hulls, every bucket ascending. When groups is given, every two
// movers whose hulls overlap are joined in it (and every placed mover counts as meeting another);
// else each mover whose hull overlaps another's is marked MOVER_PLACED_MEETING, and a pass of a
// mover left unmarked gathers no mover. False when some hull is placed in no cell (too large, too
// far out, not finite, or past the grid's room): it is then tested by every pass. Its scratch is
// the outbox's free room: between steps, with the last step's end events held there, or in a
// step, with its contacts so far, too little may be left; the grid is then left as it was, still
// finding every mover, and false returned.
bool MoverGrid_layOut(WorldState* self, const collisionStageTasks* tasks, MoverGroups* groups);

// The changed movers listed by id: a few handed out or pushed out are visited from the list,
// more by reading every mover's flag. 4 KB at most, against 4 bytes a mover for a list of all.
static const int32_t CHANGED_MOVERS_LISTED = 1024;

// Marks a mover as having left the hull the grid holds it in. The grid stays: a walk over it also
// visits the changed movers by their boxes.
void MoverGrid_markChanged(WorldState* self, int32_t id);

// Whether more movers changed than the list holds: then only the flags name them all.
inline bool MoverGrid_manyChanged(const WorldState* self) {
  return self->numberOfChangedMovers > CHANGED_MOVERS_LISTED;
}

// Clears every changed mover's flag (by the list while it holds them all) and empties the list.
void MoverGrid_clearChanged(WorldState* self);

// Sizes the grid's arrays for n movers, as adding them does; it holds none of them until it is
// laid out again. No allocation for a count no larger than the largest sized for.
void MoverGrid_size(WorldState* self, size_t n);

// Room in the grid's arrays for n movers, exactly, so that sizing them for up to n allocates
// nothing and leaves no doubled room (a world told how many movers it will hold).
void MoverGrid_reserve(WorldState* self, size_t n);

// Gives back the room of the grid's arrays past what it was last sized for (an allocation: only
// where packing the movers may give memory back, never in a step).
void MoverGrid_giveBackRoom(WorldState* self);

// Gathers the movers other than id that a motion over the widened extent (left, bottom) to
// (right, top) can meet and, for a filtered gathering, that meet id's filter (info), ascending by
// id, into out; -1 when more than capacity.
int MoverGrid_gather(const WorldState* self, int32_t id, collisionMoverInfo info, bool filtered,
                     collisionHull extent, int32_t* out, int capacity);

// The buckets of the cells a hull spans, at most MAX_CELLS_OF_A_HULL, into buckets; -1 when the
// hull is placed in no cell. With the grid's current layout.
int32_t MoverGrid_bucketsOfHull(const WorldState* self, collisionHull hull, int32_t* buckets);

// A bucket's ids, ascending: [moverBucketEntries + first, moverBucketEntries + last).
inline void MoverGrid_bucket(const WorldState* self, int32_t bucket, int32_t* first,
                             int32_t* last) {
  *first = self->moverBucketStart[static_cast<size_t>(bucket)];
  *last = self->moverBucketStart[static_cast<size_t>(bucket) + 1];
}

// The k-th of the movers whose hulls the last layout placed in no cell, ascending; k below
// numberOfAlwaysTestedMovers. They are listed after the entries.
inline int32_t MoverGrid_alwaysTested(const WorldState* self, int32_t k) {
  const int32_t after = self->moverBucketStart[static_cast<size_t>(self->moverBucketsUsed)];
  return self->moverBucketEntries[static_cast<size_t>(after + k)];
}

// Whether two movers' filters let them collide (and neither only senses the other).
inline bool MoverGrid_moversMeet(collisionMoverInfo a, collisionMoverInfo b) {
  return (a.mask & b.category) != 0 && (b.mask & a.category) != 0 &&
         (a.sensorMask & b.category) == 0;
}

}  // namespace veltrane
