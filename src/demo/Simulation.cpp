/*
 * Moves one steered box through a set of static boxes in fixed steps. Key presses and releases
 * only write the intent in moveX and moveY; a step turns that intent into velocity with steer,
 * adds the velocity to the position and then has the collision code resolve the move. An init
 * function has to run before the first step, because it sets the box, the borrowed boxes, the grid
 * and the step counter together. No clock is read here: keys called between two steps take effect
 * in the next one.
 */
#include "Simulation.h"

namespace veltrane {

// Each entry is the bottom-left corner, then width and height. The stacked and lower pairs share
// an edge exactly: -1.75 + 1.75 = 0.
const staticObject ARENA_STATIC_OBJECTS[NUMBER_OF_STATIC_OBJECTS] = {
    {{-16.0f, -12.0f}, 0.5f, 24.0f},   // left wall
    {{15.5f, -12.0f}, 0.5f, 24.0f},    // right wall
    {{-16.0f, -12.0f}, 32.0f, 0.5f},   // bottom wall
    {{-16.0f, 11.5f}, 32.0f, 0.5f},    // top wall
    {{4.0f, -3.0f}, 4.0f, 3.0f},       // block right of centre
    {{-10.0f, -1.75f}, 1.75f, 1.75f},  // stacked pair, lower
    {{-10.0f, 0.0f}, 1.75f, 1.75f},    // stacked pair, upper
    {{-1.75f, -8.0f}, 1.75f, 1.75f},   // lower pair, left
    {{0.0f, -8.0f}, 1.75f, 1.75f},     // lower pair, right
};

// Equal position and lastPosition mean the box starts without a move behind it, and zeroing steps
// makes a second init count from the start again.
static void placeBoxAtRest(Simulation* self, Vector2 position) {
  self->box = movingObject{};
  self->box.moveX = 0;
  self->box.moveY = 0;
  self->box.position = position;
  self->box.lastPosition = position;
  self->box.velocity = Vector2{0.0f, 0.0f};
  self->box.width = 1.0f;
  self->box.height = 1.0f;
  self->steps = 0;
}

void Simulation_initArena(Simulation* self) {
  placeBoxAtRest(self, Vector2{-0.5f, -0.5f});
  self->staticObjects = ARENA_STATIC_OBJECTS;
  self->numberOfStaticObjects = NUMBER_OF_STATIC_OBJECTS;
  // The step picks its collision path by this pointer, so a grid left from an earlier level must
  // be cleared.
  self->grid = nullptr;
}

void Simulation_initLevel(Simulation* self, const CollisionGrid* grid, Vector2 start) {
  placeBoxAtRest(self, start);
  self->staticObjects = CollisionGrid_staticObjects(grid);
  self->numberOfStaticObjects = CollisionGrid_numberOfStaticObjects(grid);
  self->grid = grid;
}

void Simulation_keyDown(Simulation* self, steerKey key) {
  switch (key) {
    case STEER_LEFT: self->box.moveX = -1; break;
    case STEER_RIGHT: self->box.moveX = 1; break;
    case STEER_UP: self->box.moveY = 1; break;
    case STEER_DOWN: self->box.moveY = -1; break;
  }
}

// Releasing an overridden key leaves the newer intent alone.
void Simulation_keyUp(Simulation* self, steerKey key) {
  // With left held and then right pressed, moveX is 1; releasing left changes nothing, while
  // releasing right gives 0 even if left is still down.
  switch (key) {
    case STEER_LEFT:
      if (self->box.moveX == -1) self->box.moveX = 0;
      break;
    case STEER_RIGHT:
      if (self->box.moveX == 1) self->box.moveX = 0;
      break;
    case STEER_UP:
      if (self->box.moveY == 1) self->box.moveY = 0;
      break;
    case STEER_DOWN:
      if (self->box.moveY == -1) self->box.moveY = 0;
      break;
  }
}

// Accelerate from rest or along the motion, brake against it, and let friction bring it to rest
// (never past zero) while no key is held on that axis.
float steer(float velocity, int32_t move) {
  float v = velocity;
  if (move == 0) {
    if (v < 0.0f) {
      v = v + PLAYER_DECELERATION;
      // Friction may overshoot: -0.0078125 + 0.015625 is above zero, so it is cut to 0 rather than
      // pushing the box back.
      if (v > 0.0f) {
        v = 0.0f;
      }
    } else if (v > 0.0f) {
      v = v - PLAYER_DECELERATION;
      if (v < 0.0f) {
        v = 0.0f;
      }
    }
    return v;
  }
  // At rest the product is 0, which counts as accelerating: 16 steps of 0.0078125 reach the top
  // speed of 0.125, and braking from there takes 8.
  if (v * static_cast<float>(move) < 0.0f) {
    v = v + static_cast<float>(move) * PLAYER_DECELERATION;
  } else {
    v = v + static_cast<float>(move) * PLAYER_ACCELERATION;
  }
  if (v < -PLAYER_MAX_SPEED) {
    v = -PLAYER_MAX_SPEED;
  } else if (v > PLAYER_MAX_SPEED) {
    v = PLAYER_MAX_SPEED;
  }
  return v;
}

void Simulation_step(Simulation* self) { Simulation_stepTraced(self, nullptr); }

void Simulation_stepTraced(Simulation* self, collisionTrace* trace) {
  movingObject* box = &self->box;
  box->velocity.x = steer(box->velocity.x, box->moveX);
  box->velocity.y = steer(box->velocity.y, box->moveY);
  // Saved before the move, so that the collision code gets both ends of the step.
  box->lastPosition = box->position;
  box->position.x = box->position.x + box->velocity.x;
  box->position.y = box->position.y + box->velocity.y;
  if (self->grid != nullptr) {
    CollisionGrid_resolveCollisionsTraced(self->grid, box, trace);
  } else {
    resolveCollisionsTraced(box, self->staticObjects, self->numberOfStaticObjects, trace);
  }
  ++self->steps;
}

}  // namespace veltrane
