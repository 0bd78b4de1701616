#include <veltrane/CollisionSystem.h>

#include "BoxChecks.h"
#include "TestBoxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace veltrane;

namespace {

// Where the arithmetic is not exact (times such as 2/3), positions agree to a few float steps.
constexpr float kTolerance = 1e-6f;
constexpr float kEpsilon = 0.00001f;

struct ResolveCase {
  const char* name;
  Vector2 from;
  Vector2 to;
  std::vector<staticObject> statics;
  Vector2 expectedPosition;
  Vector2 expectedVelocity;
};

void expectResolvesTo(const ResolveCase& c, const std::vector<staticObject>& statics) {
  movingObject box = stepping(c.from, c.to);
  testing::internal::CaptureStderr();
  resolveCollisions(&box, statics.data(), static_cast<int>(statics.size()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NEAR(box.position.x, c.expectedPosition.x, kTolerance);
  EXPECT_NEAR(box.position.y, c.expectedPosition.y, kTolerance);
  EXPECT_EQ(box.velocity.x, c.expectedVelocity.x);
  EXPECT_EQ(box.velocity.y, c.expectedVelocity.y);
}

// One static box: the swept test's time and axis show in where the box stops and which velocity
// component it loses; what is left of the step shows as the slide along the face.
TEST(SweptTest, AgainstOneStaticBox) {
  const staticObject square = block(0.0f, 0.0f, 2.0f, 2.0f);
  const staticObject unit = block(0.0f, 0.0f, 1.0f, 1.0f);
  // clang-format off
  const ResolveCase cases[] = {
      {"moving right stops on the left face at 2/3",
       {-2.0f, 0.5f}, {-0.5f, 0.5f}, {square}, {-1.0f, 0.5f}, {0.0f, 0.0f}},
      {"moving left stops on the right face",
       {3.0f, 0.5f}, {1.5f, 0.5f}, {square}, {2.0f, 0.5f}, {0.0f, 0.0f}},
      {"moving down stops on the top face",
       {0.5f, 3.0f}, {0.5f, 1.5f}, {square}, {0.5f, 2.0f}, {0.0f, 0.0f}},
      {"moving up stops on the bottom face",
       {0.5f, -3.0f}, {0.5f, -0.5f}, {square}, {0.5f, -1.0f}, {0.0f, 0.0f}},
      {"sliding along the top face meets nothing",
       {0.5f, 2.0f}, {1.25f, 2.0f}, {square}, {1.25f, 2.0f}, {0.75f, 0.0f}},
      {"resting against the left face and pushing: contact at time 0, slides up",
       {-1.0f, 0.5f}, {-0.8f, 0.625f}, {square}, {-1.0f, 0.625f}, {0.0f, 0.125f}},
      {"coming down past the left face lands on the top at 5/6 and slides on",
       {-2.0f, 2.5f}, {-0.5f, 1.9f}, {square}, {-0.5f, 2.0f}, {1.5f, 0.0f}},
      {"rising past a bottom-left corner meets the bottom face at 0.8",
       {-2.0f, -3.0f}, {0.5f, -0.5f}, {block(0.0f, 0.0f, 2.0f, 3.0f)}, {0.5f, -1.0f}, {2.5f, 0.0f}},
      {"falling straight down beside the box",
       {-2.5f, 1.5f}, {-2.5f, -0.5f}, {unit}, {-2.5f, -0.5f}, {0.0f, -2.0f}},
      {"passing left of the top face, then meeting the left face at 0.75",
       {-2.5f, 1.5f}, {-0.5f, -0.5f}, {unit}, {-1.0f, -0.5f}, {0.0f, -2.0f}},
      {"corner meets corner exactly and ends inside: stops on x, slides up",
       {-2.0f, -2.0f}, {-0.5f, -0.5f}, {square}, {-1.0f, -0.5f}, {0.0f, 1.5f}},
      {"corner meets corner exactly, the step carrying it past the far corner: stops on x",
       {-1.5f, -1.5f}, {0.5f, 0.5f}, {block(0.0f, 0.0f, 0.5f, 0.5f)}, {-1.0f, 0.5f}, {0.0f, 2.0f}},
      {"passing by a corner after crossing both faces' levels: no contact",
       {-1.5f, -3.0f}, {2.5f, -0.75f}, {unit}, {2.5f, -0.75f}, {4.0f, 2.25f}},
      {"corner meets corner exactly and ends touching it: no contact",
       {-2.0f, -2.0f}, {-1.0f, -1.0f}, {square}, {-1.0f, -1.0f}, {1.0f, 1.0f}},
      {"passing a corner diagonally without touching",
       {-2.0f, 2.0f}, {-1.0f, 3.0f}, {square}, {-1.0f, 3.0f}, {1.0f, 1.0f}},
      {"already overlapping at both ends: no contact",
       {0.5f, 0.5f}, {0.75f, 0.625f}, {square}, {0.75f, 0.625f}, {0.25f, 0.125f}},
      {"not moving: no contact",
       {-1.0f, 0.5f}, {-1.0f, 0.5f}, {square}, {-1.0f, 0.5f}, {0.0f, 0.0f}},
  };
  // clang-format on
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectResolvesTo(c, c.statics);
  }
}

// Several static boxes: the earliest contact goes first, exact ties go to the longer contact, and
// for these contacts, which begin at exactly equal times, the order of the array does not matter.
TEST(ResolveCollisions, AgainstSeveralStaticBoxesInEveryOrder) {
  const staticObject floorA = block(0.0f, -1.0f, 2.0f, 1.0f);
  const staticObject floorB = block(2.0f, -1.0f, 2.0f, 1.0f);
  const staticObject lowStep = block(2.5f, 0.0f, 0.5f, 0.25f);
  const staticObject wallRight = block(1.0f, -10.0f, 1.0f, 20.0f);
  const staticObject wallAbove = block(-10.0f, 1.0f, 20.0f, 1.0f);
  // clang-format off
  const ResolveCase cases[] = {
      {"no static boxes",
       {0.0f, 0.0f}, {0.125f, 0.0625f}, {}, {0.125f, 0.0625f}, {0.125f, 0.0625f}},
      {"wall 0.05 away: contact at 0.4, the rest of the y motion applied",
       {-0.05f, 0.0f}, {0.075f, 0.0625f}, {wallRight}, {0.0f, 0.0625f}, {0.0f, 0.0625f}},
      {"corner of two walls: both axes stop, touching both",
       {-0.05f, -0.05f}, {0.075f, 0.075f}, {wallRight, wallAbove}, {0.0f, 0.0f}, {0.0f, 0.0f}},
      {"floor of two boxes: crosses the seam without stopping",
       {0.75f, 0.0f}, {1.125f, -0.125f}, {floorA, floorB}, {1.125f, 0.0f}, {0.375f, 0.0f}},
      {"floor and low step met at once: the floor first, then the step",
       {1.25f, 0.25f}, {1.75f, -0.25f}, {floorA, lowStep}, {1.5f, 0.0f}, {0.0f, 0.0f}},
  };
  // clang-format on
  for (const ResolveCase& c : cases) {
    std::vector<staticObject> statics = c.statics;
    std::sort(statics.begin(), statics.end(),
              [](staticObject a, staticObject b) { return a.position.x < b.position.x; });
    do {
      SCOPED_TRACE(std::string(c.name) + ", first static at x " +
                   (statics.empty() ? "-" : std::to_string(statics[0].position.x)));
      expectResolvesTo(c, statics);
    } while (std::next_permutation(
        statics.begin(), statics.end(),
        [](staticObject a, staticObject b) { return a.position.x < b.position.x; }));
  }
}

TEST(ResolveCollisions, FloorAndStepAtTheSameMomentAreExact) {
  // Dyadic inputs: every intermediate is exact, so the result is too.
  const staticObject statics[] = {block(2.5f, 0.0f, 0.5f, 0.25f), block(0.0f, -1.0f, 2.0f, 1.0f)};
  movingObject box = stepping({1.25f, 0.25f}, {1.75f, -0.25f});
  resolveCollisions(&box, statics, 2);
  EXPECT_EQ(box.position.x, 1.5f);
  EXPECT_EQ(box.position.y, 0.0f);
  EXPECT_EQ(box.lastPosition.x, 1.5f);
  EXPECT_EQ(box.lastPosition.y, 0.0f);
}

// Found by the fuzzer: contacts that begin within epsilon of each other in time count as
// simultaneous, the longer one winning. At 32 units a step that window is 0.00032 units long, and
// picking the lower block (the longer contact) left the box that deep in its taller neighbour,
// where the next pass cannot see the face; with a step of 213 units the box went on through a
// wall. For fast steps the window narrows, so the earlier contact, the taller block's, stands.
TEST(ResolveCollisions, FastStepStopsOnTheFaceItMeetsFirst) {
  const staticObject statics[] = {block(-1.75f, -8.0f, 1.75f, 1.75001085f),
                                  block(0.0f, -8.0f, 1.75f, 1.75f)};
  movingObject box = stepping({-0.5f, -0.5f}, {-0.375f, -32.5f});
  resolveCollisions(&box, statics, 2);
  EXPECT_EQ(box.position.x, -0.375f);
  EXPECT_NEAR(box.position.y, -8.0f + 1.75001085f, kTolerance);
  EXPECT_EQ(box.velocity.x, 0.125f);
  EXPECT_EQ(box.velocity.y, 0.0f);
  EXPECT_LE(overlapDepth(box, statics[0]), kEpsilon);
}

// Found by the fuzzer: the same window, 213 units a step, carried the box through a wall.
TEST(ResolveCollisions, FastStepDoesNotSlideThroughAWallItMetAMomentEarlier) {
  const staticObject statics[] = {
      block(195.262741f, 0.0f, 195.261993f, 195.262741f),
      block(1.62732791e-41f, 195.261719f, 195.262741f, 2.41289583e-41f)};
  movingObject box = stepping({-0.05f, -0.05f}, {-0.05f + 213.332031f, -0.05f + 195.262741f},
                              195.262741f, 195.264114f);
  resolveCollisions(&box, statics, 2);
  for (const staticObject& s : statics) {
    EXPECT_LE(overlapDepth(box, s), allowedDepth(box, s));
  }
  EXPECT_EQ(box.velocity.x, 0.0f);
}

// Found by the fuzzer. The box starts touching a box behind it, its top 0.0000028 past the bottom
// of a ceiling sliver, and moves fast to the right and slowly up. Its contact with the ceiling
// would begin a little before its motion, and going back to that moment dragged it 0.00008 into the
// box behind. A contact begins no earlier than the motion, so the box stays clear of it.
TEST(ResolveCollisions, ContactAtTheStartDoesNotPullTheBoxBackwards) {
  const staticObject statics[] = {
      block(0x1.7c527cp-3f, 0x1.7c7c7cp-3f, 0x1.7c7c7cp-67f, 0x1.7c7c7cp-3f),
      block(-0x1.7c7c7cp-3f, 0x1.7c7c7cp-3f, 0x1.7c7c7cp-3f, 0x1.7c7c52p-3f),
      block(0x1.7c7c7cp-3f, 0x1.807c7cp-3f, 0x1.7c7c7cp-3f, 0x1.7c7c7cp-95f)};
  const Vector2 start{0x1.9188p-136f, 0x1.7c7cp-3f};
  const Vector2 velocity{0x1.a47c7cp+7f, 0x1.7c7c7cp-3f};
  movingObject box =
      stepping(start, {start.x + velocity.x, start.y + velocity.y}, 0x1.7c7c7cp-3f, 0x1.007c7cp-9f);
  resolveCollisions(&box, statics, 3);
  EXPECT_GE(box.position.x, start.x);
  for (const staticObject& s : statics) {
    EXPECT_LE(overlapDepth(box, s), allowedDepth(box, s));
  }
}

TEST(ResolveCollisions, PushingIntoAWallEveryStepStaysPutWithoutWarning) {
  const staticObject wall = block(1.0f, -10.0f, 1.0f, 20.0f);
  movingObject box = stepping({0.0f, 0.0f}, {0.0f, 0.0f});
  testing::internal::CaptureStderr();
  for (int step = 0; step < 1000; ++step) {
    box.velocity.x = 0.125f;
    box.lastPosition = box.position;
    box.position.x = box.position.x + box.velocity.x;
    resolveCollisions(&box, &wall, 1);
    ASSERT_EQ(box.position.x, 0.0f);
    ASSERT_EQ(box.velocity.x, 0.0f);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ResolveCollisions, StaticBoxesAreNeverWritten) {
  const staticObject before[] = {block(1.0f, -10.0f, 1.0f, 20.0f),
                                 block(-10.0f, 1.0f, 20.0f, 1.0f)};
  staticObject statics[] = {before[0], before[1]};
  movingObject box = stepping({-0.05f, -0.05f}, {0.075f, 0.075f});
  resolveCollisions(&box, statics, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(statics[i].position.x, before[i].position.x);
    EXPECT_EQ(statics[i].position.y, before[i].position.y);
    EXPECT_EQ(statics[i].width, before[i].width);
    EXPECT_EQ(statics[i].height, before[i].height);
  }
}

// A box driven along a floor of 32 unit tiles, with and without pressing down into it every step,
// must cross all 31 seams at full speed.
TEST(ResolveCollisions, SlidesAcrossEverySeamOfATiledFloor) {
  std::vector<staticObject> tiles;
  for (int i = 0; i < 32; ++i) {
    tiles.push_back(block(static_cast<float>(i), -1.0f, 1.0f, 1.0f));
  }
  for (float pressDown : {0.0f, -0.0078125f, -0.125f}) {
    SCOPED_TRACE(pressDown);
    movingObject box = stepping({0.0f, 0.0f}, {0.0f, 0.0f});
    testing::internal::CaptureStderr();
    for (int step = 0; step < 240; ++step) {
      box.velocity = Vector2{0.125f, pressDown};
      box.lastPosition = box.position;
      box.position.x = box.position.x + box.velocity.x;
      box.position.y = box.position.y + box.velocity.y;
      resolveCollisions(&box, tiles.data(), static_cast<int>(tiles.size()));
      ASSERT_EQ(box.velocity.x, 0.125f) << "stopped at step " << step;
      ASSERT_EQ(box.position.x, 0.125f * static_cast<float>(step + 1));
      ASSERT_EQ(box.position.y, 0.0f);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// Random scenes: grid-aligned ones (exact ties, seams and corners, as in the demo) and
// arbitrary floats. A box that starts clear never ends inside a static box, and a velocity
// component is only ever kept or zeroed.
TEST(ResolveCollisions, RandomScenesNeverEndInsideAStaticBox) {
  std::mt19937 random(20261222u);
  std::uniform_int_distribution<int> gridCell(-64, 64);
  std::uniform_int_distribution<int> gridSize(1, 32);
  std::uniform_int_distribution<int> gridSpeed(-32, 32);
  std::uniform_int_distribution<int> boxCount(1, 12);
  std::uniform_real_distribution<float> anyCoordinate(-20.0f, 20.0f);
  std::uniform_real_distribution<float> anySize(0.05f, 6.0f);
  std::uniform_real_distribution<float> anySpeed(-3.0f, 3.0f);
  std::uniform_real_distribution<float> scale(1.0f, 5000.0f);

  int checked = 0;
  testing::internal::CaptureStderr();
  for (int trial = 0; trial < 300000; ++trial) {
    const bool onGrid = trial % 2 == 0;
    // Grid cells of 1/8 and speeds of 1/128, as the demo's positions and speeds lie.
    auto coordinate = [&] { return onGrid ? gridCell(random) * 0.125f : anyCoordinate(random); };
    auto size = [&] { return onGrid ? gridSize(random) * 0.125f : anySize(random); };
    auto speed = [&] { return onGrid ? gridSpeed(random) * 0.0078125f : anySpeed(random); };
    const float far = trial % 10 == 1 ? scale(random) : 0.0f;

    std::vector<staticObject> statics;
    const int count = boxCount(random);
    for (int i = 0; i < count; ++i) {
      statics.push_back(block(coordinate() + far, coordinate(), size(), size()));
    }
    movingObject box{};
    box.width = size();
    box.height = size();
    box.lastPosition = Vector2{coordinate() * 0.25f + far, coordinate() * 0.25f};
    box.velocity = Vector2{speed(), speed()};
    box.position =
        Vector2{box.lastPosition.x + box.velocity.x, box.lastPosition.y + box.velocity.y};
    if (!startsClear(box, statics.data(), count)) {
      continue;
    }
    const Vector2 velocityBefore = box.velocity;
    resolveCollisions(&box, statics.data(), count);
    ++checked;

    ASSERT_TRUE(box.velocity.x == velocityBefore.x || box.velocity.x == 0.0f) << trial;
    ASSERT_TRUE(box.velocity.y == velocityBefore.y || box.velocity.y == 0.0f) << trial;
    for (const staticObject& s : statics) {
      ASSERT_LE(overlapDepth(box, s), allowedDepth(box, s))
          << "trial " << trial << ": ends inside the box at (" << s.position.x << ", "
          << s.position.y << ")";
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_GT(checked, 100000);
}

}  // namespace
