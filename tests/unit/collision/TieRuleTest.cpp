// The tie rule, pinned to exact bits: between contacts that begin less than epsilon of the motion
// apart, the longer contact wins, a contact of equal length never displaces the one before it in
// the array, and a contact's length is the stretch of the two edges that actually touch.
//
// Every case stops the box against one of two faces a hair apart (2^-18 units), so the winner is
// seen in the last bits of the resolved position. All values are dyadic, so every result is exact.
#include <gtest/gtest.h>

#include <vector>

#include <veltrane/CollisionSystem.h>

using namespace veltrane;

namespace {

// 2^-18: the gap between the two faces in most cases.
const float HAIR = 1.0f / 262144.0f;

struct tieCase {
  const char* name;                 // what the case shows
  Vector2 lastPosition;             // where the 1 x 1 box starts
  Vector2 velocity;                 // its whole step
  std::vector<staticObject> boxes;  // in array order
  Vector2 expectedPosition;         // where it must end
};

// Walls whose left faces are met moving right by 0.5 from x 0 (right edge 1 to 1.5): a face at
// 1.25 is met at time 0.5, one at 1.25 + 2^-18 at time 0.5 + 2^-17, less than epsilon later.
staticObject wall(float left, float bottom, float top) {
  return staticObject{{left, bottom}, 1.0f, top - bottom};
}

// The same along y: ceilings whose bottom faces are met moving up by 0.5 from y 0.
staticObject ceiling(float bottom, float left, float right) {
  return staticObject{{left, bottom}, right - left, 1.0f};
}

const Vector2 RIGHT{0.5f, 0.0f};
const Vector2 UP{0.0f, 0.5f};

std::vector<tieCase> tieCases() {
  return {
      // A later contact within the window wins by touching along a longer stretch.
      {"LaterLongerWallWins",
       {0.0f, 0.0f},
       RIGHT,
       {wall(1.25f, 0.0f, 0.25f), wall(1.25f + HAIR, 0.0f, 0.75f)},
       {0.25f + HAIR, 0.0f}},
      {"LaterLongerCeilingWins",
       {0.0f, 0.0f},
       UP,
       {ceiling(1.25f, 0.0f, 0.25f), ceiling(1.25f + HAIR, 0.0f, 0.75f)},
       {0.0f, 0.25f + HAIR}},
      // Listed the other way round, the earlier contact comes second and wins by being earlier:
      // within the window the array order decides.
      {"EarlierShorterWallListedSecondWins",
       {0.0f, 0.0f},
       RIGHT,
       {wall(1.25f + HAIR, 0.0f, 0.75f), wall(1.25f, 0.0f, 0.25f)},
       {0.25f, 0.0f}},
      // Equal lengths: the later contact never displaces the earlier one.
      {"LaterWallOfEqualLengthLoses",
       {0.0f, 0.0f},
       RIGHT,
       {wall(1.25f, 0.0f, 0.5f), wall(1.25f + HAIR, 0.0f, 0.5f)},
       {0.25f, 0.0f}},
      {"LaterCeilingOfEqualLengthLoses",
       {0.0f, 0.0f},
       UP,
       {ceiling(1.25f, 0.5f, 1.0f), ceiling(1.25f + HAIR, 0.0f, 0.5f)},
       {0.0f, 0.25f}},
      // Length is what touches: a wall reaching far below the box touches along only 0.25 of
      // it, less than the shorter wall beside it, however long its own face is.
      {"TallWallTouchingLittleLosesToShortWallTouchingMore",
       {0.0f, 0.0f},
       RIGHT,
       {wall(1.25f, -10.0f, 0.25f), wall(1.25f + HAIR, 0.0f, 0.75f)},
       {0.25f + HAIR, 0.0f}},
      {"WideCeilingTouchingLittleLosesToNarrowCeilingTouchingMore",
       {0.0f, 0.0f},
       UP,
       {ceiling(1.25f, -10.0f, 0.25f), ceiling(1.25f + HAIR, 0.0f, 0.75f)},
       {0.0f, 0.25f + HAIR}},
      // Beyond the window a longer contact does not win: not when it begins a whole 2^-14
      // later, nor, for a motion of 2, when it begins 2^-17 later (the window narrows to a
      // quarter of epsilon, 2.5e-6); but 2^-19 later it still does.
      {"LongerWallBeyondTheWindowLoses",
       {0.0f, 0.0f},
       RIGHT,
       {wall(1.25f, 0.0f, 0.25f), wall(1.25f + 8.0f * HAIR, 0.0f, 0.75f)},
       {0.25f, 0.0f}},
      {"FastMotionNarrowsTheWindow",
       {0.0f, 0.0f},
       {2.0f, 0.0f},
       {wall(2.0f, 0.0f, 0.25f), wall(2.0f + 4.0f * HAIR, 0.0f, 0.75f)},
       {1.0f, 0.0f}},
      {"FastMotionKeepsANarrowerWindow",
       {0.0f, 0.0f},
       {2.0f, 0.0f},
       {wall(2.0f, 0.0f, 0.25f), wall(2.0f + HAIR, 0.0f, 0.75f)},
       {1.0f + HAIR, 0.0f}},
  };
}

TEST(TieRule, DecidesBetweenContactsLessThanEpsilonApart) {
  for (const tieCase& c : tieCases()) {
    SCOPED_TRACE(c.name);
    movingObject box{};
    box.lastPosition = c.lastPosition;
    box.velocity = c.velocity;
    box.position = Vector2{c.lastPosition.x + c.velocity.x, c.lastPosition.y + c.velocity.y};
    box.width = 1.0f;
    box.height = 1.0f;
    resolveCollisions(&box, c.boxes.data(), static_cast<int>(c.boxes.size()));
    EXPECT_EQ(box.position.x, c.expectedPosition.x);
    EXPECT_EQ(box.position.y, c.expectedPosition.y);
    // Whichever face won, the motion across it is gone.
    EXPECT_EQ(box.velocity.x, 0.0f);
    EXPECT_EQ(box.velocity.y, 0.0f);
  }
}

}  // namespace
