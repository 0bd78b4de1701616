#pragma once
// Small builders the collision tests share: a moving box on one step, a static block, and a
// float's bits, for comparing results exactly and for making values from raw bit patterns.
#include <cstdint>
#include <cstring>

#include <veltrane/CollisionSystem.h>

using namespace veltrane;

// A moving box (1 x 1 unless said otherwise) whose step goes from `from` to `to`, as the motion
// step leaves it.
inline movingObject stepping(Vector2 from, Vector2 to, float width = 1.0f, float height = 1.0f) {
  movingObject box{};
  box.lastPosition = from;
  box.position = to;
  box.velocity = Vector2{to.x - from.x, to.y - from.y};
  box.width = width;
  box.height = height;
  return box;
}

inline staticObject block(float x, float y, float width, float height) {
  return staticObject{Vector2{x, y}, width, height};
}

inline uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float floatFromBits(uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
