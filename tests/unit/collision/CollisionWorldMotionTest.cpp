// The world's motion rules beyond a single swept move: movers moved out of what they begin a step
// inside, whether a box fits at a place, static boxes that carry what stands on them, movers
// pushed and carried ending exactly on a box's top at any height, and small scenes pinning rules
// no other test would see change (one-way tops within epsilon, sensors in default worlds, sensors
// inside a mover's body, landing on a mover, a one-way box moved down through a mover).
#include <veltrane/CollisionWorld.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "TestBoxes.h"

using namespace veltrane;

namespace {

movingObject mover(float x, float y, float vx, float vy, float width = 1.0f, float height = 1.0f) {
  movingObject m{};
  m.position = Vector2{x, y};
  m.velocity = Vector2{vx, vy};
  m.width = width;
  m.height = height;
  return m;
}

void buildWorld(CollisionWorld* world, const std::vector<staticObject>& statics,
                const std::vector<movingObject>& movers) {
  CollisionWorld_build(world, statics.data(), static_cast<int>(statics.size()));
  for (const movingObject& m : movers) CollisionWorld_addMover(world, &m);
}

Vector2 positionOf(const CollisionWorld* world, int32_t id) {
  return CollisionWorld_moverAt(world, id)->position;
}

// Whether the mover's box is inside any box it collides with, as the push-out has it.
bool insideSomething(const CollisionWorld* world, int32_t id) {
  const movingObject* m = CollisionWorld_moverAt(world, id);
  return !CollisionWorld_boxFits(world, m->position, m->width, m->height,
                                 CollisionWorld_moverQueryFilter(world, id));
}

// The mover's contacts of the last step that report a push-out.
std::vector<collisionContact> pushOutContacts(const CollisionWorld* world, int32_t id) {
  int count = 0;
  const collisionContact* contacts = CollisionWorld_contacts(world, id, &count);
  std::vector<collisionContact> found;
  for (int k = 0; k < count; ++k) {
    if (contacts[k].pushedOut != 0) found.push_back(contacts[k]);
  }
  return found;
}

// ---------------------------------------------------------------------------------------------
// Push-out.

const uint8_t MOTION_FLAGS = COLLISION_PUSHED_OUT | COLLISION_STUCK;

struct pushOutCase {
  const char* name;
  std::vector<staticObject> boxes;
  std::vector<movingObject> movers;
  void (*prepare)(CollisionWorld*);  // after the build, before the step checked; may be null
  std::vector<Vector2> expected;     // every mover's place after that step
  uint8_t flags;                     // mover 0's COLLISION_PUSHED_OUT and COLLISION_STUCK
  int32_t contactIndex;              // the box of mover 0's push-out contact; -1 for none
  uint8_t contactKind;               // its kind
  uint8_t contactFace;               // mover 0's face that touches it
};

// The floor (index 0, top at 0) and a wall (index 1, faces at 4 and 5) of the first cases.
const staticObject FLOOR = block(-10.0f, -1.0f, 30.0f, 1.0f);
const staticObject WALL = block(4.0f, -1.0f, 1.0f, 10.0f);

std::vector<staticObject> tiles(int columns, int rows) {
  std::vector<staticObject> boxes;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      boxes.push_back(block(static_cast<float>(column), static_cast<float>(row), 1.0f, 1.0f));
    }
  }
  return boxes;
}

TEST(CollisionWorldPushOut, EachCaseEndsTheStepOutsideOnTheNearSide) {
  const float fall = -0.0625f;
  const pushOutCase cases[] = {
      {"GrownIntoAWallComesOutOnItsNearSide",
       {FLOOR, WALL},
       {mover(3.0f, 0.0f, 0.0f, fall)},
       [](CollisionWorld* w) {
         CollisionWorld_step(w);
         CollisionWorld_mover(w, 0)->width = 2.0f;
       },
       {{2.0f, 0.0f}},
       COLLISION_PUSHED_OUT,
       1,
       COLLISION_CONTACT_STATIC,
       COLLISION_FACE_RIGHT},
      {"TeleportedIntoAWallFromTheLeft",
       {FLOOR, WALL},
       {mover(0.0f, 0.0f, 0.0f, fall)},
       [](CollisionWorld* w) { CollisionWorld_mover(w, 0)->position.x = 3.2f; },
       {{3.0f, 0.0f}},
       COLLISION_PUSHED_OUT,
       1,
       COLLISION_CONTACT_STATIC,
       COLLISION_FACE_RIGHT},
      {"TeleportedIntoAWallFromTheRight",
       {FLOOR, WALL},
       {mover(4.8f, 0.0f, 0.0f, fall)},
       nullptr,
       {{5.0f, 0.0f}},
       COLLISION_PUSHED_OUT,
       1,
       COLLISION_CONTACT_STATIC,
       COLLISION_FACE_LEFT},
      {"TeleportedIntoTheFloorComesOutOnTopAndLands",
       {FLOOR, WALL},
       {mover(0.0f, -0.2f, 0.0f, fall)},
       nullptr,
       {{0.0f, 0.0f}},
       COLLISION_PUSHED_OUT,
       0,
       COLLISION_CONTACT_STATIC,
       COLLISION_FACE_BOTTOM},
      {"SpawnedInsideAnotherMoverTheLowerIdComesOut",
       {FLOOR, WALL},
       {mover(0.0f, 0.0f, 0.0f, fall), mover(0.25f, 0.0f, 0.0f, fall)},
       nullptr,
       {{-0.75f, 0.0f}, {0.25f, 0.0f}},
       COLLISION_PUSHED_OUT,
       1,
       COLLISION_CONTACT_MOVER,
       COLLISION_FACE_RIGHT},
      {"EquallyDeepUpAndLeftGoesUp",
       {block(0.0f, 0.0f, 2.0f, 2.0f)},
       {mover(-0.5f, 1.5f, 0.0f, 0.0f)},
       nullptr,
       {{-0.5f, 2.0f}},
       COLLISION_PUSHED_OUT,
       0,
       COLLISION_CONTACT_STATIC,
       COLLISION_FACE_BOTTOM},
      {"EquallyDeepLeftAndRightGoesLeft",
       {block(0.0f, -4.0f, 1.0f, 10.0f)},
       {mover(0.25f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f)},
       nullptr,
       {{-0.5f, 0.0f}},
       COLLISION_PUSHED_OUT,
       0,
       COLLISION_CONTACT_STATIC,
       COLLISION_FACE_RIGHT},
      {"OutOfOneTileIntoTheNextGoesOnPastIt",
       // A row of tiles from x = -1 to 4 under a ceiling and over a thick floor: every way out
       // of tile 2 runs into the next box, and up past the ceiling is the shortest.
       {block(-1.0f, 0.0f, 1.0f, 1.0f), block(0.0f, 0.0f, 1.0f, 1.0f),
        block(1.0f, 0.0f, 1.0f, 1.0f), block(2.0f, 0.0f, 1.0f, 1.0f), block(3.0f, 0.0f, 1.0f, 1.0f),
        block(-5.0f, 1.0f, 13.0f, 1.0f), block(-5.0f, -3.0f, 13.0f, 3.0f)},
       {mover(1.25f, 0.25f, 0.0f, 0.0f, 0.5f, 0.5f)},
       nullptr,
       {{1.25f, 2.0f}},
       COLLISION_PUSHED_OUT,
       2,
       COLLISION_CONTACT_STATIC,
       COLLISION_FACE_BOTTOM},
      {"NoRoomWithinEightBoxesLeavesItWhereItIsStuck",
       tiles(20, 20),
       {mover(9.5f, 9.5f, 0.25f, 0.0f)},
       nullptr,
       {{9.75f, 9.5f}},
       COLLISION_STUCK,
       -1,
       0,
       0},
      {"InsideAOneWayBoxItRisesThrough",
       {block(0.0f, 0.0f, 4.0f, 1.0f)},
       {mover(1.0f, 0.5f, 0.0f, 0.25f)},
       [](CollisionWorld* w) { CollisionWorld_setStaticObjectOneWay(w, 0, true); },
       {{1.0f, 0.75f}},
       0,
       -1,
       0,
       0},
      {"InsideASensorBoxItPassesThrough",
       {block(0.0f, 0.0f, 4.0f, 4.0f)},
       {mover(1.0f, 1.0f, 0.25f, 0.0f)},
       [](CollisionWorld* w) {
         CollisionWorld_setStaticObjectCategory(w, 0, 2u);
         CollisionWorld_setMoverSensors(w, 0, 2u);
       },
       {{1.25f, 1.0f}},
       0,
       -1,
       0,
       0},
      {"InsideABoxOfAnotherCategoryItPassesThrough",
       {block(0.0f, 0.0f, 4.0f, 4.0f)},
       {mover(1.0f, 1.0f, 0.25f, 0.0f)},
       [](CollisionWorld* w) {
         CollisionWorld_setStaticObjectCategory(w, 0, 2u);
         CollisionWorld_setMoverFilter(w, 0, COLLISION_DEFAULT_CATEGORY, ~2u);
       },
       {{1.25f, 1.0f}},
       0,
       -1,
       0,
       0},
      {"WithinEpsilonOfAFloorItRestsThere",
       {FLOOR, WALL},
       {mover(0.0f, -1.0f / 262144.0f, 0.0f, fall)},
       nullptr,
       {{0.0f, -1.0f / 262144.0f}},
       0,
       -1,
       0,
       0},
  };
  for (const pushOutCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld world{};
    buildWorld(&world, c.boxes, c.movers);
    CollisionWorld_setPushOut(&world, true);
    if (c.prepare != nullptr) c.prepare(&world);
    CollisionWorld_step(&world);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(positionOf(&world, static_cast<int32_t>(i)).x, c.expected[i].x);
      EXPECT_EQ(positionOf(&world, static_cast<int32_t>(i)).y, c.expected[i].y);
    }
    EXPECT_EQ(CollisionWorld_contactFlags(&world, 0) & MOTION_FLAGS, c.flags);
    const std::vector<collisionContact> reported = pushOutContacts(&world, 0);
    if (c.contactIndex < 0) {
      EXPECT_TRUE(reported.empty());
    } else {
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_EQ(reported[0].index, c.contactIndex);
      EXPECT_EQ(reported[0].kind, c.contactKind);
      EXPECT_EQ(reported[0].face, c.contactFace);
      EXPECT_EQ(reported[0].time, 0.0f);
    }
    // Out, it stays out: the next step moves nothing out again.
    CollisionWorld_step(&world);
    EXPECT_EQ(CollisionWorld_contactFlags(&world, 0) & COLLISION_PUSHED_OUT, 0);
  }
}

TEST(CollisionWorldPushOut, OffByDefaultAMoverPassesThroughWhatItIsInside) {
  CollisionWorld world{};
  buildWorld(&world, {FLOOR, WALL}, {mover(3.2f, 0.0f, 0.25f, 0.0f)});
  CollisionWorld_step(&world);
  EXPECT_EQ(positionOf(&world, 0).x, 3.45f);
  EXPECT_EQ(CollisionWorld_contactFlags(&world, 0) & MOTION_FLAGS, 0);
}

TEST(CollisionWorldPushOut, ReportsEveryBoxItBeganInsideInOrder) {
  // Sunk into two floor tiles and a mover: a contact for each, static boxes first.
  CollisionWorld world{};
  buildWorld(&world, {block(0.0f, -1.0f, 1.0f, 1.0f), block(1.0f, -1.0f, 1.0f, 1.0f)},
             {mover(0.5f, -0.25f, 0.0f, 0.0f), mover(1.25f, -0.5f, 0.0f, 0.0f, 0.5f, 0.5f)});
  CollisionWorld_setPushOut(&world, true);
  CollisionWorld_step(&world);
  const std::vector<collisionContact> reported = pushOutContacts(&world, 0);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0].index, 0);
  EXPECT_EQ(reported[0].kind, COLLISION_CONTACT_STATIC);
  EXPECT_EQ(reported[1].index, 1);
  EXPECT_EQ(reported[1].kind, COLLISION_CONTACT_STATIC);
  EXPECT_EQ(reported[2].index, 1);
  EXPECT_EQ(reported[2].kind, COLLISION_CONTACT_MOVER);
  EXPECT_EQ(positionOf(&world, 0).y, 0.0f);
}

// A seeded scene: a floor, boxes on an eighths grid, and movers anywhere, some inside things.
struct seededScene {
  std::vector<staticObject> boxes;
  std::vector<movingObject> movers;
};

seededScene makeScene(std::mt19937* random, int numberOfMovers, bool clear) {
  auto eighths = [random](int cells) {
    return static_cast<float>(static_cast<int>((*random)() % (2u * cells + 1u)) - cells) * 0.125f;
  };
  seededScene scene;
  scene.boxes.push_back(block(-20.0f, -21.0f, 40.0f, 1.0f));
  for (int i = 0; i < 60; ++i) {
    scene.boxes.push_back(block(eighths(144), eighths(144), 0.125f * (1 + (*random)() % 24),
                                0.125f * (1 + (*random)() % 24)));
  }
  CollisionWorld probe{};
  buildWorld(&probe, scene.boxes, {});
  for (int tries = 0; static_cast<int>(scene.movers.size()) < numberOfMovers && tries < 100000;
       ++tries) {
    const movingObject m = mover(eighths(144), eighths(144), eighths(3), eighths(3) - 0.0625f,
                                 0.125f * (2 + (*random)() % 10), 0.125f * (2 + (*random)() % 10));
    if (clear && !CollisionWorld_boxFits(&probe, m.position, m.width, m.height,
                                         COLLISION_QUERY_EVERYTHING)) {
      continue;
    }
    scene.movers.push_back(m);
    CollisionWorld_addMover(&probe, &m);
  }
  return scene;
}

TEST(CollisionWorldPushOut, NoMoverEndsAStepInsideWhenThereWasRoomOnEveryThreadCount) {
  std::mt19937 random(20261225u);
  long pushedOut = 0;
  int mostInAStep = 0;
  for (int scene = 0; scene < 30; ++scene) {
    SCOPED_TRACE(scene);
    // Every third scene so crowded that more movers are moved out in a step than the grid over
    // the movers follows one by one.
    const seededScene s = makeScene(&random, scene % 3 == 2 ? 400 : 96, false);
    CollisionWorld serial{};
    CollisionWorld threaded{};
    buildWorld(&serial, s.boxes, s.movers);
    buildWorld(&threaded, s.boxes, s.movers);
    CollisionWorld_setPushOut(&serial, true);
    CollisionWorld_setPushOut(&threaded, true);
    CollisionWorld_setThreads(&threaded, 8);
    CollisionWorld_setMinMoversInParallel(&threaded, 64);
    const int32_t n = CollisionWorld_numberOfMovers(&serial);
    for (int step = 0; step < 24; ++step) {
      SCOPED_TRACE(step);
      CollisionWorld_step(&serial);
      CollisionWorld_step(&threaded);
      for (int32_t id = 0; id < n; ++id) {
        const movingObject* a = CollisionWorld_moverAt(&serial, id);
        const movingObject* b = CollisionWorld_moverAt(&threaded, id);
        ASSERT_EQ(bitsOf(a->position.x), bitsOf(b->position.x)) << "mover " << id;
        ASSERT_EQ(bitsOf(a->position.y), bitsOf(b->position.y)) << "mover " << id;
        ASSERT_EQ(CollisionWorld_contactFlags(&serial, id),
                  CollisionWorld_contactFlags(&threaded, id));
      }
      int inThisStep = 0;
      for (int32_t id = 0; id < n; ++id) {
        inThisStep += (CollisionWorld_contactFlags(&serial, id) & COLLISION_PUSHED_OUT) != 0;
      }
      mostInAStep = std::max(mostInAStep, inThisStep);
      pushedOut += inThisStep;
      for (int32_t id = 0; id < n; ++id) {
        const uint8_t flags = CollisionWorld_contactFlags(&serial, id);
        if ((flags & COLLISION_STUCK) != 0 || !insideSomething(&serial, id)) continue;
        // Only a stuck mover may hold another inside it: nothing could move it out.
        const movingObject* m = CollisionWorld_moverAt(&serial, id);
        bool inStuck = false;
        for (int32_t other = 0; other < n; ++other) {
          const movingObject* o = CollisionWorld_moverAt(&serial, other);
          inStuck =
              inStuck || (other != id &&
                          (CollisionWorld_contactFlags(&serial, other) & COLLISION_STUCK) != 0 &&
                          o->position.x < m->position.x + m->width &&
                          m->position.x < o->position.x + o->width &&
                          o->position.y < m->position.y + m->height &&
                          m->position.y < o->position.y + o->height);
        }
        ASSERT_TRUE(inStuck) << "mover " << id << " ended inside with room to spare";
      }
    }
  }
  EXPECT_GT(pushedOut, 100);
  EXPECT_GT(mostInAStep, 64);
}

TEST(CollisionWorldPushOut, AWorldWhereNoMoverStartsInsideStepsAsWithItOff) {
  std::mt19937 random(1225u);
  long compared = 0;
  for (int scene = 0; scene < 30; ++scene) {
    SCOPED_TRACE(scene);
    const seededScene s = makeScene(&random, 80, true);
    CollisionWorld off{};
    CollisionWorld on{};
    CollisionWorld onThreaded{};
    buildWorld(&off, s.boxes, s.movers);
    buildWorld(&on, s.boxes, s.movers);
    buildWorld(&onThreaded, s.boxes, s.movers);
    CollisionWorld_setPushOut(&on, true);
    CollisionWorld_setPushOut(&onThreaded, true);
    CollisionWorld_setThreads(&onThreaded, 8);
    CollisionWorld_setMinMoversInParallel(&onThreaded, 64);
    const int32_t n = CollisionWorld_numberOfMovers(&off);
    for (int step = 0; step < 24; ++step) {
      bool anyInside = false;
      for (int32_t id = 0; id < n; ++id) anyInside = anyInside || insideSomething(&off, id);
      if (anyInside) break;
      CollisionWorld_step(&off);
      CollisionWorld_step(&on);
      CollisionWorld_step(&onThreaded);
      for (int32_t id = 0; id < n; ++id) {
        const movingObject* a = CollisionWorld_moverAt(&off, id);
        for (const CollisionWorld* w : {&on, &onThreaded}) {
          const movingObject* b = CollisionWorld_moverAt(w, id);
          ASSERT_EQ(bitsOf(a->position.x), bitsOf(b->position.x)) << "step " << step;
          ASSERT_EQ(bitsOf(a->position.y), bitsOf(b->position.y)) << "step " << step;
          ASSERT_EQ(bitsOf(a->velocity.x), bitsOf(b->velocity.x)) << "step " << step;
          ASSERT_EQ(bitsOf(a->velocity.y), bitsOf(b->velocity.y)) << "step " << step;
          ASSERT_EQ(CollisionWorld_contactFlags(&off, id), CollisionWorld_contactFlags(w, id));
        }
      }
      compared += n;
    }
  }
  EXPECT_GT(compared, 30L * 80 * 12);
}

// ---------------------------------------------------------------------------------------------
// Whether a box fits.

TEST(CollisionWorldBoxFits, ACrouchingPlayerStandsUpOnlyWhereThereIsRoom) {
  // A floor, a low ceiling from x = 2 to 6 with its bottom at 1.5, a one-way shelf at 3 above the
  // open part, a sensor box, and another mover at x = 8.
  CollisionWorld world{};
  buildWorld(&world,
             {FLOOR, block(2.0f, 1.5f, 4.0f, 1.0f), block(-4.0f, 1.0f, 2.0f, 0.25f),
              block(-8.0f, 0.0f, 1.0f, 3.0f)},
             {mover(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f), mover(8.0f, 0.0f, 0.0f, 0.0f)});
  CollisionWorld_setStaticObjectOneWay(&world, 2, true);
  CollisionWorld_setStaticObjectCategory(&world, 3, 2u);
  CollisionWorld_setMoverSensors(&world, 0, 2u);
  const collisionQueryFilter player = CollisionWorld_moverQueryFilter(&world, 0);
  struct fitCase {
    const char* name;
    Vector2 at;
    float width, height;
    collisionQueryFilter filter;
    bool fits;
  };
  const fitCase cases[] = {
      {"StandingInTheOpen", {0.0f, 0.0f}, 1.0f, 2.0f, player, true},
      {"StandingUnderTheCeiling", {3.0f, 0.0f}, 1.0f, 2.0f, player, false},
      {"CrouchingUnderTheCeiling", {3.0f, 0.0f}, 1.0f, 1.5f, player, true},
      {"WithinEpsilonOfTheCeiling", {3.0f, 0.0f}, 1.0f, 1.5f + 1.0f / 262144.0f, player, true},
      {"PartlyUnderTheCeilingsEdge", {1.25f, 0.0f}, 1.0f, 2.0f, player, false},
      {"TouchingTheCeilingsEdge", {1.0f, 0.0f}, 1.0f, 2.0f, player, true},
      {"ThroughAOneWayShelf", {-3.5f, 0.0f}, 1.0f, 2.0f, player, true},
      {"InsideItsSensorBox", {-8.0f, 0.0f}, 1.0f, 2.0f, player, true},
      {"InsideTheSameBoxForAnotherFilter",
       {-8.0f, 0.0f},
       1.0f,
       2.0f,
       COLLISION_QUERY_EVERYTHING,
       false},
      {"WhereItIsItself", {0.0f, 0.0f}, 1.0f, 1.0f, player, true},
      {"OverTheOtherMover", {8.5f, 0.0f}, 1.0f, 2.0f, player, false},
      {"SunkIntoTheFloor", {0.0f, -0.25f}, 1.0f, 1.0f, player, false},
      {"ZeroWide", {0.0f, 0.0f}, 0.0f, 1.0f, player, false},
      {"NegativeHeight", {0.0f, 0.0f}, 1.0f, -1.0f, player, false},
      {"NotFinite", {NAN, 0.0f}, 1.0f, 1.0f, player, false},
  };
  for (const fitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CollisionWorld_boxFits(&world, c.at, c.width, c.height, c.filter), c.fits);
  }
}

// ---------------------------------------------------------------------------------------------
// Carrying.

const int32_t PLATFORM = 3;

struct carryCase {
  const char* name;
  Vector2 motion;                    // the platform's motion a move
  int moves;                         // moves, each followed by a step
  bool carries;                      // the platform carries
  bool oneWay;                       // the platform is one-way
  void (*prepare)(CollisionWorld*);  // after the first step; may be null
  float fall;                        // the rider's velocity down after the first step
  Vector2 expected;                  // where the rider (mover 0) ends
  bool crushed;                      // the rider is crushed at the end
};

TEST(CollisionWorldCarry, ACarryingBoxTakesWhatStandsOnItAlongBeforePushing) {
  // A floor, a wall whose left face is at 3 above the platform's top, a ceiling at 5, and the
  // platform from x = -2 to 2 with its top at 1.5; the rider stands on it at x = -1.
  const std::vector<staticObject> boxes = {
      block(-20.0f, -1.0f, 60.0f, 1.0f), block(3.0f, 1.5f, 1.0f, 3.5f),
      block(-20.0f, 5.0f, 60.0f, 1.0f), block(-2.0f, 1.0f, 4.0f, 0.5f)};
  const carryCase cases[] = {
      {"Across", {0.125f, 0.0f}, 8, true, false, nullptr, -0.0625f, {0.0f, 1.5f}, false},
      {"Back", {-0.125f, 0.0f}, 8, true, false, nullptr, -0.0625f, {-2.0f, 1.5f}, false},
      {"Up", {0.0f, 0.125f}, 16, true, false, nullptr, -0.0625f, {-1.0f, 3.5f}, false},
      {"Down", {0.0f, -0.125f}, 8, true, false, nullptr, -0.0625f, {-1.0f, 0.5f}, false},
      {"UpAndAcross", {0.125f, 0.125f}, 8, true, false, nullptr, -0.0625f, {0.0f, 2.5f}, false},
      {"OneWay", {0.125f, 0.0625f}, 8, true, true, nullptr, -0.0625f, {0.0f, 2.0f}, false},
      {"IntoAWallStaysAgainstIt",
       {0.5f, 0.0f},
       8,
       true,
       false,
       nullptr,
       -0.0625f,
       {2.0f, 1.5f},
       false},
      {"UnderACeilingIsStoppedAndCrushed",
       {0.0f, 0.25f},
       11,
       true,
       false,
       nullptr,
       -0.0625f,
       {-1.0f, 4.0f},
       true},
      {"NotCarryingLeavesItWhereItStood",
       {0.0625f, 0.0f},
       8,
       false,
       false,
       nullptr,
       -0.0625f,
       {-1.0f, 1.5f},
       false},
      {"NotCarryingStillPushesItUp",
       {0.0f, 0.125f},
       8,
       false,
       false,
       nullptr,
       -0.0625f,
       {-1.0f, 2.5f},
       false},
      {"OffTheTopSinceItsLastStepIsLeft",
       {0.125f, 0.0f},
       1,
       true,
       false,
       [](CollisionWorld* w) { CollisionWorld_mover(w, 0)->position.y = 1.75f; },
       0.0f,
       {-1.0f, 1.75f},
       false},
  };
  for (const carryCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld world{};
    buildWorld(&world, boxes, {mover(-1.0f, 1.5f, 0.0f, -0.0625f)});
    CollisionWorld_setStaticObjectCarries(&world, PLATFORM, c.carries);
    CollisionWorld_setStaticObjectOneWay(&world, PLATFORM, c.oneWay);
    CollisionWorld_step(&world);
    ASSERT_EQ(CollisionWorld_floorObject(&world, 0), PLATFORM);
    if (c.prepare != nullptr) c.prepare(&world);
    Vector2 at = CollisionWorld_staticObject(&world, PLATFORM)->position;
    for (int move = 0; move < c.moves; ++move) {
      at = Vector2{at.x + c.motion.x, at.y + c.motion.y};
      CollisionWorld_moveStaticObject(&world, PLATFORM, at);
      if (c.crushed && move + 1 == c.moves) break;
      CollisionWorld_mover(&world, 0)->velocity = Vector2{0.0f, c.fall};
      CollisionWorld_step(&world);
    }
    EXPECT_EQ(positionOf(&world, 0).x, c.expected.x);
    EXPECT_EQ(positionOf(&world, 0).y, c.expected.y);
    EXPECT_EQ((CollisionWorld_contactFlags(&world, 0) & COLLISION_CRUSHED) != 0, c.crushed);
  }
}

TEST(CollisionWorldCarry, OnlyAPresentBoxIsMadeToCarry) {
  CollisionWorld world{};
  buildWorld(&world, {FLOOR, WALL}, {});
  CollisionWorld_removeStaticObject(&world, 1);
  struct carriesCase {
    const char* name;
    int32_t index;
    bool set;
  };
  const carriesCase cases[] = {{"Present", 0, true},
                               {"Removed", 1, false},
                               {"NeverGiven", 2, false},
                               {"Negative", -1, false}};
  for (const carriesCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CollisionWorld_setStaticObjectCarries(&world, c.index, true), c.set);
    EXPECT_EQ(CollisionWorld_staticObjectCarries(&world, c.index), c.set);
  }
  EXPECT_TRUE(CollisionWorld_setStaticObjectCarries(&world, 0, false));
  EXPECT_FALSE(CollisionWorld_staticObjectCarries(&world, 0));
}

TEST(CollisionWorldCarry, OnlyItsOwnRidersGoAlongNotWhatStandsOnThem) {
  // Rider 0 on the platform, mover 1 standing on rider 0, mover 2 on the floor beside it.
  CollisionWorld world{};
  buildWorld(&world, {block(-20.0f, -1.0f, 60.0f, 1.0f), block(-2.0f, 0.0f, 4.0f, 0.5f)},
             {mover(-1.0f, 0.5f, 0.0f, -0.0625f), mover(-1.0f, 1.5f, 0.0f, -0.0625f),
              mover(3.0f, 0.0f, 0.0f, -0.0625f)});
  CollisionWorld_setStaticObjectCarries(&world, 1, true);
  CollisionWorld_step(&world);
  for (int move = 1; move <= 8; ++move) {
    CollisionWorld_moveStaticObject(&world, 1, Vector2{-2.0f + 0.0625f * move, 0.0f});
    for (int32_t id = 0; id < 3; ++id) CollisionWorld_mover(&world, id)->velocity.y = -0.0625f;
    CollisionWorld_step(&world);
  }
  EXPECT_EQ(positionOf(&world, 0).x, -0.5f);
  EXPECT_EQ(positionOf(&world, 1).x, -1.0f);
  EXPECT_EQ(positionOf(&world, 1).y, 1.5f);
  EXPECT_EQ(positionOf(&world, 2).x, 3.0f);
  EXPECT_EQ(CollisionWorld_floorObject(&world, 1), -1);
}

TEST(CollisionWorldCarry, RidersEndExactlyOnTheTopAtAnyHeight) {
  // A lift rising and sinking by a motion that is not a float step's multiple, from heights on
  // both sides of 16 up to the levels' limit of 2^24: pushed (not carrying) or carried, the rider
  // falling onto it every step ends on its top exactly, every step, and never falls through.
  const float heights[] = {0.5f,    13.0f,   15.9375f, 16.25f, 31.7f,  100.3f,
                           1000.1f, 5000.9f, 65000.3f, 1.0e6f, 8.0e6f, 1.6e7f};
  for (const bool carries : {false, true}) {
    for (const float height : heights) {
      SCOPED_TRACE(::testing::Message() << (carries ? "carried" : "pushed") << " at " << height);
      const float step = std::nextafter(height, INFINITY) - height;
      const float motion = std::max(3.22f / 240.0f, 4.0f * step);
      const float fall = -std::max(0.01f, 8.0f * step);
      CollisionWorld world{};
      buildWorld(&world, {block(-2.0f, height, 4.0f, 0.5f)},
                 {mover(0.0f, height + 0.5f, 0.0f, fall)});
      CollisionWorld_setStaticObjectCarries(&world, 0, carries);
      CollisionWorld_step(&world);
      // Up for 240 moves, then (carried only: a box sinking away from what it does not carry
      // lets it fall) back down.
      const int moves = carries ? 480 : 240;
      for (int k = 1; k <= moves; ++k) {
        const int along = k <= 240 ? k : 480 - k;
        CollisionWorld_moveStaticObject(
            &world, 0, Vector2{-2.0f, height + motion * static_cast<float>(along)});
        const staticObject* lift = CollisionWorld_staticObject(&world, 0);
        ASSERT_EQ(positionOf(&world, 0).y, lift->position.y + lift->height) << "move " << k;
        CollisionWorld_mover(&world, 0)->velocity = Vector2{0.0f, fall};
        CollisionWorld_step(&world);
        ASSERT_EQ(positionOf(&world, 0).y, lift->position.y + lift->height) << "step " << k;
        ASSERT_EQ(CollisionWorld_floorObject(&world, 0), 0) << "step " << k;
      }
    }
  }
}

TEST(CollisionWorldCarry, ASnapshotKeepsPushOutCarryingAndWhatTheyReported) {
  // Saved after a step that moved a mover out, restored into a world that has neither setting:
  // the contacts and flags read as saved, and stepping on with the lift moving gives the bits of
  // the world that never stopped.
  CollisionWorld world{};
  buildWorld(&world, {FLOOR, block(-6.0f, 0.0f, 4.0f, 0.5f)},
             {mover(-5.0f, 0.5f, 0.0f, -0.0625f), mover(1.0f, -0.25f, 0.0f, -0.0625f)});
  CollisionWorld_setPushOut(&world, true);
  CollisionWorld_setStaticObjectCarries(&world, 1, true);
  CollisionWorld_step(&world);
  ASSERT_EQ(pushOutContacts(&world, 1).size(), 1u);
  std::vector<uint8_t> bytes(CollisionWorld_saveSnapshot(&world, nullptr, 0));
  ASSERT_EQ(CollisionWorld_saveSnapshot(&world, bytes.data(), bytes.size()), bytes.size());
  CollisionWorld restored{};
  buildWorld(&restored, {FLOOR, block(-6.0f, 0.0f, 4.0f, 0.5f)}, {});
  ASSERT_TRUE(CollisionWorld_restoreSnapshot(&restored, bytes.data(), bytes.size()));
  EXPECT_EQ(pushOutContacts(&restored, 1).size(), 1u);
  EXPECT_EQ(CollisionWorld_contactFlags(&restored, 1), CollisionWorld_contactFlags(&world, 1));
  for (int move = 1; move <= 8; ++move) {
    for (CollisionWorld* w : {&world, &restored}) {
      CollisionWorld_moveStaticObject(w, 1, Vector2{-6.0f + 0.125f * move, 0.0f});
      // Teleported back into the floor: moved out only where push-out is on.
      CollisionWorld_mover(w, 1)->position.y = -0.25f;
      for (int32_t id = 0; id < 2; ++id) CollisionWorld_mover(w, id)->velocity.y = -0.0625f;
      CollisionWorld_step(w);
    }
    for (int32_t id = 0; id < 2; ++id) {
      EXPECT_EQ(positionOf(&restored, id).x, positionOf(&world, id).x) << "move " << move;
      EXPECT_EQ(positionOf(&restored, id).y, positionOf(&world, id).y) << "move " << move;
    }
  }
  EXPECT_EQ(positionOf(&world, 0).x, -4.0f);
  EXPECT_EQ(positionOf(&world, 1).y, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Rules the rest of the suite would not see change.

TEST(CollisionWorldRules, ABottomWithinEpsilonBelowAOneWayTopLandsOnIt) {
  // Within epsilon below the top it lands, in a step and in a cast; beyond it, it passes.
  struct landingCase {
    const char* name;
    float below;  // how far below the one-way top (at 1) the bottom starts
    bool lands;
  };
  const landingCase cases[] = {{"OnTheTop", 0.0f, true},
                               {"WithinEpsilon", 1.0f / 131072.0f, true},
                               {"BeyondEpsilon", 1.0f / 32768.0f, false}};
  for (const landingCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld world{};
    const float bottom = 1.0f - c.below;
    buildWorld(&world, {block(0.0f, 0.0f, 4.0f, 1.0f)}, {mover(1.0f, bottom, 0.0f, -0.25f)});
    CollisionWorld_setStaticObjectOneWay(&world, 0, true);
    collisionCastHit hit{};
    const bool met =
        CollisionWorld_castBox(&world, Vector2{1.0f, bottom}, 1.0f, 1.0f, Vector2{0.0f, -0.25f},
                               CollisionWorld_moverQueryFilter(&world, 0), &hit);
    EXPECT_EQ(met, c.lands);
    if (met) {
      EXPECT_EQ(hit.index, 0);
      EXPECT_EQ(hit.kind, COLLISION_CONTACT_STATIC);
      EXPECT_EQ(hit.fraction, 0.0f);
    }
    CollisionWorld_step(&world);
    EXPECT_EQ(positionOf(&world, 0).y, c.lands ? bottom : bottom - 0.25f);
    EXPECT_EQ(CollisionWorld_floorObject(&world, 0), c.lands ? 0 : -1);
  }
}

TEST(CollisionWorldRules, ASensorOfTheDefaultCategoryPassesThroughDefaultBoxes) {
  // Every box of the default category: the step's shortcut for such worlds must still let a
  // mover sensing that category through, few boxes or many.
  for (const int columns : {3, 40}) {
    SCOPED_TRACE(columns);
    CollisionWorld world{};
    std::vector<staticObject> boxes;
    for (int i = 0; i < columns; ++i) {
      boxes.push_back(block(2.0f + 2.0f * static_cast<float>(i), 0.0f, 1.0f, 1.0f));
    }
    buildWorld(&world, boxes, {mover(0.0f, 0.0f, 2.5f, 0.0f)});
    CollisionWorld_setMoverSensors(&world, 0, COLLISION_DEFAULT_CATEGORY);
    CollisionWorld_step(&world);
    EXPECT_EQ(positionOf(&world, 0).x, 2.5f);
    int count = 0;
    const collisionContact* contacts = CollisionWorld_contacts(&world, 0, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(contacts[0].index, 0);
    EXPECT_EQ(contacts[0].sensor, 1);
    EXPECT_EQ(CollisionWorld_contactFlags(&world, 0), 0);
  }
}

TEST(CollisionWorldRules, ASensorInsideARestingMoversBodyIsReported) {
  // Far from all four edges of a large mover at rest: only a search over its whole box finds it.
  CollisionWorld world{};
  buildWorld(&world, {block(1.75f, 1.75f, 0.5f, 0.5f)},
             {mover(0.0f, 0.0f, 0.0f, 0.0f, 4.0f, 4.0f)});
  CollisionWorld_setStaticObjectCategory(&world, 0, 2u);
  CollisionWorld_setMoverSensors(&world, 0, 2u);
  CollisionWorld_step(&world);
  int count = 0;
  const collisionContact* contacts = CollisionWorld_contacts(&world, 0, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(contacts[0].index, 0);
  EXPECT_EQ(contacts[0].sensor, 1);
  EXPECT_EQ(contacts[0].face, COLLISION_FACE_NONE);
}

TEST(CollisionWorldRules, LandingOnAMoverIsOnTheFloorWithNoFloorBox) {
  // Mover 0 rests on static box 0; mover 1 lands on mover 0, whose id equals that box's index.
  CollisionWorld world{};
  buildWorld(&world, {block(-4.0f, -1.0f, 8.0f, 1.0f)},
             {mover(0.0f, 0.0f, 0.0f, -0.125f), mover(0.0f, 1.5f, 0.0f, -1.0f)});
  CollisionWorld_step(&world);
  EXPECT_EQ(positionOf(&world, 1).y, 1.0f);
  EXPECT_NE(CollisionWorld_contactFlags(&world, 1) & COLLISION_ON_FLOOR, 0);
  EXPECT_EQ(CollisionWorld_floorObject(&world, 1), -1);
  EXPECT_EQ(CollisionWorld_floorObject(&world, 0), 0);
}

TEST(CollisionWorldRules, AOneWayBoxMovedDownOntoAMoverPassesThroughIt) {
  CollisionWorld world{};
  // Nothing under the mover: pushed down, it would move.
  buildWorld(&world, {block(-2.0f, 2.0f, 4.0f, 0.5f)}, {mover(0.0f, 0.0f, 0.0f, 0.0f)});
  CollisionWorld_setStaticObjectOneWay(&world, 0, true);
  CollisionWorld_moveStaticObject(&world, 0, Vector2{-2.0f, -1.0f});
  EXPECT_EQ(positionOf(&world, 0).x, 0.0f);
  EXPECT_EQ(positionOf(&world, 0).y, 0.0f);
  EXPECT_EQ(CollisionWorld_contactFlags(&world, 0) & COLLISION_CRUSHED, 0);
}

}  // namespace

// A box moved through a crowd takes the movers in its way a batch at a time: every one of them
// is pushed or carried, past the first batch as within it, none twice.
TEST(CollisionWorldMovingBox, MovesEveryMoverInItsWayThroughACrowd) {
  const int32_t n = 3 * CANDIDATE_CAPACITY + 7;
  const float width = 2.0f * static_cast<float>(n);
  struct crowdCase {
    const char* name;
    bool carries;
    float startY;    // the box's bottom before the move
    Vector2 to;      // and its place after it
    float shiftedX;  // each mover's motion across; each ends on the box's new top
  };
  const crowdCase cases[] = {
      {"RisingThroughThem", false, -3.0f, {0.0f, 0.5f}, 0.0f},
      {"CarryingThemAlong", true, -1.0f, {0.25f, -1.0f}, 0.25f},
  };
  for (const crowdCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<movingObject> crowd;
    for (int32_t i = 0; i < n; ++i) crowd.push_back(mover(2.0f * i + 0.5f, 0.0f, 0.0f, -0.0625f));
    CollisionWorld world{};
    buildWorld(&world, {block(0.0f, c.startY, width, 1.0f)}, crowd);
    CollisionWorld_setStaticObjectCarries(&world, 0, c.carries);
    CollisionWorld_step(&world);
    std::vector<Vector2> before;
    for (int32_t i = 0; i < n; ++i) before.push_back(positionOf(&world, i));
    CollisionWorld_moveStaticObject(&world, 0, c.to);
    for (int32_t i = 0; i < n; ++i) {
      const Vector2 at = positionOf(&world, i);
      ASSERT_NEAR(at.x, before[static_cast<size_t>(i)].x + c.shiftedX, 1.0e-3f) << "mover " << i;
      ASSERT_NEAR(at.y, c.to.y + 1.0f, 1.0e-3f) << "mover " << i;
    }
  }
}

// A pass gathers its static boxes into a room of fixed size: a block of cells holding exactly as
// many as the room, with empty cells scanned after the last, fills it and writes nothing past it;
// one box more scans the whole world instead. Either way the mover ends where the plain loop
// over every box puts it, to the bit.
TEST(CollisionWorldMovingBox, AGatherThatFillsItsRoomStepsAsThePlainLoop) {
  struct roomCase {
    const char* name;
    int32_t lowerRowBoxes;  // tiles of row 1 (scanned after row 2) from column 2 on
  };
  const roomCase cases[] = {{"ExactlyFullThenEmptyCells", 2}, {"OneBoxPastTheRoom", 3}};
  for (const roomCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Row 2 full from column 2 to the room's last column, and a floor below the motion's reach
    // that keeps the cells unit squares.
    std::vector<staticObject> statics;
    for (int32_t column = 2; column < CANDIDATE_CAPACITY; ++column) {
      statics.push_back(block(static_cast<float>(column), 2.0f, 1.0f, 1.0f));
      statics.push_back(block(static_cast<float>(column), 0.0f, 1.0f, 1.0f));
    }
    for (int32_t k = 0; k < c.lowerRowBoxes; ++k) {
      statics.push_back(block(static_cast<float>(2 + k), 1.0f, 1.0f, 1.0f));
    }
    // Across rows 1 and 2, from column 1 to the last column.
    const movingObject start =
        mover(1.25f, 1.5f, static_cast<float>(CANDIDATE_CAPACITY) - 2.5f, 0.0f, 0.5f, 1.0f);
    CollisionWorld world{};
    buildWorld(&world, statics, {start});
    CollisionWorld_step(&world);
    movingObject expected = start;
    expected.lastPosition = start.position;
    expected.position = Vector2{start.position.x + start.velocity.x, start.position.y};
    resolveCollisions(&expected, statics.data(), static_cast<int>(statics.size()));
    const movingObject* got = CollisionWorld_moverAt(&world, 0);
    EXPECT_EQ(got->position.x, expected.position.x);
    EXPECT_EQ(got->position.y, expected.position.y);
    EXPECT_EQ(got->velocity.x, expected.velocity.x);
    EXPECT_EQ(got->velocity.y, expected.velocity.y);
  }
}
