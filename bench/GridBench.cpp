// How fast the collision grid is: a step through seeded mazes of 1,000 to 1,000,000 tiles against
// the nine-box arena's full scan in the same run, the arena through the grid, and the build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Maze.h"
#include "RandomSteering.h"
#include "demo/Simulation.h"

using namespace veltrane;

namespace {

const int kStates = 1 << 16;

// The moving box as the motion step hands it to the collision system, over a seeded random walk
// of the demo's motion rules; the simulation resolves through its grid when it has one.
std::vector<movingObject> walkStates(Simulation* simulation, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<movingObject> states;
  states.reserve(kStates);
  for (long step = 0; step < kStates; ++step) {
    steerRandomly(simulation, &random, step);
    movingObject box = simulation->box;
    box.velocity.x = steer(box.velocity.x, box.moveX);
    box.velocity.y = steer(box.velocity.y, box.moveY);
    box.lastPosition = box.position;
    box.position = Vector2{box.position.x + box.velocity.x, box.position.y + box.velocity.y};
    states.push_back(box);
    Simulation_step(simulation);
  }
  return states;
}

std::vector<movingObject> arenaStates() {
  Simulation simulation{};
  Simulation_initArena(&simulation);
  return walkStates(&simulation, 42u);
}

// A square maze of about `tiles` unit tiles, its walls as static boxes in raster order.
std::vector<staticObject> mazeWalls(int tiles, Maze* maze) {
  int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(tiles))));
  side += side % 2 == 0 ? 1 : 0;
  Maze_generate(maze, side, side, 2026u);
  std::vector<staticObject> walls;
  for (int row = 0; row < maze->height; ++row) {
    for (int column = 0; column < maze->width; ++column) {
      if (maze->wall[static_cast<size_t>(row * maze->width + column)] != 0) {
        walls.push_back(staticObject{
            Vector2{static_cast<float>(column), static_cast<float>(maze->height - 1 - row)}, 1.0f,
            1.0f});
      }
    }
  }
  return walls;
}

// The demo's 1 x 1 box, started in the maze's middle corridor cell, walking its corridors.
struct mazeRun {
  Maze maze;
  std::vector<staticObject> walls;
  CollisionGrid grid;
  std::vector<movingObject> states;
};

void makeMazeRun(mazeRun* run, int tiles) {
  run->walls = mazeWalls(tiles, &run->maze);
  CollisionGrid_build(&run->grid, run->walls.data(), static_cast<int>(run->walls.size()));
  const int middle = (run->maze.width / 2) | 1;
  Simulation simulation{};
  Simulation_initLevel(
      &simulation, &run->grid,
      Vector2{static_cast<float>(middle), static_cast<float>(run->maze.height - 1 - middle)});
  run->states = walkStates(&simulation, 7u);
}

void BM_ArenaStep(benchmark::State& state) {
  const std::vector<movingObject> states = arenaStates();
  size_t i = 0;
  for (auto _ : state) {
    movingObject box = states[i];
    resolveCollisions(&box, ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
    benchmark::DoNotOptimize(box);
    i = (i + 1) & (states.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
  long passes = 0;
  collisionTrace trace{};
  for (const movingObject& start : states) {
    movingObject box = start;
    resolveCollisionsTraced(&box, ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS, &trace);
    passes += trace.numberOfStaticObjectsTested / NUMBER_OF_STATIC_OBJECTS;
  }
  state.counters["passes_a_step"] =
      static_cast<double>(passes) / static_cast<double>(states.size());
}
BENCHMARK(BM_ArenaStep);

void BM_ArenaGridStep(benchmark::State& state) {
  const std::vector<movingObject> states = arenaStates();
  CollisionGrid grid{};
  CollisionGrid_build(&grid, ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
  size_t i = 0;
  for (auto _ : state) {
    movingObject box = states[i];
    CollisionGrid_resolveCollisions(&grid, &box);
    benchmark::DoNotOptimize(box);
    i = (i + 1) & (states.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArenaGridStep);

// A step through the grid of a maze of range(0) tiles; counters: the boxes a pass tests, the
// passes a step takes, and the distinct tiles the walk's box visited.
void BM_MazeGridStep(benchmark::State& state) {
  mazeRun run{};
  makeMazeRun(&run, static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    movingObject box = run.states[i];
    CollisionGrid_resolveCollisions(&run.grid, &box);
    benchmark::DoNotOptimize(box);
    i = (i + 1) & (run.states.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
  long passes = 0;
  long tested = 0;
  collisionTrace trace{};
  std::vector<uint8_t> visited(run.maze.wall.size(), 0);
  for (const movingObject& start : run.states) {
    movingObject box = start;
    CollisionGrid_resolveCollisionsTraced(&run.grid, &box, &trace);
    passes += trace.numberOfCellBlocks;
    tested += trace.numberOfStaticObjectsTested;
    const int column = static_cast<int>(std::floor(box.position.x + 0.5f));
    const int row = run.maze.height - 1 - static_cast<int>(std::floor(box.position.y + 0.5f));
    if (column >= 0 && column < run.maze.width && row >= 0 && row < run.maze.height) {
      visited[static_cast<size_t>(row * run.maze.width + column)] = 1;
    }
  }
  long tiles = 0;
  for (uint8_t v : visited) tiles += v;
  state.counters["tested_a_pass"] = static_cast<double>(tested) / static_cast<double>(passes);
  state.counters["passes_a_step"] =
      static_cast<double>(passes) / static_cast<double>(run.states.size());
  state.counters["tiles_visited"] = static_cast<double>(tiles);
  state.counters["boxes"] = static_cast<double>(run.walls.size());
}
BENCHMARK(BM_MazeGridStep)->RangeMultiplier(10)->Range(1000, 1000000);

// The same steps through the full scan, for scale (only the small mazes: it grows with the maze).
void BM_MazeFullScanStep(benchmark::State& state) {
  mazeRun run{};
  makeMazeRun(&run, static_cast<int>(state.range(0)));
  const int n = static_cast<int>(run.walls.size());
  size_t i = 0;
  for (auto _ : state) {
    movingObject box = run.states[i];
    resolveCollisions(&box, run.walls.data(), n);
    benchmark::DoNotOptimize(box);
    i = (i + 1) & (run.states.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MazeFullScanStep)->Arg(1000)->Arg(10000);

void collectBox(void* context, int index) {
  static_cast<std::vector<int>*>(context)->push_back(index);
}

// For scale: the full scan over only the boxes within a unit of each step's motion, copied out
// beforehand, which is about what any broad phase leaves the passes to test.
void BM_MazeNearbyFullScanStep(benchmark::State& state) {
  mazeRun run{};
  makeMazeRun(&run, static_cast<int>(state.range(0)));
  std::vector<staticObject> nearby;
  std::vector<size_t> starts;
  std::vector<int> indices;
  for (const movingObject& box : run.states) {
    starts.push_back(nearby.size());
    indices.clear();
    CollisionGrid_forEachOverlapping(
        &run.grid, std::min(box.lastPosition.x, box.position.x) - 1.0f,
        std::min(box.lastPosition.y, box.position.y) - 1.0f,
        std::max(box.lastPosition.x, box.position.x) + box.width + 1.0f,
        std::max(box.lastPosition.y, box.position.y) + box.height + 1.0f, collectBox, &indices);
    for (int index : indices) nearby.push_back(run.walls[static_cast<size_t>(index)]);
  }
  starts.push_back(nearby.size());
  size_t i = 0;
  for (auto _ : state) {
    movingObject box = run.states[i];
    resolveCollisions(&box, nearby.data() + starts[i], static_cast<int>(starts[i + 1] - starts[i]));
    benchmark::DoNotOptimize(box);
    i = (i + 1) & (run.states.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["boxes_a_step"] =
      static_cast<double>(nearby.size()) / static_cast<double>(run.states.size());
}
BENCHMARK(BM_MazeNearbyFullScanStep)->Arg(1000000);

// Building the grid of a maze's walls: items are boxes, so the rate's inverse is the cost a box.
void BM_GridBuild(benchmark::State& state) {
  Maze maze{};
  const std::vector<staticObject> walls = mazeWalls(static_cast<int>(state.range(0)), &maze);
  CollisionGrid grid{};
  for (auto _ : state) {
    CollisionGrid fresh{};
    CollisionGrid_build(&fresh, walls.data(), static_cast<int>(walls.size()));
    benchmark::DoNotOptimize(fresh.cellEntries.data());
    if (state.iterations() == 1) grid = fresh;
  }
  CollisionGrid_build(&grid, walls.data(), static_cast<int>(walls.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(walls.size()));
  state.counters["time_a_box"] = benchmark::Counter(
      static_cast<double>(walls.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_a_box"] =
      static_cast<double>(CollisionGrid_memoryBytes(&grid)) / static_cast<double>(walls.size());
}
BENCHMARK(BM_GridBuild)->RangeMultiplier(10)->Range(1000, 1000000);

}  // namespace

BENCHMARK_MAIN();
