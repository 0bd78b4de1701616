#pragma once
// The world the user drives in and its motion step: the moving box, the static boxes, and the
// acceleration, braking and friction that turn steering into motion. No window, no GL, no files.
#include <cstdint>

#include <veltrane/CollisionGrid.h>
#include <veltrane/CollisionSystem.h>

namespace veltrane {

// 1/120 rounded to float, then widened (not the double nearest 1/120): about 120 steps a second.
static const double STEP_INTERVAL = static_cast<double>(1.0f / 120.0f);

// Per step; at 120 steps a second the top speed of 1/8 is 15 world units a second.
static const float PLAYER_ACCELERATION = 0.0078125f;
static const float PLAYER_DECELERATION = 0.015625f;
static const float PLAYER_MAX_SPEED = 0.125f;

// The built-in arena's size: four walls and five blocks.
static const int NUMBER_OF_STATIC_OBJECTS = 9;

// The built-in arena, in the order its ties are decided.
extern const staticObject ARENA_STATIC_OBJECTS[NUMBER_OF_STATIC_OBJECTS];

// The four steering directions, whatever key or recording they come from.
enum steerKey { STEER_LEFT, STEER_RIGHT, STEER_UP, STEER_DOWN };

// One world being stepped: it borrows the static boxes and the grid, which outlive it.
struct Simulation {
  movingObject box;                   // the box the user steers
  const staticObject* staticObjects;  // the world's static boxes, in tie order
  int numberOfStaticObjects;          // entries in staticObjects
  const CollisionGrid* grid;          // when set, steps resolve through it instead of a full scan
  int64_t steps;                      // steps run since the last init
};

// The built-in arena, with the box at rest centred on the origin.
void Simulation_initArena(Simulation* self);

// A level's boxes through its grid, with the 1 x 1 box at rest with its bottom-left corner at
// start.
void Simulation_initLevel(Simulation* self, const CollisionGrid* grid, Vector2 start);

// A press sets its axis's intent; the latest press on an axis wins.
void Simulation_keyDown(Simulation* self, steerKey key);

// A release clears its axis's intent only if that intent still points the released key's way.
void Simulation_keyUp(Simulation* self, steerKey key);

// One fixed step: steer the velocity, move by it, and resolve the move against the static boxes.
void Simulation_step(Simulation* self);

// The same step, also writing what the collision system did into trace (which may be null).
void Simulation_stepTraced(Simulation* self, collisionTrace* trace);

// One velocity component after one step of steering with intent move (-1, 0 or +1).
float steer(float velocity, int32_t move);

}  // namespace veltrane
