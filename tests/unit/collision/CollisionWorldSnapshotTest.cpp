// Snapshots: restore then step gives the bits of stepping straight on, at random steps and on 1
// and 8 threads, with every call answering as when saved; corrupt bytes, another version and
// another world are refused and change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include <veltrane/CollisionWorld.h>

#include "CollisionWorldInternal.h"
#include "SeededScenes.h"
#include "TestBoxes.h"
#include "WorldReference.h"

using namespace veltrane;

namespace {

// Value-initialises the struct, so every field not set here starts at zero, and starts
// lastPosition equal to position, as for a mover that has not moved yet.
movingObject mover(float x, float y, float vx, float vy, float width, float height) {
  movingObject m{};
  m.position = Vector2{x, y};
  m.lastPosition = m.position;
  m.velocity = Vector2{vx, vy};
  m.width = width;
  m.height = height;
  return m;
}

// The four walls of the pen take indices 0 to 3 and the 40 seeded blocks indices 4 to 43. Callers
// rely on this numbering when they pick boxes by index, so new boxes belong at the end.
std::vector<staticObject> sceneBoxes(uint32_t seed) {
  SeededNumbers make(seed);
  std::vector<staticObject> boxes{
      block(-20.0f, -21.0f, 40.0f, 1.0f), block(-20.0f, 20.0f, 40.0f, 1.0f),
      block(-21.0f, -20.0f, 1.0f, 40.0f), block(20.0f, -20.0f, 1.0f, 40.0f)};
  for (int i = 0; i < 40; ++i) {
    boxes.push_back(block(make.eighths(140), make.eighths(140), 0.5f + 0.125f * make.below(12),
                          0.5f + 0.125f * make.below(12)));
  }
  return boxes;
}

// The scene depends on nothing but the seed and the number of movers, so two calls with the same
// arguments give two worlds that can be compared bit for bit.
void buildScene(CollisionWorld* world, uint32_t seed, int movers) {
  const std::vector<staticObject> boxes = sceneBoxes(seed);
  CollisionWorld_build(world, boxes.data(), static_cast<int>(boxes.size()));
  SeededNumbers make(seed + 100u);
  // Starts past the walls and gives category 2 to boxes 4, 9, 14 and so on to 39, eight in all.
  // The movers given sensor mask 2 below need these boxes to have something to sense.
  for (int32_t i = 4; i < 44; i += 5) CollisionWorld_setStaticObjectCategory(world, i, 2u);
  for (int i = 0; i < movers; ++i) {
    const movingObject m = mover(make.eighths(150), make.eighths(150), make.uniform(-0.4f, 0.4f),
                                 make.uniform(-0.4f, 0.4f), 0.5f, 0.25f + 0.125f * make.below(4));
    const int32_t id = CollisionWorld_addMover(world, &m);
    CollisionWorld_setMoverUserData(world, id, static_cast<uint64_t>(id) * 3u);
    // The remainders 3 and 4 overlap on purpose of coverage: mover 3 gets sensors alone, mover 4
    // bounces alone, and movers 0 and 12 do both.
    if (i % 3 == 0) CollisionWorld_setMoverSensors(world, id, 2u);
    if (i % 4 == 0) CollisionWorld_setMoverResponse(world, id, COLLISION_BOUNCE);
  }
}

// Everything a game reads of a world, to compare two.
void expectSameAnswers(const CollisionWorld* a, const CollisionWorld* b) {
  // The counts must agree first, because the loops below run to a's counts and use the same ids
  // and indices on b. A failed ASSERT returns from this helper alone; the calling test runs on and
  // is still marked failed.
  ASSERT_EQ(CollisionWorld_numberOfMovers(a), CollisionWorld_numberOfMovers(b));
  ASSERT_EQ(CollisionWorld_numberOfMoversPresent(a), CollisionWorld_numberOfMoversPresent(b));
  ASSERT_EQ(CollisionWorld_numberOfStaticObjects(a), CollisionWorld_numberOfStaticObjects(b));
  for (int32_t id = 0; id < CollisionWorld_numberOfMovers(a); ++id) {
    SCOPED_TRACE(id);
    const movingObject* ma = CollisionWorld_moverAt(a, id);
    const movingObject* mb = CollisionWorld_moverAt(b, id);
    // A removed mover keeps its id but answers null, so both worlds must have lost the same ids
    // before either pointer is read.
    ASSERT_EQ(ma == nullptr, mb == nullptr);
    if (ma == nullptr) continue;
    ASSERT_TRUE(sameMoverBits(*ma, *mb));
    ASSERT_EQ(CollisionWorld_contactFlags(a, id), CollisionWorld_contactFlags(b, id));
    ASSERT_EQ(CollisionWorld_floorObject(a, id), CollisionWorld_floorObject(b, id));
    ASSERT_EQ(CollisionWorld_moverUserData(a, id), CollisionWorld_moverUserData(b, id));
    int ca = 0;
    int cb = 0;
    const collisionContact* la = CollisionWorld_contacts(a, id, &ca);
    const collisionContact* lb = CollisionWorld_contacts(b, id, &cb);
    ASSERT_EQ(ca, cb);
    for (int k = 0; k < ca; ++k) {
      ASSERT_EQ(la[k].index, lb[k].index);
      ASSERT_EQ(la[k].face, lb[k].face);
      ASSERT_EQ(la[k].time, lb[k].time);
    }
  }
  for (int32_t i = 0; i < CollisionWorld_numberOfStaticObjects(a); ++i) {
    ASSERT_EQ(CollisionWorld_staticObjectPresent(a, i), CollisionWorld_staticObjectPresent(b, i));
  }
  int ea = 0;
  int eb = 0;
  const collisionEvent* la = CollisionWorld_beginEvents(a, &ea);
  const collisionEvent* lb = CollisionWorld_beginEvents(b, &eb);
  ASSERT_EQ(ea, eb);
  // In the record layout the last test reads, 28 bytes are two 4-byte ids, two 8-byte user data
  // and four single bytes: 8 + 16 + 4. The compare stops there, so bytes after those fields cannot
  // fail it.
  for (int k = 0; k < ea; ++k) ASSERT_EQ(std::memcmp(&la[k], &lb[k], 28), 0);
  la = CollisionWorld_endEvents(a, &ea);
  lb = CollisionWorld_endEvents(b, &eb);
  ASSERT_EQ(ea, eb);
  for (int k = 0; k < ea; ++k) ASSERT_EQ(std::memcmp(&la[k], &lb[k], 28), 0);
}

// The first call, with no buffer, only asks for the size; the second fills a buffer of exactly
// that size and must report the same number. EXPECT is used because ASSERT cannot stand in a
// function that returns a value.
std::vector<uint8_t> save(const CollisionWorld* world) {
  std::vector<uint8_t> bytes(CollisionWorld_saveSnapshot(world, nullptr, 0));
  EXPECT_EQ(CollisionWorld_saveSnapshot(world, bytes.data(), bytes.size()), bytes.size());
  return bytes;
}

}  // namespace

TEST(CollisionWorldSnapshot, RestoreThenStepIsStraightOnBitForBitAtRandomStepsOn1And8Threads) {
  for (int threads : {1, 8}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(threads * 100 + static_cast<int>(seed));
      CollisionWorld straight{};
      CollisionWorld rolled{};
      buildScene(&straight, seed, 300);
      buildScene(&rolled, seed, 300);
      CollisionWorld_setThreads(&straight, threads);
      CollisionWorld_setMinMoversInParallel(&straight, 64);
      // The rolled world takes the other thread count, 8 against 1 and then 1 against 8, so each
      // comparison also shows that the result does not depend on the number of threads.
      CollisionWorld_setThreads(&rolled, 9 - threads);
      CollisionWorld_setMinMoversInParallel(&rolled, 64);
      SeededNumbers make(seed);
      for (int step = 0; step < 40; ++step) {
        // Edits of both worlds alike now and then: a door opened, movers gone.
        if (step % 13 == 7) {
          for (CollisionWorld* w : {&straight, &rolled}) {
            CollisionWorld_removeStaticObject(w, 10 + step);
            CollisionWorld_removeMover(w, step * 5);
            const staticObject box = block(0.0f, 0.0f, 0.5f, 0.5f);
            CollisionWorld_addStaticObject(w, &box);
          }
        }
        CollisionWorld_step(&straight);
        CollisionWorld_step(&rolled);
        if (make.below(4) != 0) continue;
        // Rollback: save, step on a few steps differently, restore, and step on again.
        const std::vector<uint8_t> bytes = save(&rolled);
        // These three steps touch each sort of state the restore has to undo: a velocity, movers 2
        // to 4, box 5, the places of boxes 20 to 22, and three boxes added at the end.
        for (int k = 0; k < 3; ++k) {
          CollisionWorld_mover(&rolled, 1)->velocity.x = 0.5f;
          CollisionWorld_removeMover(&rolled, 2 + k);
          CollisionWorld_removeStaticObject(&rolled, 5);
          // Boxes moved and added, which the restore takes out of their cells again.
          CollisionWorld_moveStaticObject(&rolled, 20 + k, Vector2{make.eighths(150), 3.0f});
          const staticObject box = block(make.eighths(150), make.eighths(150), 2.0f, 0.5f);
          CollisionWorld_addStaticObject(&rolled, &box);
          CollisionWorld_step(&rolled);
        }
        ASSERT_TRUE(CollisionWorld_restoreSnapshot(&rolled, bytes.data(), bytes.size()));
        // The straight world still stands at the step where the snapshot was taken, so the two
        // must agree at once. The stepping on happens in the next turns of the outer loop, where
        // state missed here would show later.
        expectSameAnswers(&straight, &rolled);
        ASSERT_EQ(save(&rolled), bytes) << "the same state saves to the same bytes";
      }
      expectSameAnswers(&straight, &rolled);
    }
  }
}

TEST(CollisionWorldSnapshot, RefusesCorruptOtherVersionAndOtherWorldAndChangesNothing) {
  CollisionWorld world{};
  buildScene(&world, 4u, 50);
  for (int step = 0; step < 5; ++step) CollisionWorld_step(&world);
  const std::vector<uint8_t> good = save(&world);
  // One step past the saved state, so that a restore wrongly accepted, even in part, would make
  // the world differ from the copy taken next.
  CollisionWorld_step(&world);
  const CollisionWorld before = world;
  CollisionWorld other{};
  // Has the same 44 boxes and 50 movers as the first world but another seed, so counts alone
  // cannot tell the two apart.
  buildScene(&other, 5u, 50);
  const std::vector<uint8_t> otherWorld = save(&other);

  struct refusal {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<refusal> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 64)});
  std::vector<uint8_t> bytes = good;
  // Byte 200 lies past the 64-byte header and well inside the data of 50 movers at 64 bytes each,
  // so the header is left intact and the damage must be found in the body.
  bytes[200] ^= 1u;
  cases.push_back({"a bit flipped", bytes});
  bytes = good;
  // The byte is set rather than flipped, so this case works only while a saved snapshot holds
  // something other than 2 here.
  bytes[4] = 2;
  cases.push_back({"another version", bytes});
  bytes = good;
  bytes[0] = 'X';
  cases.push_back({"not a snapshot", bytes});
  bytes = good;
  bytes.push_back(0);
  cases.push_back({"longer", bytes});
  cases.push_back({"another world", otherWorld});
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CollisionWorld_restoreSnapshot(&world, c.bytes.data(), c.bytes.size()));
    expectSameAnswers(&world, &before);
  }
  EXPECT_FALSE(CollisionWorld_restoreSnapshot(&world, nullptr, good.size()));
  // After all the refusals the untouched snapshot must still be accepted, which shows that the
  // cases failed for their own bytes and not because the world had stopped restoring.
  ASSERT_TRUE(CollisionWorld_restoreSnapshot(&world, good.data(), good.size()));
  // A buffer too small is not written.
  std::vector<uint8_t> small(good.size() - 1, 0xab);
  // The return value is the size needed even when the buffer is one byte short, so a caller can
  // tell failure by comparing it with the size passed in.
  EXPECT_EQ(CollisionWorld_saveSnapshot(&world, small.data(), small.size()), good.size());
  EXPECT_EQ(small[0], 0xab);
}

TEST(CollisionWorldSnapshot, StaticBoxesUnchangedSinceTheBuildAreNamedNotCopied) {
  // A maze of boxes adds nothing to a snapshot until one of them changes.
  std::vector<staticObject> maze;
  for (int i = 0; i < 10000; ++i) {
    maze.push_back(block(static_cast<float>(i % 100), static_cast<float>(i / 100), 1.0f, 1.0f));
  }
  CollisionWorld world{};
  CollisionWorld_build(&world, maze.data(), static_cast<int>(maze.size()));
  const movingObject m = mover(50.0f, 200.0f, 0.0f, -0.25f, 0.5f, 0.5f);
  CollisionWorld_addMover(&world, &m);
  const size_t named = CollisionWorld_saveSnapshot(&world, nullptr, 0);
  // With the header and one mover at 64 bytes each, about 128 bytes are expected; 10000 boxes
  // could not fit in 200.
  EXPECT_LT(named, 200u);
  const std::vector<uint8_t> unchanged = save(&world);
  CollisionWorld_removeStaticObject(&world, 7);
  const std::vector<uint8_t> changed = save(&world);
  // A box is four floats, 16 bytes, so one removal makes the snapshot carry the whole array, over
  // 160000 bytes.
  EXPECT_GT(changed.size(), 10000u * 16u);
  // Either restores into the other's state.
  ASSERT_TRUE(CollisionWorld_restoreSnapshot(&world, unchanged.data(), unchanged.size()));
  EXPECT_TRUE(CollisionWorld_staticObjectPresent(&world, 7));
  ASSERT_TRUE(CollisionWorld_restoreSnapshot(&world, changed.data(), changed.size()));
  EXPECT_FALSE(CollisionWorld_staticObjectPresent(&world, 7));
  ASSERT_TRUE(CollisionWorld_restoreSnapshot(&world, unchanged.data(), unchanged.size()));
  EXPECT_TRUE(CollisionWorld_staticObjectPresent(&world, 7));
  // Equal bytes show that the restored world again counts its boxes as unchanged since the build;
  // otherwise this save would be the large one.
  EXPECT_EQ(save(&world), unchanged);
}

// The last step's pairs, which the world keeps without user data, are written as the format's
// 32-byte event records with none and began 0: one per mover and box or mover it touched or
// sensed, in ascending mover id, then touches before sensors, boxes before movers, ascending
// index, with the face of its first contact. The begin events after them carry user data.
TEST(CollisionWorldSnapshot, PairsAreWrittenAsEventsWithoutUserData) {
  CollisionWorld world{};
  buildScene(&world, 7u, 400);
  for (int step = 0; step < 30; ++step) CollisionWorld_step(&world);
  const std::vector<uint8_t> bytes = save(&world);
  // Copies through memcpy because an offset into the byte vector need not be aligned for the type
  // read.
  const auto i32 = [&bytes](size_t at) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  const auto u64 = [&bytes](size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  const int32_t present = i32(40);
  const int32_t filters = i32(44);
  const int32_t contacts = i32(48);
  const int32_t pairs = i32(52);
  const int32_t begins = i32(56);
  // No mover was removed, so the ids run from 0 to present - 1 without gaps, which the loop below
  // depends on.
  ASSERT_EQ(present, CollisionWorld_numberOfMovers(&world));
  // Skips the header, 16 bytes per filter, 64 per mover and 12 per contact to reach the first
  // pair. With 10 filters, 400 movers and 500 contacts that would be 64 + 160 + 25600 + 6000 =
  // 31824.
  size_t at = 64 + static_cast<size_t>(filters) * 16 + static_cast<size_t>(present) * 64 +
              static_cast<size_t>(contacts) * 12;
  int32_t expected = 0;
  int sensed = 0;
  int moversMet = 0;
  for (int32_t id = 0; id < present; ++id) {
    int count = 0;
    const collisionContact* list = CollisionWorld_contacts(&world, id, &count);
    std::map<std::tuple<uint8_t, uint8_t, int32_t>, uint8_t> faces;
    for (int k = 0; k < count; ++k) {
      // The map sorts by sensor, kind and index, which is the order of the records. emplace leaves
      // an existing key alone, so two contacts with the same box give one pair with the face of
      // the first.
      faces.emplace(std::make_tuple(list[k].sensor, list[k].kind, list[k].index), list[k].face);
    }
    for (const auto& pair : faces) {
      SCOPED_TRACE(testing::Message() << "mover " << id << ", other " << std::get<2>(pair.first));
      // Stops before the reads run past the pairs into the begin events.
      ASSERT_LT(expected, pairs);
      EXPECT_EQ(i32(at), id);
      EXPECT_EQ(i32(at + 4), std::get<2>(pair.first));
      EXPECT_EQ(u64(at + 8), 0u);
      EXPECT_EQ(u64(at + 16), 0u);
      EXPECT_EQ(bytes[at + 24], std::get<1>(pair.first));
      EXPECT_EQ(bytes[at + 25], std::get<0>(pair.first));
      EXPECT_EQ(bytes[at + 26], pair.second);
      EXPECT_EQ(bytes[at + 27], 0u);
      EXPECT_EQ(i32(at + 28), 0);
      at += 32;
      ++expected;
      sensed += std::get<0>(pair.first);
      moversMet += std::get<1>(pair.first) == COLLISION_CONTACT_MOVER ? 1 : 0;
    }
  }
  EXPECT_EQ(expected, pairs);
  // Guards against a scene so quiet that the loop above would pass with little or nothing to
  // check.
  EXPECT_GT(pairs, 20);
  EXPECT_GT(sensed, 0);
  EXPECT_GT(moversMet, 0);
  int count = 0;
  const collisionEvent* begun = CollisionWorld_beginEvents(&world, &count);
  ASSERT_EQ(count, begins);
  // The offset was left just after the last pair, where the begin events start; this holds only if
  // the number of pairs matched.
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(i32(at), begun[k].mover);
    EXPECT_EQ(u64(at + 8), begun[k].moverUserData);
    EXPECT_EQ(u64(at + 16), begun[k].otherUserData);
    EXPECT_EQ(bytes[at + 27], 1u);
    at += 32;
  }
}
