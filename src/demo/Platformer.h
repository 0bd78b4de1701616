#pragma once
// The platformer: a level whose map says `platformer` plays as a platformer on the collision world.
// The player is the installed character (veltrane/Character.h), which holds every rule of its
// motion; this unit holds the level's own rules: the lifts and walkers its objects describe, and
// what a stomp or a hit from a walker does. Numbers are per step of 1/120 s in world units (one
// tile is one unit), short binary fractions so that the sums the tests check are exact in single
// precision. No window, no GL, no files.
#include <cstdint>
#include <string>
#include <vector>

#include <veltrane/Character.h>
#include <veltrane/CollisionGrid.h>
#include <veltrane/CollisionWorld.h>
#include <veltrane/Level.h>

namespace veltrane {

// A stomped walker sends the player up at this speed, 1/8 a step: held, the bounce rises like a
// jump; let go, the jump's cut makes it a hop.
static const float PLATFORMER_STOMP_SPEED = 0.125f;

// A walker falls as the player does: 1/256 a step of gravity, at most half a tile a step.
static const float PLATFORMER_WALKER_GRAVITY = 0.00390625f;
static const float PLATFORMER_WALKER_MAX_FALL_SPEED = 0.5f;

// A walker's speed, 1/32 a step (3.75 tiles a second), and how far ahead of its leading bottom
// corner it looks for the floor before it walks on.
static const float PLATFORMER_WALKER_SPEED = 0.03125f;
static const float PLATFORMER_LEDGE_PROBE = 0.0625f;

// The collision categories: walkers meet the player and the world, not each other.
static const uint32_t PLATFORMER_PLAYER_CATEGORY = 1u;
static const uint32_t PLATFORMER_WALKER_CATEGORY = 2u;
static const uint32_t PLATFORMER_WORLD_CATEGORY = 1u;

// The intent of one step, from the keys or a recording.
typedef characterIntent platformerIntent;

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
  bool removed;     // stomped: removed from the world, no longer stepped, drawn or hashed
  int32_t object;   // the level's object it was made from, by index
};

// Which rules a run plays by: those of the recordings of version 2 (the first character, walkers
// that only block), or the current ones.
enum platformerRules : uint8_t {
  PLATFORMER_RULES_CLASSIC,  // CharacterConfig_classic; walkers are only solid boxes
  PLATFORMER_RULES_CURRENT,  // CharacterConfig_default; walkers are stomped or send back
};

// The platformer's world, the player and the level's rules.
struct Platformer {
  CollisionWorld world;                       // the player (mover 0), walkers, static boxes
  CollisionGrid fixedGrid;                    // the boxes that never move, for walkers' ledges
  std::vector<platformerPlatform> platforms;  // the moving platforms
  std::vector<platformerWalker> walkers;      // the walkers
  std::vector<staticObject> drawn;            // every static box at its place, for the frame
  platformerRules rules;                      // the rules the run plays by
  Character character;                        // the player, mover 0
  Vector2 start;                              // where the player starts and is sent back to
  platformerIntent intent;                    // the intent of the next step
  characterStepResult result;                 // what the player's last step did
  int32_t floorPlatform;                      // the platform under the player, or -1
  int32_t stomps;                             // walkers stomped since the start
  int32_t sentBack;                           // times a walker sent the player back
  int64_t steps;                              // steps run
  movingObject playerStepped;                 // the player's box as it entered the last step
  // A second player, as a two-player session plays: a character of its own after the walkers.
  bool twoPlayers;                   // the second player is in the world
  Character second;                  // the second player
  Vector2 secondStart;               // where it starts and is sent back to
  platformerIntent secondIntent;     // its intent of the next step
  characterStepResult secondResult;  // what its last step did
  int32_t shownPlayer;               // 0 or 1: whose box the frame follows and draws in green
};

// Whether the level asks to be played as a platformer (its bool property `platformer`).
bool Platformer_wanted(const Level* level);

// Builds the world from the level: its solid boxes (one-way by class), platforms and walkers, the
// player at the start, playing by rules. Allocates; steps do not.
void Platformer_build(Platformer* self, const Level* level, platformerRules rules);

// Adds the second player on the nearest free tile beside the start: along the start's row, right
// before left at each distance, then the rows above. False with one line in error when the level
// has none. Allocates (a mover); steps do not.
bool Platformer_addSecondPlayer(Platformer* self, const Level* level, std::string* error);

// One step with the intent in self->intent (and the second player's in self->secondIntent): both
// characters go through one step of the world.
void Platformer_step(Platformer* self);

// The player's box in the world.
const movingObject* Platformer_player(const Platformer* self);

// The second player's box, or null without one.
const movingObject* Platformer_secondPlayer(const Platformer* self);

}  // namespace veltrane
