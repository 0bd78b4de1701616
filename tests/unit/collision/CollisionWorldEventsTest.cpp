// Every contact of a step, uncapped, and the begin and end events: against a listing made by brute
// force from the contacts of each two steps, the same on every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include <veltrane/CollisionWorld.h>

#include "CollisionWorldInternal.h"
#include "SeededScenes.h"
#include "TestBoxes.h"

using namespace veltrane;

namespace {

movingObject mover(float x, float y, float vx, float vy, float width = 1.0f, float height = 1.0f) {
  movingObject m{};
  m.position = Vector2{x, y};
  m.lastPosition = m.position;
  m.velocity = Vector2{vx, vy};
  m.width = width;
  m.height = height;
  return m;
}

// A pair as the events order them: mover id, sensor, kind, index or id.
typedef std::tuple<int32_t, int, int, int32_t> pair;

std::set<pair> pairsOf(const CollisionWorld* world) {
  std::set<pair> pairs;
  for (int32_t id = 0; id < CollisionWorld_numberOfMovers(world); ++id) {
    int count = 0;
    const collisionContact* contacts = CollisionWorld_contacts(world, id, &count);
    for (int k = 0; k < count; ++k) {
      pairs.insert(pair{id, contacts[k].sensor, contacts[k].kind, contacts[k].index});
    }
  }
  return pairs;
}

std::vector<pair> listed(const collisionEvent* events, int count) {
  std::vector<pair> out;
  for (int k = 0; k < count; ++k) {
    out.push_back(pair{events[k].mover, events[k].sensor, events[k].otherKind, events[k].other});
  }
  return out;
}

// A crowd in a walled room with sensor boxes (category 2) and movers of which some sense them,
// some sense other movers (category 4), and some bounce: touches begin and end all the time.
void buildScene(CollisionWorld* world, uint32_t seed, int movers) {
  SeededNumbers make(seed);
  std::vector<staticObject> boxes{
      block(-20.0f, -21.0f, 40.0f, 1.0f), block(-20.0f, 20.0f, 40.0f, 1.0f),
      block(-21.0f, -20.0f, 1.0f, 40.0f), block(20.0f, -20.0f, 1.0f, 40.0f)};
  for (int i = 0; i < 30; ++i) {
    boxes.push_back(block(make.eighths(140), make.eighths(140), 0.5f + 0.125f * make.below(12),
                          0.5f + 0.125f * make.below(12)));
  }
  CollisionWorld_build(world, boxes.data(), static_cast<int>(boxes.size()));
  for (int32_t i = 4; i < static_cast<int32_t>(boxes.size()); i += 3) {
    CollisionWorld_setStaticObjectCategory(world, i, 2u);
    CollisionWorld_setStaticObjectUserData(world, i, 500u + static_cast<uint64_t>(i));
  }
  for (int i = 0; i < movers; ++i) {
    const movingObject m = mover(make.eighths(150), make.eighths(150), make.uniform(-0.4f, 0.4f),
                                 make.uniform(-0.4f, 0.4f), 0.5f, 0.5f);
    const int32_t id = CollisionWorld_addMover(world, &m);
    CollisionWorld_setMoverUserData(world, id, 0x7000000000ull + static_cast<uint64_t>(id));
    if (i % 3 == 0) CollisionWorld_setMoverSensors(world, id, 2u);
    if (i % 7 == 0) {
      CollisionWorld_setMoverFilter(world, id, 4u, COLLISION_ALL_CATEGORIES);
    } else if (i % 5 == 0) {
      CollisionWorld_setMoverSensors(world, id, 2u | 4u);
    }
    if (i % 4 == 0) CollisionWorld_setMoverResponse(world, id, COLLISION_BOUNCE);
  }
}

// Columns of 100 movers resting on a floor and on each other, each with its id + 1 as user data,
// stepped on the given threads with every mover pressed down at every step, as gravity would: each
// touches the one below it. Far more pairs than a few movers need room for.
const int32_t PILE_MOVERS = 3000;
const staticObject PILE_FLOOR = block(-100.0f, -1.0f, 200.0f, 1.0f);

void pressPileDown(CollisionWorld* world, int steps) {
  for (int step = 0; step < steps; ++step) {
    for (int32_t id = 0; id < CollisionWorld_numberOfMovers(world); ++id) {
      movingObject* m = CollisionWorld_mover(world, id);
      if (m != nullptr) m->velocity = Vector2{0.0f, -0.125f};
    }
    CollisionWorld_step(world);
  }
}

void buildPile(CollisionWorld* world, int threads) {
  CollisionWorld_build(world, &PILE_FLOOR, 1);
  CollisionWorld_setThreads(world, threads);
  CollisionWorld_setMinMoversInParallel(world, 64);
  for (int32_t i = 0; i < PILE_MOVERS; ++i) {
    const movingObject m = mover(static_cast<float>(i % 100) * 1.5f - 75.0f,
                                 static_cast<float>(i / 100), 0.0f, -0.125f);
    const int32_t id = CollisionWorld_addMover(world, &m);
    CollisionWorld_setMoverUserData(world, id, static_cast<uint64_t>(id) + 1);
  }
}

}  // namespace

// Ten pickups dashed through to the right, and forty to the left: more than a mover's pairs are
// sorted on the stack, and met in the reverse of the events' order; a thousand to the right: more
// contacts in one step than a lone mover's world has room for in its outbox, the rest written
// past it. A mover's sensors are listed in ascending index, each with its time.
TEST(CollisionWorldContacts, ADashThroughSensorsReportsEveryOne) {
  struct dashCase {
    int pickups;
    float direction;  // +1 right, -1 left
  };
  for (const dashCase dashed : {dashCase{10, 1.0f}, dashCase{40, -1.0f}, dashCase{1000, 1.0f}}) {
    SCOPED_TRACE(dashed.pickups);
    const int n = dashed.pickups;
    std::vector<staticObject> pickups;
    for (int i = 0; i < n; ++i) pickups.push_back(block(2.0f + 2.0f * i, 0.0f, 0.5f, 0.5f));
    CollisionWorld world{};
    CollisionWorld_build(&world, pickups.data(), n);
    for (int32_t i = 0; i < n; ++i) CollisionWorld_setStaticObjectCategory(&world, i, 2u);
    const float startX = dashed.direction > 0.0f ? 0.0f : 2.0f * n + 2.0f;
    const movingObject dash =
        mover(startX, 0.0f, dashed.direction * (2.0f * n + 4.0f), 0.0f, 0.5f, 0.5f);
    const int32_t id = CollisionWorld_addMover(&world, &dash);
    CollisionWorld_setMoverSensors(&world, id, 2u);
    CollisionWorld_step(&world);
    int count = 0;
    const collisionContact* contacts = CollisionWorld_contacts(&world, id, &count);
    ASSERT_EQ(count, n);
    for (int k = 0; k < count; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(contacts[k].index, k);
      EXPECT_EQ(contacts[k].sensor, 1);
      if (k > 0) {
        EXPECT_EQ(contacts[k].time > contacts[k - 1].time, dashed.direction > 0.0f)
            << "met left to right, or right to left";
      }
    }
    int begun = 0;
    const collisionEvent* events = CollisionWorld_beginEvents(&world, &begun);
    ASSERT_EQ(begun, n);
    for (int k = 0; k < begun; ++k) {
      EXPECT_EQ(events[k].other, k) << "ascending";
      EXPECT_EQ(events[k].face,
                dashed.direction > 0.0f ? COLLISION_FACE_RIGHT : COLLISION_FACE_LEFT);
    }
    // Past all of them, each sensor ends the step after.
    CollisionWorld_mover(&world, id)->velocity = Vector2{0.0f, 0.0f};
    CollisionWorld_step(&world);
    int ended = 0;
    events = CollisionWorld_endEvents(&world, &ended);
    EXPECT_EQ(ended, n);
    EXPECT_EQ(events[n - 1].other, n - 1);
  }
}

// A box bouncing between two walls many times in one step: its contacts alternate between them,
// right wall first, and make two pairs, each once, the left wall's first, each with the face of its
// first contact.
TEST(CollisionWorldEvents, ManyContactsWithTwoBoxesMakeTwoPairs) {
  CollisionWorld world{};
  const staticObject walls[] = {block(-1.0f, -10.0f, 1.0f, 30.0f),
                                block(1.0f, -10.0f, 1.0f, 30.0f)};
  CollisionWorld_build(&world, walls, 2);
  const movingObject box = mover(0.0f, 0.0f, 20.0f, 0.25f, 63.0f / 64.0f, 1.0f);
  CollisionWorld_addMover(&world, &box);
  CollisionWorld_setMoverResponse(&world, 0, COLLISION_BOUNCE);
  CollisionWorld_step(&world);
  int count = 0;
  const collisionContact* contacts = CollisionWorld_contacts(&world, 0, &count);
  ASSERT_GT(count, 16);
  EXPECT_EQ(contacts[0].index, 1);
  int begun = 0;
  const collisionEvent* events = CollisionWorld_beginEvents(&world, &begun);
  ASSERT_EQ(begun, 2);
  EXPECT_EQ(events[0].other, 0);
  EXPECT_EQ(events[0].face, COLLISION_FACE_LEFT);
  EXPECT_EQ(events[1].other, 1);
  EXPECT_EQ(events[1].face, COLLISION_FACE_RIGHT);
}

TEST(CollisionWorldEvents, BeginAndEndAsABruteForceListingOfEachTwoStepsPairs) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    CollisionWorld world{};
    buildScene(&world, seed, 120);
    std::set<pair> before;
    long begins = 0;
    long ends = 0;
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE(step);
      // Some removed along the way: their pairs end with their user data gone.
      if (step % 15 == 14) {
        for (int32_t id = step; id < 120; id += 17) CollisionWorld_removeMover(&world, id);
      }
      CollisionWorld_step(&world);
      const std::set<pair> now = pairsOf(&world);
      std::vector<pair> expectedBegin;
      std::vector<pair> expectedEnd;
      std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                          std::back_inserter(expectedBegin));
      std::set_difference(before.begin(), before.end(), now.begin(), now.end(),
                          std::back_inserter(expectedEnd));
      int count = 0;
      const collisionEvent* begin = CollisionWorld_beginEvents(&world, &count);
      ASSERT_EQ(listed(begin, count), expectedBegin);
      for (int k = 0; k < count; ++k) {
        EXPECT_EQ(begin[k].began, 1);
        EXPECT_EQ(begin[k].moverUserData, CollisionWorld_moverUserData(&world, begin[k].mover));
        EXPECT_EQ(begin[k].otherUserData,
                  begin[k].otherKind == COLLISION_CONTACT_MOVER
                      ? CollisionWorld_moverUserData(&world, begin[k].other)
                      : CollisionWorld_staticObjectUserData(&world, begin[k].other));
      }
      begins += count;
      const collisionEvent* end = CollisionWorld_endEvents(&world, &count);
      ASSERT_EQ(listed(end, count), expectedEnd);
      for (int k = 0; k < count; ++k) {
        EXPECT_EQ(end[k].began, 0);
        if (CollisionWorld_moverAt(&world, end[k].mover) == nullptr) {
          EXPECT_EQ(end[k].moverUserData, 0u);
        }
      }
      ends += count;
      before = now;
    }
    EXPECT_GT(begins, 100);
    EXPECT_GT(ends, 50);
  }
}

TEST(CollisionWorldEvents, APileRemovedButAFewEndsEveryPairItHad) {
  // A pile, all but a few of its movers removed at once (their slots packed away and the room
  // given back), then a step ends every pair of the removed ones and of the few that no longer
  // touch.
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    CollisionWorld world{};
    buildPile(&world, threads);
    const int32_t movers = PILE_MOVERS;
    pressPileDown(&world, 3);
    const std::set<pair> before = pairsOf(&world);
    ASSERT_GT(before.size(), static_cast<size_t>(movers));
    for (int32_t id = 0; id < movers; ++id) {
      if (id % 500 != 0) {
        ASSERT_TRUE(CollisionWorld_removeMover(&world, id));
      }
    }
    pressPileDown(&world, 1);
    const std::set<pair> now = pairsOf(&world);
    std::vector<pair> expectedEnd;
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(),
                        std::back_inserter(expectedEnd));
    int count = 0;
    const collisionEvent* end = CollisionWorld_endEvents(&world, &count);
    ASSERT_EQ(listed(end, count), expectedEnd);
    EXPECT_GT(count, movers);
  }
}

// The fields of two lists of events, one by one.
void expectSameEvents(const collisionEvent* events, int count,
                      const std::vector<collisionEvent>& expected) {
  ASSERT_EQ(count, static_cast<int>(expected.size()));
  for (int k = 0; k < count; ++k) {
    const collisionEvent& e = expected[static_cast<size_t>(k)];
    ASSERT_EQ(events[k].mover, e.mover);
    ASSERT_EQ(events[k].other, e.other);
    ASSERT_EQ(events[k].otherKind, e.otherKind);
    ASSERT_EQ(events[k].sensor, e.sensor);
    ASSERT_EQ(events[k].face, e.face);
    ASSERT_EQ(events[k].began, e.began);
    ASSERT_EQ(events[k].moverUserData, e.moverUserData);
    ASSERT_EQ(events[k].otherUserData, e.otherUserData);
  }
}

TEST(CollisionWorldEvents, EventsOutlastARemovalACopyAndASnapshot) {
  // A pile's every pair ends at once (its movers moved far apart, or into twos, each two's pairs
  // beginning as the others end), and those many events stay the last step's until the next
  // step: past a layout of the mover grid between steps, removals that pack the slots and give
  // room back, in a copy of the world, and in a world restored from a snapshot of it.
  for (const bool inTwos : {false, true}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      SCOPED_TRACE(inTwos ? "moved into twos" : "moved apart");
      CollisionWorld world{};
      buildPile(&world, threads);
      CollisionWorld_setStaticObjectUserData(&world, 0, 77u);
      const int32_t movers = PILE_MOVERS;
      pressPileDown(&world, 4);
      const std::set<pair> before = pairsOf(&world);
      ASSERT_GT(before.size(), static_cast<size_t>(movers));
      std::set<pair> twos;
      for (int32_t id = 0; id < movers; ++id) {
        movingObject* m = CollisionWorld_mover(&world, id);
        m->position = Vector2{static_cast<float>(id) * 4.0f, 1000.0f};
        m->velocity = Vector2{0.0f, 0.0f};
        // Each odd mover runs into the even one placed against its right side.
        if (inTwos && id > 0 && id % 2 == 0)
          m->position.x = static_cast<float>(id - 1) * 4.0f + 1.0f;
        if (inTwos && id % 2 == 1 && id + 1 < movers) {
          m->velocity.x = 0.125f;
          twos.insert(pair{id, 0, COLLISION_CONTACT_MOVER, id + 1});
          twos.insert(pair{id + 1, 0, COLLISION_CONTACT_MOVER, id});
        }
        m->lastPosition = m->position;
      }
      CollisionWorld_step(&world);
      ASSERT_EQ(pairsOf(&world), twos);
      int count = 0;
      const collisionEvent* end = CollisionWorld_endEvents(&world, &count);
      ASSERT_EQ(listed(end, count), std::vector<pair>(before.begin(), before.end()));
      const std::vector<collisionEvent> ended(end, end + count);
      for (const collisionEvent& e : ended) {
        EXPECT_EQ(e.moverUserData, static_cast<uint64_t>(e.mover) + 1);
        EXPECT_EQ(e.otherUserData, e.otherKind == COLLISION_CONTACT_MOVER
                                       ? static_cast<uint64_t>(e.other) + 1
                                       : 77u);
      }
      const collisionEvent* begin = CollisionWorld_beginEvents(&world, &count);
      ASSERT_EQ(listed(begin, count), std::vector<pair>(twos.begin(), twos.end()));
      const std::vector<collisionEvent> began(begin, begin + count);
      for (const collisionEvent& e : began) {
        EXPECT_EQ(e.began, 1);
        EXPECT_EQ(e.otherUserData, static_cast<uint64_t>(e.other) + 1);
      }
      // A mover added, a box moved into mover 0 lays the mover grid out again over the boxes
      // (its scratch past the events) and pushes mover 0 aside.
      const movingObject added = mover(-50.0f, 1000.0f, 0.0f, 0.0f);
      CollisionWorld_addMover(&world, &added);
      const staticObject pusher = block(-2.0f, 1000.0f, 1.0f, 1.0f);
      const int32_t box = CollisionWorld_addStaticObject(&world, &pusher);
      CollisionWorld_moveStaticObject(&world, box, Vector2{2.0f, 1000.0f});
      EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.x, 3.0f);
      for (int32_t id = 0; id < movers; ++id) {
        if (id % 500 != 0) {
          ASSERT_TRUE(CollisionWorld_removeMover(&world, id));
        }
      }
      const CollisionWorld copy = world;
      std::vector<uint8_t> snapshot(CollisionWorld_saveSnapshot(&world, nullptr, 0));
      ASSERT_EQ(CollisionWorld_saveSnapshot(&world, snapshot.data(), snapshot.size()),
                snapshot.size());
      CollisionWorld restored{};
      CollisionWorld_build(&restored, &PILE_FLOOR, 1);
      ASSERT_TRUE(CollisionWorld_restoreSnapshot(&restored, snapshot.data(), snapshot.size()));
      const CollisionWorld* worlds[] = {&world, &copy, &restored};
      for (const CollisionWorld* w : worlds) {
        end = CollisionWorld_endEvents(w, &count);
        expectSameEvents(end, count, ended);
        begin = CollisionWorld_beginEvents(w, &count);
        expectSameEvents(begin, count, began);
      }
    }
  }
}

TEST(CollisionWorldEvents, ContactsAndEventsAreTheSameOnEveryThreadCount) {
  CollisionWorld one{};
  CollisionWorld eight{};
  buildScene(&one, 9u, 600);
  buildScene(&eight, 9u, 600);
  CollisionWorld_setThreads(&eight, 8);
  CollisionWorld_setMinMoversInParallel(&eight, 64);
  for (int step = 0; step < 30; ++step) {
    CollisionWorld_step(&one);
    CollisionWorld_step(&eight);
    for (int32_t id = 0; id < 600; ++id) {
      int a = 0;
      int b = 0;
      const collisionContact* ca = CollisionWorld_contacts(&one, id, &a);
      const collisionContact* cb = CollisionWorld_contacts(&eight, id, &b);
      ASSERT_EQ(a, b) << "step " << step << " mover " << id;
      for (int k = 0; k < a; ++k) {
        ASSERT_EQ(ca[k].index, cb[k].index);
        ASSERT_EQ(ca[k].face, cb[k].face);
      }
    }
    int a = 0;
    int b = 0;
    const collisionEvent* ea = CollisionWorld_beginEvents(&one, &a);
    const collisionEvent* eb = CollisionWorld_beginEvents(&eight, &b);
    ASSERT_EQ(listed(ea, a), listed(eb, b));
    ea = CollisionWorld_endEvents(&one, &a);
    eb = CollisionWorld_endEvents(&eight, &b);
    ASSERT_EQ(listed(ea, a), listed(eb, b));
  }
}
