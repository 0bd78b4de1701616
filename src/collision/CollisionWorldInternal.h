#pragma once
// The collision world's step in its two phases, and its walks over the boxes present, for the
// world's own units (queries, parallel stepping). Not installed.
//
// A step is CollisionWorld_prepareStep, then CollisionWorld_stepMover for each id in ascending
// order. The preparation computes every mover's hull (the rectangle from its box at the start to
// its box at the unhindered end, widened by a margin covering the swept test's epsilon and the
// rounding of the coordinates; for a bouncing mover the reflected remainder of the step too) and
// lays out the grid over the hulls. A mover's resolution never leaves its hull, so stepping mover
// i reads the static boxes and only the movers whose hulls overlap its own (those it skips could
// not be met), and writes only mover i and the outbox of the worker running it (its contacts and
// those it tells the movers it met, merged into every mover's list after the step). Movers whose
// hulls overlap nothing of each other's can therefore be stepped in any order, or at the same
// time, and give the bits of the serial step as long as each mover is stepped after the lower ids
// whose hulls overlap its own and before the higher ones. (CollisionWorld_step itself skips the
// hulls of a world whose few movers every pass lists whole.)
#include <cstddef>
#include <cstdint>
#include <vector>

#include <veltrane/CollisionWorld.h>

#include "WorldState.h"

namespace veltrane {

// How a step's stages are run: each task over its items, waited for. A null run (or no tasks at
// all) runs each at once on the caller's thread, which is how one thread steps.
struct collisionStageTasks {
  void (*run)(void* state, CollisionTaskFunction task, int32_t itemCount, int32_t minRange,
              void* context);
  void* state;
};

// Runs a stage's task over its items with the tasks given, or at once on this thread.
inline void CollisionWorld_runStage(const collisionStageTasks* tasks, CollisionTaskFunction task,
                                    int32_t itemCount, int32_t minRange, void* context) {
  if (itemCount <= 0) return;
  if (tasks == nullptr || tasks->run == nullptr) {
    task(0, itemCount, 0, context);
  } else {
    tasks->run(tasks->state, task, itemCount, minRange, context);
  }
}

// Phase one of a step: every mover's hull, the grid over the hulls, the outboxes emptied.
void CollisionWorld_prepareStep(WorldState* self);

// Phase two, for one mover: lastPosition = position, position += velocity, then the resolution.
void CollisionWorld_stepMover(WorldState* self, int32_t id);

// A block of static cells, as the prefetch keeps them (CollisionCells.h).
struct cellBlock;

// Fetches into the cache, ahead of a mover's turn, the cells its hull spans (stage 0), their runs
// (stage 1) or the static boxes they list (stage 2), or reads those cells outright (stage 3); each
// stage reads what the one before fetched. Changes nothing but timing; an id past the last mover
// is ignored.
void CollisionWorld_prefetchMover(const WorldState* self, int32_t id, int stage);

// The same for a loop over ids [begin, end), each mover's cells found once for all four stages:
// a ring of PREFETCHED_AHEAD_RING blocks (Limits.h) by id modulo its size, filled by the start
// with the first movers ahead, then advanced before each mover id's turn, never past end.
void CollisionWorld_startPrefetchRing(const WorldState* self, cellBlock* ring, int32_t begin,
                                      int32_t end);
void CollisionWorld_prefetchRing(const WorldState* self, cellBlock* ring, int32_t id, int32_t end);

// Whether two hulls overlap or touch (a hull that is not finite overlaps every hull).
inline bool CollisionWorld_hullsOverlap(collisionHull a, collisionHull b) {
  return a.left <= b.right && b.left <= a.right && a.bottom <= b.top && b.bottom <= a.top;
}

// Calls visit(context, index) for each static box present overlapping the open rectangle
// (left, right) x (bottom, top), in ascending index, through the grid, without allocating; stops
// early when visit returns false. A rectangle bound that is NaN meets nothing.
void CollisionWorld_forEachStaticOverlapping(const WorldState* self, float left, float bottom,
                                             float right, float top, bool (*visit)(void*, int32_t),
                                             void* context);

// The same for the movers' boxes at their current positions, in ascending id: through the grid
// over the movers while it holds them all, else over every mover.
void CollisionWorld_forEachMoverOverlapping(const WorldState* self, float left, float bottom,
                                            float right, float top, bool (*visit)(void*, int32_t),
                                            void* context);

// Whether the insides of two boxes meet by more than the swept test's epsilon on both axes: a box
// resting on another, or reaching into it by less than epsilon, is not inside it.
bool CollisionWorld_boxesInside(staticObject a, staticObject b);

// Calls visit (which may be null) for each box the filter sees that is inside box, static boxes
// present in ascending index, then movers in ascending id, each by its slot (the filter's
// ignoredMover is a slot too); one-way boxes are never inside anything. Returns how many it was
// called for; stops early when visit returns false.
int32_t CollisionWorld_forEachInside(const WorldState* self, staticObject box,
                                     collisionQueryFilter filter, collisionQueryVisitor visit,
                                     void* context);

// Whether the mover in a slot begins the step inside a box it collides with, static or mover.
// Reads only: threads may ask it of different movers at once.
bool CollisionWorld_beginsInside(const WorldState* self, int32_t id);

// Flags the mover in a slot to be moved out at its turn in the step being prepared.
void CollisionWorld_markPushOut(WorldState* self, int32_t id);

// The step spread over the threads or the job system, when the world has more than one: true
// when it ran the step, its workers' outboxes opened and its events listed
// (CollisionWorldParallel.cpp).
bool CollisionWorld_stepInParallel(WorldState* self);

// The bytes the parallel step holds on the heap: its groups and its threads' record.
size_t CollisionWorld_threadsMemoryBytes(const WorldState* self);

// How many groups the last step was spread over, the most movers in one, and the movers in groups
// of more than one; all 0 when it ran on one thread.
void CollisionWorld_lastStepGroups(const WorldState* self, int32_t* numberOfGroups,
                                   int32_t* largestGroup, int32_t* moversNotAlone);

// How many work levels the last step was ordered by; 0 when it stepped whole groups or ran on one
// thread.
int32_t CollisionWorld_lastStepLevels(const WorldState* self);

// Steps of fewer movers than this run on the caller's thread (2048 unless set): tests lower it, so
// that the parallel step's every part runs on crowds small enough to compare often.
void CollisionWorld_setMinMoversInParallel(CollisionWorld* world, int32_t movers);

// Groups of at least this many movers are spread over the threads by work levels, smaller ones
// stepped whole (unless set, or set to 0: more than 256 and than a share of the movers): tests
// and the fuzzer lower it, so that a few dozen movers run through the levels.
void CollisionWorld_setMinMoversOfALevelledGroup(CollisionWorld* world, int32_t movers);

// The parts of CollisionWorld_prepareStep for one mover, so that the parallel step can spread
// them: clears its step's flags and contacts and returns its hull, widened as a pass widens its
// motion before it gathers movers (CollisionWorld_gatheredHull).
collisionHull CollisionWorld_prepareMover(WorldState* self, int32_t id);

// The hull widened as a pass widens its motion before it gathers movers over it: a mover whose
// hull meets no pass's widened motion is never read by the resolution.
collisionHull CollisionWorld_gatheredHull(collisionHull hull);

// Whether every pass of a motion within the hull gathers its static boxes from the cells rather
// than scanning the whole world (which reads every mover); not counting a pass with more
// candidates than it gathers at most.
bool CollisionWorld_passesGatherWithin(const WorldState* self, collisionHull hull);

// Lays the static boxes' cells out afresh over the boxes present, as a build does.
void CollisionWorld_layOutStaticCells(WorldState* self);

// Puts the static boxes back as the last build made them, with their cells.
void CollisionWorld_restoreBuiltStatics(WorldState* self);

// Sizes the mover grid's arrays and the step's lists for the movers there are now, the grid to be
// laid out again (after a snapshot's restore).
void CollisionWorld_sizeMoverGrid(WorldState* self);

// ---------------------------------------------------------------------------------------------
// Shared between the world's units (StaticCells, MoverResolution, WorldEdits, WorldEvents, the
// step and its grid in WorldStep.cpp, the walks in WorldWalks.cpp).

// The extent of a motion along one axis (CollisionCells.h, which the units calling these include).
struct extent;

// The room a list short of count is given: a quarter more, so that adding movers one by one
// stays linear and a list a step fills reaches its busiest step's length in a few steps, not one
// at each record, while a crowd's lists hold little more than their busiest step (doubling them
// kept up to half of each empty).
inline size_t CollisionWorld_roomFor(size_t count) { return count + count / 4 + 16; }

// Room for at least count, a quarter more when short (CollisionWorld_roomFor).
template <typename Vector>
void CollisionWorld_makeRoom(Vector* v, size_t count) {
  if (v->capacity() < count) v->reserve(CollisionWorld_roomFor(count));
}

// The static boxes' cells (StaticCells.cpp).

// Cell (row, column) of the grid over the static boxes.
inline size_t StaticCells_cellAt(const WorldState* self, int32_t row, int32_t column) {
  return static_cast<size_t>(row) * static_cast<size_t>(self->cellsAcross) +
         static_cast<size_t>(column);
}

// Lays the cells out afresh over the boxes present, each cell's run exactly full.
void StaticCells_layOut(WorldState* self);

// Lays the cells out again once many boxes lie beyond them or much room was left behind.
void StaticCells_layOutIfWorn(WorldState* self);

// A value-initialised world has no cells yet: they are laid out at the first edit.
void StaticCells_ensure(WorldState* self);

// Puts a present box into the cells its thresholds span, or among the boxes always tested.
void StaticCells_place(WorldState* self, int32_t index);

// Takes a box out of its cells, found again by the arithmetic that placed it.
void StaticCells_unplace(WorldState* self, int32_t index);

// A restore of the static boxes that keeps the cells where the boxes stayed: a box whose place,
// size or presence changed leaves its cells and enters its new ones, as an edit would; once more
// than a share of the boxes changed, the cells are laid out afresh at the end instead, which is
// then cheaper. Either way the cells hold every box present, so the step's bits are the same.
struct staticCellsRestore {
  bool inPlace;     // the cells are being edited box by box; false: laid out at the end
  int64_t changed;  // boxes changed so far
  int64_t most;     // changes beyond which a fresh layout is cheaper
};

// Before a restore of slots boxes: takes the boxes in the slots past them out of the cells.
void StaticCells_beginRestore(WorldState* self, staticCellsRestore* restore, size_t slots);

// Puts the box and its record (whose placed is ignored) into slot, moving it in the cells if it
// changed.
void StaticCells_restoreSlot(WorldState* self, staticCellsRestore* restore, size_t slot,
                             staticObject box, collisionStaticInfo info);

// After every slot is restored and the boxes present counted: the cells laid out afresh, or again
// if worn.
void StaticCells_endRestore(WorldState* self, const staticCellsRestore* restore);

// Gathers the present static boxes a motion over x, y can meet, ascending, into out; -1 when more
// than capacity.
int StaticCells_gather(const WorldState* self, extent x, extent y, int32_t* out, int capacity);

// The step (WorldStep.cpp; the grid over the movers is MoverGrid.h).

// Whether two movers' filters let them stop each other (neither passes through the other).
bool CollisionWorld_moversMeet(collisionMoverInfo a, collisionMoverInfo b);

// Whether a mover stops at a static box of this category (a sensor's box it only reports).
bool CollisionWorld_collidesWithStatic(collisionMoverInfo mover, collisionStaticInfo box);

// A finite motion's extent widened to meet every box whose thresholds it meets.
extent CollisionWorld_widened(extent e);

// Lays the mover grid out over the movers' current boxes, between steps.
void CollisionWorld_layOutMoverGridOverBoxes(WorldState* self);

// The rectangle a mover's box can occupy during the step (see the top of this header).
collisionHull CollisionWorld_hullOf(const movingObject* m, bool bounces);

// Room in the step's lists for the movers there are now: when short, for twice as many, so that
// adding movers one by one stays linear.
void CollisionWorld_reserveStepLists(WorldState* self);

// Room in the step's lists for this many movers, exactly (CollisionWorld_reserveMovers).
void CollisionWorld_reserveStepListsFor(WorldState* self, size_t movers);

// One mover's resolution (MoverResolution.cpp).

// Moves a mover by a motion as a swept move against everything but the static box in slot index,
// its velocity and lastPosition kept; returns the motion left after the resolution (an axis
// stopped is zero).
Vector2 CollisionWorld_moveMoverAlong(WorldState* self, int32_t id, int32_t index, Vector2 motion);

// Edits (WorldEdits.cpp).

// Moves the movers present down over the slots of removed ones, keeping their order; giveBack
// lets the arrays shrink (an allocation, so only at a removal, never in a step).
void CollisionWorld_packMovers(WorldState* self, bool giveBack);

// Contacts and events (WorldEvents.cpp).

// At a step's start: an outbox for each of workers, empty, and none of the outbox's room taken;
// the merge after the step reads those and no others.
void CollisionWorld_openOutboxes(WorldState* self, size_t workers);

// Room in the outbox for this many contacts of a step, besides each worker's share of a chunk.
void CollisionWorld_reserveOutbox(WorldState* self, size_t contacts);

// After a step: the outboxes' contacts merged into every mover's list, this step's pairs against
// the last step's, into the lists of events.
void CollisionWorld_listEvents(WorldState* self, const collisionStageTasks* tasks);

// The end events of the last step, kept in the outbox's room until the next step's contacts,
// and its begin events, right after them.
const collisionEvent* CollisionWorld_endEventsOf(const WorldState* self, int* count);
const collisionEvent* CollisionWorld_beginEventsOf(const WorldState* self, int* count);

// The outbox's entries from its start that hold something: in a step, the chunks taken; between
// steps, the last step's end events. The room past them is free (the mover grid's scratch).
size_t CollisionWorld_outboxEntriesHeld(const WorldState* self);

// Room for so many end events and begin events after them (and for the end events of every pair
// held), for a restore to write; they are the last step's events from then on.
collisionEvent* CollisionWorld_roomForEvents(WorldState* self, int32_t ends, int32_t begins);

}  // namespace veltrane
