// The grid must give exactly the full scan's result: position, lastPosition, velocity and the
// warning, bit for bit, and the same stretches in its trace, over scenes of every kind a level or
// a fuzzer makes. Its query must return what a brute-force overlap check does, in the same order.
#include <veltrane/CollisionGrid.h>
#include "TestBoxes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Maze.h"
#include "SeededScenes.h"
#include "demo/Simulation.h"

using namespace veltrane;

namespace {

// The seeded maker of scenes; its floats come from raw mt19937 output so they are the same on
// every standard library.
struct SceneMaker : SeededNumbers {
  SceneMaker() : SeededNumbers(20261222u) {}
  float raw() { return floatFromBits(random()); }
  // Now and then a value replaced by NaN, an infinity, a huge value or raw bits.
  float spoil(float value) {
    if (below(40) != 0) return value;
    const float bad[] = {NAN, INFINITY, -INFINITY, 3.0e38f, -0.0f, 1.0e-40f, raw()};
    return bad[below(7)];
  }
};

enum sceneKind {
  SCENE_MAZE,        // unit tiles of a maze, the box in a corridor
  SCENE_FREE,        // boxes of any size and place, at moderate distances
  SCENE_HUGE_TINY,   // 10,000-unit walls among 0.01-unit slivers
  SCENE_FAR,         // a maze ten million units from the origin
  SCENE_FAST,        // a maze crossed at hundreds of units a step
  SCENE_TIES,        // everything on a 1/8 grid, so that contacts begin at exactly equal times
  SCENE_NON_FINITE,  // NaN, infinities, negative and zero sizes anywhere
  NUMBER_OF_SCENE_KINDS
};

void addMaze(SceneMaker* make, std::vector<staticObject>* statics, Vector2 offset) {
  Maze maze{};
  Maze_generate(&maze, 5 + static_cast<int>(make->below(14)), 5 + static_cast<int>(make->below(14)),
                make->random());
  for (int row = 0; row < maze.height; ++row) {
    for (int column = 0; column < maze.width; ++column) {
      if (maze.wall[static_cast<size_t>(row * maze.width + column)] != 0) {
        statics->push_back(
            staticObject{Vector2{offset.x + static_cast<float>(column),
                                 offset.y + static_cast<float>(maze.height - 1 - row)},
                         1.0f, 1.0f});
      }
    }
  }
  // Shuffle some mazes, so that array order is not raster order.
  if (make->below(3) == 0) {
    for (size_t i = statics->size(); i > 1; --i) {
      std::swap((*statics)[i - 1], (*statics)[make->below(static_cast<uint32_t>(i))]);
    }
  }
}

// A static world of the kind, rebuilt every few hundred scenes. Most have more boxes than the
// grid scans in full, so that its cells decide what is tested.
void makeWorld(SceneMaker* make, sceneKind kind, std::vector<staticObject>* statics) {
  statics->clear();
  switch (kind) {
    case SCENE_MAZE:
    case SCENE_FAST: addMaze(make, statics, Vector2{make->eighths(64), make->eighths(64)}); break;
    case SCENE_FAR:
      addMaze(
          make, statics,
          Vector2{make->below(2) != 0 ? 1.0e7f : -1.0e7f, make->below(2) != 0 ? 1.0e7f : -1.0e7f});
      break;
    case SCENE_FREE:
      for (int i = 6 + static_cast<int>(make->below(48)); i > 0; --i) {
        statics->push_back(
            staticObject{Vector2{make->uniform(-12.0f, 12.0f), make->uniform(-12.0f, 12.0f)},
                         make->uniform(0.01f, 6.0f), make->uniform(0.01f, 6.0f)});
      }
      break;
    case SCENE_HUGE_TINY:
      for (int i = 6 + static_cast<int>(make->below(40)); i > 0; --i) {
        const bool huge = make->below(6) == 0;
        const float size = huge ? 10000.0f : 0.01f * static_cast<float>(1 + make->below(4));
        const float length = huge ? make->uniform(0.5f, 2.0f) : 0.01f;
        const bool across = make->below(2) != 0;
        statics->push_back(
            staticObject{Vector2{make->uniform(-6.0f, 6.0f) - (huge && across ? 5000.0f : 0.0f),
                                 make->uniform(-6.0f, 6.0f) - (huge && !across ? 5000.0f : 0.0f)},
                         across ? size : length, across ? length : size});
      }
      break;
    case SCENE_TIES:
      for (int i = 6 + static_cast<int>(make->below(36)); i > 0; --i) {
        statics->push_back(staticObject{Vector2{make->eighths(48), make->eighths(48)},
                                        0.125f * static_cast<float>(1 + make->below(24)),
                                        0.125f * static_cast<float>(1 + make->below(24))});
      }
      break;
    case SCENE_NON_FINITE:
      for (int i = 6 + static_cast<int>(make->below(36)); i > 0; --i) {
        statics->push_back(staticObject{
            Vector2{make->spoil(make->eighths(48)), make->spoil(make->eighths(48))},
            make->spoil(make->uniform(-1.0f, 4.0f)), make->spoil(make->uniform(-1.0f, 4.0f))});
      }
      break;
    case NUMBER_OF_SCENE_KINDS: break;
  }
}

// A moving box for the world: near a random static box (or anywhere), moving as the kind moves.
movingObject makeBox(SceneMaker* make, sceneKind kind, const std::vector<staticObject>& statics) {
  movingObject box{};
  const bool tiled = kind == SCENE_MAZE || kind == SCENE_FAST || kind == SCENE_FAR;
  box.width = tiled ? 0.125f * static_cast<float>(2 + make->below(7)) : make->uniform(0.05f, 3.0f);
  box.height = tiled ? 0.125f * static_cast<float>(2 + make->below(7)) : make->uniform(0.05f, 3.0f);
  if (kind == SCENE_TIES) {
    box.width = 0.125f * static_cast<float>(1 + make->below(16));
    box.height = 0.125f * static_cast<float>(1 + make->below(16));
  }
  Vector2 near{0.0f, 0.0f};
  if (!statics.empty()) {
    near = statics[make->below(static_cast<uint32_t>(statics.size()))].position;
  }
  if (!std::isfinite(near.x) || !std::isfinite(near.y) || std::fabs(near.x) > 1.0e8f ||
      std::fabs(near.y) > 1.0e8f) {
    near = Vector2{0.0f, 0.0f};
  }
  // Beside it, on the 1/8 grid for tiled and tie scenes, so edges meet faces exactly.
  const bool onEighths = tiled || kind == SCENE_TIES;
  box.lastPosition = Vector2{near.x + (onEighths ? make->eighths(16) : make->uniform(-2.0f, 2.0f)),
                             near.y + (onEighths ? make->eighths(16) : make->uniform(-2.0f, 2.0f))};
  const float speed = kind == SCENE_FAST ? 300.0f : tiled ? 0.125f : 2.0f;
  if (onEighths && kind != SCENE_FAST) {
    box.velocity =
        Vector2{make->eighths(8) * speed * 8.0f / 8.0f, make->eighths(8) * speed * 8.0f / 8.0f};
  } else {
    box.velocity = Vector2{make->uniform(-speed, speed), make->uniform(-speed, speed)};
  }
  // Demo-like axis-aligned motion now and then: into a corridor's end or along a wall.
  if (make->below(4) == 0) {
    (make->below(2) != 0 ? box.velocity.x : box.velocity.y) = 0.0f;
  }
  if (kind == SCENE_NON_FINITE) {
    box.lastPosition = Vector2{make->spoil(box.lastPosition.x), make->spoil(box.lastPosition.y)};
    box.velocity = Vector2{make->spoil(box.velocity.x), make->spoil(box.velocity.y)};
    box.width = make->spoil(box.width);
    box.height = make->spoil(box.height);
  }
  box.position = Vector2{box.lastPosition.x + box.velocity.x, box.lastPosition.y + box.velocity.y};
  return box;
}

const char* const KIND_NAMES[] = {"maze", "free", "huge and tiny", "far",
                                  "fast", "ties", "non-finite"};

// Where a difference was found; built only for a failure, a message per scene being slow.
#define AT(what) what << " in " << KIND_NAMES[kind] << " world " << world << " scene " << scene

bool sameBits(const movingObject& a, const movingObject& b) {
  return bitsOf(a.position.x) == bitsOf(b.position.x) &&
         bitsOf(a.position.y) == bitsOf(b.position.y) &&
         bitsOf(a.lastPosition.x) == bitsOf(b.lastPosition.x) &&
         bitsOf(a.lastPosition.y) == bitsOf(b.lastPosition.y) &&
         bitsOf(a.velocity.x) == bitsOf(b.velocity.x) &&
         bitsOf(a.velocity.y) == bitsOf(b.velocity.y);
}

TEST(CollisionGrid, ResolvesEverySceneKindBitForBitAsTheFullScan) {
  SceneMaker make;
  std::vector<staticObject> statics;
  CollisionGrid grid{};
  collisionTrace fullTrace{};
  collisionTrace gridTrace{};
  long scenesWithContact = 0;
  long warnings = 0;
  StderrCounter errors;
  for (int world = 0; world < 7 * 700; ++world) {
    const sceneKind kind = static_cast<sceneKind>(world % NUMBER_OF_SCENE_KINDS);
    makeWorld(&make, kind, &statics);
    // The grid keeps its own copy: the array is gone before it is used.
    {
      const std::vector<staticObject> copy = statics;
      CollisionGrid_build(&grid, copy.data(), static_cast<int>(copy.size()));
    }
    const int n = static_cast<int>(statics.size());
    for (int scene = 0; scene < 220; ++scene) {
      const movingObject start = makeBox(&make, kind, statics);
      // The warning goes to stderr: each of the three calls must write it or not alike.
      movingObject full = start;
      movingObject viaGrid = start;
      movingObject gridTraced = start;
      const long before = errors.written();
      resolveCollisionsTraced(&full, statics.data(), n, &fullTrace);
      const long afterFull = errors.written();
      CollisionGrid_resolveCollisions(&grid, &viaGrid);
      const long afterGrid = errors.written();
      CollisionGrid_resolveCollisionsTraced(&grid, &gridTraced, &gridTrace);
      const long afterGridTraced = errors.written();

      EXPECT_TRUE(sameBits(viaGrid, full)) << AT("position, lastPosition or velocity");
      EXPECT_TRUE(sameBits(gridTraced, full)) << AT("traced position, lastPosition or velocity");
      EXPECT_EQ(afterGrid - afterFull, afterFull - before) << AT("the warning");
      EXPECT_EQ(afterGridTraced - afterGrid, afterFull - before) << AT("the traced warning");
      ASSERT_EQ(gridTrace.numberOfStretches, fullTrace.numberOfStretches) << AT("stretches");
      EXPECT_EQ(
          std::memcmp(gridTrace.stretches, fullTrace.stretches,
                      sizeof(collisionStretch) * static_cast<size_t>(fullTrace.numberOfStretches)),
          0)
          << AT("the stretches");
      // One block of cells a pass, never more boxes than the full scan's every box each pass.
      if (n > 0) {
        EXPECT_EQ(gridTrace.numberOfCellBlocks, fullTrace.numberOfStaticObjectsTested / n)
            << AT("cell blocks");
      }
      EXPECT_LE(gridTrace.numberOfStaticObjectsTested, fullTrace.numberOfStaticObjectsTested)
          << AT("boxes tested");
      EXPECT_EQ(bitsOf(gridTrace.cellSize), bitsOf(grid.cellSize)) << AT("cell size");
      if (HasFailure()) {
        return;
      }
      scenesWithContact += fullTrace.stretches[0].staticObjectIndex >= 0 ? 1 : 0;
      warnings += afterFull > before ? 1 : 0;
    }
  }
  // The scenes must exercise what they are meant to: contacts in a good share of them.
  EXPECT_GT(scenesWithContact, 7 * 700 * 220 / 5);
  std::printf("%ld of %d scenes met a box, %ld warned\n", scenesWithContact, 7 * 700 * 220,
              warnings);
}

void collectIndex(void* context, int index) {
  static_cast<std::vector<int>*>(context)->push_back(index);
}

TEST(CollisionGrid, QueryReturnsTheOverlappingBoxesInArrayOrder) {
  SceneMaker make;
  std::vector<staticObject> statics;
  CollisionGrid grid{};
  std::vector<int> viaGrid;
  std::vector<int> expected;
  long found = 0;
  for (int world = 0; world < 7 * 60; ++world) {
    const sceneKind kind = static_cast<sceneKind>(world % NUMBER_OF_SCENE_KINDS);
    makeWorld(&make, kind, &statics);
    CollisionGrid_build(&grid, statics.data(), static_cast<int>(statics.size()));
    for (int query = 0; query < 100; ++query) {
      const movingObject box = makeBox(&make, kind, statics);
      // Rectangles from a point to a whole level, some reversed, some touching faces exactly.
      const float reach = query % 10 == 0 ? 1.0e9f : make.uniform(0.0f, 30.0f);
      float left = box.lastPosition.x - make.uniform(0.0f, reach);
      float right = box.lastPosition.x + make.uniform(0.0f, reach);
      float bottom = box.lastPosition.y - make.uniform(0.0f, reach);
      float top = box.lastPosition.y + make.uniform(0.0f, reach);
      if (query % 7 == 0) std::swap(left, right);
      if (query % 13 == 0) top = INFINITY;
      if (query % 17 == 0) left = NAN;
      expected.clear();
      for (int i = 0; i < static_cast<int>(statics.size()); ++i) {
        const staticObject s = statics[static_cast<size_t>(i)];
        if (s.position.x < right && s.position.x + s.width > left && s.position.y < top &&
            s.position.y + s.height > bottom) {
          expected.push_back(i);
        }
      }
      viaGrid.clear();
      CollisionGrid_forEachOverlapping(&grid, left, bottom, right, top, collectIndex, &viaGrid);
      ASSERT_EQ(viaGrid, expected) << KIND_NAMES[kind] << " world " << world << " query " << query;
      found += static_cast<long>(expected.size());
    }
  }
  EXPECT_GT(found, 1000);
}

// What the view's query can visit is never more than the grid says, for rectangles of that size
// anywhere, so a frame's room made from it is enough.
TEST(CollisionGrid, MostOverlappingBoundsEveryQueryOfThatSize) {
  SceneMaker make;
  std::vector<staticObject> statics;
  CollisionGrid grid{};
  std::vector<int> visited;
  long tight = 0;
  for (int world = 0; world < 7 * 20; ++world) {
    const sceneKind kind = static_cast<sceneKind>(world % NUMBER_OF_SCENE_KINDS);
    makeWorld(&make, kind, &statics);
    CollisionGrid_build(&grid, statics.data(), static_cast<int>(statics.size()));
    const float width = make.uniform(0.0f, 40.0f);
    const float height = make.uniform(0.0f, 30.0f);
    const int most = CollisionGrid_mostOverlapping(&grid, width, height);
    ASSERT_LE(most, static_cast<int>(statics.size()));
    int largest = 0;
    for (int query = 0; query < 200; ++query) {
      const movingObject box = makeBox(&make, kind, statics);
      const float left = box.lastPosition.x - make.uniform(0.0f, width);
      const float bottom = box.lastPosition.y - make.uniform(0.0f, height);
      visited.clear();
      CollisionGrid_forEachOverlapping(&grid, left, bottom, left + width, bottom + height,
                                       collectIndex, &visited);
      ASSERT_LE(static_cast<int>(visited.size()), most)
          << KIND_NAMES[kind] << " world " << world << " query " << query;
      largest = std::max(largest, static_cast<int>(visited.size()));
    }
    tight += most <= 4 * largest + 8 ? 1 : 0;
  }
  // A bound that said "every box" each time would pass the above and reserve far too much.
  EXPECT_GT(tight, 7 * 20 / 2);
  // A maze of unit tiles: a view 32 x 24 units covers at most 35 x 27 cells of one tile each.
  Maze generated{};
  Maze_generate(&generated, 301, 301, 43u);
  std::vector<staticObject> maze;
  for (int row = 0; row < generated.height; ++row) {
    for (int column = 0; column < generated.width; ++column) {
      if (generated.wall[static_cast<size_t>(row * generated.width + column)] != 0) {
        maze.push_back(
            staticObject{{static_cast<float>(column), static_cast<float>(row)}, 1.0f, 1.0f});
      }
    }
  }
  CollisionGrid_build(&grid, maze.data(), static_cast<int>(maze.size()));
  EXPECT_LE(CollisionGrid_mostOverlapping(&grid, 32.0f, 24.0f), 35 * 27);
  EXPECT_GE(CollisionGrid_mostOverlapping(&grid, 32.0f, 24.0f), 32 * 24 / 2);
  EXPECT_EQ(CollisionGrid_mostOverlapping(&grid, NAN, 24.0f), static_cast<int>(maze.size()));
}

TEST(CollisionGrid, EmptyGridLetsTheBoxMoveAndVisitsNothing) {
  CollisionGrid grid{};
  CollisionGrid_build(&grid, nullptr, 0);
  movingObject box{};
  box.width = 1.0f;
  box.height = 1.0f;
  box.lastPosition = Vector2{2.0f, 3.0f};
  box.velocity = Vector2{0.125f, -0.125f};
  box.position = Vector2{2.125f, 2.875f};
  CollisionGrid_resolveCollisions(&grid, &box);
  EXPECT_EQ(box.position.x, 2.125f);
  EXPECT_EQ(box.position.y, 2.875f);
  std::vector<int> visited;
  CollisionGrid_forEachOverlapping(&grid, -INFINITY, -INFINITY, INFINITY, INFINITY, collectIndex,
                                   &visited);
  EXPECT_TRUE(visited.empty());
  EXPECT_EQ(CollisionGrid_numberOfStaticObjects(&grid), 0);
}

// More boxes than the grid's entries can count are refused: the grid is left empty, which the
// caller is told, and the array (here far shorter than the count) is not read.
TEST(CollisionGrid, RefusesMoreBoxesThanItCanCount) {
  const staticObject floor = block(-8.0f, -1.0f, 16.0f, 1.0f);
  CollisionGrid grid{};
  ASSERT_TRUE(CollisionGrid_build(&grid, &floor, 1));
  EXPECT_FALSE(CollisionGrid_build(&grid, &floor, COLLISION_GRID_MAX_STATIC_OBJECTS + 1));
  EXPECT_FALSE(CollisionGrid_build(&grid, &floor, INT32_MAX));
  EXPECT_EQ(CollisionGrid_numberOfStaticObjects(&grid), 0);
  movingObject box = stepping(Vector2{0.0f, 0.0f}, Vector2{0.0f, -0.5f});
  CollisionGrid_resolveCollisions(&grid, &box);
  EXPECT_EQ(box.position.y, -0.5f);
  // Built again within the limit, it is whole again.
  EXPECT_TRUE(CollisionGrid_build(&grid, &floor, 1));
  box = stepping(Vector2{0.0f, 0.0f}, Vector2{0.0f, -0.5f});
  CollisionGrid_resolveCollisions(&grid, &box);
  EXPECT_EQ(box.position.y, 0.0f);
}

// The limit rests on two bounds, checked here where they are tightest: boxes far larger than the
// typical one, each in as many cells as a placed box may be, and sparse boxes spread wide, which
// push the number of cells up. At most 64 entries a box, at most 2n + 64 cells.
TEST(CollisionGrid, EntriesAndCellsStayWithinTheBoundsTheLimitRestsOn) {
  std::mt19937 random(99u);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<staticObject> statics;
    const int small = 1 + static_cast<int>(random() % 40);
    const float spread = trial % 2 == 0 ? 16.0f : 100000.0f;
    std::uniform_real_distribution<float> at(-spread, spread);
    for (int i = 0; i < small; ++i) {
      statics.push_back(block(at(random), at(random), 1.0f, 1.0f));
    }
    for (int i = static_cast<int>(random() % 40); i > 0; --i) {
      const float side = 1.0f + static_cast<float>(random() % 9);
      statics.push_back(block(at(random), at(random), side, side));
    }
    CollisionGrid grid{};
    ASSERT_TRUE(CollisionGrid_build(&grid, statics.data(), static_cast<int>(statics.size())));
    const int64_t n = static_cast<int64_t>(statics.size());
    const int64_t cells = int64_t{grid.cellsAcross} * grid.cellsDown;
    EXPECT_LE(static_cast<int64_t>(grid.cellEntries.size()), 64 * n);
    EXPECT_LE(cells, 2 * n + 64);
  }
}

// The point of the grid: steering through a large maze, a pass looks at a handful of boxes.
TEST(CollisionGrid, StepInALargeMazeTestsOnlyNearbyBoxes) {
  Maze maze{};
  Maze_generate(&maze, 101, 101, 7u);
  std::vector<staticObject> statics;
  for (int row = 0; row < maze.height; ++row) {
    for (int column = 0; column < maze.width; ++column) {
      if (maze.wall[static_cast<size_t>(row * maze.width + column)] != 0) {
        statics.push_back(staticObject{
            Vector2{static_cast<float>(column), static_cast<float>(maze.height - 1 - row)}, 1.0f,
            1.0f});
      }
    }
  }
  CollisionGrid grid{};
  CollisionGrid_build(&grid, statics.data(), static_cast<int>(statics.size()));
  EXPECT_LE(CollisionGrid_memoryBytes(&grid), 32u * statics.size());
  Simulation simulation{};
  Simulation_initLevel(&simulation, &grid, Vector2{1.0f, static_cast<float>(maze.height - 2)});
  simulation.box.width = 0.75f;
  simulation.box.height = 0.75f;
  const steerKey keys[] = {STEER_RIGHT, STEER_DOWN, STEER_LEFT, STEER_UP};
  long passes = 0;
  long tested = 0;
  collisionTrace trace{};
  std::mt19937 random(3u);
  for (int step = 0; step < 10000; ++step) {
    if (step % 40 == 0) {
      Simulation_keyUp(&simulation, keys[random() % 4]);
      Simulation_keyDown(&simulation, keys[random() % 4]);
    }
    movingObject full = simulation.box;
    Simulation_stepTraced(&simulation, &trace);
    // The same step through the full scan, from the state before it.
    full.velocity.x = steer(full.velocity.x, full.moveX);
    full.velocity.y = steer(full.velocity.y, full.moveY);
    full.lastPosition = full.position;
    full.position = Vector2{full.position.x + full.velocity.x, full.position.y + full.velocity.y};
    resolveCollisions(&full, statics.data(), static_cast<int>(statics.size()));
    ASSERT_EQ(bitsOf(simulation.box.position.x), bitsOf(full.position.x)) << "step " << step;
    ASSERT_EQ(bitsOf(simulation.box.position.y), bitsOf(full.position.y)) << "step " << step;
    passes += trace.numberOfCellBlocks;
    tested += trace.numberOfStaticObjectsTested;
    // Each pass's block of cells holds the box wherever that pass's stretch took it.
    const float w = simulation.box.width;
    const float h = simulation.box.height;
    for (int k = 0; k < trace.numberOfCellBlocks && k < trace.numberOfStretches; ++k) {
      const Vector2 low = trace.cellBlockLow[k];
      const Vector2 high = trace.cellBlockHigh[k];
      for (const Vector2 p : {trace.stretches[k].from, trace.stretches[k].to}) {
        ASSERT_TRUE(p.x >= low.x && p.x + w <= high.x && p.y >= low.y && p.y + h <= high.y)
            << "step " << step << " pass " << k;
      }
    }
    EXPECT_EQ(trace.cellSize, 1.0f);
  }
  EXPECT_LT(static_cast<double>(tested) / static_cast<double>(passes), 8.0);
}

}  // namespace
