// How fast the collision world steps a crowd, and how that grows with the threads: the demo's
// crowd (movers of the player's size on random free tiles of a seeded maze, each steered by the
// seeded random walk) at 1,000 to 1,000,000 movers on 1 to 15 threads. Only the world's step is
// timed; the walk's steering between steps is not. Counters: the time a step costs per mover and
// thread, the share of movers whose hull touched another's, and the heap bytes a mover.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CollisionWorldInternal.h"
#include "Maze.h"
#include "WorldState.h"
#include "demo/Crowd.h"

using namespace veltrane;

namespace {

// Steps the crowd walks before any is timed, so that it is under way rather than at rest.
const int kWarmUpSteps = 24;

// A square maze of side tiles, its walls as static boxes in the order the rows are stored.
struct mazeLevel {
  std::vector<staticObject> walls;
  CollisionGrid grid;
  Bounds bounds;
  Vector2 start;
};

void makeMazeLevel(mazeLevel* level, int side) {
  Maze maze{};
  Maze_generate(&maze, side, side, 2026u);
  for (int row = 0; row < maze.height; ++row) {
    for (int column = 0; column < maze.width; ++column) {
      if (maze.wall[static_cast<size_t>(row * maze.width + column)] != 0) {
        level->walls.push_back(staticObject{
            Vector2{static_cast<float>(column), static_cast<float>(maze.height - 1 - row)}, 1.0f,
            1.0f});
      }
    }
  }
  CollisionGrid_build(&level->grid, level->walls.data(), static_cast<int>(level->walls.size()));
  level->bounds = Bounds{0.0f, 0.0f, static_cast<float>(side), static_cast<float>(side)};
  const int middle = (side / 2) | 1;
  level->start = Vector2{static_cast<float>(middle), static_cast<float>(side - 1 - middle)};
}

// The 1,000,000-tile maze holds about 500,000 free tiles: a million movers get one of 4,000,000.
int sideFor(int movers) { return movers > 400000 ? 2001 : 1001; }

struct crowdRun {
  Crowd crowd;
  Simulation player;
  size_t staticBytes;  // the world's heap bytes with no movers: its static boxes and their cells
};

// One crowd of each size, placed once and shared by the runs at every thread count.
crowdRun* crowdOf(int movers) {
  static std::map<int, std::unique_ptr<mazeLevel>> levels;
  static std::map<int, std::unique_ptr<crowdRun>> runs;
  std::unique_ptr<crowdRun>& run = runs[movers];
  if (run) {
    return run.get();
  }
  const int side = sideFor(movers);
  std::unique_ptr<mazeLevel>& level = levels[side];
  if (!level) {
    level.reset(new mazeLevel());
    makeMazeLevel(level.get(), side);
  }
  run.reset(new crowdRun());
  std::string error;
  if (!Crowd_place(&run->crowd, &level->grid, level->bounds, level->start, movers, CROWD_SEED,
                   &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  CollisionWorld empty{};
  CollisionWorld_build(&empty, level->walls.data(), static_cast<int>(level->walls.size()));
  run->staticBytes = CollisionWorld_memoryBytes(&empty);
  Simulation_initLevel(&run->player, &level->grid, level->start);
  CollisionWorld_setThreads(&run->crowd.world, 15);
  for (int step = 0; step < kWarmUpSteps; ++step) {
    Crowd_step(&run->crowd, &run->player);
  }
  return run.get();
}

// range(0) movers on range(1) threads.
void BM_CrowdStep(benchmark::State& state) {
  const int movers = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  crowdRun* run = crowdOf(movers);
  CollisionWorld_setThreads(&run->crowd.world, threads);
  double seconds = 0.0;
  int64_t notAlone = 0;
  int64_t groupsOfMore = 0;
  int32_t largestGroup = 0;
  for (auto _ : state) {
    Crowd_step(&run->crowd, &run->player);
    state.SetIterationTime(run->crowd.lastStepSeconds);
    seconds += run->crowd.lastStepSeconds;
    int32_t groups = 0;
    int32_t largest = 0;
    int32_t grouped = 0;
    CollisionWorld_lastStepGroups(run->crowd.world.state, &groups, &largest, &grouped);
    notAlone += grouped;
    groupsOfMore += groups - (movers - grouped);
    largestGroup = std::max(largestGroup, largest);
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["ns_a_mover_thread"] = seconds / steps * 1e9 * threads / movers;
  if (threads > 1) {
    state.counters["touching"] = static_cast<double>(notAlone) / steps / movers;
    // The mean size of the groups of more than one, and the largest in any step.
    state.counters["group"] = groupsOfMore > 0 ? static_cast<double>(notAlone) / groupsOfMore : 0.0;
    state.counters["largest"] = largestGroup;
  }
  state.counters["bytes_a_mover"] =
      static_cast<double>(CollisionWorld_memoryBytes(&run->crowd.world) - run->staticBytes) /
      movers;
}
BENCHMARK(BM_CrowdStep)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {1, 2, 4, 8, 15}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The parallel step's whole work on the caller's thread alone: a job system that runs each task
// at once, though it claims two workers. Against BM_CrowdStep's one thread, what grouping the
// movers and laying the grid out in parallel form costs; machine load barely touches it.
void* runAtOnce(CollisionTaskFunction task, int32_t itemCount, int32_t, void* taskContext, void*) {
  task(0, itemCount, 0, taskContext);
  return nullptr;
}

void nothingToFinish(void*, void*) {}

void BM_CrowdStepSpreadOnOneThread(benchmark::State& state) {
  const int movers = static_cast<int>(state.range(0));
  crowdRun* run = crowdOf(movers);
  const CollisionJobSystem inline_{runAtOnce, nothingToFinish, nullptr, 2};
  CollisionWorld_setJobSystem(&run->crowd.world, &inline_);
  double seconds = 0.0;
  for (auto _ : state) {
    Crowd_step(&run->crowd, &run->player);
    state.SetIterationTime(run->crowd.lastStepSeconds);
    seconds += run->crowd.lastStepSeconds;
  }
  state.counters["ns_a_mover"] = seconds / static_cast<double>(state.iterations()) * 1e9 / movers;
  CollisionWorld_setThreads(&run->crowd.world, 1);
}
BENCHMARK(BM_CrowdStepSpreadOnOneThread)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The packed horde: range(0) movers of the player's size in an open walled room, in random id
// order, each steered every step toward the room's centre at up to an eighth a step on each axis,
// on range(1) threads. Warmed up until they are one blob, whose hulls all touch.
struct hordeRun {
  CollisionWorld world{};
  float centre = 0.0f;
};

void hordeSteer(hordeRun* run) {
  const int32_t n = CollisionWorld_numberOfMovers(&run->world);
  for (int32_t id = 0; id < n; ++id) {
    movingObject* m = CollisionWorld_mover(&run->world, id);
    const float dx = run->centre - m->position.x;
    const float dy = run->centre - m->position.y;
    m->velocity =
        Vector2{std::max(-0.125f, std::min(0.125f, dx)), std::max(-0.125f, std::min(0.125f, dy))};
  }
}

hordeRun* hordeOf(int movers) {
  static std::map<int, std::unique_ptr<hordeRun>> runs;
  std::unique_ptr<hordeRun>& run = runs[movers];
  if (run) return run.get();
  run.reset(new hordeRun());
  float side = 8.0f;
  while (side * side < static_cast<float>(movers) * 8.0f) side *= 2.0f;
  run->centre = side / 2.0f;
  const staticObject walls[] = {staticObject{Vector2{-1.0f, -1.0f}, side + 2.0f, 1.0f},
                                staticObject{Vector2{-1.0f, side}, side + 2.0f, 1.0f},
                                staticObject{Vector2{-1.0f, 0.0f}, 1.0f, side},
                                staticObject{Vector2{side, 0.0f}, 1.0f, side}};
  CollisionWorld_build(&run->world, walls, 4);
  std::mt19937 random(CROWD_SEED);
  std::uniform_int_distribution<int> place(0, static_cast<int>(side) * 4 - 8);
  CollisionWorld_reserveMovers(&run->world, movers);
  for (int i = 0; i < movers; ++i) {
    movingObject m{};
    m.position =
        Vector2{static_cast<float>(place(random)) / 4.0f, static_cast<float>(place(random)) / 4.0f};
    m.lastPosition = m.position;
    m.width = 1.0f;
    m.height = 1.0f;
    CollisionWorld_addMover(&run->world, &m);
  }
  CollisionWorld_setThreads(&run->world, 15);
  for (int step = 0; step < 600; ++step) {
    hordeSteer(run.get());
    CollisionWorld_step(&run->world);
  }
  return run.get();
}

void BM_HordeStep(benchmark::State& state) {
  const int movers = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  hordeRun* run = hordeOf(movers);
  CollisionWorld_setThreads(&run->world, threads);
  for (auto _ : state) {
    state.PauseTiming();
    hordeSteer(run);
    state.ResumeTiming();
    CollisionWorld_step(&run->world);
  }
  int32_t groups = 0;
  int32_t largest = 0;
  int32_t grouped = 0;
  CollisionWorld_lastStepGroups(run->world.state, &groups, &largest, &grouped);
  state.counters["largest"] = largest;
  state.counters["levels"] = CollisionWorld_lastStepLevels(run->world.state);
  // The world's heap bytes over its movers: its four walls are a few hundred bytes of them.
  state.counters["bytes_a_mover"] =
      static_cast<double>(CollisionWorld_memoryBytes(&run->world)) / movers;
}
BENCHMARK(BM_HordeStep)
    ->ArgsProduct({{1000, 20000}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMicrosecond);

// The horde's parallel step on the caller's thread alone, on a job system that claims eight
// workers: what ordering the work by levels costs over stepping the blob whole, unmoved by load.
void BM_HordeStepSpreadOnOneThread(benchmark::State& state) {
  const int movers = static_cast<int>(state.range(0));
  hordeRun* run = hordeOf(movers);
  const CollisionJobSystem inline_{runAtOnce, nothingToFinish, nullptr, 8};
  CollisionWorld_setJobSystem(&run->world, &inline_);
  for (auto _ : state) {
    state.PauseTiming();
    hordeSteer(run);
    state.ResumeTiming();
    CollisionWorld_step(&run->world);
  }
  state.counters["levels"] = CollisionWorld_lastStepLevels(run->world.state);
  CollisionWorld_setThreads(&run->world, 1);
}
BENCHMARK(BM_HordeStepSpreadOnOneThread)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// One mover, the player's box alone, through the world on the same maze: the step that a mover's
// share of a crowd's step is measured against. Its walk is timed with it, a few nanoseconds.
void BM_OneMoverStep(benchmark::State& state) {
  crowdRun* run = crowdOf(1);
  CollisionWorld* world = &run->crowd.world;
  int64_t step = 0;
  for (auto _ : state) {
    movingObject* box = CollisionWorld_mover(world, 0);
    Crowd_walk(CROWD_SEED, 1, step++, box);
    box->velocity.x = steer(box->velocity.x, box->moveX);
    box->velocity.y = steer(box->velocity.y, box->moveY);
    CollisionWorld_step(world);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneMoverStep);

}  // namespace

BENCHMARK_MAIN();
