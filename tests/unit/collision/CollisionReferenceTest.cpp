// The shipped resolution, its full scan and its grid, against a plain form written from the rules
// (ReferenceResolution.h), bit for bit, where the rules are easiest to get subtly wrong: far from
// the origin, at coordinates that are not binary fractions, and at tens of units a step. The
// pinned cases are the faults such scenes found, each a one-character change of the pass.
#include <veltrane/CollisionGrid.h>
#include <veltrane/CollisionSystem.h>

#include <gtest/gtest.h>

#include <vector>

#include "HardScenes.h"
#include "ReferenceResolution.h"
#include "TestBoxes.h"

namespace {

// The shipped full scan, the grid and the plain form give the same box to the bit.
void expectAsTheReference(const hardScenes::Scene& scene, int trial) {
  const int count = static_cast<int>(scene.statics.size());
  movingObject fullScan = scene.box;
  movingObject throughGrid = scene.box;
  movingObject plain = scene.box;
  resolveCollisions(&fullScan, scene.statics.data(), count);
  CollisionGrid grid{};
  CollisionGrid_build(&grid, scene.statics.data(), count);
  CollisionGrid_resolveCollisions(&grid, &throughGrid);
  reference::resolve(&plain, scene.statics.data(), count);
  for (const movingObject* shipped : {&fullScan, &throughGrid}) {
    const char* which = shipped == &fullScan ? "full scan" : "grid";
    ASSERT_EQ(bitsOf(shipped->position.x), bitsOf(plain.position.x))
        << which << ", trial " << trial;
    ASSERT_EQ(bitsOf(shipped->position.y), bitsOf(plain.position.y))
        << which << ", trial " << trial;
    ASSERT_EQ(bitsOf(shipped->lastPosition.x), bitsOf(plain.lastPosition.x))
        << which << ", trial " << trial;
    ASSERT_EQ(bitsOf(shipped->lastPosition.y), bitsOf(plain.lastPosition.y))
        << which << ", trial " << trial;
    ASSERT_EQ(bitsOf(shipped->velocity.x), bitsOf(plain.velocity.x))
        << which << ", trial " << trial;
    ASSERT_EQ(bitsOf(shipped->velocity.y), bitsOf(plain.velocity.y))
        << which << ", trial " << trial;
  }
}

// The scene kinds, each from its own seed, so that one kind's count does not move another's.
struct KindCase {
  const char* name;
  hardScenes::Scene (hardScenes::Maker::*make)();
  uint32_t seed;
  int trials;
};

TEST(ReferenceResolution, ShippedPassGivesThePlainFormsBitsOnHardScenes) {
  const KindCase kinds[] = {
      {"far from the origin, up to 2^24 units", &hardScenes::Maker::farFromTheOrigin, 71u, 200000},
      {"24-pixel tiles, coordinates such as 37.3", &hardScenes::Maker::pixelCoordinates, 72u,
       200000},
      {"20 to 300 units a step", &hardScenes::Maker::fastMotion, 73u, 200000},
  };
  for (const KindCase& kind : kinds) {
    SCOPED_TRACE(kind.name);
    hardScenes::Maker maker(kind.seed);
    for (int trial = 0; trial < kind.trials; ++trial) {
      expectAsTheReference((maker.*kind.make)(), trial);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Steps of a box among static boxes, the same velocity each step, and where it must end.
struct PinnedCase {
  const char* name;
  Vector2 from;
  Vector2 velocity;
  float width;
  float height;
  std::vector<staticObject> statics;
  int steps;
  Vector2 expectedPosition;  // where the box ends, within a few float steps
  Vector2 expectedVelocity;  // what is left of the last step's velocity, exactly
};

TEST(ReferenceResolution, PinnedScenesEndWhereTheRulesSay) {
  const PinnedCase cases[] = {
      // Beyond 256 units, a face's level and the face round to the same float. Standing on a tile
      // with down held, the box is met by the top face at once every step; skipping that tile
      // because the bottom starts on its level would let it sink through.
      {"standing on a tile at (300, 300) with down held",
       {300.0f, 301.0f},
       {0.0f, -0.125f},
       1.0f,
       1.0f,
       {block(300.0f, 300.0f, 1.0f, 1.0f)},
       120,
       {300.0f, 301.0f},
       {0.0f, 0.0f}},
      // Moving up and left over the tile's top-right corner, the box reaches the right face's
      // level exactly as its bottom reaches the top's, where epsilon has rounded away: it passes
      // above, and must not be stopped at the side.
      {"over the top-right corner of the tile at (302, 305)",
       {303.0625f, 305.9375f},
       {-0.125f, 0.125f},
       1.0f,
       1.0f,
       {block(302.0f, 305.0f, 1.0f, 1.0f)},
       1,
       {302.9375f, 306.0625f},
       {-0.125f, 0.125f}},
      // On a map of 24-pixel tiles, a box 15 x 29 pixels falling right meets a tile's top-left
      // corner with its bottom-right one, to within rounding: it lands on the tile. Its bottom is
      // then a rounding below the top, which only the top face's epsilon tells from beside it.
      {"15 x 29 pixels onto the corner of a 24-pixel tile",
       {20.3611107f, 4.08854151f},
       {0.0333333351f, -0.212499991f},
       0.625f,
       1.20833337f,
       {block(21.0f, 3.0f, 1.0f, 1.0f)},
       1,
       {20.3944454f, 4.0f},
       {0.0333333351f, 0.0f}},
      // Over 20 units a step, into a wall and pressing on into it the next step.
      {"0.8966 wide at 22.3144302 a step into a wall at x = 287.618927",
       {264.407928f, 0.0f},
       {22.3144302f, 0.0f},
       0.8966f,
       1.0f,
       {block(287.618927f, -10.0f, 1.0f, 20.0f)},
       2,
       {287.618927f - 0.8966f, 0.0f},
       {0.0f, 0.0f}},
      // The ceiling's face is met at a time that rounds to exactly 1, as the step ends: a pass
      // whose best time began at 1 rather than just above it would not take it, and the box would
      // keep its upward speed while already a float step inside the ceiling.
      {"146.6 by 195.9 a step, meeting a ceiling as the step ends",
       {-293.280701f, -561.190674f},
       {146.64772f, 195.892212f},
       0.142237693f,
       2.79024315f,
       {block(-197.652267f, -362.50824f, 54.0294991f, 21.0296249f)},
       1,
       {-146.63298f, -365.298462f},
       {146.64772f, 0.0f}},
  };
  for (const PinnedCase& c : cases) {
    SCOPED_TRACE(c.name);
    movingObject box = stepping(c.from, c.from, c.width, c.height);
    movingObject plain = box;
    const int count = static_cast<int>(c.statics.size());
    for (int step = 0; step < c.steps; ++step) {
      box = stepping(box.position,
                     Vector2{box.position.x + c.velocity.x, box.position.y + c.velocity.y}, c.width,
                     c.height);
      plain = stepping(plain.position,
                       Vector2{plain.position.x + c.velocity.x, plain.position.y + c.velocity.y},
                       c.width, c.height);
      // The step's velocity as given: to - from may round differently.
      box.velocity = c.velocity;
      plain.velocity = c.velocity;
      resolveCollisions(&box, c.statics.data(), count);
      reference::resolve(&plain, c.statics.data(), count);
    }
    EXPECT_NEAR(box.position.x, c.expectedPosition.x, 0.0001f);
    EXPECT_NEAR(box.position.y, c.expectedPosition.y, 0.0001f);
    EXPECT_EQ(box.velocity.x, c.expectedVelocity.x);
    EXPECT_EQ(box.velocity.y, c.expectedVelocity.y);
    EXPECT_EQ(bitsOf(box.position.x), bitsOf(plain.position.x));
    EXPECT_EQ(bitsOf(box.position.y), bitsOf(plain.position.y));
    EXPECT_EQ(bitsOf(box.velocity.x), bitsOf(plain.velocity.x));
    EXPECT_EQ(bitsOf(box.velocity.y), bitsOf(plain.velocity.y));
  }
}

}  // namespace
