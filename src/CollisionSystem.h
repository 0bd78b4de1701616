#pragma once

#include <cstdint>

// A point or displacement in world units: x grows to the right, y upwards.
struct Vector2 {
  float x;  // horizontal component
  float y;  // vertical component
};

// A box that moves under the simulation's control.
struct movingObject {
  int32_t moveX;         // steering intent along x: -1 left, 0 none, +1 right
  int32_t moveY;         // steering intent along y: -1 down, 0 none, +1 up
  Vector2 lastPosition;  // bottom-left corner at the start of the (sub-)step being resolved
  Vector2 position;      // bottom-left corner at its end, if nothing is in the way
  Vector2 velocity;      // displacement per fixed simulation step (not per second)
  float width;           // extent along x, greater than zero
  float height;          // extent along y, greater than zero
};

// A box that never moves.
struct staticObject {
  Vector2 position;  // bottom-left corner
  float width;       // extent along x, greater than zero
  float height;      // extent along y, greater than zero
};

// Makes the motion from lastPosition to position legal against the static boxes: stops at the
// earliest contact, zeroes the velocity across its face and slides on with the rest of the step.
void resolveCollisions(movingObject* movingObject, const staticObject* staticObjects,
                       int numberOfStaticObjects);
