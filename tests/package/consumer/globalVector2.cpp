// A game whose drawing library defines its own global Vector2, as game libraries often do, beside
// every header the package installs: the package's names stay in namespace veltrane.
struct Vector2 {
  float x, y;
};

#include <veltrane/Character.h>
#include <veltrane/CollisionGrid.h>
#include <veltrane/CollisionJobs.h>
#include <veltrane/CollisionSystem.h>
#include <veltrane/CollisionWorld.h>
#include <veltrane/FixedIntervalRunLoop.h>
#include <veltrane/Level.h>

// The game's state, reached through the run loop's context rather than through globals.
struct Game {
  double clock;                  // seconds, set by hand here
  veltrane::movingObject box;    // what falls
  veltrane::staticObject floor;  // what it lands on
  Vector2 drawnAt;               // where the game would draw it, in its own Vector2
};

static double gameClock(void* context) { return static_cast<Game*>(context)->clock; }

static void gameStep(void* context) {
  Game* game = static_cast<Game*>(context);
  veltrane::movingObject* box = &game->box;
  box->lastPosition = box->position;
  box->position.x = box->position.x + box->velocity.x;
  box->position.y = box->position.y + box->velocity.y;
  veltrane::resolveCollisions(box, &game->floor, 1);
  box->velocity.y = -0.25f;
  game->drawnAt = Vector2{box->position.x, box->position.y};
}

// Drops a box onto a floor for a second of steps; true if it rests on the floor's top.
bool dropsOntoTheFloorBesideAGlobalVector2() {
  Game game{};
  game.floor = veltrane::staticObject{veltrane::Vector2{-8.0f, -1.0f}, 16.0f, 1.0f};
  game.box.position = veltrane::Vector2{0.5f, 3.0f};
  game.box.width = 1.0f;
  game.box.height = 1.0f;
  game.box.velocity = veltrane::Vector2{0.0f, -0.25f};
  veltrane::FixedIntervalRunLoop loop{};
  veltrane::FixedIntervalRunLoop_initWithContext(&loop, gameClock, 1.0 / 120.0, gameStep, &game);
  game.clock = 1.0;
  veltrane::FixedIntervalRunLoop_run(&loop);
  return game.drawnAt.x == 0.5f && game.drawnAt.y == 0.0f;
}
