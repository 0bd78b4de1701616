#pragma once
// What "a box ends inside a static box" means, shared by the property tests and the fuzzer.
#include <algorithm>
#include <cmath>

#include <veltrane/CollisionSystem.h>

using namespace veltrane;

// How far the moving box, at its position, reaches into a static box: positive means they overlap.
inline float overlapDepth(const movingObject& box, const staticObject& s) {
  const float overlapX = std::min(box.position.x + box.width, s.position.x + s.width) -
                         std::max(box.position.x, s.position.x);
  const float overlapY = std::min(box.position.y + box.height, s.position.y + s.height) -
                         std::max(box.position.y, s.position.y);
  return std::min(overlapX, overlapY);
}

// How deep a resolved box may still reach into a static box: epsilon, since a box whose edge stops
// exactly on a face's threshold has not crossed it, plus four float steps at the coordinates'
// magnitude, since the threshold and the resolved position are each rounded to float (far from the
// origin a float step exceeds epsilon itself).
inline float allowedDepth(const movingObject& box, const staticObject& s) {
  const float magnitude =
      std::max({std::fabs(box.position.x) + box.width, std::fabs(box.position.y) + box.height,
                std::fabs(s.position.x) + s.width, std::fabs(s.position.y) + s.height});
  const float floatStep = std::nextafter(magnitude, INFINITY) - magnitude;
  return 0.00001f + 4.0f * floatStep;
}

// True when the box at its lastPosition touches at most, and overlaps none of the static boxes.
inline bool startsClear(const movingObject& box, const staticObject* statics, int count) {
  movingObject atStart = box;
  atStart.position = box.lastPosition;
  for (int i = 0; i < count; ++i) {
    if (!(overlapDepth(atStart, statics[i]) <= 0.0f)) {
      return false;
    }
  }
  return true;
}
