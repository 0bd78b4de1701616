#pragma once
// Rollback: the demo's state at a step saved as bytes (the simulation, the replay's place, the
// platformer's counters and the collision world's snapshot), a ring of the last steps' states,
// and the sync test that restores a state of some steps before and steps again, every step, to
// show that a restore gives back exactly the run that was saved. No window, no GL, no clock.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "demo/Demo.h"

namespace veltrane {

// States the ring keeps: the step running now and the 8 before it, so that an input that arrives
// up to 8 steps late finds the state of its step.
static const int ROLLBACK_RING_SIZE = 9;

// The most steps a sync test or a session steps again from a restored state.
static const int32_t ROLLBACK_MAX_STEPS = ROLLBACK_RING_SIZE - 1;

// Writes the demo's stepping state into buffer when capacity suffices, and returns the bytes it
// needs either way. What only a frame shows (the overlay, the keys held) is not part of it.
size_t DemoState_save(const Demo* self, void* buffer, size_t capacity);

// Puts the demo back at a saved state; false, with the demo unchanged, for bytes that are not a
// state of this demo's kind (arena, level, crowd or platformer) and size.
bool DemoState_restore(Demo* self, const void* data, size_t size);

// FNV-1a over a state's bytes: two runs are at the same state when these agree.
uint64_t DemoState_hash(const void* data, size_t size);

// One saved state: its bytes and the step it was saved before (-1: none yet).
struct rollbackState {
  std::vector<uint8_t> bytes;  // room for the state, grown only when a state outgrows it
  size_t size;                 // bytes of the state in it
  int64_t step;                // the step about to run when it was saved, or -1
};

// The last ROLLBACK_RING_SIZE states, the one of step s in slot s % ROLLBACK_RING_SIZE.
struct SnapshotRing {
  rollbackState slots[ROLLBACK_RING_SIZE];  // every slot's step is -1 until it is saved
};

// Empties the ring and gives every slot room for states of bytes (so that saving allocates not).
void SnapshotRing_reset(SnapshotRing* self, size_t bytes);

// Saves the demo's state as that of step into its slot, replacing the state 9 steps older.
void SnapshotRing_save(SnapshotRing* self, int64_t step, const Demo* demo);

// The state saved for step, or null when the ring no longer (or never) held it.
const rollbackState* SnapshotRing_find(const SnapshotRing* self, int64_t step);

// Restores the demo to the state saved for step; false when the ring does not hold it.
bool SnapshotRing_restore(const SnapshotRing* self, int64_t step, Demo* demo);

// The headless replay with the sync test: after each step from the steps'th on, the state of
// steps before is restored and stepped again, and its hash compared with the one straight on. A
// difference is one line on err naming the step, exit 1; otherwise the replay's own line and 0.
int Rollback_runSyncTest(const char* path, int32_t steps, int32_t numberOfMovers,
                         int32_t numberOfThreads, FILE* out, FILE* err);

}  // namespace veltrane
