#pragma once
// The platformer: a level whose map says `platformer` plays with gravity, jumps, one-way and moving
// platforms and walkers, on the collision world. Every rule's number is here, per step of 1/120 s
// in world units (one tile is one unit), chosen as short binary fractions so that the sums the
// tests check are exact in single precision. No window, no GL, no files.
#include <cstdint>
#include <vector>

#include <veltrane/CollisionGrid.h>
#include <veltrane/CollisionWorld.h>
#include "Level.h"

namespace veltrane {

// Walking: the arena's acceleration, braking and top speed; in the air the acceleration halves.
static const float PLATFORMER_AIR_ACCELERATION = 0.00390625f;  // 1/256, half of 1/128

// Gravity, taken off the vertical speed every step: 1/256 a step, 56.25 units a second squared.
static const float PLATFORMER_GRAVITY = 0.00390625f;

// Falling is capped at half a tile a step, so that no fall can pass a floor one tile thick.
static const float PLATFORMER_MAX_FALL_SPEED = 0.5f;

// The jump's starting speed, 21/128: held, it rises 41 steps for 3.36328125 tiles.
static const float PLATFORMER_JUMP_SPEED = 0.1640625f;

// Releasing the jump while rising faster than this cuts the speed to it, 3/32: released at once,
// the rise is 0.16015625 tiles in the first step and 1.078125 after the cut, 1.23828125 in all.
static const float PLATFORMER_JUMP_CUT_SPEED = 0.09375f;

// A jump pressed this many steps before a step that starts on the floor still jumps then.
static const int PLATFORMER_JUMP_BUFFER_STEPS = 8;

// A jump pressed this many steps after the last step that started on the floor still jumps.
static const int PLATFORMER_LEDGE_GRACE_STEPS = 8;

// Steps during which a box that pressed down on a one-way platform passes through one-way boxes:
// falling from rest it is then 0.140625 tiles below the top, clear of the platform.
static const int PLATFORMER_DROP_STEPS = 8;

// A box whose bottom is within this of a moving platform's top when a step starts stands on it and
// is carried.
static const float PLATFORMER_STANDING_DISTANCE = 0.00390625f;

// A walker's speed, 1/32 a step (3.75 tiles a second), and how far ahead of its leading bottom
// corner it looks for the floor before it walks on.
static const float PLATFORMER_WALKER_SPEED = 0.03125f;
static const float PLATFORMER_LEDGE_PROBE = 0.0625f;

// The collision categories: walkers meet the player and the world, not each other.
static const uint32_t PLATFORMER_PLAYER_CATEGORY = 1u;
static const uint32_t PLATFORMER_WALKER_CATEGORY = 2u;
static const uint32_t PLATFORMER_WORLD_CATEGORY = 1u;

// The intent of one step, from the keys or a recording.
struct platformerIntent {
  int32_t moveX;  // -1 left, 0 none, +1 right
  int32_t moveY;  // -1 down (drop through a one-way platform), 0 otherwise
  int32_t jump;   // 1 while the jump is held
};

// The keys the platformer reads, and which of left and right was pressed last.
struct PlatformerKeys {
  bool left;        // held
  bool right;       // held
  bool down;        // held
  bool jumpSpace;   // Space held
  bool jumpUp;      // the up arrow held
  int32_t latestX;  // -1 or +1: the latest pressed of left and right
};

// The keys a window or page reports.
enum platformerKey {
  PLATFORMER_KEY_LEFT,
  PLATFORMER_KEY_RIGHT,
  PLATFORMER_KEY_UP,
  PLATFORMER_KEY_DOWN,
  PLATFORMER_KEY_SPACE,
};

// A press (down) or release of key.
void PlatformerKeys_key(PlatformerKeys* self, platformerKey key, bool down);

// The intent the held keys give: of left and right the latest pressed still held wins.
platformerIntent PlatformerKeys_intent(const PlatformerKeys* self);

// A solid box that goes back and forth between its place and its place plus travel.
struct platformerPlatform {
  int32_t index;   // its static box in the world
  Vector2 origin;  // bottom-left corner at the start
  Vector2 travel;  // from the start to the far end
  int32_t steps;   // steps each way, at least 1
  int64_t phase;   // steps run, modulo 2 * steps
  Vector2 moved;   // its displacement in the last step
  int32_t object;  // the level's object it was made from, by index
};

// A box that walks left and right, turning at walls and ledges.
struct platformerWalker {
  int32_t mover;    // its mover in the world
  float direction;  // -1 or +1
  int32_t object;   // the level's object it was made from, by index
};

// The platformer's world and the player's state.
struct Platformer {
  CollisionWorld world;                       // the player (mover 0), walkers, static boxes
  CollisionGrid fixedGrid;                    // the boxes that never move, for walkers' ledges
  std::vector<platformerPlatform> platforms;  // the moving platforms
  std::vector<platformerWalker> walkers;      // the walkers
  std::vector<staticObject> drawn;            // every static box at its place, for the frame
  platformerIntent intent;                    // the intent of the next step
  Vector2 velocity;                           // the player's own velocity (without carrying)
  uint8_t flags;                              // the player's contact flags of the last step
  int32_t floorObject;                        // the static box under the player, or -1
  int32_t floorPlatform;                      // the platform under the player, or -1
  int32_t stepsSinceFloor;                    // steps since one started on the floor
  int32_t stepsSincePress;                    // steps since the jump was pressed
  bool jumpHeld;                              // the last step's jump intent
  bool jumpedSinceFloor;                      // a jump used the floor since it was last stood on
  int32_t dropSteps;                          // steps left passing through one-way boxes
  int64_t steps;                              // steps run
  movingObject playerStepped;                 // the player's box as it entered the last step
};

// Whether the level asks to be played as a platformer (its bool property `platformer`).
bool Platformer_wanted(const Level* level);

// Builds the world from the level: its solid boxes (one-way by class), platforms and walkers, the
// player at the start. Allocates; steps do not.
void Platformer_build(Platformer* self, const Level* level);

// One step with the intent in self->intent.
void Platformer_step(Platformer* self);

// The player's box in the world.
const movingObject* Platformer_player(const Platformer* self);

}  // namespace veltrane
