// "Threads may share the grid": several threads resolve boxes through one grid at once, traced and
// untraced, query it and scan its array in full, and each gets exactly the bits one thread gets.
// Built under ThreadSanitizer (the tsan preset), a data race in any of them fails the test.
#include <veltrane/CollisionGrid.h>
#include <veltrane/CollisionSystem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Maze.h"

using namespace veltrane;

namespace {

// A box on one step through the maze, from a corridor or a wall's side, at up to 3 units a step.
std::vector<movingObject> makeBoxes(const std::vector<staticObject>& walls, int count) {
  std::mt19937 random(2024u);
  std::uniform_real_distribution<float> speed(-3.0f, 3.0f);
  std::vector<movingObject> boxes;
  for (int i = 0; i < count; ++i) {
    const staticObject& near = walls[random() % walls.size()];
    movingObject box{};
    box.width = i % 3 == 0 ? 0.5f : 1.0f;
    box.height = i % 5 == 0 ? 0.75f : 1.0f;
    box.lastPosition = Vector2{near.position.x + static_cast<float>(random() % 5) - 2.0f,
                               near.position.y + static_cast<float>(random() % 5) - 2.0f};
    box.velocity = i % 2 == 0 ? Vector2{0.125f * static_cast<float>(random() % 3) - 0.125f,
                                        0.125f * static_cast<float>(random() % 3) - 0.125f}
                              : Vector2{speed(random), speed(random)};
    box.position =
        Vector2{box.lastPosition.x + box.velocity.x, box.lastPosition.y + box.velocity.y};
    boxes.push_back(box);
  }
  return boxes;
}

// What one box's work gives: the grid's resolution, its traced one, the full scan's, and the
// indices a query around it visits, summed.
struct Result {
  movingObject viaGrid;
  movingObject viaTracedGrid;
  movingObject viaFullScan;
  int32_t stretches;
  int64_t visitedSum;
};

void addIndex(void* context, int index) { *static_cast<int64_t*>(context) += index + 1; }

Result work(const CollisionGrid* grid, const std::vector<staticObject>& walls, movingObject box,
            collisionTrace* trace, bool fullScan) {
  Result result{};
  result.viaGrid = box;
  CollisionGrid_resolveCollisions(grid, &result.viaGrid);
  result.viaTracedGrid = box;
  CollisionGrid_resolveCollisionsTraced(grid, &result.viaTracedGrid, trace);
  result.stretches = trace->numberOfStretches;
  result.viaFullScan = box;
  if (fullScan) {
    resolveCollisions(&result.viaFullScan, walls.data(), static_cast<int>(walls.size()));
  }
  CollisionGrid_forEachOverlapping(grid, box.position.x - 2.0f, box.position.y - 2.0f,
                                   box.position.x + 3.0f, box.position.y + 3.0f, addIndex,
                                   &result.visitedSum);
  return result;
}

TEST(GridThreads, SeveralThreadsResolveThroughOneGridWithTheSerialBits) {
  Maze maze{};
  Maze_generate(&maze, 151, 151, 11u);
  std::vector<staticObject> walls;
  for (int row = 0; row < maze.height; ++row) {
    for (int column = 0; column < maze.width; ++column) {
      if (maze.wall[static_cast<size_t>(row * maze.width + column)] != 0) {
        walls.push_back(staticObject{
            Vector2{static_cast<float>(column), static_cast<float>(maze.height - 1 - row)}, 1.0f,
            1.0f});
      }
    }
  }
  CollisionGrid grid{};
  ASSERT_TRUE(CollisionGrid_build(&grid, walls.data(), static_cast<int>(walls.size())));
  const std::vector<movingObject> boxes = makeBoxes(walls, 4000);
  // The full scan of 11,000 walls is slow under the sanitizer: every 40th box takes it.
  const auto fullScanOf = [](size_t i) { return i % 40 == 0; };

  std::vector<Result> serial(boxes.size());
  collisionTrace trace{};
  for (size_t i = 0; i < boxes.size(); ++i) {
    serial[i] = work(&grid, walls, boxes[i], &trace, fullScanOf(i));
  }

  // Every thread does every box, each starting at its own place, so that they meet in the same
  // cells at the same moments; all start together.
  const int threads = 4;
  std::vector<std::vector<Result>> parallel(threads, std::vector<Result>(boxes.size()));
  std::atomic<int> ready{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      collisionTrace ownTrace{};
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      for (size_t k = 0; k < boxes.size(); ++k) {
        const size_t i = (k + static_cast<size_t>(t) * boxes.size() / threads) % boxes.size();
        parallel[static_cast<size_t>(t)][i] =
            work(&grid, walls, boxes[i], &ownTrace, fullScanOf(i));
      }
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }

  int met = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    met += serial[i].stretches > 1 ? 1 : 0;
    for (int t = 0; t < threads; ++t) {
      const Result& got = parallel[static_cast<size_t>(t)][i];
      ASSERT_EQ(std::memcmp(&got.viaGrid, &serial[i].viaGrid, sizeof got.viaGrid), 0)
          << "box " << i << ", thread " << t;
      ASSERT_EQ(std::memcmp(&got.viaTracedGrid, &serial[i].viaTracedGrid, sizeof got.viaGrid), 0)
          << "box " << i << ", thread " << t;
      ASSERT_EQ(std::memcmp(&got.viaFullScan, &serial[i].viaFullScan, sizeof got.viaGrid), 0)
          << "box " << i << ", thread " << t;
      ASSERT_EQ(got.stretches, serial[i].stretches) << "box " << i << ", thread " << t;
      ASSERT_EQ(got.visitedSum, serial[i].visitedSum) << "box " << i << ", thread " << t;
    }
    // The grid and the full scan agree where both ran.
    if (fullScanOf(i)) {
      ASSERT_EQ(std::memcmp(&serial[i].viaGrid, &serial[i].viaFullScan, sizeof serial[i].viaGrid),
                0)
          << "box " << i;
    }
  }
  // The boxes must meet walls, or the test would show little.
  EXPECT_GT(met, static_cast<int>(boxes.size()) / 4);
}

}  // namespace
