// The installed character's rules as small scenes in a collision world, each at the edges of its
// numbers, written here as numbers; stomps against side hits; and the first rules replaying a
// platformer run recorded with them to the same bits.
#include <gtest/gtest.h>

#include <veltrane/Character.h>
#include <veltrane/CollisionWorld.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "demo/Demo.h"

using namespace veltrane;

namespace {

// The first rules, run through the demo's platformer on a copy of its level as it was then, play
// a run recorded with them to its committed line: every position and velocity of every step, as
// the hash covers them.
TEST(CharacterClassic, ReplaysARunRecordedByTheFirstRulesToTheSameBits) {
  const std::string folder = VELTRANE_SOURCE_DIR "/tests/character/";
  std::ifstream expectedFile(folder + "platformer-v2.expected");
  std::string expected;
  ASSERT_TRUE(std::getline(expectedFile, expected));
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(Demo_runHeadless((folder + "platformer-v2.rec").c_str(), false, out, stderr), 0);
  std::rewind(out);
  char line[256] = "";
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::fclose(out);
  EXPECT_EQ(std::string(line), expected + "\n");
}

}  // namespace

namespace {

const characterIntent NOTHING{0, 0, 0};
const characterIntent JUMP{0, 0, 1};
const characterIntent RIGHT{1, 0, 0};

// A world of static boxes (the listed ones one-way) with the character's 1 x 1 box at start.
struct Scene {
  CollisionWorld world{};
  Character character{};
};

void build(Scene* scene, const std::vector<staticObject>& boxes, Vector2 start,
           CharacterConfig config, const std::vector<int32_t>& oneWay = {}) {
  CollisionWorld_build(&scene->world, boxes.data(), static_cast<int>(boxes.size()));
  for (int32_t index : oneWay) {
    CollisionWorld_setStaticObjectOneWay(&scene->world, index, true);
  }
  movingObject box{};
  box.position = start;
  box.lastPosition = start;
  box.width = 1.0f;
  box.height = 1.0f;
  const int32_t id = CollisionWorld_addMover(&scene->world, &box);
  Character_init(&scene->character, &scene->world, id, config);
}

characterStepResult step(Scene* scene, characterIntent intent) {
  return Character_step(&scene->character, &scene->world, intent);
}

Vector2 at(const Scene* scene) {
  return CollisionWorld_moverAt(&scene->world, scene->character.mover)->position;
}

// A floor with its top at y = 0, wide enough for every scene.
const staticObject FLOOR{{-50.0f, -1.0f}, 100.0f, 1.0f};

CharacterConfig withoutCornerCorrection() {
  CharacterConfig config = CharacterConfig_default();
  config.cornerCorrection = false;
  return config;
}

CharacterConfig withoutBufferOrGrace() {
  CharacterConfig config = CharacterConfig_default();
  config.jumpBufferSteps = 0;
  config.ledgeGraceSteps = 0;
  return config;
}

CharacterConfig withoutApex() {
  CharacterConfig config = CharacterConfig_default();
  config.apexHang = false;
  return config;
}

CharacterConfig withoutLiftMomentum() {
  CharacterConfig config = CharacterConfig_default();
  config.liftMomentum = false;
  return config;
}

// Standing on the floor, jumps with the key held for `held` steps; the highest the bottom rose.
float jumpRise(CharacterConfig config, int held, const std::vector<staticObject>& more = {},
               Vector2 start = Vector2{0.0f, 0.0f}) {
  Scene scene;
  std::vector<staticObject> boxes{FLOOR};
  boxes.insert(boxes.end(), more.begin(), more.end());
  build(&scene, boxes, start, config);
  step(&scene, NOTHING);
  EXPECT_TRUE(Character_onFloor(&scene.character));
  float highest = 0.0f;
  for (int i = 0; i < 300; ++i) {
    step(&scene, i < held ? JUMP : NOTHING);
    highest = std::max(highest, at(&scene).y);
  }
  EXPECT_EQ(at(&scene).y, 0.0f) << "lands back on the floor";
  return highest;
}

TEST(CharacterJump, HeightsHeldAndTappedWithAndWithoutTheApex) {
  const struct {
    const char* name;
    CharacterConfig config;
    int held;
    float rise;  // exact: every speed and height is a short binary fraction
  } cases[] = {
      // 41 + 40 + ... + 1 steps of 1/256.
      {"first rules, held", CharacterConfig_classic(), 300, 3.36328125f},
      {"first rules, tapped", CharacterConfig_classic(), 1, 1.23828125f},
      // 41 + ... + 8, then half steps 7.5 + 7 + ... + 0.5 within the band.
      {"apex, held", CharacterConfig_default(), 300, 3.48828125f},
      {"apex, tapped: the cut, never in the band held", CharacterConfig_default(), 1, 1.23828125f},
      {"apex off, held", withoutApex(), 300, 3.36328125f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jumpRise(c.config, c.held), c.rise);
  }
}

TEST(CharacterJump, ApexHalvesGravityOnlyWithinItsBandWhileHeld) {
  const struct {
    const char* name;
    CharacterConfig config;
    int held;
    float before, after;  // one step of the vertical speed, in 1/256 units
  } cases[] = {
      {"rising, just above the band: full gravity", CharacterConfig_default(), 300, 9.0f, 8.0f},
      {"rising, at the band's edge: half", CharacterConfig_default(), 300, 8.0f, 7.5f},
      {"falling, at the band's edge: half", CharacterConfig_default(), 300, -8.0f, -8.5f},
      {"falling, just past the band: full", CharacterConfig_default(), 300, -8.5f, -9.5f},
      {"released: full gravity at the top", CharacterConfig_default(), 1, 8.0f, 7.0f},
      {"apex off: full gravity at the top", withoutApex(), 300, 8.0f, 7.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    build(&scene, {FLOOR}, Vector2{0.0f, 0.0f}, c.config);
    step(&scene, NOTHING);
    std::vector<float> speeds;
    for (int i = 0; i < 200; ++i) {
      step(&scene, i < c.held ? JUMP : NOTHING);
      speeds.push_back(scene.character.velocity.y * 256.0f);
    }
    bool found = false;
    for (size_t i = 0; i + 1 < speeds.size(); ++i) {
      if (speeds[i] == c.before) {
        found = true;
        EXPECT_EQ(speeds[i + 1], c.after);
      }
    }
    EXPECT_TRUE(found) << "the speed " << c.before << "/256 is passed through";
  }
}

TEST(CharacterJump, FallIsCappedAtHalfATileAStep) {
  Scene scene;
  build(&scene, {FLOOR}, Vector2{0.0f, 2000.0f}, CharacterConfig_default());
  float slowest = 0.0f;
  for (int i = 0; i < 6000 && !Character_onFloor(&scene.character); ++i) {
    step(&scene, NOTHING);
    slowest = std::min(slowest, scene.character.velocity.y);
  }
  EXPECT_EQ(slowest, -0.5f);
  EXPECT_TRUE(Character_onFloor(&scene.character));
  EXPECT_EQ(at(&scene).y, 0.0f);
}

TEST(CharacterJump, BufferedPressJumpsOnLandingUpToItsLimit) {
  const struct {
    const char* name;
    CharacterConfig config;
    int before;  // steps the press comes before the first step that starts on the floor
    bool jumps;
  } cases[] = {
      {"default, 12 steps", CharacterConfig_default(), 12, true},
      {"default, 13 steps", CharacterConfig_default(), 13, false},
      {"first rules, 8 steps", CharacterConfig_classic(), 8, true},
      {"first rules, 9 steps", CharacterConfig_classic(), 9, false},
      {"default, 1 step", CharacterConfig_default(), 1, true},
      {"off, 1 step", withoutBufferOrGrace(), 1, false},
      {"off, pressed on the floor", withoutBufferOrGrace(), 0, true},
  };
  Scene probe;
  build(&probe, {FLOOR}, Vector2{0.0f, 6.0f}, CharacterConfig_default());
  int landing = 0;
  while (!Character_onFloor(&probe.character) && landing < 400) {
    step(&probe, NOTHING);
    ++landing;
  }
  ASSERT_GT(landing, 30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    build(&scene, {FLOOR}, Vector2{0.0f, 6.0f}, c.config);
    // Steps count from 0: the step with index landing - before is the press.
    for (int i = 0; i < landing - c.before; ++i) {
      step(&scene, NOTHING);
    }
    bool jumped = false;
    for (int i = 0; i < 40; ++i) {
      jumped |= step(&scene, JUMP).jumped;
    }
    EXPECT_EQ(jumped, c.jumps);
  }
}

TEST(CharacterJump, LedgeGraceJumpsUpToItsLimitAfterWalkingOff) {
  // A ledge ending at x = 0; the character walks right off it at top speed.
  const std::vector<staticObject> ledge{{{-50.0f, -1.0f}, 50.0f, 1.0f}};
  const struct {
    const char* name;
    CharacterConfig config;
    int after;  // the press comes this many steps after the last step that started on the floor
    bool jumps;
  } cases[] = {
      {"default, 12 steps", CharacterConfig_default(), 12, true},
      {"default, 13 steps", CharacterConfig_default(), 13, false},
      {"first rules, 8 steps", CharacterConfig_classic(), 8, true},
      {"first rules, 9 steps", CharacterConfig_classic(), 9, false},
      {"default, 1 step", CharacterConfig_default(), 1, true},
      {"off, 1 step", withoutBufferOrGrace(), 1, false},
  };
  Scene probe;
  build(&probe, ledge, Vector2{-3.0f, 0.0f}, CharacterConfig_default());
  step(&probe, RIGHT);
  int lastOnFloor = -1;
  for (int i = 1; i < 200 && lastOnFloor < 0; ++i) {
    const bool wasOnFloor = Character_onFloor(&probe.character);
    step(&probe, RIGHT);
    if (wasOnFloor && !Character_onFloor(&probe.character)) {
      lastOnFloor = i;
    }
  }
  ASSERT_GT(lastOnFloor, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    build(&scene, ledge, Vector2{-3.0f, 0.0f}, c.config);
    for (int i = 0; i < lastOnFloor + c.after; ++i) {
      step(&scene, RIGHT);
    }
    ASSERT_LE(scene.character.velocity.y, 0.0f);
    EXPECT_EQ(step(&scene, characterIntent{1, 0, 1}).jumped, c.jumps);
  }
}

TEST(CharacterCorner, ARisingHeadClearsABoxCornerOverlappingByAQuarterAtMost) {
  // The character stands at x = 0 to 1 under a ceiling whose bottom is at y = 2, reaching in
  // from one side by `overlap`.
  const struct {
    const char* name;
    CharacterConfig config;
    bool fromLeft;
    float overlap;
    bool corrected;
    float x;  // where it ends
  } cases[] = {
      {"from the left by 1/4: moved right", CharacterConfig_default(), true, 0.25f, true, 0.25f},
      {"from the right by 1/4: moved left", CharacterConfig_default(), false, 0.25f, true, -0.25f},
      {"from the left by 1/128: moved right", CharacterConfig_default(), true, 0.0078125f, true,
       0.0078125f},
      {"from the left just over 1/4: stops", CharacterConfig_default(), true, 0.2578125f, false,
       0.0f},
      {"from the right just over 1/4: stops", CharacterConfig_default(), false, 0.2578125f, false,
       0.0f},
      {"rule off: stops", withoutCornerCorrection(), true, 0.25f, false, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const staticObject ceiling{
        {c.fromLeft ? c.overlap - 4.0f : 1.0f - c.overlap, 2.0f}, 4.0f, 1.0f};
    Scene scene;
    build(&scene, {FLOOR, ceiling}, Vector2{0.0f, 0.0f}, c.config);
    step(&scene, NOTHING);
    bool corrected = false;
    bool hitCeiling = false;
    float highest = 0.0f;
    for (int i = 0; i < 300; ++i) {
      const characterStepResult result = step(&scene, JUMP);
      corrected |= result.cornerCorrected;
      hitCeiling |= result.hitCeiling;
      highest = std::max(highest, at(&scene).y);
    }
    EXPECT_EQ(corrected, c.corrected);
    EXPECT_EQ(hitCeiling, !c.corrected);
    EXPECT_EQ(at(&scene).x, c.x);
    // Corrected, the jump goes on to its full height; stopped, the head stays under the ceiling.
    EXPECT_EQ(highest, c.corrected ? 3.48828125f : 1.0f);
  }
}

TEST(CharacterCorner, FeetMovingSidewaysStepUpOntoABoxAQuarterHighAtMost) {
  // The character walks right from x = -3 at a box from x = 0, `height` high.
  const struct {
    const char* name;
    CharacterConfig config;
    float height;
    bool onTop;
  } cases[] = {
      {"1/4 high: steps up", CharacterConfig_default(), 0.25f, true},
      {"1/128 high: steps up", CharacterConfig_default(), 0.0078125f, true},
      {"just over 1/4: blocked", CharacterConfig_default(), 0.2578125f, false},
      {"rule off: blocked", withoutCornerCorrection(), 0.25f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const staticObject box{{0.0f, 0.0f}, 8.0f, c.height};
    Scene scene;
    build(&scene, {FLOOR, box}, Vector2{-3.0f, 0.0f}, c.config);
    bool corrected = false;
    for (int i = 0; i < 60; ++i) {
      corrected |= step(&scene, RIGHT).cornerCorrected;
    }
    EXPECT_EQ(corrected, c.onTop);
    if (c.onTop) {
      EXPECT_EQ(at(&scene).y, c.height);
      EXPECT_GT(at(&scene).x, 0.0f);
      EXPECT_TRUE(Character_onFloor(&scene.character));
    } else {
      EXPECT_EQ(at(&scene).y, 0.0f);
      EXPECT_EQ(at(&scene).x, -1.0f) << "against the box's side";
    }
  }
}

TEST(CharacterLift, RidesAMovingBoxOnBothAxesAndKeepsItsMotionJumpingOff) {
  // A lift with its top at y = 0 moving 1/16 right and 1/32 up a step, and nothing else.
  const Vector2 motion{0.0625f, 0.03125f};
  const struct {
    const char* name;
    CharacterConfig config;
    Vector2 jumpStep;   // the character's motion in the step it jumps, the lift's push included
    Vector2 afterJump;  // its motion in the step after
  } cases[] = {
      // 1/16 carried; up: the lift's 8/256, the jump's 42 - 1, and the lift's 8 again.
      {"momentum", CharacterConfig_default(), {0.0625f, 57.0f / 256.0f}, {0.0625f, 48.0f / 256.0f}},
      {"momentum off", withoutLiftMomentum(), {0.0625f, 49.0f / 256.0f}, {0.0f, 40.0f / 256.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    build(&scene, {{{-2.0f, -0.5f}, 4.0f, 0.5f}}, Vector2{0.0f, 0.0f}, c.config);
    const auto stepWithLift = [&](characterIntent intent) {
      const Vector2 from = at(&scene);
      const Vector2 lift = CollisionWorld_staticObject(&scene.world, 0)->position;
      CollisionWorld_moveStaticObject(&scene.world, 0,
                                      Vector2{lift.x + motion.x, lift.y + motion.y});
      step(&scene, intent);
      return Vector2{at(&scene).x - from.x, at(&scene).y - from.y};
    };
    for (int i = 1; i <= 8; ++i) {
      stepWithLift(NOTHING);
      const staticObject* lift = CollisionWorld_staticObject(&scene.world, 0);
      ASSERT_EQ(at(&scene).x, static_cast<float>(i) * motion.x) << "carried across, step " << i;
      ASSERT_EQ(at(&scene).y, lift->position.y + lift->height) << "carried up, step " << i;
    }
    const Vector2 jump = stepWithLift(JUMP);
    EXPECT_EQ(jump.x, c.jumpStep.x);
    EXPECT_EQ(jump.y, c.jumpStep.y);
    const Vector2 after = stepWithLift(JUMP);
    EXPECT_EQ(after.x, c.afterJump.x);
    EXPECT_EQ(after.y, c.afterJump.y);
  }
}

TEST(CharacterOneWay, DownDropsThroughTwoOneWayBoxesCloseAboveEachOther) {
  // One-way boxes with tops at 2.5 and 2.375 over the floor; the character stands on the upper.
  for (const CharacterConfig& config : {CharacterConfig_default(), CharacterConfig_classic()}) {
    Scene scene;
    build(&scene, {FLOOR, {{-2.0f, 2.0f}, 4.0f, 0.5f}, {{-2.0f, 1.875f}, 4.0f, 0.5f}},
          Vector2{0.0f, 2.5f}, config, {1, 2});
    for (int i = 0; i < 10; ++i) {
      step(&scene, NOTHING);
    }
    ASSERT_EQ(at(&scene).y, 2.5f);
    ASSERT_EQ(scene.character.floorObject, 1);
    for (int i = 0; i < 150; ++i) {
      step(&scene, characterIntent{0, -1, 0});
    }
    EXPECT_EQ(at(&scene).y, 0.0f) << "through both, on the floor";
    EXPECT_EQ(scene.character.floorObject, 0);
  }
}

TEST(CharacterMet, AStompIsALandingOnAMoverWhileFallingAndAnythingElseIsAHit) {
  const struct {
    const char* name;
    Vector2 start;     // the character's
    Vector2 other;     // the other mover's, which stays where it is unless it walks
    float otherSpeed;  // its steady speed along x
    characterIntent intent;
    int met;  // -1: nothing met; else whether it was a stomp
  } cases[] = {
      {"falls onto its top", {0.0f, 3.0f}, {0.0f, 0.0f}, 0.0f, NOTHING, 1},
      {"falls onto its top half over the edge", {0.5f, 3.0f}, {0.0f, 0.0f}, 0.0f, NOTHING, 1},
      {"walks into its side", {-3.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, RIGHT, 0},
      {"it walks into the character's side", {0.0f, 0.0f}, {2.0f, 0.0f}, -0.03125f, NOTHING, 0},
      {"jumps into its bottom", {0.0f, 0.0f}, {0.0f, 2.5f}, 0.0f, JUMP, 0},
      {"falls past its side, touching", {1.0f, 3.0f}, {0.0f, 0.0f}, 0.0f, NOTHING, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    build(&scene, {FLOOR}, c.start, CharacterConfig_default());
    movingObject other{};
    other.position = c.other;
    other.lastPosition = c.other;
    other.width = 1.0f;
    other.height = 1.0f;
    const int32_t id = CollisionWorld_addMover(&scene.world, &other);
    characterStepResult first{};
    for (int i = 0; i < 200 && first.numberOfMet == 0; ++i) {
      // It floats where it is, or walks steadily.
      CollisionWorld_mover(&scene.world, id)->velocity = Vector2{c.otherSpeed, 0.0f};
      first = step(&scene, c.intent);
    }
    if (c.met < 0) {
      EXPECT_EQ(first.numberOfMet, 0);
      continue;
    }
    ASSERT_EQ(first.numberOfMet, 1);
    EXPECT_EQ(first.met[0].mover, id);
    EXPECT_EQ(first.met[0].stomp, c.met);
  }
}

}  // namespace
