// Movers and boxes that come and go: removal against a world built afresh of what is present,
// the storage given back, user data, the checked setters, the flag of a mover gone non-finite,
// copies that share nothing, and what every call answers for an id or index that is not present.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <veltrane/CollisionWorld.h>

#include "SeededScenes.h"
#include "TestBoxes.h"
#include "WorldReference.h"

using namespace veltrane;

namespace {

// The sanitizers run the code many times slower: a tenth of the million there (the release suite
// runs the whole).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int32_t MANY_MOVERS = 100000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test must sit in a nested #if: a preprocessor without __has_feature could not parse its call
// on the #elif line. Each value chosen here has to be a multiple of 100, since total / 100 is the
// stride between the movers kept and exactly 100 are expected.
const int32_t MANY_MOVERS = 100000;
#else
const int32_t MANY_MOVERS = 1000000;
#endif
#else
const int32_t MANY_MOVERS = 1000000;
#endif

// Builds a mover that has not moved yet. Value-initialising the struct leaves every field not
// named here at zero.
movingObject mover(float x, float y, float vx, float vy, float width = 1.0f, float height = 1.0f) {
  movingObject m{};
  m.position = Vector2{x, y};
  // A last position left at zero would read as a jump from the origin to where the mover is
  // placed.
  m.lastPosition = m.position;
  m.velocity = Vector2{vx, vy};
  m.width = width;
  m.height = height;
  return m;
}

// A scattered room: walls, a few blocks, and movers of mixed sizes and speeds among them.
std::vector<staticObject> roomWalls(SeededNumbers* make) {
  // The four outer walls enclose the square from -16 to 16 on both axes. The floor and ceiling run
  // from -17 to 17 and so cover the corners, while the side walls fit between them.
  std::vector<staticObject> walls{
      block(-17.0f, -17.0f, 34.0f, 1.0f), block(-17.0f, 16.0f, 34.0f, 1.0f),
      block(-17.0f, -16.0f, 1.0f, 32.0f), block(16.0f, -16.0f, 1.0f, 32.0f)};
  // Block sides run from 0.5 to 2.375 in steps of an eighth, which floats hold exactly. Nothing
  // keeps a block from overlapping a wall or another block.
  for (int i = 0; i < 12; ++i) {
    walls.push_back(block(make->eighths(100), make->eighths(100), 0.5f + 0.125f * make->below(16),
                          0.5f + 0.125f * make->below(16)));
  }
  return walls;
}

// Sides run from 0.25 to 1.125 in eighths. A mover may start inside a wall, a block or another
// mover; the tests compare worlds begun from the same bits, so such starts are compared like the
// others.
movingObject randomMover(SeededNumbers* make) {
  return mover(make->eighths(110), make->eighths(110), make->uniform(-0.3f, 0.3f),
               make->uniform(-0.3f, 0.3f), 0.25f + 0.125f * make->below(8),
               0.25f + 0.125f * make->below(8));
}

}  // namespace

// Compares one long-lived world, at every step, with a world built afresh and with the plain
// reference loop. Ids in the long-lived world have gaps after removals, while the fresh one
// numbers its movers from 0, so entry k of the present list is the id that matches mover k of the
// fresh world.
TEST(CollisionWorldRemoval, RemovalAtRandomStepsAsAWorldBuiltAfreshOfTheMoversPresent) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    SeededNumbers make(seed);
    const std::vector<staticObject> walls = roomWalls(&make);
    CollisionWorld world{};
    CollisionWorld_build(&world, walls.data(), static_cast<int>(walls.size()));
    // Ids of the movers not removed, in ascending order: ids are given in ascending order and
    // erasing keeps the order of the rest. The comparison below relies on it.
    std::vector<int32_t> present;
    // Both sizes run out of movers before the 40 steps end, so an empty world is stepped too. From
    // 40, for instance, 15 are left after step 4 and none after step 11.
    const int movers = seed % 2 == 0 ? 300 : 40;
    for (int i = 0; i < movers; ++i) {
      const movingObject m = randomMover(&make);
      present.push_back(CollisionWorld_addMover(&world, &m));
    }
    for (int step = 0; step < 40; ++step) {
      // Removed at random: some each step, now and then many at once.
      const uint32_t removals = step % 9 == 4 ? static_cast<uint32_t>(present.size()) / 2 : 3;
      // Steps 4, 13, 22 and 31 remove half of what is left, the others three. The second condition
      // ends the loop when fewer than three remain, so no draw is made from an empty list.
      for (uint32_t k = 0; k < removals && !present.empty(); ++k) {
        const size_t at = make.below(static_cast<uint32_t>(present.size()));
        ASSERT_TRUE(CollisionWorld_removeMover(&world, present[at]));
        // The same id a second time must be refused, as it is no longer present.
        ASSERT_FALSE(CollisionWorld_removeMover(&world, present[at]));
        // Erasing shifts the later ids down. Swapping with the last would be quicker but would
        // break the order that the fresh world's numbering depends on.
        present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (step % 5 == 0) {
        const movingObject m = randomMover(&make);
        const int32_t id = CollisionWorld_addMover(&world, &m);
        // The number of movers counts ids given, removed ones included, so a new id is one below
        // it however many are gone. Ids are not reused.
        ASSERT_EQ(id, CollisionWorld_numberOfMovers(&world) - 1);
        present.push_back(id);
      }
      ASSERT_EQ(CollisionWorld_numberOfMoversPresent(&world), static_cast<int32_t>(present.size()));
      // A world built afresh of the movers present, in the same order, and the plain loop.
      CollisionWorld fresh{};
      CollisionWorld_build(&fresh, walls.data(), static_cast<int>(walls.size()));
      std::vector<movingObject> plain;
      for (int32_t id : present) {
        // Copied before any of the worlds steps, so that all three begin from the same position,
        // velocity and other fields.
        plain.push_back(*CollisionWorld_moverAt(&world, id));
        CollisionWorld_addMover(&fresh, &plain.back());
      }
      std::vector<staticObject> obstacles;
      referenceStep(&plain, walls, &obstacles);
      CollisionWorld_step(&world);
      CollisionWorld_step(&fresh);
      for (size_t k = 0; k < present.size(); ++k) {
        const int32_t id = present[k];
        const movingObject& got = *CollisionWorld_moverAt(&world, id);
        // Against the plain loop first, then against the fresh world: a mismatch in the first
        // alone points at the step itself, one in the second at what removals left behind.
        ASSERT_TRUE(sameMoverBits(got, plain[k])) << "step " << step << " mover " << id;
        ASSERT_TRUE(sameMoverBits(got, *CollisionWorld_moverAt(&fresh, static_cast<int32_t>(k))));
        // The same contacts, the other movers named by their own ids.
        int count = 0;
        int freshCount = 0;
        const collisionContact* contacts = CollisionWorld_contacts(&world, id, &count);
        const collisionContact* freshContacts =
            CollisionWorld_contacts(&fresh, static_cast<int32_t>(k), &freshCount);
        // Has to be an ASSERT: the loop below reads both arrays up to this one count.
        ASSERT_EQ(count, freshCount);
        for (int c = 0; c < count; ++c) {
          // A contact with a mover names it by the fresh world's id, which is a place in the
          // present list. With 2, 5 and 9 present, a fresh contact with mover 1 must appear here
          // as mover 5. Static boxes were built from the same walls and have the same index in
          // both.
          const int32_t expected = freshContacts[c].kind == COLLISION_CONTACT_MOVER
                                       ? present[static_cast<size_t>(freshContacts[c].index)]
                                       : freshContacts[c].index;
          EXPECT_EQ(contacts[c].index, expected);
          EXPECT_EQ(contacts[c].face, freshContacts[c].face);
        }
        EXPECT_EQ(CollisionWorld_contactFlags(&world, id),
                  CollisionWorld_contactFlags(&fresh, static_cast<int32_t>(k)));
        // This is the index of a static box, so unlike a mover's id it needs no translation.
        EXPECT_EQ(CollisionWorld_floorObject(&world, id),
                  CollisionWorld_floorObject(&fresh, static_cast<int32_t>(k)));
      }
    }
  }
}

TEST(CollisionWorldRemoval, AMillionAddedAndAllButAHundredRemovedHoldsWhatAHundredHold) {
  // What the step costs follows the movers it holds: a world that had a million holds, once all
  // but 100 are gone, within twice what a world that only had those 100 holds, and steps them
  // to the same bits.
  const staticObject floor = block(-1000.0f, -1.0f, 2000.0f, 1.0f);
  CollisionWorld big{};
  CollisionWorld small{};
  CollisionWorld_build(&big, &floor, 1);
  CollisionWorld_build(&small, &floor, 1);
  const int32_t total = MANY_MOVERS;
  std::vector<int32_t> kept;
  for (int32_t i = 0; i < total; ++i) {
    // Rows of 1000 movers, two units apart both ways. Each is one unit wide and high and all fall
    // at the same speed, so none meets another, and the lowest row starts resting on the floor's
    // top at 0.
    const movingObject m = mover(static_cast<float>(i % 1000) * 2.0f - 1000.0f,
                                 static_cast<float>(i / 1000) * 2.0f, 0.0f, -0.125f);
    const int32_t id = CollisionWorld_addMover(&big, &m);
    // With a million movers the stride is 10000, which keeps ids 0, 10000 and so on to 990000. The
    // small world gets the same movers in the same order, so the k-th id kept matches its mover k.
    if (i % (total / 100) == 0) {
      kept.push_back(id);
      CollisionWorld_addMover(&small, &m);
    }
  }
  for (int32_t id = 0; id < total; ++id) {
    if (id % (total / 100) != 0) {
      ASSERT_TRUE(CollisionWorld_removeMover(&big, id));
    }
  }
  ASSERT_EQ(CollisionWorld_numberOfMoversPresent(&big), 100);
  // The step comes before the memory is measured, because the slots left by removals are packed
  // away during a step and not by the removal itself.
  CollisionWorld_step(&big);
  CollisionWorld_step(&small);
  EXPECT_LE(CollisionWorld_memoryBytes(&big), 2 * CollisionWorld_memoryBytes(&small));
  for (size_t k = 0; k < kept.size(); ++k) {
    ASSERT_TRUE(sameMoverBits(*CollisionWorld_moverAt(&big, kept[k]),
                              *CollisionWorld_moverAt(&small, static_cast<int32_t>(k))));
  }
  // Id 1 is off the stride and so was removed. The count below still includes it, as it is of ids
  // given and not of movers present.
  EXPECT_EQ(CollisionWorld_moverAt(&big, 1), nullptr);
  EXPECT_EQ(CollisionWorld_numberOfMovers(&big), total);
}

TEST(CollisionWorldReserve, AWorldReservedForItsCrowdGrowsNoRoomAsTheyAreAddedAndHoldsLess) {
  // Ten thousand movers on a floor, in rows a unit apart, falling onto it: one world told how many
  // it will hold, one not. The told one's room is all there before the first is added and holds
  // less than the other's, which doubles as it goes; both step to the same bits and contacts.
  const staticObject floor = block(-1000.0f, -1.0f, 2000.0f, 1.0f);
  const int32_t crowd = 10000;
  CollisionWorld reserved{};
  CollisionWorld grown{};
  CollisionWorld_build(&reserved, &floor, 1);
  CollisionWorld_build(&grown, &floor, 1);
  // A negative number is refused, and the world can still be reserved properly afterwards.
  EXPECT_FALSE(CollisionWorld_reserveMovers(&reserved, -1));
  ASSERT_TRUE(CollisionWorld_reserveMovers(&reserved, crowd));
  const size_t room = CollisionWorld_memoryBytes(&reserved);
  for (int32_t i = 0; i < crowd; ++i) {
    // Rows are 1.5 apart and movers one high, a gap of 0.5. Three steps of 0.125 close only 0.375
    // of it, so the contacts compared below are those of the bottom row with the floor.
    const movingObject m = mover(static_cast<float>(i % 500) * 2.0f - 500.0f,
                                 static_cast<float>(i / 500) * 1.5f, 0.0f, -0.125f);
    CollisionWorld_addMover(&reserved, &m);
    CollisionWorld_addMover(&grown, &m);
  }
  // Taken before any step, so that the figures compare what adding alone cost. Equality means not
  // one of the ten thousand additions took storage.
  EXPECT_EQ(CollisionWorld_memoryBytes(&reserved), room);
  EXPECT_LT(CollisionWorld_memoryBytes(&reserved), CollisionWorld_memoryBytes(&grown));
  // Fewer than there are changes nothing.
  EXPECT_TRUE(CollisionWorld_reserveMovers(&reserved, 10));
  EXPECT_EQ(CollisionWorld_memoryBytes(&reserved), room);
  for (int step = 0; step < 3; ++step) {
    CollisionWorld_step(&reserved);
    CollisionWorld_step(&grown);
  }
  for (int32_t id = 0; id < crowd; ++id) {
    ASSERT_TRUE(
        sameMoverBits(*CollisionWorld_moverAt(&reserved, id), *CollisionWorld_moverAt(&grown, id)));
    int a = 0;
    int b = 0;
    const collisionContact* ca = CollisionWorld_contacts(&reserved, id, &a);
    const collisionContact* cb = CollisionWorld_contacts(&grown, id, &b);
    ASSERT_EQ(a, b);
    // Compares every byte of each contact, padding included, which is stricter than going field by
    // field. With no contacts the loop is not entered and neither pointer is read.
    for (int k = 0; k < a; ++k) ASSERT_EQ(std::memcmp(&ca[k], &cb[k], sizeof ca[k]), 0);
  }
}

TEST(CollisionWorldReserve, ARemovalKeepsTheRoomTheReserveAskedFor) {
  // The same crowd in a world reserved for it and in one not: most of them removed (enough that
  // their slots are packed away, in a world never restored, which gives room back), a step, and
  // as many added again. The reserved world keeps at least the room it was given and takes none
  // anew for the movers added back; the other gives back what it does not need.
  const staticObject floor = block(-1000.0f, -1.0f, 2000.0f, 1.0f);
  const int32_t crowd = 10000;
  CollisionWorld reserved{};
  CollisionWorld grown{};
  CollisionWorld_build(&reserved, &floor, 1);
  CollisionWorld_build(&grown, &floor, 1);
  ASSERT_TRUE(CollisionWorld_reserveMovers(&reserved, crowd));
  const size_t room = CollisionWorld_memoryBytes(&reserved);
  // One recipe for both worlds and for the movers added back later, so a mover's place depends on
  // its number alone.
  const auto moverAt = [](int32_t i) {
    return mover(static_cast<float>(i % 500) * 2.0f - 500.0f, static_cast<float>(i / 500) * 1.5f,
                 0.0f, -0.125f);
  };
  for (CollisionWorld* world : {&reserved, &grown}) {
    for (int32_t i = 0; i < crowd; ++i) {
      const movingObject m = moverAt(i);
      CollisionWorld_addMover(world, &m);
    }
    for (int step = 0; step < 3; ++step) CollisionWorld_step(world);
    // Keeps ids 0, 100, 200 and so on: 100 movers stay and 9900 go.
    for (int32_t id = 0; id < crowd; ++id) {
      if (id % 100 != 0) {
        ASSERT_TRUE(CollisionWorld_removeMover(world, id));
      }
    }
    ASSERT_EQ(CollisionWorld_numberOfMoversPresent(world), crowd / 100);
    // The step packs the slots the removals left.
    CollisionWorld_step(world);
  }
  const size_t kept = CollisionWorld_memoryBytes(&reserved);
  // At least, not exactly: the steps may have taken storage of their own beyond what the reserve
  // did. The world not reserved must by now be below that same figure.
  EXPECT_GE(kept, room);
  EXPECT_LT(CollisionWorld_memoryBytes(&grown), room);
  // Adds 9900 to the 100 left, which makes the crowd reserved for once more. Their ids run on from
  // 10000 to 19899, so this also requires that ids beyond the reserved number take no further room
  // while no more movers than that are present. Some start on top of movers that stayed, which
  // does not matter, as only memory and counts are checked afterwards.
  for (int32_t i = 0; i < crowd - crowd / 100; ++i) {
    const movingObject m = moverAt(i);
    CollisionWorld_addMover(&reserved, &m);
  }
  EXPECT_EQ(CollisionWorld_memoryBytes(&reserved), kept);
  CollisionWorld_step(&reserved);
  EXPECT_EQ(CollisionWorld_numberOfMoversPresent(&reserved), crowd);
}

// Unlike the mover tests, no step is run between the cycles: adding and removing boxes must keep
// the storage bounded by themselves.
TEST(CollisionWorldRemoval, AddingAndRemovingAStaticBoxLeavesTheMemoryWhereItWas) {
  for (int built : {0, 10, 5000}) {
    SCOPED_TRACE(built);
    std::vector<staticObject> walls;
    for (int i = 0; i < built; ++i) walls.push_back(block(static_cast<float>(i), 0.0f, 1.0f, 1.0f));
    CollisionWorld world{};
    // With nothing built the count is 0 and the vector's data pointer may be null, which the build
    // has to accept.
    CollisionWorld_build(&world, walls.data(), static_cast<int>(walls.size()));
    const movingObject m = mover(0.0f, 3.0f, 0.0f, -0.125f);
    CollisionWorld_addMover(&world, &m);
    size_t settled = 0;
    // Starts below the lowest index, so that index 0, the first one given when nothing was built,
    // passes the check too.
    int32_t last = -1;
    for (int cycle = 0; cycle < 100000; ++cycle) {
      const staticObject box = block(2.0f, 1.0f, 1.0f, 1.0f);
      const int32_t index = CollisionWorld_addStaticObject(&world, &box);
      ASSERT_GT(index, last) << "indices are never given twice";
      last = index;
      CollisionWorld_removeStaticObject(&world, index);
      // The first thousand cycles let the storage reach its working size. The 99000 after them may
      // not end above it.
      if (cycle == 1000) settled = CollisionWorld_memoryBytes(&world);
    }
    EXPECT_LE(CollisionWorld_memoryBytes(&world), settled);
    EXPECT_EQ(CollisionWorld_numberOfStaticObjects(&world), built + 100000);
    EXPECT_EQ(CollisionWorld_staticObject(&world, last), nullptr);
  }
}

TEST(CollisionWorldRemoval, RemovedBoxesAmongOthersKeepTheOthersIndicesAndTheirBits) {
  // Boxes removed from the middle (many, so that their slots are packed away) leave every other
  // box at its index, met and reported as before.
  std::vector<staticObject> walls;
  for (int i = 0; i < 400; ++i) walls.push_back(block(static_cast<float>(i), 0.0f, 1.0f, 1.0f));
  CollisionWorld world{};
  CollisionWorld_build(&world, walls.data(), static_cast<int>(walls.size()));
  for (int32_t i = 0; i < 400; ++i) {
    // Leaves 3, 7, 11 and so on up to 399: 100 boxes of the 400.
    if (i % 4 != 3) CollisionWorld_removeStaticObject(&world, i);
  }
  // Spans x from 7.25 to 7.75, over box 7 alone. A free fall of 1.5 from 2 would end at 0.5, so it
  // is stopped by the box's top at 1. Box 7 is the second of those left, so an index counted among
  // the survivors would read 1 instead.
  const movingObject m = mover(7.25f, 2.0f, 0.0f, -1.5f, 0.5f, 0.5f);
  const int32_t id = CollisionWorld_addMover(&world, &m);
  CollisionWorld_step(&world);
  EXPECT_EQ(CollisionWorld_moverAt(&world, id)->position.y, 1.0f);
  EXPECT_EQ(CollisionWorld_floorObject(&world, id), 7);
  for (int32_t i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(CollisionWorld_staticObjectPresent(&world, i), i % 4 == 3);
    if (i % 4 == 3) {
      EXPECT_EQ(CollisionWorld_staticObject(&world, i)->position.x, static_cast<float>(i));
    }
  }
  // Straight down through x = 11.5, where boxes 10 and 12 are gone and the mover at 7.25 is out of
  // the way: the only thing to hit is box 11. Casts must report the original index just as steps
  // do.
  collisionCastHit hit{};
  ASSERT_TRUE(CollisionWorld_castSegment(&world, Vector2{11.5f, 5.0f}, Vector2{0.0f, -10.0f},
                                         COLLISION_QUERY_EVERYTHING, &hit));
  EXPECT_EQ(hit.index, 11);
}

// Each pass of the loop adds one mover and one box, so both are numbered i, which the removals and
// checks below rely on.
TEST(CollisionWorldRemoval, UserDataStaysWithItsMoverAndBoxThroughRemovalsOfOthers) {
  CollisionWorld world{};
  std::vector<int32_t> ids;
  for (int i = 0; i < 300; ++i) {
    const movingObject m = mover(static_cast<float>(3 * i), 0.0f, 0.0f, 0.0f);
    ids.push_back(CollisionWorld_addMover(&world, &m));
    // Just above 32 bits, so a value cut to 32 bits would show. The boxes get a different range,
    // so that data mixed up between a mover and a box with the same number shows as well.
    ASSERT_TRUE(CollisionWorld_setMoverUserData(&world, ids.back(), 0x100000000ull + i));
    const staticObject box = block(static_cast<float>(3 * i), 5.0f, 1.0f, 1.0f);
    const int32_t index = CollisionWorld_addStaticObject(&world, &box);
    ASSERT_TRUE(CollisionWorld_setStaticObjectUserData(&world, index, 7000u + i));
  }
  for (int i = 0; i < 300; i += 3) {
    CollisionWorld_removeMover(&world, i);
    CollisionWorld_removeStaticObject(&world, i);
  }
  // The step lets the slots of the removed be packed away, after which each value must still be
  // found under its own id or index.
  CollisionWorld_step(&world);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    // No value set above is 0, so reading 0 can only mean that the entry is gone.
    EXPECT_EQ(CollisionWorld_moverUserData(&world, i), i % 3 == 0 ? 0u : 0x100000000ull + i);
    EXPECT_EQ(CollisionWorld_staticObjectUserData(&world, i), i % 3 == 0 ? 0u : 7000u + i);
  }
}

TEST(CollisionWorldSetters, RefuseValuesNotFiniteAndSizesNotAboveZero) {
  struct setterCase {
    const char* name;
    float x;
    float y;
    bool accepted;
  };
  const setterCase cases[] = {
      {"ordinary", 1.5f, -2.0f, true},     {"zero", 0.0f, 0.0f, true},
      {"NaN x", NAN, 0.0f, false},         {"NaN y", 0.0f, NAN, false},
      {"infinite", INFINITY, 0.0f, false}, {"less infinite", 0.0f, -INFINITY, false},
  };
  // A new world for each case, so an accepted value cannot hide what a later refusal does.
  for (const setterCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld world{};
    const movingObject m = mover(0.25f, 0.5f, 0.125f, 0.0f);
    const int32_t id = CollisionWorld_addMover(&world, &m);
    EXPECT_EQ(CollisionWorld_setMoverVelocity(&world, id, Vector2{c.x, c.y}), c.accepted);
    // In the case with a bad y, the x given is a valid 0. Finding 0.125 here shows that the whole
    // vector is refused and not just the bad axis.
    EXPECT_EQ(CollisionWorld_moverAt(&world, id)->velocity.x, c.accepted ? c.x : 0.125f);
    EXPECT_EQ(CollisionWorld_setMoverPosition(&world, id, Vector2{c.x, c.y}), c.accepted);
    EXPECT_EQ(CollisionWorld_moverAt(&world, id)->position.x, c.accepted ? c.x : 0.25f);
    // Setting the position moves the last position with it, so the change does not look like
    // motion.
    EXPECT_EQ(CollisionWorld_moverAt(&world, id)->lastPosition.x, c.accepted ? c.x : 0.25f);
    // A size must also be above zero: the zero case is refused there.
    const bool size = c.accepted && c.x > 0.0f && c.y > 0.0f;
    // Tried both ways round, so each value is given once as the width and once as the height. No
    // case in the table has both above zero, so every call is refused and the width checked below
    // stays 1. A case with two positive values would need that check changed.
    EXPECT_EQ(CollisionWorld_setMoverSize(&world, id, c.x, c.y), size);
    EXPECT_EQ(CollisionWorld_setMoverSize(&world, id, c.y, c.x), size);
    EXPECT_EQ(CollisionWorld_moverAt(&world, id)->width, 1.0f);
  }
  CollisionWorld world{};
  const movingObject m = mover(0.0f, 0.0f, 0.0f, 0.0f);
  const int32_t id = CollisionWorld_addMover(&world, &m);
  EXPECT_TRUE(CollisionWorld_setMoverSize(&world, id, 2.0f, 0.5f));
  EXPECT_FALSE(CollisionWorld_setMoverSize(&world, id, -1.0f, 1.0f));
  EXPECT_EQ(CollisionWorld_moverAt(&world, id)->width, 2.0f);
  EXPECT_EQ(CollisionWorld_moverAt(&world, id)->height, 0.5f);
  // Intent: -1, 0 or +1 on each axis.
  const int32_t intents[][3] = {{1, -1, 1}, {0, 0, 1}, {2, 0, 0}, {0, -2, 0}, {-1, 1, 1}};
  // Each row is x, y and whether the pair is accepted.
  for (const int32_t* c : intents) {
    // Gives each row its own label: 9, 0, 20, -2 and -9.
    SCOPED_TRACE(c[0] * 10 + c[1]);
    // A copy and not a reference, which would already show the change. A refused pair must leave
    // both axes as the row before set them, so for (2, 0) both stay 0.
    const movingObject before = *CollisionWorld_moverAt(&world, id);
    EXPECT_EQ(CollisionWorld_setMoverIntent(&world, id, c[0], c[1]), c[2] != 0);
    EXPECT_EQ(CollisionWorld_moverAt(&world, id)->moveX, c[2] != 0 ? c[0] : before.moveX);
    EXPECT_EQ(CollisionWorld_moverAt(&world, id)->moveY, c[2] != 0 ? c[1] : before.moveY);
  }
}

TEST(CollisionWorldSetters, AStepFlagsAMoverGoneNotFiniteAndOthersDoNotMeetIt) {
  CollisionWorld world{};
  const staticObject floor = block(-10.0f, -1.0f, 20.0f, 1.0f);
  CollisionWorld_build(&world, &floor, 1);
  const movingObject bad = mover(0.0f, 0.0f, 0.0f, 0.0f);
  const movingObject good = mover(3.0f, 0.0f, -0.25f, 0.0f);
  const int32_t badId = CollisionWorld_addMover(&world, &bad);
  const int32_t goodId = CollisionWorld_addMover(&world, &good);
  CollisionWorld_step(&world);
  // Shows that the flag is clear while the values are finite, so that setting it later is due to
  // the NaN. The mask is needed because other flags, such as resting on the floor, may be set as
  // well.
  EXPECT_EQ(CollisionWorld_contactFlags(&world, badId) & COLLISION_NOT_FINITE, 0);
  // Through the writable pointer, which does not check.
  CollisionWorld_mover(&world, badId)->velocity.x = NAN;
  CollisionWorld_step(&world);
  EXPECT_NE(CollisionWorld_contactFlags(&world, badId) & COLLISION_NOT_FINITE, 0);
  EXPECT_EQ(CollisionWorld_contactFlags(&world, goodId) & COLLISION_NOT_FINITE, 0);
}

TEST(CollisionWorldCopies, ACopyIsAWorldOfItsOwn) {
  CollisionWorld world{};
  const staticObject floor = block(-10.0f, -1.0f, 20.0f, 1.0f);
  CollisionWorld_build(&world, &floor, 1);
  const movingObject m = mover(0.0f, 2.0f, 0.0f, -0.5f);
  CollisionWorld_addMover(&world, &m);
  CollisionWorld copy = world;
  // Only the copy goes on: its mover falls from 2 to 1.5 and its floor is then removed. The first
  // world must still have its mover at 2 and its floor in place.
  CollisionWorld_step(&copy);
  CollisionWorld_removeStaticObject(&copy, 0);
  EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.y, 2.0f);
  EXPECT_TRUE(CollisionWorld_staticObjectPresent(&world, 0));
  CollisionWorld assigned{};
  // Assignment is checked apart from construction. It takes the copy while its mover is at 1.5;
  // the copy then steps on to 1, with no floor under it, and the assigned world must stay at 1.5.
  assigned = copy;
  CollisionWorld_step(&copy);
  EXPECT_EQ(CollisionWorld_moverAt(&assigned, 0)->position.y, 1.5f);
  EXPECT_EQ(CollisionWorld_moverAt(&copy, 0)->position.y, 1.0f);
}

TEST(CollisionWorldMisuse, EveryCallGivenAnIdOrIndexNotPresentChangesNothingAndSaysSo) {
  CollisionWorld world{};
  const staticObject boxes[] = {block(0.0f, 0.0f, 1.0f, 1.0f), block(4.0f, 0.0f, 1.0f, 1.0f)};
  CollisionWorld_build(&world, boxes, 2);
  CollisionWorld_removeStaticObject(&world, 1);
  const movingObject m = mover(0.0f, 3.0f, 0.0f, 0.0f);
  CollisionWorld_addMover(&world, &m);
  // Two movers in the same place, ids 0 and 1. Once the second is removed, id 0 and index 0 are
  // the only ones present, and 1 is a removed one of either kind.
  CollisionWorld_addMover(&world, &m);
  ASSERT_TRUE(CollisionWorld_removeMover(&world, 1));
  CollisionWorld_step(&world);
  // Taken after a step, so the copy holds settled contacts and flags. It is const and cannot be
  // stepped, which is why another copy is made from it at the end.
  const CollisionWorld before = world;
  const movingObject beforeMover = *CollisionWorld_moverAt(&world, 0);
  // Ids: never given, removed, negative; indices: never given, removed, negative.
  for (int32_t id : {1, 2, -1, -7, 1000000}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(CollisionWorld_mover(&world, id), nullptr);
    EXPECT_EQ(CollisionWorld_moverAt(&world, id), nullptr);
    EXPECT_FALSE(CollisionWorld_removeMover(&world, id));
    EXPECT_FALSE(CollisionWorld_setMoverVelocity(&world, id, Vector2{1.0f, 1.0f}));
    EXPECT_FALSE(CollisionWorld_setMoverPosition(&world, id, Vector2{1.0f, 1.0f}));
    EXPECT_FALSE(CollisionWorld_setMoverSize(&world, id, 1.0f, 1.0f));
    EXPECT_FALSE(CollisionWorld_setMoverIntent(&world, id, 1, 0));
    EXPECT_FALSE(CollisionWorld_setMoverUserData(&world, id, 5u));
    EXPECT_EQ(CollisionWorld_moverUserData(&world, id), 0u);
    // Nothing is checked right after these four calls. If they reached the mover that is present,
    // only the comparison after the loops could show it.
    CollisionWorld_setMoverFilter(&world, id, 0u, 0u);
    CollisionWorld_setMoverSensors(&world, id, 1u);
    CollisionWorld_setMoverResponse(&world, id, COLLISION_BOUNCE);
    CollisionWorld_setMoverIgnoresOneWay(&world, id, true);
    // Starts away from 0, so that the 0 expected below must have been written by the call.
    int count = 5;
    EXPECT_EQ(CollisionWorld_contacts(&world, id, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(CollisionWorld_contactFlags(&world, id), 0);
    // The answer is -1 because 0 is the index of a real box.
    EXPECT_EQ(CollisionWorld_floorObject(&world, id), -1);
    EXPECT_FALSE(CollisionWorld_boxBeside(&world, id, COLLISION_FACE_BOTTOM, 1.0f, nullptr));
    const collisionQueryFilter filter = CollisionWorld_moverQueryFilter(&world, id);
    EXPECT_EQ(filter.ignoredMover, -1);
  }
  for (int32_t index : {1, 2, -1, 1000000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(CollisionWorld_staticObject(&world, index), nullptr);
    EXPECT_FALSE(CollisionWorld_staticObjectPresent(&world, index));
    EXPECT_FALSE(CollisionWorld_setStaticObjectUserData(&world, index, 5u));
    EXPECT_EQ(CollisionWorld_staticObjectUserData(&world, index), 0u);
    EXPECT_EQ(CollisionWorld_staticObjectCategory(&world, index), 0u);
    EXPECT_FALSE(CollisionWorld_staticObjectOneWay(&world, index));
    // The target is exactly where mover 0 stands. If an absent box were moved there after all, it
    // could disturb that mover, whose bits are compared below.
    CollisionWorld_moveStaticObject(&world, index, Vector2{0.0f, 3.0f});
    CollisionWorld_removeStaticObject(&world, index);
    CollisionWorld_setStaticObjectCategory(&world, index, 4u);
    CollisionWorld_setStaticObjectOneWay(&world, index, true);
  }
  // Nothing changed: the mover and the box present step as they did in the copy made before.
  CollisionWorld copy = before;
  CollisionWorld_step(&world);
  CollisionWorld_step(&copy);
  // The mover has no velocity and nothing touches it, so a step must leave it bit for bit as it
  // was.
  EXPECT_TRUE(sameMoverBits(*CollisionWorld_moverAt(&world, 0), beforeMover));
  EXPECT_TRUE(sameMoverBits(*CollisionWorld_moverAt(&world, 0), *CollisionWorld_moverAt(&copy, 0)));
  EXPECT_EQ(CollisionWorld_staticObjectCategory(&world, 0), COLLISION_DEFAULT_CATEGORY);
  // Still 2, since the count includes removed boxes; removing index 1 again must not alter it.
  EXPECT_EQ(CollisionWorld_numberOfStaticObjects(&world), 2);
  EXPECT_EQ(CollisionWorld_numberOfMoversPresent(&world), 1);
}

TEST(CollisionMessages, GoToTheFunctionSetAndNowhereWithoutOne) {
  struct received {
    int count = 0;
    int kind = -1;
    std::string text;
  } got;
  // The function is a lambda without captures, as it must convert to a plain function pointer.
  // What it records therefore goes through the context pointer to the struct above.
  CollisionSystem_setMessageFunction(
      [](void* context, int kind, const char* text, size_t length) {
        received* r = static_cast<received*>(context);
        ++r->count;
        r->kind = kind;
        // Uses the length passed and does not look for a terminating zero.
        r->text.assign(text, length);
      },
      &got);
  const char warning[] = "Warning: a test\n";
  // The length leaves out the terminating zero. Were it counted, the text received would be one
  // byte longer than the string it is compared with.
  CollisionSystem_message(COLLISION_MESSAGE_PASS_LIMIT, warning, sizeof warning - 1);
  EXPECT_EQ(got.count, 1);
  EXPECT_EQ(got.kind, COLLISION_MESSAGE_PASS_LIMIT);
  EXPECT_EQ(got.text, warning);
  // Without a function nothing is written anywhere, standard error included.
  StderrCounter errors;
  // Also needed because the function set above points at a local of this test, which must not be
  // written to once the test returns. The checks before this are EXPECTs, which do not return on
  // failure, so the reset is reached.
  CollisionSystem_setMessageFunction(nullptr, nullptr);
  CollisionSystem_message(COLLISION_MESSAGE_PASS_LIMIT, warning, sizeof warning - 1);
  EXPECT_EQ(errors.written(), 0);
  // Still 1: the function set earlier was not called again.
  EXPECT_EQ(got.count, 1);
}
