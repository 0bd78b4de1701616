// The groups of touching movers: each group's members linked in ascending id from its smallest,
// the same groups as a plain search of the graph finds, and the same arrays to the last entry
// whichever threads joined the pairs and in whatever order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "MoverGroups.h"

using namespace veltrane;

namespace {

typedef std::vector<std::pair<int32_t, int32_t>> pairList;

// Each group, as the lists its root heads, in ascending root.
std::vector<std::vector<int32_t>> groupsOf(const MoverGroups* groups) {
  std::vector<std::vector<int32_t>> result;
  for (int32_t mover = 0; mover < groups->numberOfMovers; ++mover) {
    if (MoverGroups_isRoot(groups, mover)) {
      result.emplace_back();
      for (int32_t m = mover; m != -1; m = MoverGroups_next(groups, m)) {
        result.back().push_back(m);
      }
    }
  }
  return result;
}

// The components by a breadth-first search, members ascending, in ascending smallest member.
std::vector<std::vector<int32_t>> searchedGroups(int32_t n, const pairList& pairs) {
  std::vector<std::vector<int32_t>> neighbours(static_cast<size_t>(n));
  for (const auto& p : pairs) {
    neighbours[static_cast<size_t>(p.first)].push_back(p.second);
    neighbours[static_cast<size_t>(p.second)].push_back(p.first);
  }
  std::vector<bool> seen(static_cast<size_t>(n), false);
  std::vector<std::vector<int32_t>> result;
  for (int32_t start = 0; start < n; ++start) {
    if (seen[static_cast<size_t>(start)]) continue;
    std::vector<int32_t> group{start};
    seen[static_cast<size_t>(start)] = true;
    for (size_t i = 0; i < group.size(); ++i) {
      for (int32_t other : neighbours[static_cast<size_t>(group[i])]) {
        if (!seen[static_cast<size_t>(other)]) {
          seen[static_cast<size_t>(other)] = true;
          group.push_back(other);
        }
      }
    }
    std::sort(group.begin(), group.end());
    result.push_back(group);
  }
  return result;
}

void groupSerially(MoverGroups* groups, int32_t n, const pairList& pairs) {
  MoverGroups_reset(groups, n);
  for (const auto& p : pairs) {
    MoverGroups_join(groups, p.first, p.second);
  }
  MoverGroups_flatten(groups, 0, n);
  MoverGroups_link(groups);
}

// The pairs split among threads, joined at once, then flattened by as many threads.
void groupOnThreads(MoverGroups* groups, int32_t n, const pairList& pairs, int threads) {
  MoverGroups_reset(groups, n);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); i < pairs.size(); i += static_cast<size_t>(threads)) {
        MoverGroups_join(groups, pairs[i].first, pairs[i].second);
      }
    });
  }
  for (std::thread& thread : running) thread.join();
  running.clear();
  for (int t = 0; t < threads; ++t) {
    running.emplace_back(
        [&, t] { MoverGroups_flatten(groups, n * t / threads, n * (t + 1) / threads); });
  }
  for (std::thread& thread : running) thread.join();
  running.clear();
  // The links across blocks on this thread, then the blocks on as many threads, a share each.
  MoverGroups_linkAcrossBlocks(groups);
  const int32_t blocks = MoverGroups_numberOfLinkBlocks(groups);
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      MoverGroups_linkBlocks(groups, blocks * t / threads, blocks * (t + 1) / threads);
    });
  }
  for (std::thread& thread : running) thread.join();
}

}  // namespace

TEST(MoverGroupsTest, SmallGraphsGroupAsTheirComponents) {
  struct groupCase {
    const char* name;
    int32_t n;
    pairList pairs;
    std::vector<std::vector<int32_t>> expected;
  };
  const groupCase cases[] = {
      {"one mover", 1, {}, {{0}}},
      {"none touching", 3, {}, {{0}, {1}, {2}}},
      {"a pair", 2, {{1, 0}}, {{0, 1}}},
      {"a chain joined from its far end", 5, {{3, 4}, {2, 3}, {1, 2}}, {{0}, {1, 2, 3, 4}}},
      {"two groups interleaved", 6, {{0, 4}, {1, 5}, {4, 2}, {3, 5}}, {{0, 2, 4}, {1, 3, 5}}},
      {"a pair with itself and twice", 3, {{2, 2}, {0, 2}, {2, 0}}, {{0, 2}, {1}}},
      {"a star round the last", 5, {{4, 0}, {4, 1}, {4, 3}}, {{0, 1, 3, 4}, {2}}},
  };
  for (const groupCase& c : cases) {
    SCOPED_TRACE(c.name);
    MoverGroups groups;
    groupSerially(&groups, c.n, c.pairs);
    EXPECT_EQ(groupsOf(&groups), c.expected);
  }
}

// Seeded graphs from two movers to a hundred thousand, from one big group to none touching:
// joined on 1, 2, 3 and 8 threads, the arrays are exactly those of a serial run, and the groups
// those the search finds. A reused record gives the same as a fresh one.
TEST(MoverGroupsTest, ThreadsGiveTheSerialArraysOnSeededGraphs) {
  struct graphCase {
    int32_t n;
    double pairsPerMover;  // random pairs among near ids
    int32_t span;          // how far apart in id a pair's movers may be
  };
  const graphCase cases[] = {{2, 1.0, 1},       {100, 0.3, 5},    {1000, 0.0, 1},
                             {1000, 2.0, 1000}, {20000, 0.6, 30}, {100000, 0.25, 4},
                             {100000, 1.0, 2}};
  MoverGroups reused;
  for (const graphCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " movers, " << c.pairsPerMover << " pairs each");
    std::mt19937 random(static_cast<uint32_t>(c.n) * 7u + 1u);
    pairList pairs;
    const int64_t count = static_cast<int64_t>(c.pairsPerMover * c.n);
    for (int64_t i = 0; i < count; ++i) {
      const int32_t a = static_cast<int32_t>(random() % static_cast<uint32_t>(c.n));
      const int32_t b = std::min(c.n - 1, a + static_cast<int32_t>(random() % c.span));
      pairs.emplace_back(random() % 2 == 0 ? std::make_pair(a, b) : std::make_pair(b, a));
    }
    if (c.pairsPerMover == 1.0 && c.span == 2) {
      // Every mover touches the next: one group of all.
      pairs.clear();
      for (int32_t m = 0; m + 1 < c.n; ++m) pairs.emplace_back(m + 1, m);
      std::shuffle(pairs.begin(), pairs.end(), random);
    }
    MoverGroups serial;
    groupSerially(&serial, c.n, pairs);
    const std::vector<std::vector<int32_t>> searched = searchedGroups(c.n, pairs);
    EXPECT_EQ(groupsOf(&serial), searched);
    size_t largest = 0;
    for (const std::vector<int32_t>& group : searched) largest = std::max(largest, group.size());
    EXPECT_EQ(serial.largest, static_cast<int32_t>(largest));
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      groupOnThreads(&reused, c.n, pairs, threads);
      EXPECT_TRUE(
          std::equal(serial.parent.begin(), serial.parent.begin() + c.n, reused.parent.begin()));
      EXPECT_TRUE(std::equal(serial.next.begin(), serial.next.begin() + c.n, reused.next.begin()));
      EXPECT_EQ(reused.largest, serial.largest);
    }
  }
}

// The flattening marks the members whose root lies in an earlier block for the links across
// blocks. A record flattened and never linked (its marks left), or last used for more movers,
// groups the next step as a fresh one does: a mark left over links nothing twice.
TEST(MoverGroupsTest, MarksLeftByAnUnlinkedFlatteningLinkNothing) {
  struct stepCase {
    int32_t n;
    pairList pairs;
    bool linked;  // false: flattened only, its marks left for the next
  };
  // 3000 and 4500 lie in later blocks than 0; 2500 and 3000 share a block.
  const stepCase steps[] = {{5000, {{0, 3000}, {0, 4500}}, false},
                            {5000, {{2500, 3000}}, true},
                            {5000, {{0, 4500}}, false},
                            {3000, {{2500, 2999}, {1, 2999}}, true},
                            {5000, {{4500, 4999}}, true}};
  MoverGroups reused;
  for (size_t k = 0; k < sizeof steps / sizeof steps[0]; ++k) {
    SCOPED_TRACE(testing::Message() << "step " << k);
    const stepCase& c = steps[k];
    MoverGroups_reset(&reused, c.n);
    for (const auto& p : c.pairs) MoverGroups_join(&reused, p.first, p.second);
    MoverGroups_flatten(&reused, 0, c.n);
    if (!c.linked) continue;
    MoverGroups_link(&reused);
    MoverGroups fresh;
    groupSerially(&fresh, c.n, c.pairs);
    EXPECT_EQ(groupsOf(&reused), searchedGroups(c.n, c.pairs));
    EXPECT_TRUE(std::equal(fresh.next.begin(), fresh.next.begin() + c.n, reused.next.begin()));
    EXPECT_EQ(reused.largest, fresh.largest);
  }
}

// Cells of seeded hulls, from empty to fuller than a cell joins on its own stack, the hulls in a
// small square so that most of a full cell's touch: joined cell by cell on 1, 3 and 8 threads at
// once, the groups are those of every overlapping pair within a cell.
TEST(MoverGroupsTest, TouchingMoversOfACellGroupAsTheirOverlappingPairs) {
  const int32_t sizes[] = {0, 1, 2, 3, 4, 5, 17, 63, 64, 65, 200};
  std::mt19937 random(2026u);
  std::vector<collisionHull> hulls;
  std::vector<std::vector<int32_t>> cells;
  pairList pairs;
  for (int32_t size : sizes) {
    // Each cell's movers among all the ids so far, ascending as a bucket lists them.
    std::vector<int32_t> cell;
    const float side = 0.6f;
    for (int32_t k = 0; k < size; ++k) {
      const float x = static_cast<float>(random() % 1000) * side / 1000.0f;
      const float y = static_cast<float>(random() % 1000) * side / 1000.0f;
      const float w = 0.05f + static_cast<float>(random() % 100) / 1000.0f;
      cell.push_back(static_cast<int32_t>(hulls.size()));
      hulls.push_back(collisionHull{x, y, x + w, y + w});
    }
    // A mover of an earlier cell in this one too, as a hull spanning two cells is.
    if (size > 0 && !cells.empty() && !cells.back().empty()) {
      cell.insert(cell.begin(), cells.back().front());
    }
    for (size_t i = 0; i < cell.size(); ++i) {
      for (size_t j = i + 1; j < cell.size(); ++j) {
        const collisionHull a = hulls[static_cast<size_t>(cell[i])];
        const collisionHull b = hulls[static_cast<size_t>(cell[j])];
        if (a.left <= b.right && b.left <= a.right && a.bottom <= b.top && b.bottom <= a.top) {
          pairs.emplace_back(cell[i], cell[j]);
        }
      }
    }
    cells.push_back(cell);
  }
  const int32_t n = static_cast<int32_t>(hulls.size());
  const std::vector<std::vector<int32_t>> expected = searchedGroups(n, pairs);
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    MoverGroups groups;
    MoverGroups_reset(&groups, n);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        for (size_t c = static_cast<size_t>(t); c < cells.size();
             c += static_cast<size_t>(threads)) {
          MoverGroups_joinTouching(&groups, cells[c].data(), static_cast<int32_t>(cells[c].size()),
                                   hulls.data());
        }
      });
    }
    for (std::thread& thread : running) thread.join();
    MoverGroups_flatten(&groups, 0, n);
    MoverGroups_link(&groups);
    EXPECT_EQ(groupsOf(&groups), expected);
  }
}

// A full cell of four chains whose ids interleave, each hull meeting only the next of its chain
// (so a set is found only by following touch after touch), with gaps between the chains; and the
// cell filled to the last of a word of bits: each chain is one group, whatever the cell's size.
TEST(MoverGroupsTest, InterleavedChainsOfAFullCellGroupByChain) {
  for (int32_t count : {4, 12, 40, 63, 64}) {
    SCOPED_TRACE(testing::Message() << count << " movers in the cell");
    std::vector<collisionHull> hulls;
    std::vector<int32_t> cell;
    pairList pairs;
    for (int32_t id = 0; id < count; ++id) {
      const float chain = static_cast<float>(id % 4);
      const float link = static_cast<float>(id / 4);
      // Links a half apart, each a half and a sixteenth wide: a link meets only its neighbours.
      hulls.push_back(
          collisionHull{link * 0.5f, chain * 2.0f, link * 0.5f + 0.5625f, chain * 2.0f + 1.0f});
      cell.push_back(id);
      if (id >= 4) pairs.emplace_back(id - 4, id);
    }
    MoverGroups groups;
    MoverGroups_reset(&groups, count);
    MoverGroups_joinTouching(&groups, cell.data(), count, hulls.data());
    MoverGroups_flatten(&groups, 0, count);
    MoverGroups_link(&groups);
    EXPECT_EQ(groupsOf(&groups), searchedGroups(count, pairs));
  }
}
