// The platformer's rules as small scenes: jump heights, the jump buffer and the ledge grace at
// their limits, one-way platforms, riding and being pushed by a moving platform, walkers, landing
// on a seam between floor tiles, and the keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <veltrane/Level.h>
#include "demo/Demo.h"
#include "demo/Platformer.h"
#include "demo/Simulation.h"

using namespace veltrane;

namespace {

// A level put together in code: layer 0 is solid, layer 1 is of class one-way.
Level sceneLevel(Vector2 start) {
  Level level{};
  level.start = start;
  level.layers.resize(2);
  level.layers[1].type = "one-way";
  return level;
}

void addBox(Level* level, float x, float y, float w, float h, int layer = 0) {
  level->staticObjects.push_back(staticObject{{x, y}, w, h});
  level->staticObjectLayers.push_back(layer);
  level->staticObjectObjects.push_back(-1);
}

LevelProperty number(const char* name, const char* type, double value) {
  return LevelProperty{name, type, std::to_string(value), value};
}

void addObject(Level* level, const char* type, float x, float y, float w, float h,
               std::vector<LevelProperty> properties = {}) {
  LevelObject object{};
  object.type = type;
  object.position = Vector2{x, y};
  object.width = w;
  object.height = h;
  object.properties = std::move(properties);
  level->objects.push_back(object);
}

// A floor of 1 x 1 tiles with its top at y = 0 from x = left to x = right.
void addTileFloor(Level* level, int left, int right) {
  for (int x = left; x < right; ++x) {
    addBox(level, static_cast<float>(x), -1.0f, 1.0f, 1.0f);
  }
}

struct SceneRun {
  Level level;
  Platformer platformer{};
};

// The first rules unless a case asks for the current ones: these tables hold the numbers the
// version 2 recordings were made with.
void build(SceneRun* run, platformerRules rules = PLATFORMER_RULES_CLASSIC) {
  Platformer_build(&run->platformer, &run->level, rules);
}

void step(SceneRun* run, platformerIntent intent) {
  run->platformer.intent = intent;
  Platformer_step(&run->platformer);
}

const movingObject& player(const SceneRun* run) { return *Platformer_player(&run->platformer); }

bool onFloor(const SceneRun* run) { return Character_onFloor(&run->platformer.character); }

const platformerIntent NOTHING{0, 0, 0};
const platformerIntent JUMP{0, 0, 1};

// Standing on a floor, jumps with the key held for `held` steps, and returns the highest the
// box's bottom rose.
float jumpRise(int held) {
  SceneRun run{sceneLevel(Vector2{0.0f, 0.0f})};
  addTileFloor(&run.level, -8, 8);
  build(&run);
  step(&run, NOTHING);
  EXPECT_TRUE(onFloor(&run));
  float highest = 0.0f;
  for (int i = 0; i < 200; ++i) {
    step(&run, i < held ? JUMP : NOTHING);
    highest = std::max(highest, player(&run).position.y);
  }
  EXPECT_EQ(player(&run).position.y, 0.0f) << "lands back on the floor";
  return highest;
}

TEST(PlatformerJump, HeldAndTappedHeights) {
  struct Case {
    const char* name;
    int held;
    float rise;  // exact: every speed and height is a short binary fraction
  };
  const Case cases[] = {
      {"held all the way rises between 3 and 4 tiles", 200, 3.36328125f},
      {"released at once rises at most 1.5 tiles", 1, 1.23828125f},
      {"held for 10 steps rises in between", 10, 2.50390625f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float rise = jumpRise(c.held);
    EXPECT_EQ(rise, c.rise);
  }
  EXPECT_GT(jumpRise(200), 3.0f);
  EXPECT_LT(jumpRise(200), 4.0f);
  EXPECT_LE(jumpRise(1), 1.5f);
}

// Falls from high up onto the tile floor and reports the first step that starts on the floor.
int firstStepOnFloor(SceneRun* run) {
  for (int i = 0; i < 400; ++i) {
    step(run, NOTHING);
    if (onFloor(run)) {
      return static_cast<int>(run->platformer.steps);
    }
  }
  return -1;
}

TEST(PlatformerJump, BufferedPressJumpsOnLandingUpToItsLimit) {
  const struct {
    int before;  // steps the press comes before the first step that starts on the floor
    bool jumps;
  } cases[] = {{1, true}, {8, true}, {9, false}, {20, false}};
  SceneRun probe{sceneLevel(Vector2{0.0f, 6.0f})};
  addTileFloor(&probe.level, -8, 8);
  build(&probe);
  const int landing = firstStepOnFloor(&probe);
  ASSERT_GT(landing, 30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    SceneRun run{sceneLevel(Vector2{0.0f, 6.0f})};
    addTileFloor(&run.level, -8, 8);
    build(&run);
    // Steps are counted from 0: the step with index landing - before is the press.
    for (int i = 0; i < landing - c.before; ++i) {
      step(&run, NOTHING);
    }
    bool jumped = false;
    for (int i = 0; i < 40; ++i) {
      step(&run, JUMP);
      jumped |= player(&run).velocity.y > 0.0f;
    }
    EXPECT_EQ(jumped, c.jumps);
  }
}

TEST(PlatformerJump, LedgeGraceJumpsUpToItsLimitAfterWalkingOff) {
  // A ledge ending at x = 0; the box walks right off it at top speed.
  const auto makeRun = [](SceneRun* run) {
    run->level = sceneLevel(Vector2{-3.0f, 0.0f});
    addTileFloor(&run->level, -8, 0);
    addTileFloor(&run->level, 40, 41);  // far away, only so that the level has bounds
    build(run);
  };
  SceneRun probe;
  makeRun(&probe);
  int offStep = -1;
  for (int i = 0; i < 200 && offStep < 0; ++i) {
    const bool wasOnFloor = onFloor(&probe) || i == 0;
    step(&probe, platformerIntent{1, 0, 0});
    if (wasOnFloor && !onFloor(&probe) && i > 0) {
      offStep = static_cast<int>(probe.platformer.steps);  // the first step that starts in the air
    }
  }
  ASSERT_GT(offStep, 0);
  const struct {
    int after;  // the press is this many steps after the first step that starts in the air
    bool jumps;
  } cases[] = {{0, true}, {7, true}, {8, false}, {30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    SceneRun run;
    makeRun(&run);
    for (int i = 0; i < offStep + c.after; ++i) {
      step(&run, platformerIntent{1, 0, 0});
    }
    const float before = player(&run).velocity.y;
    ASSERT_LE(before, 0.0f);
    step(&run, platformerIntent{1, 0, 1});
    EXPECT_EQ(player(&run).velocity.y > 0.0f, c.jumps) << "velocity " << player(&run).velocity.y;
  }
}

TEST(PlatformerFall, IsCappedBelowOneTileAStepAndStopsOnAOneTileFloor) {
  SceneRun run{sceneLevel(Vector2{0.5f, 2000.0f})};
  addBox(&run.level, 0.0f, -1.0f, 2.0f, 1.0f);
  build(&run);
  float slowest = 0.0f;
  for (int i = 0; i < 6000 && !onFloor(&run); ++i) {
    step(&run, NOTHING);
    slowest = std::min(slowest, run.platformer.character.velocity.y);
  }
  EXPECT_EQ(slowest, -0.5f) << "the cap, half a tile a step";
  EXPECT_TRUE(onFloor(&run));
  EXPECT_EQ(player(&run).position.y, 0.0f);
}

TEST(PlatformerOneWay, FromBelowFromAboveAndDroppingThrough) {
  // A one-way platform, top at y = 2.5, over a tile floor.
  const auto makeRun = [](SceneRun* run, Vector2 start) {
    run->level = sceneLevel(start);
    addTileFloor(&run->level, -8, 8);
    addBox(&run->level, -2.0f, 2.0f, 4.0f, 0.5f, 1);
    build(run);
  };
  {
    SCOPED_TRACE("a jump from below passes up through it and lands on its top");
    SceneRun run;
    makeRun(&run, Vector2{0.0f, 0.0f});
    step(&run, NOTHING);
    for (int i = 0; i < 150; ++i) {
      step(&run, JUMP);
    }
    EXPECT_EQ(player(&run).position.y, 2.5f);
    EXPECT_TRUE(onFloor(&run));
    EXPECT_EQ(run.platformer.character.floorObject, 16);
  }
  {
    SCOPED_TRACE("a fall from above stops on its top; down drops through to the floor");
    SceneRun run;
    makeRun(&run, Vector2{0.0f, 6.0f});
    for (int i = 0; i < 150; ++i) {
      step(&run, NOTHING);
    }
    EXPECT_EQ(player(&run).position.y, 2.5f);
    for (int i = 0; i < 150; ++i) {
      step(&run, platformerIntent{0, -1, 0});
    }
    EXPECT_EQ(player(&run).position.y, 0.0f);
    // Back up on it, it holds again once down is let go.
    for (int i = 0; i < 150; ++i) {
      step(&run, JUMP);
    }
    EXPECT_EQ(player(&run).position.y, 2.5f);
  }
  {
    SCOPED_TRACE("down on a solid floor drops nowhere");
    SceneRun run;
    makeRun(&run, Vector2{5.0f, 0.0f});
    for (int i = 0; i < 60; ++i) {
      step(&run, platformerIntent{0, -1, 0});
    }
    EXPECT_EQ(player(&run).position.y, 0.0f);
  }
}

TEST(PlatformerMovingPlatform, CarriesWhatStandsOnItAndPushesWhatIsInItsWay) {
  struct Case {
    const char* name;
    float dx, dy;  // the platform's travel, in tiles, over 64 steps
  };
  const Case riding[] = {{"across", 4.0f, 0.0f},
                         {"up", 0.0f, 4.0f},
                         {"down", 0.0f, -2.0f},
                         {"up and across", 2.0f, 2.0f}};
  for (const Case& c : riding) {
    for (const platformerRules rules : {PLATFORMER_RULES_CLASSIC, PLATFORMER_RULES_CURRENT}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(rules == PLATFORMER_RULES_CLASSIC ? "first rules"
                                                     : "current rules, the world carrying");
      // The platform from x = -1 to 2, its top at y = 4; the box starts standing on it.
      SceneRun run{sceneLevel(Vector2{0.0f, 4.0f})};
      addTileFloor(&run.level, -8, 8);
      addObject(
          &run.level, "platform", -1.0f, 3.5f, 3.0f, 0.5f,
          {number("dx", "float", c.dx), number("dy", "float", c.dy), number("steps", "int", 64)});
      build(&run, rules);
      // The first step finds it standing there; from then on it is carried.
      step(&run, NOTHING);
      ASSERT_TRUE(onFloor(&run));
      ASSERT_EQ(run.platformer.floorPlatform, 0);
      const float offset =
          player(&run).position.x -
          run.platformer.drawn[static_cast<size_t>(run.platformer.platforms[0].index)].position.x;
      for (int i = 1; i < 128; ++i) {
        step(&run, NOTHING);
        const staticObject& box =
            run.platformer.drawn[static_cast<size_t>(run.platformer.platforms[0].index)];
        // On its top, at the same place on it, every step of both ways.
        ASSERT_EQ(player(&run).position.y, box.position.y + box.height) << "step " << i;
        ASSERT_EQ(player(&run).position.x - box.position.x, offset) << "step " << i;
        ASSERT_TRUE(onFloor(&run)) << "step " << i;
      }
    }
  }
  {
    SCOPED_TRACE("pushed along the floor by a platform moving into it");
    SceneRun run{sceneLevel(Vector2{2.0f, 0.0f})};
    addTileFloor(&run.level, -8, 16);
    addObject(&run.level, "platform", -2.0f, 0.0f, 2.0f, 2.0f,
              {number("dx", "float", 8.0), number("dy", "float", 0.0), number("steps", "int", 64)});
    build(&run);
    for (int i = 0; i < 64; ++i) {
      step(&run, NOTHING);
      const staticObject& box =
          run.platformer.drawn[static_cast<size_t>(run.platformer.platforms[0].index)];
      ASSERT_GE(player(&run).position.x, box.position.x + box.width) << "step " << i;
    }
    EXPECT_EQ(player(&run).position.x, 8.0f);
    EXPECT_EQ(player(&run).position.y, 0.0f);
  }
}

TEST(PlatformerMovingPlatform, ALiftPastSixteenCarriesItsRiderToTheTopWithoutLosingIt) {
  // Past y = 16 a float step is larger than the rounding of the lift's own sum, and a rider
  // pushed up by its motion once ended a step below its top each step until it fell through.
  SceneRun run{sceneLevel(Vector2{0.0f, 13.5f})};
  addObject(&run.level, "platform", -2.0f, 13.0f, 4.0f, 0.5f,
            {number("dx", "float", 0.0), number("dy", "float", 3.22), number("steps", "int", 240)});
  build(&run);
  for (int i = 0; i < 480; ++i) {
    step(&run, NOTHING);
    const staticObject& box =
        run.platformer.drawn[static_cast<size_t>(run.platformer.platforms[0].index)];
    ASSERT_TRUE(onFloor(&run)) << "step " << i;
    ASSERT_EQ(player(&run).position.y, box.position.y + box.height) << "step " << i;
  }
}

TEST(PlatformerWalker, TurnsAtAWallAndAtALedge) {
  // A floor from x = -4 to 4 with a wall at its left end; the walker starts heading left.
  SceneRun run{sceneLevel(Vector2{-20.0f, 0.0f})};
  addTileFloor(&run.level, -4, 4);
  addBox(&run.level, -5.0f, 0.0f, 1.0f, 3.0f);
  addTileFloor(&run.level, -22, -18);
  addObject(&run.level, "walker", 0.0f, 0.0f, 1.0f, 1.0f);
  build(&run);
  float leftmost = 0.0f;
  float rightmost = 0.0f;
  int turns = 0;
  float direction = run.platformer.walkers[0].direction;
  for (int i = 0; i < 2000; ++i) {
    step(&run, NOTHING);
    const movingObject& w = *CollisionWorld_moverAt(&run.platformer.world, 1);
    leftmost = std::min(leftmost, w.position.x);
    rightmost = std::max(rightmost, w.position.x);
    ASSERT_EQ(w.position.y, 0.0f) << "it never falls off, step " << i;
    turns += run.platformer.walkers[0].direction != direction ? 1 : 0;
    direction = run.platformer.walkers[0].direction;
  }
  EXPECT_EQ(leftmost, -4.0f) << "against the wall";
  // It turns where its leading edge reaches the floor's end.
  EXPECT_EQ(rightmost, 3.0f);
  EXPECT_GE(turns, 8);
}

TEST(PlatformerWalker, ItsLedgeProbeSeesAFloorAStepOrAGapUpToASixteenthAhead) {
  // The walker heads right along a floor ending at x = 4; beyond it the floor goes on `drop`
  // lower after a gap `gap` wide. The probe looks 1/16 ahead and 1/16 down.
  const struct {
    const char* name;
    float drop, gap;
    bool walksOn;
  } cases[] = {
      {"a step 1/32 down: on", 0.03125f, 0.0f, true},
      {"a step 1/8 down: turns", 0.125f, 0.0f, false},
      {"a gap 1/32 wide: on", 0.0f, 0.03125f, true},
      {"a gap 1/8 wide: turns", 0.0f, 0.125f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SceneRun run{sceneLevel(Vector2{-20.0f, 0.0f})};
    addTileFloor(&run.level, -22, -18);
    addBox(&run.level, -4.0f, -1.0f, 8.0f, 1.0f);
    addBox(&run.level, 4.0f + c.gap, -1.0f - c.drop, 8.0f, 1.0f);
    addObject(&run.level, "walker", 0.0f, 0.0f, 1.0f, 1.0f, {number("direction", "float", 1.0)});
    build(&run);
    float rightmost = 0.0f;
    for (int i = 0; i < 400; ++i) {
      step(&run, NOTHING);
      rightmost = std::max(rightmost, CollisionWorld_moverAt(&run.platformer.world, 1)->position.x);
    }
    if (c.walksOn) {
      EXPECT_GT(rightmost, 5.0f);
    } else {
      EXPECT_EQ(rightmost, 3.0f) << "turned where its leading edge met the ledge";
    }
  }
}

TEST(PlatformerWalker, UnderTheCurrentRulesAStompRemovesItAndAHitSendsThePlayerBack) {
  {
    SCOPED_TRACE("stomped: gone from the world, the player bounces and then lands below");
    // The walker is boxed into a pit one tile wide; the player falls onto it from above.
    SceneRun run{sceneLevel(Vector2{0.0f, 4.0f})};
    addTileFloor(&run.level, -4, 4);
    addBox(&run.level, -2.0f, 0.0f, 2.0f, 1.0f);
    addBox(&run.level, 1.0f, 0.0f, 2.0f, 1.0f);
    addObject(&run.level, "walker", 0.0f, 0.0f, 1.0f, 1.0f);
    build(&run, PLATFORMER_RULES_CURRENT);
    int stompStep = -1;
    for (int i = 0; i < 300; ++i) {
      step(&run, NOTHING);
      if (stompStep < 0 && run.platformer.stomps == 1) {
        stompStep = i;
        EXPECT_EQ(player(&run).position.y, 1.0f) << "on the walker's top";
        EXPECT_EQ(run.platformer.character.velocity.y, PLATFORMER_STOMP_SPEED);
        EXPECT_EQ(PLATFORMER_STOMP_SPEED, 0.125f);
      }
    }
    ASSERT_GE(stompStep, 0);
    EXPECT_TRUE(run.platformer.walkers[0].removed);
    EXPECT_EQ(run.platformer.stomps, 1);
    EXPECT_EQ(run.platformer.sentBack, 0);
    EXPECT_EQ(player(&run).position.y, 0.0f) << "in the pit, where the walker was";
  }
  const struct {
    const char* name;
    platformerRules rules;
    int sentBack;
  } hits[] = {{"current rules: a side hit sends the player back", PLATFORMER_RULES_CURRENT, 1},
              {"first rules: the walker only blocks", PLATFORMER_RULES_CLASSIC, 0}};
  for (const auto& c : hits) {
    SCOPED_TRACE(c.name);
    // The player walks right from x = -6; the walker comes at it from the right.
    SceneRun run{sceneLevel(Vector2{-6.0f, 0.0f})};
    addTileFloor(&run.level, -8, 8);
    addObject(&run.level, "walker", 2.0f, 0.0f, 1.0f, 1.0f);
    build(&run, c.rules);
    bool touched = false;
    for (int i = 0; i < 200 && run.platformer.sentBack == 0; ++i) {
      step(&run, platformerIntent{1, 0, 0});
      touched |= run.platformer.result.numberOfMet > 0;
    }
    EXPECT_TRUE(touched);
    EXPECT_EQ(run.platformer.sentBack, c.sentBack);
    if (c.sentBack > 0) {
      EXPECT_EQ(player(&run).position.x, -6.0f) << "back at the start";
      EXPECT_EQ(player(&run).position.y, 0.0f);
      EXPECT_EQ(run.platformer.character.velocity.x, 0.0f) << "at rest";
    } else {
      EXPECT_GT(player(&run).position.x, -2.0f) << "stopped by the walker, where they met";
    }
    EXPECT_EQ(run.platformer.stomps, 0);
  }
}

TEST(PlatformerSecondPlayer, StartsOnTheNearestFreeTileBesideTheStart) {
  struct placeCase {
    const char* name;
    float boundsRight;                // the level's right edge; the start is at (0, 0)
    std::vector<staticObject> boxes;  // beyond the floor below y = 0
    bool walkerRight;                 // a walker on the tile right of the start
    bool placed;
    Vector2 place;
  };
  const placeCase cases[] = {
      {"open floor: right of the start", 8.0f, {}, false, true, {1.0f, 0.0f}},
      {"a wall on the right: left of it",
       8.0f,
       {{{1.0f, 0.0f}, 1.0f, 3.0f}},
       false,
       true,
       {-1.0f, 0.0f}},
      {"the level's edge on the right: left of it", 1.0f, {}, false, true, {-1.0f, 0.0f}},
      {"walled in on the row: the tile above",
       8.0f,
       {{{1.0f, 0.0f}, 7.0f, 1.0f}, {{-8.0f, 0.0f}, 8.0f, 1.0f}},
       false,
       true,
       {0.0f, 1.0f}},
      {"a walker on the right and a wall on the left: two tiles right",
       8.0f,
       {{{-1.0f, 0.0f}, 1.0f, 1.0f}},
       true,
       true,
       {2.0f, 0.0f}},
      {"a box touching the tile's edge does not take it",
       8.0f,
       {{{1.5f, 0.0f}, 0.0f, 0.0f}},
       false,
       true,
       {1.0f, 0.0f}},
      {"no room at all: refused",
       1.0f,
       {{{-8.0f, 0.0f}, 8.0f, 8.0f}, {{0.0f, 1.0f}, 1.0f, 7.0f}},
       false,
       false,
       {0.0f, 0.0f}},
  };
  for (const placeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SceneRun run{sceneLevel(Vector2{0.0f, 0.0f})};
    run.level.bounds = Bounds{-8.0f, -1.0f, c.boundsRight, 8.0f};
    addTileFloor(&run.level, -8, 8);
    for (const staticObject& box : c.boxes) {
      if (box.width > 0.0f) {
        addBox(&run.level, box.position.x, box.position.y, box.width, box.height);
      } else {
        // Two boxes meeting the right tile's left and right edges only.
        addBox(&run.level, 0.0f, 1.0f, 1.0f, 1.0f);
        addBox(&run.level, 2.0f, 0.0f, 1.0f, 1.0f);
      }
    }
    if (c.walkerRight) {
      addObject(&run.level, "walker", 1.0f, 0.0f, 1.0f, 1.0f);
    }
    build(&run, PLATFORMER_RULES_CURRENT);
    std::string error;
    const bool placed = Platformer_addSecondPlayer(&run.platformer, &run.level, &error);
    EXPECT_EQ(placed, c.placed) << error;
    EXPECT_EQ(run.platformer.twoPlayers, c.placed);
    if (c.placed) {
      const movingObject* second = Platformer_secondPlayer(&run.platformer);
      EXPECT_EQ(second->position.x, c.place.x);
      EXPECT_EQ(second->position.y, c.place.y);
      EXPECT_TRUE(error.empty());
    } else {
      EXPECT_EQ(Platformer_secondPlayer(&run.platformer), nullptr);
      EXPECT_NE(error.find("no free tile"), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
    }
  }
}

TEST(PlatformerSecondPlayer, StompsAndIsSentBackByTheSameRulesToItsOwnStart) {
  {
    SCOPED_TRACE("the second player lands on the walker: it is stomped, the second bounces");
    // The pit's walker is under the second player's tile; the first lands on the box beside it.
    SceneRun run{sceneLevel(Vector2{1.0f, 4.0f})};
    run.level.bounds = Bounds{-4.0f, -1.0f, 4.0f, 8.0f};
    addTileFloor(&run.level, -4, 4);
    addBox(&run.level, -2.0f, 0.0f, 2.0f, 1.0f);
    addBox(&run.level, 1.0f, 0.0f, 2.0f, 1.0f);
    addBox(&run.level, 2.0f, 4.0f, 1.0f, 1.0f);
    addObject(&run.level, "walker", 0.0f, 0.0f, 1.0f, 1.0f);
    build(&run, PLATFORMER_RULES_CURRENT);
    std::string error;
    ASSERT_TRUE(Platformer_addSecondPlayer(&run.platformer, &run.level, &error)) << error;
    ASSERT_EQ(run.platformer.secondStart.x, 0.0f);
    int stompStep = -1;
    for (int i = 0; i < 300; ++i) {
      run.platformer.secondIntent = NOTHING;
      step(&run, NOTHING);
      if (stompStep < 0 && run.platformer.stomps == 1) {
        stompStep = i;
        EXPECT_EQ(run.platformer.second.velocity.y, PLATFORMER_STOMP_SPEED);
        EXPECT_NE(run.platformer.character.velocity.y, PLATFORMER_STOMP_SPEED);
      }
    }
    ASSERT_GE(stompStep, 0);
    EXPECT_TRUE(run.platformer.walkers[0].removed);
    EXPECT_EQ(Platformer_secondPlayer(&run.platformer)->position.y, 0.0f) << "in the pit";
    EXPECT_EQ(player(&run).position.y, 1.0f) << "the first on the box beside it";
    EXPECT_EQ(run.platformer.sentBack, 0);
  }
  {
    SCOPED_TRACE("the second player walks into the walker: sent back to its own start");
    SceneRun run{sceneLevel(Vector2{-6.0f, 0.0f})};
    run.level.bounds = Bounds{-8.0f, -1.0f, 8.0f, 8.0f};
    addTileFloor(&run.level, -8, 8);
    addObject(&run.level, "walker", 2.0f, 0.0f, 1.0f, 1.0f);
    build(&run, PLATFORMER_RULES_CURRENT);
    std::string error;
    ASSERT_TRUE(Platformer_addSecondPlayer(&run.platformer, &run.level, &error)) << error;
    bool touched = false;
    for (int i = 0; i < 200 && run.platformer.sentBack == 0; ++i) {
      run.platformer.secondIntent = platformerIntent{1, 0, 0};
      step(&run, NOTHING);
      touched |= run.platformer.secondResult.numberOfMet > 0;
    }
    EXPECT_TRUE(touched);
    EXPECT_EQ(run.platformer.sentBack, 1);
    const movingObject* second = Platformer_secondPlayer(&run.platformer);
    EXPECT_EQ(second->position.x, -5.0f) << "back at its own start";
    EXPECT_EQ(second->position.y, 0.0f);
    EXPECT_EQ(run.platformer.second.velocity.x, 0.0f) << "at rest";
    EXPECT_EQ(player(&run).position.x, -6.0f) << "the first stood where it was";
  }
}

TEST(PlatformerWalker, BlocksThePlayerAsASolidBoxDoes) {
  SceneRun run{sceneLevel(Vector2{-6.0f, 0.0f})};
  addTileFloor(&run.level, -8, 8);
  addBox(&run.level, 3.0f, 0.0f, 1.0f, 3.0f);
  addObject(&run.level, "walker", 2.0f, 0.0f, 1.0f, 1.0f, {number("direction", "float", 1.0)});
  build(&run);
  for (int i = 0; i < 300; ++i) {
    step(&run, platformerIntent{1, 0, 0});
    const movingObject& w = *CollisionWorld_moverAt(&run.platformer.world, 1);
    ASSERT_LE(player(&run).position.x + 1.0f, w.position.x > 0.0f ? w.position.x : 100.0f)
        << "step " << i;
  }
}

TEST(PlatformerLanding, FlushOnATileSeamNeitherSnagsNorBounces) {
  // Dropped onto a floor of separate tiles with its edges on seams, or its middle over one: it
  // lands flush and stays, then walks right at top speed across seam after seam without a catch.
  for (float startX : {-6.0f, -5.5f, -5.875f}) {
    SCOPED_TRACE(startX);
    SceneRun run{sceneLevel(Vector2{startX, 3.0f})};
    addTileFloor(&run.level, -8, 16);
    build(&run);
    bool landed = false;
    for (int i = 0; i < 100; ++i) {
      step(&run, NOTHING);
      ASSERT_EQ(player(&run).position.x, startX);
      if (landed) {
        ASSERT_EQ(player(&run).position.y, 0.0f) << "step " << i;
        ASSERT_EQ(run.platformer.character.velocity.y, 0.0f) << "step " << i;
      }
      landed |= onFloor(&run);
    }
    ASSERT_TRUE(landed);
    for (int i = 0; i < 16; ++i) {
      step(&run, platformerIntent{1, 0, 0});
    }
    for (int i = 0; i < 100; ++i) {
      const float x = player(&run).position.x;
      step(&run, platformerIntent{1, 0, 0});
      ASSERT_EQ(run.platformer.character.velocity.x, PLAYER_MAX_SPEED) << "step " << i;
      ASSERT_EQ(player(&run).position.x, x + PLAYER_MAX_SPEED) << "step " << i;
      ASSERT_EQ(player(&run).position.y, 0.0f) << "step " << i;
      ASSERT_TRUE(onFloor(&run)) << "step " << i;
    }
  }
}

TEST(PlatformerKeys, LatestPressedWinsAndReleasingGivesTheOtherBack) {
  struct Event {
    platformerKey key;
    bool down;
    int32_t moveX, moveY, jump;
  };
  const std::vector<Event> events = {
      {PLATFORMER_KEY_LEFT, true, -1, 0, 0},   {PLATFORMER_KEY_RIGHT, true, 1, 0, 0},
      {PLATFORMER_KEY_RIGHT, false, -1, 0, 0}, {PLATFORMER_KEY_RIGHT, true, 1, 0, 0},
      {PLATFORMER_KEY_LEFT, false, 1, 0, 0},   {PLATFORMER_KEY_LEFT, true, -1, 0, 0},
      {PLATFORMER_KEY_LEFT, false, 1, 0, 0},   {PLATFORMER_KEY_RIGHT, false, 0, 0, 0},
      {PLATFORMER_KEY_SPACE, true, 0, 0, 1},   {PLATFORMER_KEY_UP, true, 0, 0, 1},
      {PLATFORMER_KEY_SPACE, false, 0, 0, 1},  {PLATFORMER_KEY_DOWN, true, 0, -1, 1},
      {PLATFORMER_KEY_UP, false, 0, -1, 0},    {PLATFORMER_KEY_DOWN, false, 0, 0, 0},
  };
  PlatformerKeys keys{};
  for (size_t i = 0; i < events.size(); ++i) {
    PlatformerKeys_key(&keys, events[i].key, events[i].down);
    const platformerIntent intent = PlatformerKeys_intent(&keys);
    EXPECT_EQ(intent.moveX, events[i].moveX) << "after event " << i;
    EXPECT_EQ(intent.moveY, events[i].moveY) << "after event " << i;
    EXPECT_EQ(intent.jump, events[i].jump) << "after event " << i;
  }
}

TEST(PlatformerLevel, OnlyAMapThatSaysSoIsAPlatformer) {
  Level level{};
  EXPECT_FALSE(Platformer_wanted(&level));
  level.properties.push_back(LevelProperty{"platformer", "bool", "false", 0.0});
  EXPECT_FALSE(Platformer_wanted(&level));
  level.properties[0] = LevelProperty{"platformer", "bool", "true", 1.0};
  EXPECT_TRUE(Platformer_wanted(&level));
}

}  // namespace

namespace {

TEST(PlatformerLevel, TheShippedLevelHasItsOneWayPlatformsLiftAndWalkers) {
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadFile(&level, VELTRANE_SOURCE_DIR "/levels/platformer.tmj", &error))
      << error;
  ASSERT_TRUE(Platformer_wanted(&level));
  static Platformer platformer;
  Platformer_build(&platformer, &level, PLATFORMER_RULES_CURRENT);
  int oneWay = 0;
  for (int32_t i = 0; i < CollisionWorld_numberOfStaticObjects(&platformer.world); ++i) {
    oneWay += CollisionWorld_staticObjectOneWay(&platformer.world, i) ? 1 : 0;
  }
  EXPECT_EQ(oneWay, 2);
  ASSERT_EQ(platformer.platforms.size(), 1u);
  EXPECT_EQ(platformer.platforms[0].travel.x, 6.0f);
  EXPECT_EQ(platformer.platforms[0].travel.y, 7.5f);
  EXPECT_EQ(platformer.platforms[0].steps, 360);
  EXPECT_EQ(platformer.walkers.size(), 3u);
  // The lift's and the walkers' rectangles are not also fixed boxes.
  EXPECT_EQ(CollisionWorld_numberOfStaticObjects(&platformer.world),
            static_cast<int32_t>(level.staticObjects.size()) - 4 + 1);
}

// The shipped level played from its start by the current rules.
struct ShippedRun {
  Level level;
  Platformer platformer;
};

void loadShipped(ShippedRun* run) {
  std::string error;
  ASSERT_TRUE(Level_loadFile(&run->level, VELTRANE_SOURCE_DIR "/levels/platformer.tmj", &error))
      << error;
  Platformer_build(&run->platformer, &run->level, PLATFORMER_RULES_CURRENT);
}

TEST(PlatformerLevel, TheShippedLevelShowsEveryRule) {
  {
    SCOPED_TRACE("a jump from the start clips the ceiling's corner onto the low platform");
    static ShippedRun run;
    loadShipped(&run);
    bool corrected = false;
    for (int i = 0; i < 200; ++i) {
      run.platformer.intent = platformerIntent{0, 0, 1};
      Platformer_step(&run.platformer);
      corrected |= run.platformer.result.cornerCorrected;
    }
    EXPECT_TRUE(corrected);
    EXPECT_EQ(Platformer_player(&run.platformer)->position.x, -22.25f);
    EXPECT_EQ(Platformer_player(&run.platformer)->position.y, -6.0f);
  }
  {
    SCOPED_TRACE("walking right from the start to the wall stomps the walker in the notch");
    static ShippedRun run;
    loadShipped(&run);
    for (int i = 0; i < 400; ++i) {
      run.platformer.intent = platformerIntent{1, 0, 0};
      Platformer_step(&run.platformer);
    }
    EXPECT_EQ(run.platformer.stomps, 1);
    EXPECT_EQ(run.platformer.sentBack, 0);
    EXPECT_TRUE(run.platformer.walkers[2].removed);
    EXPECT_EQ(Platformer_player(&run.platformer)->position.x, -5.0f);
    EXPECT_EQ(Platformer_player(&run.platformer)->position.y, -11.0f) << "in the notch";
  }
  // The gap right of the wall, from x = 0 to 13, is crossed from a run along the ledge before it
  // only with the apex: whenever the jump is pressed, without it the character falls short.
  for (const bool apex : {true, false}) {
    SCOPED_TRACE(apex ? "the gap, with the apex" : "the gap, without the apex");
    bool crossed = false;
    for (int press = 0; press < 40 && !crossed; ++press) {
      static ShippedRun run;
      loadShipped(&run);
      run.platformer.character.config.apexHang = apex;
      Character_place(&run.platformer.character, &run.platformer.world, Vector2{-3.0f, -9.0f});
      // Landed on the far side, before its walker comes near.
      for (int i = 0; i < 200 && !crossed; ++i) {
        run.platformer.intent = platformerIntent{1, 0, i >= press ? 1 : 0};
        Platformer_step(&run.platformer);
        const movingObject* player = Platformer_player(&run.platformer);
        crossed = run.platformer.result.landed && player->position.x >= 12.0f &&
                  player->position.y == -9.0f;
      }
    }
    EXPECT_EQ(crossed, apex);
  }
}

}  // namespace

namespace {

// Played through the demo's unit with keys and recorded, the run replays headless to the very
// place it ended: the jump travels in the recording.
TEST(PlatformerRecording, AKeyedRunReplaysHeadlessToTheSameBits) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("veltrane-platformer-" + std::to_string(::getpid()) + ".rec"))
                               .string();
  static Demo demo;
  std::string error;
  ASSERT_TRUE(Demo_loadLevel(&demo, VELTRANE_SOURCE_DIR "/levels/platformer.tmj", &error)) << error;
  Demo_playLoadedLevel(&demo, stderr);
  char fault[256] = "";
  ASSERT_TRUE(Demo_startRecording(&demo, path.c_str(), VELTRANE_SOURCE_DIR "/levels/platformer.tmj",
                                  fault, sizeof fault))
      << fault;
  Demo_start(&demo);
  struct Hold {
    demoKey key;
    int steps;
  };
  // Left to the wall, up onto the one-way platform, down through it, up again with Space, and
  // right along it until the lift comes.
  const Hold holds[] = {{DEMO_KEY_LEFT, 40},  {DEMO_KEY_UP, 70},    {DEMO_KEY_DOWN, 40},
                        {DEMO_KEY_JUMP, 70},  {DEMO_KEY_RIGHT, 20}, {DEMO_KEY_JUMP, 5},
                        {DEMO_KEY_RIGHT, 300}};
  bool wasHigh = false;
  for (const Hold& h : holds) {
    Demo_key(&demo, h.key, true, 0.0);
    for (int i = 0; i < h.steps; ++i) {
      ASSERT_TRUE(Demo_step(&demo));
      wasHigh |= Demo_player(&demo)->position.y > -8.0f;
    }
    Demo_key(&demo, h.key, false, 0.0);
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(Demo_step(&demo));
  }
  EXPECT_TRUE(wasHigh) << "the run jumped";
  ASSERT_TRUE(Demo_closeRecording(&demo));
  char expected[256] = "";
  std::snprintf(expected, sizeof expected, "steps %lld position %.9g %.9g velocity %.9g %.9g",
                static_cast<long long>(Demo_steps(&demo)),
                static_cast<double>(Demo_player(&demo)->position.x),
                static_cast<double>(Demo_player(&demo)->position.y),
                static_cast<double>(Demo_player(&demo)->velocity.x),
                static_cast<double>(Demo_player(&demo)->velocity.y));
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(Demo_runHeadless(path.c_str(), false, out, stderr), 0);
  std::rewind(out);
  char line[256] = "";
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::fclose(out);
  std::remove(path.c_str());
  EXPECT_EQ(std::string(line).substr(0, std::strlen(expected)), expected);
}

}  // namespace
