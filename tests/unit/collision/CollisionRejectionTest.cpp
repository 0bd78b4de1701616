// The early rejection in front of the swept test must never change an outcome. This compares the
// shipped resolution with the same unit built to send every static box through the full test.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <veltrane/CollisionSystem.h>

// The unit again, every box tested in full. Its headers are already included above, so only its
// own definitions land in this namespace. The unit's public functions call none of each other:
// a call to resolveCollisionsTraced from its resolveCollisions would find the shipped one by
// argument-dependent lookup, and the test would compare the shipped code with itself.
#define COLLISION_SKIP_UNREACHABLE 0
namespace everyBoxInFull {
namespace veltrane {
using namespace ::veltrane;
}  // namespace veltrane
#include "CollisionSystem.cpp"
}  // namespace everyBoxInFull
#undef COLLISION_SKIP_UNREACHABLE

#include <gtest/gtest.h>
#include "HardScenes.h"
#include "TestBoxes.h"

#include <random>
#include <vector>

using namespace veltrane;

namespace {

// Kinds of scene: on the demo's grid (exact ties, seams and corners), arbitrary floats of moderate
// size, and raw bit patterns (NaN, infinities, denormals, negative sizes). Grid scenes may also
// have an edge of the moving box put exactly on a face or on a face's epsilon threshold, where
// every comparison of the rejection meets its boundary.
struct SceneMaker {
  std::mt19937 random{555u};

  float grid(int cells, float cell) {
    return static_cast<float>(static_cast<int>(random() % (2 * cells + 1)) - cells) * cell;
  }
  float uniform(float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(random);
  }
  float raw() { return floatFromBits(static_cast<uint32_t>(random())); }

  float coordinate(int kind) {
    return kind == 0 ? grid(48, 0.125f) : kind == 1 ? uniform(-8.0f, 8.0f) : raw();
  }
  float size(int kind) {
    return kind == 0   ? 0.125f * static_cast<float>(1 + random() % 24)
           : kind == 1 ? uniform(0.01f, 6.0f)
                       : raw();
  }
  float speed(int kind) {
    return kind == 0 ? grid(24, 0.0078125f) : kind == 1 ? uniform(-2.0f, 2.0f) : raw();
  }
};

// Moves the box so that, at the start or the end of its motion, one of its edges lies exactly on
// a face of the static box or on that face's threshold, epsilon inside it.
void putAnEdgeOnAThreshold(SceneMaker* make, staticObject s, movingObject* box) {
  const float epsilon = 0.00001f;
  const bool alongX = make->random() % 2 == 0;
  const float low = alongX ? s.position.x : s.position.y;
  const float high = alongX ? s.width + s.position.x : s.height + s.position.y;
  const float levels[] = {low, low + epsilon, low - epsilon, high, high - epsilon, high + epsilon};
  const float level = levels[make->random() % 6];
  const float size = alongX ? box->width : box->height;
  // Either its low edge or its high edge (low edge + size) on the level.
  const float edge = make->random() % 2 == 0 ? level : level - size;
  const bool atEnd = make->random() % 2 == 0;
  float* start = alongX ? &box->lastPosition.x : &box->lastPosition.y;
  float* end = alongX ? &box->position.x : &box->position.y;
  float* velocity = alongX ? &box->velocity.x : &box->velocity.y;
  if (atEnd) {
    *velocity = edge - *start;
    *end = *start + *velocity;
  } else {
    *start = edge;
    *end = *start + *velocity;
  }
}

// The shipped resolution and the plain form give the same box to the bit.
void expectAsEveryBoxInFull(movingObject box, const staticObject* statics, int count, int trial) {
  movingObject reference = box;
  resolveCollisions(&box, statics, count);
  everyBoxInFull::veltrane::resolveCollisions(&reference, statics, count);
  ASSERT_EQ(bitsOf(box.position.x), bitsOf(reference.position.x)) << "trial " << trial;
  ASSERT_EQ(bitsOf(box.position.y), bitsOf(reference.position.y)) << "trial " << trial;
  ASSERT_EQ(bitsOf(box.lastPosition.x), bitsOf(reference.lastPosition.x)) << "trial " << trial;
  ASSERT_EQ(bitsOf(box.lastPosition.y), bitsOf(reference.lastPosition.y)) << "trial " << trial;
  ASSERT_EQ(bitsOf(box.velocity.x), bitsOf(reference.velocity.x)) << "trial " << trial;
  ASSERT_EQ(bitsOf(box.velocity.y), bitsOf(reference.velocity.y)) << "trial " << trial;
}

// Far from the origin a face's level and the face round to the same float, so the rejection's
// boundary comparisons meet exact equality in ordinary play: a box standing on a tile at 300.
TEST(EarlyRejection, ChangesNoOutcomeFarFromTheOriginOrAtPixelCoordinates) {
  hardScenes::Maker make(556u);
  for (int trial = 0; trial < 400000; ++trial) {
    const hardScenes::Scene scene =
        trial % 2 == 0 ? make.farFromTheOrigin() : make.pixelCoordinates();
    expectAsEveryBoxInFull(scene.box, scene.statics.data(), static_cast<int>(scene.statics.size()),
                           trial);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(EarlyRejection, ChangesNoOutcomeBitForBit) {
  SceneMaker make;
  std::vector<staticObject> statics;
  for (int trial = 0; trial < 3000000; ++trial) {
    // Mostly grid and moderate scenes; one in ten of raw bits.
    const int kind = trial % 10 == 9 ? 2 : trial % 2;
    statics.clear();
    const int count = static_cast<int>(make.random() % 20);
    for (int i = 0; i < count; ++i) {
      statics.push_back(staticObject{Vector2{make.coordinate(kind), make.coordinate(kind)},
                                     make.size(kind), make.size(kind)});
    }
    movingObject box{};
    box.width = make.size(kind);
    box.height = make.size(kind);
    box.lastPosition = Vector2{make.coordinate(kind), make.coordinate(kind)};
    box.velocity = Vector2{make.speed(kind), make.speed(kind)};
    box.position =
        Vector2{box.lastPosition.x + box.velocity.x, box.lastPosition.y + box.velocity.y};
    if (kind == 0 && count > 0 && make.random() % 2 == 0) {
      putAnEdgeOnAThreshold(&make, statics[make.random() % static_cast<unsigned>(count)], &box);
    }
    expectAsEveryBoxInFull(box, statics.data(), count, trial);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
