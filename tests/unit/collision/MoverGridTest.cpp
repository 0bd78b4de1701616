// The grid over the movers' hulls: whatever the scene (a crowd over a level, laid out row after
// row; clusters far apart, hashed; hulls too large, not finite, or more than the grid has room
// for), a gathering finds exactly the movers whose hulls meet the motion, plus those placed in no
// cell, ascending; the layout is the same array whichever order its blocks and stripes run in;
// and the groups it joins are those of every overlapping pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <ostream>
#include <random>
#include <vector>

#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "MoverGrid.h"
#include "WorldState.h"

using namespace veltrane;

namespace {

// Room for a gathering's movers, repeats included.
const int kGatherRoom = 8192;

struct gridScene {
  const char* name;
  int movers;
  // The i-th hull, from a seeded random source.
  std::function<collisionHull(int, std::mt19937*)> hull;
  bool dense;      // expected layout: row after row
  bool allPlaced;  // every hull placed in cells
};

void PrintTo(const gridScene& scene, std::ostream* out) { *out << scene.name; }

float uniform(std::mt19937* random, float low, float high) {
  return low + (high - low) * static_cast<float>((*random)() >> 8) * (1.0f / 16777216.0f);
}

collisionHull around(float x, float y, float w, float h) {
  return collisionHull{x, y, x + w, y + h};
}

const gridScene kScenes[] = {
    {"crowd over a level", 3000,
     [](int, std::mt19937* r) {
       return around(uniform(r, 0.0f, 100.0f), uniform(r, 0.0f, 100.0f), uniform(r, 0.5f, 1.5f),
                     uniform(r, 0.5f, 1.5f));
     },
     true, true},
    // Spread so thin that the hulls' cells outnumber the buckets sixfold: laid out row after row
    // on cells four times their side.
    {"crowd spread thin", 3000,
     [](int, std::mt19937* r) {
       return around(uniform(r, 0.0f, 400.0f), uniform(r, 0.0f, 400.0f), uniform(r, 0.5f, 1.5f),
                     uniform(r, 0.5f, 1.5f));
     },
     true, true},
    {"clusters far apart", 3000,
     [](int i, std::mt19937* r) {
       const float cx = (i % 3 == 0) ? -1.0e6f : (i % 3 == 1 ? 0.0f : 3.0e6f);
       return around(cx + uniform(r, 0.0f, 40.0f), uniform(r, 0.0f, 40.0f), 1.0f, 1.0f);
     },
     false, true},
    {"huge and not finite", 2000,
     [](int i, std::mt19937* r) {
       if (i % 97 == 5) return around(0.0f, 0.0f, 60.0f, 60.0f);
       if (i == 11) return collisionHull{NAN, 0.0f, 1.0f, 1.0f};
       if (i == 12) return collisionHull{-INFINITY, -INFINITY, INFINITY, INFINITY};
       if (i == 13) return around(2.0e12f, 0.0f, 1.0f, 1.0f);
       return around(uniform(r, 0.0f, 50.0f), uniform(r, 0.0f, 50.0f), 1.0f, 1.0f);
     },
     true, false},
    // A packed horde: a dozen or more hulls a cell, nearly all touching, and one cell holding a
    // stack of eighty on top of them (more than a cell's movers joined on the stack at once).
    {"packed pile", 2000,
     [](int i, std::mt19937* r) {
       if (i % 25 == 0) return around(5.0f, 5.0f, 1.0f, 1.0f);
       return around(uniform(r, 0.0f, 12.0f), uniform(r, 0.0f, 12.0f), uniform(r, 0.8f, 1.2f),
                     uniform(r, 0.8f, 1.2f));
     },
     true, true},
    // Three in ten hulls spanning 9 to 16 cells of a unit, the rest one or two: more entries than
    // the room's four a mover, so the later ones go in no cell.
    {"past the room", 2000,
     [](int i, std::mt19937* r) {
       const float size = i % 10 < 3 ? 3.0f : 0.1f;
       return around(uniform(r, 0.0f, 60.0f), uniform(r, 0.0f, 60.0f), size, size);
     },
     true, false},
};

bool meets(collisionHull h, collisionHull e) {
  return h.left <= e.right && e.left <= h.right && h.bottom <= e.top && e.bottom <= h.top;
}

void makeWorld(CollisionWorld* world, const gridScene& scene) {
  std::mt19937 random(2026u);
  for (int i = 0; i < scene.movers; ++i) {
    movingObject m{};
    m.width = 1.0f;
    m.height = 1.0f;
    CollisionWorld_addMover(world, &m);
  }
  for (int i = 0; i < scene.movers; ++i)
    world->state->hulls[static_cast<size_t>(i)] = scene.hull(i, &random);
}

// Runs each task's items one at a time, last first: no block or stripe may depend on the order.
void runBackwards(void*, CollisionTaskFunction task, int32_t itemCount, int32_t, void* context) {
  for (int32_t item = itemCount - 1; item >= 0; --item) task(item, item + 1, 0, context);
}

class MoverGridScenes : public ::testing::TestWithParam<gridScene> {};

TEST_P(MoverGridScenes, GatheringFindsExactlyTheHullsMet) {
  const gridScene& scene = GetParam();
  CollisionWorld world{};
  makeWorld(&world, scene);
  WorldState* self = world.state;
  const bool allPlaced = MoverGrid_layOut(self, nullptr, nullptr);
  EXPECT_EQ(allPlaced, scene.allPlaced);
  EXPECT_EQ(self->moverGridDense != 0, scene.dense);
  const int n = scene.movers;
  std::mt19937 random(7u);
  std::vector<int32_t> found(kGatherRoom);
  for (int q = 0; q < 400; ++q) {
    // Half the queries are movers' own hulls, half rectangles anywhere near the scene.
    const int32_t id = q % 2 == 0 ? static_cast<int32_t>(random() % static_cast<uint32_t>(n)) : -1;
    const collisionHull e = id >= 0 ? self->hulls[static_cast<size_t>(id)]
                                    : around(uniform(&random, -5.0f, 100.0f),
                                             uniform(&random, -5.0f, 100.0f), 3.0f, 2.0f);
    if (!std::isfinite(e.left + e.right + e.bottom + e.top)) continue;
    std::vector<int32_t> expected;
    for (int32_t j = 0; j < n; ++j) {
      if (j == id) continue;
      if (self->moverPlaced[static_cast<size_t>(j)] == 0 ||
          meets(self->hulls[static_cast<size_t>(j)], e)) {
        expected.push_back(j);
      }
    }
    const int count = MoverGrid_gather(self, id, collisionMoverInfo{}, false, e, found.data(),
                                       static_cast<int>(found.size()));
    if (count < 0) {
      // More than the room: only allowed when more are found than it holds, counting repeats.
      EXPECT_GT(expected.size(), 0u);
      continue;
    }
    ASSERT_EQ(std::vector<int32_t>(found.begin(), found.begin() + count), expected)
        << scene.name << ", query " << q;
  }
}

TEST_P(MoverGridScenes, LayoutIsTheSameWhateverOrderItsStagesRunIn) {
  const gridScene& scene = GetParam();
  CollisionWorld inOrder{};
  CollisionWorld backwards{};
  makeWorld(&inOrder, scene);
  makeWorld(&backwards, scene);
  MoverGrid_layOut(inOrder.state, nullptr, nullptr);
  const collisionStageTasks tasks{runBackwards, nullptr};
  MoverGrid_layOut(backwards.state, &tasks, nullptr);
  const WorldState* a = inOrder.state;
  const WorldState* b = backwards.state;
  ASSERT_EQ(a->moverBucketsUsed, b->moverBucketsUsed);
  const size_t used = static_cast<size_t>(a->moverBucketsUsed);
  const std::vector<int32_t> startsA(a->moverBucketStart.begin(),
                                     a->moverBucketStart.begin() + used + 1);
  const std::vector<int32_t> startsB(b->moverBucketStart.begin(),
                                     b->moverBucketStart.begin() + used + 1);
  ASSERT_EQ(startsA, startsB);
  const size_t total = static_cast<size_t>(startsA.back());
  EXPECT_TRUE(std::equal(a->moverBucketEntries.begin(), a->moverBucketEntries.begin() + total,
                         b->moverBucketEntries.begin()));
  EXPECT_EQ(a->numberOfAlwaysTestedMovers, b->numberOfAlwaysTestedMovers);
  // Each bucket ascends, as the step's order needs.
  for (size_t bucket = 0; bucket < used; ++bucket) {
    EXPECT_TRUE(std::is_sorted(a->moverBucketEntries.begin() + startsA[bucket],
                               a->moverBucketEntries.begin() + startsA[bucket + 1]));
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, MoverGridScenes, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<gridScene>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Movers handed out since the last layout are gathered by their boxes until the next one, which
// clears their flags: a few by their list, a crowd's worth block by block. A flag left set would
// hide that mover from every later gathering.
TEST(MoverGrid, LayingOutClearsTheChangedMoversWhateverTheirNumber) {
  const gridScene& scene = kScenes[0];
  for (const int changed : {5, scene.movers / 2, scene.movers}) {
    SCOPED_TRACE(changed);
    CollisionWorld world{};
    makeWorld(&world, scene);
    WorldState* self = world.state;
    MoverGrid_layOut(self, nullptr, nullptr);
    for (int32_t id = 0; id < changed; ++id) MoverGrid_markChanged(self, (id * 7) % scene.movers);
    const collisionStageTasks tasks{runBackwards, nullptr};
    MoverGrid_layOut(self, &tasks, nullptr);
    EXPECT_TRUE(self->changedMovers.empty());
    EXPECT_EQ(std::count(self->moverChanged.begin(), self->moverChanged.end(), uint8_t{1}), 0);
    std::vector<int32_t> found(kGatherRoom);
    for (int32_t id = 0; id < scene.movers; id += 97) {
      const collisionHull e = self->hulls[static_cast<size_t>(id)];
      std::vector<int32_t> expected;
      for (int32_t j = 0; j < scene.movers; ++j) {
        if (j != id && meets(self->hulls[static_cast<size_t>(j)], e)) expected.push_back(j);
      }
      const int count = MoverGrid_gather(self, id, collisionMoverInfo{}, false, e, found.data(),
                                         static_cast<int>(found.size()));
      ASSERT_EQ(std::vector<int32_t>(found.begin(), found.begin() + std::max(count, 0)), expected)
          << "mover " << id;
    }
  }
}

// Scenes with a hull in no cell are left out: the step runs those in order, without groups.
TEST(MoverGrid, GroupsAreThoseOfEveryOverlappingPair) {
  for (const gridScene& scene : kScenes) {
    if (!scene.allPlaced) continue;
    SCOPED_TRACE(scene.name);
    CollisionWorld world{};
    makeWorld(&world, scene);
    MoverGroups groups;
    MoverGroups_reset(&groups, scene.movers);
    const collisionStageTasks tasks{runBackwards, nullptr};
    ASSERT_TRUE(MoverGrid_layOut(world.state, &tasks, &groups));
    // The same groups by brute force: every pair compared.
    std::vector<int32_t> root(static_cast<size_t>(scene.movers));
    std::iota(root.begin(), root.end(), 0);
    std::function<int32_t(int32_t)> find = [&](int32_t x) {
      return root[static_cast<size_t>(x)] == x
                 ? x
                 : root[static_cast<size_t>(x)] = find(root[static_cast<size_t>(x)]);
    };
    const collisionHull* hulls = world.state->hulls.data();
    for (int32_t i = 0; i < scene.movers; ++i) {
      for (int32_t j = i + 1; j < scene.movers; ++j) {
        if (CollisionWorld_hullsOverlap(hulls[i], hulls[j])) {
          const int32_t ri = find(i);
          const int32_t rj = find(j);
          root[static_cast<size_t>(std::max(ri, rj))] = std::min(ri, rj);
        }
      }
    }
    for (int32_t i = 0; i < scene.movers; ++i) {
      ASSERT_EQ(MoverGroups_find(&groups, i), find(i)) << scene.name << ", mover " << i;
    }
  }
}

}  // namespace

// Movers changed since the layout are gathered by their boxes, not the hulls the grid holds them
// by: a few from their list, past its room from every mover's flag, whose readers (the walk, the
// next layout's clearing) then cannot trust the list. Past the room but under a sixteenth of the
// crowd, the layout would clear only the listed flags, hiding the rest from every gathering after.
TEST(MoverGrid, ChangedMoversAreGatheredByTheirBoxesWhateverTheirNumber) {
  const int32_t n = 20000;
  const int32_t kChanged[] = {5, CHANGED_MOVERS_LISTED, CHANGED_MOVERS_LISTED + 1, n / 16 - 50, n};
  for (const int32_t changed : kChanged) {
    SCOPED_TRACE(changed);
    CollisionWorld world{};
    WorldState* self = world.state;
    std::mt19937 random(2026u);
    for (int32_t i = 0; i < n; ++i) {
      movingObject m{};
      m.position = Vector2{uniform(&random, 0.0f, 200.0f), uniform(&random, 0.0f, 200.0f)};
      m.width = 1.0f;
      m.height = 1.0f;
      CollisionWorld_addMover(&world, &m);
    }
    auto boxHull = [&](int32_t id) {
      const movingObject& m = self->movers[static_cast<size_t>(id)];
      return around(m.position.x, m.position.y, m.width, m.height);
    };
    for (int32_t i = 0; i < n; ++i) self->hulls[static_cast<size_t>(i)] = boxHull(i);
    MoverGrid_layOut(self, nullptr, nullptr);
    // Moved far from where the grid holds them, into one corner of the level.
    std::vector<uint8_t> moved(static_cast<size_t>(n), 0);
    for (int32_t k = 0; k < changed; ++k) {
      const int32_t id = static_cast<int32_t>((static_cast<int64_t>(k) * 7919) % n);
      moved[static_cast<size_t>(id)] = 1;
      MoverGrid_markChanged(self, id);
      self->movers[static_cast<size_t>(id)].position =
          Vector2{uniform(&random, 0.0f, 20.0f), uniform(&random, 0.0f, 20.0f)};
    }
    std::vector<int32_t> found(kGatherRoom);
    auto expectGathered = [&](bool byBoxes) {
      std::mt19937 queries(7u);
      for (int q = 0; q < 60; ++q) {
        // Half in the corner the changed went to, half anywhere on the level.
        const float reach = q % 2 == 0 ? 20.0f : 200.0f;
        const collisionHull e =
            around(uniform(&queries, 0.0f, reach), uniform(&queries, 0.0f, reach), 3.0f, 2.0f);
        std::vector<int32_t> expected;
        for (int32_t j = 0; j < n; ++j) {
          const bool byBox = byBoxes && moved[static_cast<size_t>(j)] != 0;
          if (meets(byBox ? boxHull(j) : self->hulls[static_cast<size_t>(j)], e)) {
            expected.push_back(j);
          }
        }
        const int count = MoverGrid_gather(self, -1, collisionMoverInfo{}, false, e, found.data(),
                                           static_cast<int>(found.size()));
        ASSERT_GE(count, 0);
        ASSERT_EQ(std::vector<int32_t>(found.begin(), found.begin() + count), expected)
            << "query " << q;
      }
    };
    expectGathered(true);
    // Laid out again over their new boxes: every flag cleared, every mover found by its hull.
    for (int32_t i = 0; i < n; ++i) self->hulls[static_cast<size_t>(i)] = boxHull(i);
    MoverGrid_layOut(self, nullptr, nullptr);
    EXPECT_EQ(self->numberOfChangedMovers, 0);
    EXPECT_EQ(std::count(self->moverChanged.begin(), self->moverChanged.end(), uint8_t{1}), 0);
    expectGathered(false);
  }
}

// The list of changed movers is a fixed room, not a slot for every mover.
TEST(MoverGrid, TheChangedMoversListHasAFixedRoom) {
  CollisionWorld world{};
  for (int32_t i = 0; i < 3 * CHANGED_MOVERS_LISTED; ++i) {
    movingObject m{};
    m.width = 1.0f;
    m.height = 1.0f;
    CollisionWorld_addMover(&world, &m);
  }
  EXPECT_LE(world.state->changedMovers.capacity(), static_cast<size_t>(CHANGED_MOVERS_LISTED));
  for (int32_t i = 0; i < 3 * CHANGED_MOVERS_LISTED; ++i) MoverGrid_markChanged(world.state, i);
  EXPECT_EQ(world.state->changedMovers.size(), static_cast<size_t>(CHANGED_MOVERS_LISTED));
  EXPECT_EQ(world.state->numberOfChangedMovers, 3 * CHANGED_MOVERS_LISTED);
}

TEST(MoverGrid, ALayoutWithoutRoomInTheOutboxLeavesTheGridAsItWas) {
  // The layout's scratch is the outbox's free room. With a step's contacts filling it, a layout
  // (a push-out's) changes nothing: the grid, its changed movers and its validity stay, so that
  // every gathering still finds what it found; with the room free again it lays out.
  CollisionWorld world{};
  makeWorld(&world, kScenes[0]);
  WorldState* self = world.state;
  ASSERT_TRUE(MoverGrid_layOut(self, nullptr, nullptr));
  for (int32_t id = 0; id < 10; ++id) MoverGrid_markChanged(self, id * 7);
  const std::vector<int32_t> starts(self->moverBucketStart.begin(), self->moverBucketStart.end());
  const std::vector<int32_t> entries(self->moverBucketEntries.begin(),
                                     self->moverBucketEntries.end());
  const std::vector<uint8_t> changed(self->moverChanged.begin(), self->moverChanged.end());
  CollisionWorld_openOutboxes(self, 1);
  self->outboxNextChunk = static_cast<int32_t>(self->outbox.size() / OUTBOX_CHUNK);
  EXPECT_FALSE(MoverGrid_layOut(self, nullptr, nullptr));
  EXPECT_EQ(std::vector<int32_t>(self->moverBucketStart.begin(), self->moverBucketStart.end()),
            starts);
  EXPECT_EQ(std::vector<int32_t>(self->moverBucketEntries.begin(), self->moverBucketEntries.end()),
            entries);
  EXPECT_EQ(std::vector<uint8_t>(self->moverChanged.begin(), self->moverChanged.end()), changed);
  EXPECT_EQ(self->numberOfChangedMovers, 10);
  EXPECT_EQ(self->moverGridValid, 1);
  CollisionWorld_openOutboxes(self, 1);
  EXPECT_TRUE(MoverGrid_layOut(self, nullptr, nullptr));
  EXPECT_EQ(self->numberOfChangedMovers, 0);
}
