#pragma once
// Limits the world's units share, one name each. Not installed.
#include <cstdint>

namespace veltrane {

// Candidates of one pass, gathered on the stack; more than this scan the whole world.
static const int WORLD_CANDIDATE_CAPACITY = 512;

// A world with this few static boxes lists them all in every pass, as the grid does.
static const int MAX_STATIC_OBJECTS_LISTED_IN_FULL = 12;

// This few movers are listed whole in every pass: hashing their cells would cost more.
static const int MAX_MOVERS_LISTED_IN_FULL = 8;

// Set by a static box's move along with COLLISION_CRUSHED, so that the next step keeps the flag.
static const uint8_t CRUSH_PENDING = 0x80;

}  // namespace veltrane
