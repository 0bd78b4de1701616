#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrane {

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

// The pass limit of 32 resolutions, the pass that exceeds it, and the stretch that ends the step.
static const int COLLISION_TRACE_CAPACITY = 34;

// One stretch of a step's motion: from where a pass began to the contact that ended it, or, for
// the last stretch, to where the step ended.
struct collisionStretch {
  Vector2 from;               // bottom-left corner where the stretch began
  Vector2 to;                 // bottom-left corner where it ended
  int32_t staticObjectIndex;  // the static box whose face stopped it; -1 when nothing did
  int32_t axis;               // 0: a left or right face stopped x motion; 1: a bottom or top face
  float time;                 // when the contact began, as a fraction of this stretch's motion
  float surfaceArea;          // length of the stretch of that face the box touched
};

// What one resolution did, for showing it; filled only for a caller that passes one.
struct collisionTrace {
  Vector2 lastPosition;                                  // where the step began
  Vector2 position;                                      // where it would have ended unhindered
  int32_t numberOfStretches;                             // entries used in stretches
  collisionStretch stretches[COLLISION_TRACE_CAPACITY];  // in the order they were resolved
  int32_t numberOfStaticObjectsTested;                   // boxes each pass looked at, summed
  int32_t numberOfCellBlocks;                       // grid only: entries used below, one a pass
  Vector2 cellBlockLow[COLLISION_TRACE_CAPACITY];   // grid only: corner of the cells a pass visited
  Vector2 cellBlockHigh[COLLISION_TRACE_CAPACITY];  // grid only: the opposite corner
  float cellSize;  // grid only: side of one cell; 0 for a full scan
};

// resolveCollisions, also writing what it did into trace (which may be null).
void resolveCollisionsTraced(movingObject* movingObject, const staticObject* staticObjects,
                             int numberOfStaticObjects, collisionTrace* trace);

// What a message of the collision code is about.
enum collisionMessageKind : uint8_t {
  COLLISION_MESSAGE_PASS_LIMIT = 0,  // a resolution met its pass limit and stopped short
};

// Receives a message: its collisionMessageKind and its text, length bytes ending in a newline.
// It may be called from several of a world's threads at once.
typedef void (*CollisionMessageFunction)(void* context, int kind, const char* text, size_t length);

// Sets where the collision code's messages go: the library writes nothing itself, and drops them
// while none is set (the default). Set it before stepping; null drops them again.
void CollisionSystem_setMessageFunction(CollisionMessageFunction function, void* context);

// Hands a message to the function set, if any: what the collision code calls.
void CollisionSystem_message(int kind, const char* text, size_t length);

}  // namespace veltrane
