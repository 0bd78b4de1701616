#pragma once
// The collision world's shared limits and work sizes, each under one name, for the units that lay
// out its grids and run its step. Not installed.
#include <cstdint>

namespace veltrane {

// Candidates of one pass, and of one query, gathered on the stack by the grid and by the world;
// more than this scan the whole array or world.
static const int CANDIDATE_CAPACITY = 512;
static const int QUERY_CAPACITY = 4096;

// This few static boxes are listed whole in every pass, by the grid and by the world: finding
// their few candidates would cost more than testing all of them, the early rejection skipping
// most boxes at about a nanosecond each.
static const int MAX_STATIC_OBJECTS_LISTED_IN_FULL = 12;

// Set by a static box's move along with COLLISION_CRUSHED, so that the next step keeps the flag.
static const uint8_t CRUSH_PENDING = 0x80;

// The most mover cells a hull placed in the grid over the movers may span; a larger hull is
// tested by every pass instead.
static const int32_t MAX_CELLS_OF_A_HULL = 16;

// Room in the grid over the movers: entries a mover on average, made when movers are added. A
// step whose hulls need more places the later ones in no cell (they are tested by every pass).
static const int32_t MOVER_ENTRIES_A_MOVER = 4;

// A pass whose motion spans more mover cells than this looks at every mover instead.
static const int64_t MAX_MOVER_CELLS_OF_A_PASS = 64;

// So few movers are listed whole in every pass, without the grid over them.
static const int MAX_MOVERS_LISTED_IN_FULL = 8;

// Bounds of a mover cell's side, a power of two: 2^-20 to 2^40.
static const int MIN_MOVER_CELL_EXPONENT = -20;
static const int MAX_MOVER_CELL_EXPONENT = 40;

// Movers a block of the step's stages covers: fixed, not a share of the threads, so that partial
// sums are added in the same order whatever the number of threads.
static const int32_t MOVERS_A_BLOCK = 2048;

// The mover grid's layout sorts its buckets in at most this many stripes, each of at least
// 2^MIN_BUCKETS_A_STRIPE_SHIFT buckets.
static const int32_t STRIPES_A_LAYOUT = 256;
static const int32_t MIN_BUCKETS_A_STRIPE_SHIFT = 4;

// Movers ahead of the one being stepped at which each stage of the prefetch runs: the cells its
// hull spans, their runs of box indices, then the boxes they list.
static const int32_t PREFETCH_CELLS_AHEAD = 12;
static const int32_t PREFETCH_RUNS_AHEAD = 8;
static const int32_t PREFETCH_BOXES_AHEAD = 4;
// And the mover ahead whose cells are read outright (stage 3): prefetched alone, a crowd's cells
// were still missed at the mover's turn; read one mover early, the miss overlaps that mover's work.
static const int32_t PREFETCH_READ_AHEAD = 1;
// The cells of the movers the step's prefetch has ahead, by id modulo its size: each mover's
// found once, for all four stages.
static const int32_t PREFETCHED_AHEAD_RING = 16;
static_assert(PREFETCH_CELLS_AHEAD < PREFETCHED_AHEAD_RING, "the ring holds every mover ahead");

}  // namespace veltrane
