#pragma once
// A crowd: many boxes of the player's size on a level's free tiles, in one collision world, each
// steered by a seeded random walk of the arrow keys except the player's, which the keys or a
// recording steer. No window, no GL, no files.
#include <cstdint>
#include <string>
#include <vector>

#include <veltrane/CollisionWorld.h>
#include "Simulation.h"
#include "view/Scene.h"

namespace veltrane {

// The crowd's walk is this seed's unless a caller picks another.
static const uint32_t CROWD_SEED = 20261223u;

// Each walker presses or releases one arrow key every this many steps, as the benchmarks' walk.
static const int32_t CROWD_STEER_PERIOD = 37;

// The movers and the world they move in.
struct Crowd {
  CollisionWorld world;    // mover 0 is the player's box; the others walk at random
  int32_t numberOfMovers;  // movers in the world, the player's included
  uint32_t seed;           // what the walk is drawn from
  int32_t peerMover;       // a mover steered from outside as the player's is (a session's other
                           // player), or -1: every mover but the player's walks
  int32_t shownPlayer;     // the mover drawn as the player's box (not in grey): 0 but on the
                           // joining side of a session, which shows its own box as the player's
  int64_t steps;           // steps run since the crowd was placed
  double lastStepSeconds;  // how long the world's last step took, for the overlay's panel
  movingObject stepped;    // the player's box as it entered the last step, for the panel
};

// The unit squares with whole-number corners inside bounds that overlap no static box (an edge
// shared with a box is not an overlap), bottom row first, left to right, as bottom-left corners.
std::vector<Vector2> Crowd_freeTiles(const CollisionGrid* grid, Bounds bounds);

// Builds the world from the static boxes and puts the player's 1 x 1 box at rest at start and
// numberOfMovers - 1 more at rest on distinct free tiles drawn from seed, none overlapping the
// player's. False with a line in error when the level has too few free tiles.
bool Crowd_place(Crowd* self, const CollisionGrid* grid, Bounds bounds, Vector2 start,
                 int32_t numberOfMovers, uint32_t seed, std::string* error);

// Steers every walker and the player's box (mover 0) with the intent (moveX, moveY) by the
// arena's velocity rule, and steps the world once; the player's box stays in the world.
void Crowd_stepPlayer(Crowd* self, int32_t moveX, int32_t moveY);

// Steers every walker, hands the player's box the simulation's intent and velocity rule, steps
// the world once, and leaves the player's box in simulation->box; counts the step in both.
void Crowd_step(Crowd* self, Simulation* simulation);

// The walkers' colour: a light grey, apart from the player's green, the walls' orange and every
// colour of the overlay.
static const Color CROWD_COLOR = {0.75f, 0.75f, 0.75f, 1.0f};

// Their border, as wide as a static box's: a darker grey, so that walkers side by side show as
// boxes rather than one grey mass.
static const Color CROWD_BORDER_COLOR = {0.4f, 0.4f, 0.4f, 1.0f};

// The rectangles Scene_addCrowd adds for one walker.
static const int CROWD_RECTS_A_WALKER = 5;

// For each walker that overlaps the scene's view (the player's box is not one), four border
// strips and then its interior, as a static box is drawn.
void Scene_addCrowd(Scene* self, const Crowd* crowd);

// One box in the crowd's colours, border strips then interior, when it overlaps the view: a
// walker, or a session's other player.
void Scene_addCrowdBox(Scene* self, const movingObject& m);

// The intent walker id (not the player) holds after the walk's turn at step: a pure function of
// the seed, the id, the step and the intent before it, so that any thread may compute it.
void Crowd_walk(uint32_t seed, int32_t id, int64_t step, movingObject* mover);

}  // namespace veltrane
