#pragma once
// The swept test and the resolution written again, plainly, straight from the rules in
// docs/how-it-works.md: no early rejection, no templates, no shared code with the shipped pass.
// Only for finite inputs; the tests compare the shipped resolution with it bit for bit, so a
// change to a comparison or a constant of the pass shows up as a different outcome.
#include <algorithm>
#include <cmath>

#include <veltrane/CollisionSystem.h>

namespace reference {

using veltrane::movingObject;
using veltrane::staticObject;

// 0.00001 in single precision: how far every face's level is moved into its box.
constexpr float EPSILON = 0.00001f;

// Where each pass's best time starts: 1.00001 in single precision, just above a whole motion.
constexpr float FIRST_BEST_TIME = 1.00001f;

// A contact: when it begins, how long the touching edges share, the axis whose motion it stops.
struct Contact {
  float time;    // fraction of the motion
  float length;  // the touching stretch along the face
  int axis;      // 0: x motion stops; 1: y motion stops
};

// The swept test of one moving box against one static box.
inline bool sweptTest(const movingObject& m, const staticObject& s, Contact* out) {
  const float sLeft = s.position.x;
  const float sRight = s.width + s.position.x;
  const float sBottom = s.position.y;
  const float sTop = s.height + s.position.y;
  const float left = m.position.x;
  const float right = m.width + m.position.x;
  const float bottom = m.position.y;
  const float top = m.height + m.position.y;
  const float lastLeft = m.lastPosition.x;
  const float lastRight = m.width + m.lastPosition.x;
  const float lastBottom = m.lastPosition.y;
  const float lastTop = m.height + m.lastPosition.y;
  // Each face's level, a hair inside the box.
  const float leftLevel = sLeft + EPSILON;
  const float rightLevel = sRight - EPSILON;
  const float bottomLevel = sBottom + EPSILON;
  const float topLevel = sTop - EPSILON;
  const bool movingUp = bottom > lastBottom;
  const bool movingRight = left > lastLeft;

  // Across x: only if the vertical sweep reaches into the box's span, then a crossing of the near
  // face, then confirmed unless the box is entirely above or below at that moment.
  bool hitX = false;
  bool xShortOfY = false;  // dropped because the box had not yet reached the y face's level
  float timeX = 0.0f;
  float yAtX = 0.0f;
  if (std::min(bottom, lastBottom) < topLevel && std::max(top, lastTop) > bottomLevel) {
    if (lastRight <= leftLevel && right > leftLevel) {
      hitX = true;
      timeX = (sLeft - lastRight) / (left - lastLeft);
    } else if (lastLeft >= rightLevel && left < rightLevel) {
      hitX = true;
      timeX = (sRight - lastLeft) / (left - lastLeft);
    }
    if (hitX) {
      yAtX = (bottom - lastBottom) * timeX + lastBottom;
      const bool above = yAtX >= topLevel;
      const bool below = yAtX + m.height <= bottomLevel;
      if (above || below) {
        hitX = false;
        xShortOfY = movingUp ? below : above;
      }
    }
  }

  // Across y, the same with the axes swapped.
  bool hitY = false;
  bool yShortOfX = false;
  float timeY = 0.0f;
  float xAtY = 0.0f;
  if (std::min(left, lastLeft) < rightLevel && std::max(right, lastRight) > leftLevel) {
    if (lastTop <= bottomLevel && top > bottomLevel) {
      hitY = true;
      timeY = (sBottom - lastTop) / (bottom - lastBottom);
    } else if (lastBottom >= topLevel && bottom < topLevel) {
      hitY = true;
      timeY = (sTop - lastBottom) / (bottom - lastBottom);
    }
    if (hitY) {
      xAtY = (left - lastLeft) * timeY + lastLeft;
      const bool rightOf = xAtY >= rightLevel;
      const bool leftOf = xAtY + m.width <= leftLevel;
      if (rightOf || leftOf) {
        hitY = false;
        yShortOfX = movingRight ? leftOf : rightOf;
      }
    }
  }

  Contact contact{};
  if (hitX && hitY) {
    // The earlier, x when equal.
    contact = timeY < timeX ? Contact{timeY, 0.0f, 1} : Contact{timeX, 0.0f, 0};
  } else if (hitX) {
    contact = Contact{timeX, 0.0f, 0};
  } else if (hitY) {
    contact = Contact{timeY, 0.0f, 1};
  } else if (xShortOfY && yShortOfX) {
    // Corner onto corner: stop at the earlier moment (x when equal), touching along nothing.
    *out = Contact{std::max(timeY < timeX ? timeY : timeX, 0.0f), 0.0f, timeY < timeX ? 1 : 0};
    return true;
  } else {
    return false;
  }
  if (contact.axis == 0) {
    contact.length = std::min(yAtX + m.height, sTop) - std::max(sBottom, yAtX);
  } else {
    contact.length = std::min(xAtY + m.width, sRight) - std::max(sLeft, xAtY);
  }
  // A contact begins no earlier than the motion.
  contact.time = std::max(contact.time, 0.0f);
  *out = contact;
  return true;
}

// What a resolution did, beyond the box itself.
struct Outcome {
  int resolutions;  // contacts resolved
  bool warned;      // the pass limit was passed
};

// The resolution: pass after pass, the earliest contact (ties within the window to the longer),
// back to it, the velocity across its face gone, on with the rest of the step.
inline Outcome resolve(movingObject* m, const staticObject* boxes, int count) {
  Outcome outcome{0, false};
  float remaining = 1.0f;
  while (remaining > EPSILON) {
    // The window is epsilon of the motion, narrower for a motion longer than half a unit.
    const float distance = std::max(std::fabs(m->position.x - m->lastPosition.x),
                                    std::fabs(m->position.y - m->lastPosition.y));
    const float window = distance > 0.5f ? EPSILON * (0.5f / distance) : EPSILON;
    Contact best{FIRST_BEST_TIME, 0.0f, 0};
    bool found = false;
    for (int i = 0; i < count; ++i) {
      Contact c{};
      if (!sweptTest(*m, boxes[i], &c)) continue;
      if (c.time < best.time || (found && c.time < best.time + window && c.length > best.length)) {
        best = c;
        found = true;
      }
    }
    if (!found) return outcome;
    m->position.x = m->lastPosition.x + (m->position.x - m->lastPosition.x) * best.time;
    m->position.y = m->lastPosition.y + (m->position.y - m->lastPosition.y) * best.time;
    if (best.axis == 0) {
      m->velocity.x = 0.0f;
    } else {
      m->velocity.y = 0.0f;
    }
    m->lastPosition = m->position;
    m->position.x = m->position.x + m->velocity.x * (1.0f - best.time) * remaining;
    m->position.y = m->position.y + m->velocity.y * (1.0f - best.time) * remaining;
    remaining = (1.0f - best.time) * remaining;
    if (++outcome.resolutions > 32) {
      outcome.warned = true;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace reference
