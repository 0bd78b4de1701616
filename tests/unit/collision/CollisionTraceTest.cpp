// The record a traced resolution fills: one stretch per resolution and the last one, the static
// box and face that stopped each, when and along how much, and the boxes tested; and that tracing
// changes nothing about the resolution itself.
#include <veltrane/CollisionSystem.h>
#include "TestBoxes.h"
#include "view/Overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace veltrane;

namespace {

constexpr float kTolerance = 1e-6f;

// One expected stretch; for a contact, the stretch of face it stopped on, in world units.
struct ExpectedStretch {
  int staticObjectIndex;
  int axis;
  float time;
  float surfaceArea;
  Vector2 to;
  Vector2 faceFrom;
  Vector2 faceTo;
};

struct TraceCase {
  const char* name;
  Vector2 from;
  Vector2 to;
  std::vector<staticObject> statics;
  std::vector<ExpectedStretch> stretches;
  int tested;
};

// The last stretch: nothing stopped it, and it ends where the step does.
ExpectedStretch ending(Vector2 at) { return ExpectedStretch{-1, 0, 1.0f, 0.0f, at, {}, {}}; }

void expectNear(Vector2 actual, Vector2 expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
}

TEST(CollisionTrace, RecordsEachResolutionItsFaceAndTheBoxesTested) {
  const staticObject square = block(0.0f, 0.0f, 2.0f, 2.0f);
  const staticObject unit = block(0.0f, 0.0f, 1.0f, 1.0f);
  const staticObject floorA = block(0.0f, -1.0f, 2.0f, 1.0f);
  const staticObject floorB = block(2.0f, -1.0f, 2.0f, 1.0f);
  const staticObject lowStep = block(2.5f, 0.0f, 0.5f, 0.25f);
  const staticObject wallRight = block(1.0f, -10.0f, 1.0f, 20.0f);
  const staticObject wallAbove = block(-10.0f, 1.0f, 20.0f, 1.0f);
  // clang-format off
  const TraceCase cases[] = {
      {"no static boxes: one stretch, nothing tested",
       {0.0f, 0.0f}, {0.125f, 0.0625f}, {}, {ending({0.125f, 0.0625f})}, 0},
      {"falling beside a box: one pass, one box tested",
       {-2.5f, 1.5f}, {-2.5f, -0.5f}, {unit}, {ending({-2.5f, -0.5f})}, 1},
      {"moving right stops on the left face at 2/3",
       {-2.0f, 0.5f}, {-0.5f, 0.5f}, {square},
       {{0, 0, 2.0f / 3.0f, 1.0f, {-1.0f, 0.5f}, {0.0f, 0.5f}, {0.0f, 1.5f}},
        ending({-1.0f, 0.5f})}, 2},
      {"moving left stops on the right face",
       {3.0f, 0.5f}, {1.5f, 0.5f}, {square},
       {{0, 0, 2.0f / 3.0f, 1.0f, {2.0f, 0.5f}, {2.0f, 0.5f}, {2.0f, 1.5f}},
        ending({2.0f, 0.5f})}, 2},
      {"moving up stops on the bottom face",
       {0.5f, -3.0f}, {0.5f, -0.5f}, {square},
       {{0, 1, 0.8f, 1.0f, {0.5f, -1.0f}, {0.5f, 0.0f}, {1.5f, 0.0f}},
        ending({0.5f, -1.0f})}, 2},
      {"coming down past the left face lands on a quarter of the top and slides on",
       {-2.0f, 2.5f}, {-0.5f, 1.9f}, {square},
       {{0, 1, 5.0f / 6.0f, 0.25f, {-0.75f, 2.0f}, {0.0f, 2.0f}, {0.25f, 2.0f}},
        ending({-0.5f, 2.0f})}, 2},
      {"corner meets corner exactly: stops on x along no length, slides up",
       {-2.0f, -2.0f}, {-0.5f, -0.5f}, {square},
       {{0, 0, 2.0f / 3.0f, 0.0f, {-1.0f, -1.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}},
        ending({-1.0f, -0.5f})}, 2},
      {"floor of two boxes: lands at once on the first, crosses the seam",
       {0.75f, 0.0f}, {1.125f, -0.125f}, {floorA, floorB},
       {{0, 1, 0.0f, 1.0f, {0.75f, 0.0f}, {0.75f, 0.0f}, {1.75f, 0.0f}},
        ending({1.125f, 0.0f})}, 4},
      {"floor and low step at once: the floor's longer contact first, then the step",
       {1.25f, 0.25f}, {1.75f, -0.25f}, {lowStep, floorA},
       {{1, 1, 0.5f, 0.5f, {1.5f, 0.0f}, {1.5f, 0.0f}, {2.0f, 0.0f}},
        {0, 0, 0.0f, 0.25f, {1.5f, 0.0f}, {2.5f, 0.0f}, {2.5f, 0.25f}},
        ending({1.5f, 0.0f})}, 6},
      {"corner of two walls: the first in the array at 0.4, the other at once",
       {-0.05f, -0.05f}, {0.075f, 0.075f}, {wallRight, wallAbove},
       {{0, 0, 0.4f, 1.0f, {0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}},
        {1, 1, 0.0f, 1.0f, {0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}},
        ending({0.0f, 0.0f})}, 6},
  };
  // clang-format on
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.statics.size());
    movingObject plain = stepping(c.from, c.to);
    resolveCollisions(&plain, c.statics.data(), n);
    movingObject traced = stepping(c.from, c.to);
    collisionTrace trace{};
    resolveCollisionsTraced(&traced, c.statics.data(), n, &trace);
    // Tracing only watches: the resolution is the same to the bit.
    EXPECT_EQ(std::memcmp(&plain, &traced, sizeof plain), 0);

    EXPECT_EQ(trace.lastPosition.x, c.from.x);
    EXPECT_EQ(trace.lastPosition.y, c.from.y);
    EXPECT_EQ(trace.position.x, c.to.x);
    EXPECT_EQ(trace.position.y, c.to.y);
    EXPECT_EQ(trace.numberOfStaticObjectsTested, c.tested);
    EXPECT_EQ(trace.numberOfCellBlocks, 0);
    EXPECT_EQ(trace.cellSize, 0.0f);
    ASSERT_EQ(trace.numberOfStretches, static_cast<int>(c.stretches.size()));
    Vector2 from = c.from;
    for (int i = 0; i < trace.numberOfStretches; ++i) {
      SCOPED_TRACE("stretch " + std::to_string(i));
      const collisionStretch& s = trace.stretches[i];
      const ExpectedStretch& e = c.stretches[static_cast<size_t>(i)];
      // Each stretch begins where the one before it ended.
      expectNear(s.from, from, "from");
      expectNear(s.to, e.to, "to");
      from = s.to;
      EXPECT_EQ(s.staticObjectIndex, e.staticObjectIndex);
      contactFace face{};
      const bool stopped =
          contactFace_of(&trace, i, c.statics.data(), n, Vector2{1.0f, 1.0f}, &face);
      EXPECT_EQ(stopped, e.staticObjectIndex >= 0);
      if (e.staticObjectIndex < 0) {
        continue;
      }
      EXPECT_EQ(s.axis, e.axis);
      EXPECT_NEAR(s.time, e.time, kTolerance);
      EXPECT_NEAR(s.surfaceArea, e.surfaceArea, kTolerance);
      expectNear(face.from, e.faceFrom, "face from");
      expectNear(face.to, e.faceTo, "face to");
      // The highlighted stretch of face is as long as the contact the resolution weighed.
      const float length = (face.to.x - face.from.x) + (face.to.y - face.from.y);
      EXPECT_NEAR(length, s.surfaceArea, kTolerance);
    }
    // The last stretch ends where the resolved box is.
    EXPECT_EQ(trace.stretches[trace.numberOfStretches - 1].to.x, traced.position.x);
    EXPECT_EQ(trace.stretches[trace.numberOfStretches - 1].to.y, traced.position.y);
  }
}

}  // namespace
