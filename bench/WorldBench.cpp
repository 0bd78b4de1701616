// How fast the collision world is on the 1,000,000-tile maze: one mover's step through the world
// against the grid's resolution of the same steps, crowds of movers per mover against one mover
// steered alike, and the edits of static boxes (moving one, adding many).
#include <benchmark/benchmark.h>

#include <veltrane/CollisionWorld.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Maze.h"
#include "RandomSteering.h"
#include "WorldState.h"
#include "demo/Simulation.h"

using namespace veltrane;

namespace {

const int kStates = 1 << 16;
const int kMazeTiles = 1000000;

// A square maze of about `tiles` unit tiles: its walls as static boxes in raster order, and its
// free tiles.
struct mazeLevel {
  Maze maze;
  std::vector<staticObject> walls;
  std::vector<Vector2> free;
};

void makeMazeLevel(mazeLevel* level, int tiles) {
  int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(tiles))));
  side += side % 2 == 0 ? 1 : 0;
  Maze_generate(&level->maze, side, side, 2026u);
  for (int row = 0; row < level->maze.height; ++row) {
    for (int column = 0; column < level->maze.width; ++column) {
      const Vector2 at{static_cast<float>(column),
                       static_cast<float>(level->maze.height - 1 - row)};
      if (level->maze.wall[static_cast<size_t>(row * level->maze.width + column)] != 0) {
        level->walls.push_back(staticObject{at, 1.0f, 1.0f});
      } else {
        level->free.push_back(at);
      }
    }
  }
}

const mazeLevel& bigMaze() {
  static const mazeLevel* level = [] {
    mazeLevel* made = new mazeLevel{};
    makeMazeLevel(made, kMazeTiles);
    return made;
  }();
  return *level;
}

// The demo's walk through the maze (as the grid's benchmark records it): each step's box as the
// motion step hands it to the collision system.
std::vector<movingObject> mazeWalk(const mazeLevel& level, CollisionGrid* grid) {
  CollisionGrid_build(grid, level.walls.data(), static_cast<int>(level.walls.size()));
  const int middle = (level.maze.width / 2) | 1;
  Simulation simulation{};
  Simulation_initLevel(
      &simulation, grid,
      Vector2{static_cast<float>(middle), static_cast<float>(level.maze.height - 1 - middle)});
  std::mt19937 random(7u);
  std::vector<movingObject> states;
  states.reserve(kStates);
  for (long step = 0; step < kStates; ++step) {
    steerRandomly(&simulation, &random, step);
    movingObject box = simulation.box;
    box.velocity.x = steer(box.velocity.x, box.moveX);
    box.velocity.y = steer(box.velocity.y, box.moveY);
    box.lastPosition = box.position;
    box.position = Vector2{box.position.x + box.velocity.x, box.position.y + box.velocity.y};
    states.push_back(box);
    Simulation_step(&simulation);
  }
  return states;
}

// The recorded steps through the grid alone, for the world's steps below to be compared with.
void BM_MazeGridStep(benchmark::State& state) {
  CollisionGrid grid{};
  const std::vector<movingObject> states = mazeWalk(bigMaze(), &grid);
  size_t i = 0;
  for (auto _ : state) {
    movingObject box = states[i];
    CollisionGrid_resolveCollisions(&grid, &box);
    benchmark::DoNotOptimize(box);
    i = (i + 1) & (states.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MazeGridStep);

// The same steps as a world's single mover: set where it starts and its velocity, then step.
void BM_MazeWorldStep(benchmark::State& state) {
  CollisionGrid grid{};
  const std::vector<movingObject> states = mazeWalk(bigMaze(), &grid);
  CollisionWorld world{};
  CollisionWorld_build(&world, bigMaze().walls.data(), static_cast<int>(bigMaze().walls.size()));
  const int32_t id = CollisionWorld_addMover(&world, &states[0]);
  size_t i = 0;
  for (auto _ : state) {
    movingObject* mover = CollisionWorld_mover(&world, id);
    mover->position = states[i].lastPosition;
    mover->velocity = states[i].velocity;
    CollisionWorld_step(&world);
    benchmark::DoNotOptimize(*CollisionWorld_moverAt(&world, 0));
    i = (i + 1) & (states.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MazeWorldStep);

// range(0) demo-sized movers on random free tiles of the maze, each steered by the demo's rules
// with its arrow keys changed at random every 37 steps; a step's time over the movers is the
// time a mover. Steering runs in the measured loop, as it would in a game.
void mazeWorldCrowd(benchmark::State& state, bool pushesOut) {
  const mazeLevel& level = bigMaze();
  const int n = static_cast<int>(state.range(0));
  CollisionWorld world{};
  CollisionWorld_build(&world, level.walls.data(), static_cast<int>(level.walls.size()));
  CollisionWorld_setPushOut(&world, pushesOut);
  std::mt19937 random(11u);
  // Spread over the whole maze, or (range(1) 1) packed into its first 2% of free tiles.
  const size_t tiles = state.range(1) != 0 ? level.free.size() / 50 : level.free.size();
  for (int k = 0; k < n; ++k) {
    movingObject m{};
    m.width = 1.0f;
    m.height = 1.0f;
    m.position = level.free[random() % tiles];
    CollisionWorld_addMover(&world, &m);
  }
  uint32_t seed = 12345u;
  long step = 0;
  long contacts = 0;
  long moverContacts = 0;
  for (auto _ : state) {
    for (int32_t id = 0; id < n; ++id) {
      movingObject* m = CollisionWorld_mover(&world, id);
      if ((step + id) % 37 == 0) {
        seed = seed * 1664525u + 1013904223u;
        m->moveX = static_cast<int32_t>((seed >> 8) % 3) - 1;
        m->moveY = static_cast<int32_t>((seed >> 16) % 3) - 1;
      }
      m->velocity.x = steer(m->velocity.x, m->moveX);
      m->velocity.y = steer(m->velocity.y, m->moveY);
    }
    CollisionWorld_step(&world);
    ++step;
  }
  for (int32_t id = 0; id < n; ++id) {
    int count = 0;
    const collisionContact* c = CollisionWorld_contacts(&world, id, &count);
    contacts += count > 0 ? 1 : 0;
    for (int k = 0; k < count; ++k) {
      if (c[k].kind == COLLISION_CONTACT_MOVER) {
        ++moverContacts;
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["time_a_mover"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.counters["share_touching"] = static_cast<double>(contacts) / n;
  state.counters["share_touching_a_mover"] = static_cast<double>(moverContacts) / n;
  state.counters["bytes_a_mover"] =
      static_cast<double>(
          world.state->movers.capacity() * sizeof(movingObject) +
          world.state->moverInfo.capacity() * sizeof(collisionMoverInfo) +
          world.state->contacts.capacity() * sizeof(collisionContact) +
          world.state->hulls.capacity() * sizeof(collisionHull) +
          (world.state->moverBucketStart.capacity() + world.state->moverBucketEntries.capacity() +
           world.state->changedMovers.capacity()) *
              sizeof(int32_t) +
          world.state->moverPlaced.capacity() + world.state->moverChanged.capacity()) /
      n;
}
void BM_MazeWorldCrowd(benchmark::State& state) { mazeWorldCrowd(state, false); }
BENCHMARK(BM_MazeWorldCrowd)->Args({1, 0})->Args({10000, 0})->Args({10000, 1});

// The same with push-out on: movers that share a tile are moved apart in the first step, and from
// then on every step asks of each mover whether it begins inside something.
void BM_MazeWorldCrowdPushOut(benchmark::State& state) { mazeWorldCrowd(state, true); }
BENCHMARK(BM_MazeWorldCrowdPushOut)->Args({10000, 0})->Args({10000, 1});

// Movers of the demo's size on random free tiles of a maze, each with a small random velocity,
// stepped 8 times: those headed into a wall stop against it at their first step, and the rest keep
// moving along free corridors, so the last step leaves no contacts.
void addMoversOnFreeTiles(CollisionWorld* world, const mazeLevel& level, int count) {
  std::mt19937 random(11u);
  for (int k = 0; k < count; ++k) {
    movingObject m{};
    m.width = 1.0f;
    m.height = 1.0f;
    m.position = level.free[random() % level.free.size()];
    m.velocity = Vector2{0.0625f * static_cast<float>(static_cast<int>(random() % 5) - 2),
                         0.0625f * static_cast<float>(static_cast<int>(random() % 5) - 2)};
    CollisionWorld_addMover(world, &m);
  }
  for (int step = 0; step < 8; ++step) CollisionWorld_step(world);
}

// Rollback's cost: 10,000 movers spread over the million-tile maze and stepped a few times (the
// counter shows they hold no contacts then), saved (range 0), restored (1), or the same bytes
// copied with memcpy (2) for scale. The maze's boxes are named by the build's hash, not copied.
void BM_MazeWorldSnapshot(benchmark::State& state) {
  const mazeLevel& level = bigMaze();
  CollisionWorld world{};
  CollisionWorld_build(&world, level.walls.data(), static_cast<int>(level.walls.size()));
  addMoversOnFreeTiles(&world, level, 10000);
  std::vector<uint8_t> bytes(CollisionWorld_saveSnapshot(&world, nullptr, 0));
  CollisionWorld_saveSnapshot(&world, bytes.data(), bytes.size());
  std::vector<uint8_t> copy(bytes.size());
  long contacts = 0;
  for (int32_t id = 0; id < 10000; ++id) {
    int count = 0;
    CollisionWorld_contacts(&world, id, &count);
    contacts += count;
  }
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(CollisionWorld_saveSnapshot(&world, bytes.data(), bytes.size()));
    } else if (state.range(0) == 1) {
      benchmark::DoNotOptimize(CollisionWorld_restoreSnapshot(&world, bytes.data(), bytes.size()));
    } else {
      std::memcpy(copy.data(), bytes.data(), bytes.size());
      benchmark::DoNotOptimize(copy.data());
    }
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["bytes_a_mover_beside_contacts"] =
      static_cast<double>(bytes.size() - static_cast<size_t>(contacts) * 12u) / 10000.0;
  state.counters["contacts"] = static_cast<double>(contacts);
}
BENCHMARK(BM_MazeWorldSnapshot)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A rollback's restore once a static box has moved since the build, as a moving platform does: the
// snapshot then holds every box, and the restore puts them back and lays the cells out over them
// again. A maze of range(0) tiles with 1,000 movers, one wall moved before the save.
void BM_EditedWorldRestore(benchmark::State& state) {
  mazeLevel small{};
  if (state.range(0) != kMazeTiles) makeMazeLevel(&small, static_cast<int>(state.range(0)));
  const mazeLevel& level = state.range(0) == kMazeTiles ? bigMaze() : small;
  CollisionWorld world{};
  CollisionWorld_build(&world, level.walls.data(), static_cast<int>(level.walls.size()));
  addMoversOnFreeTiles(&world, level, 1000);
  const staticObject* wall = CollisionWorld_staticObject(&world, 0);
  CollisionWorld_moveStaticObject(&world, 0, Vector2{wall->position.x, wall->position.y - 0.5f});
  std::vector<uint8_t> bytes(CollisionWorld_saveSnapshot(&world, nullptr, 0));
  CollisionWorld_saveSnapshot(&world, bytes.data(), bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(CollisionWorld_restoreSnapshot(&world, bytes.data(), bytes.size()));
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_EditedWorldRestore)->Arg(10000)->Arg(kMazeTiles)->Unit(benchmark::kMicrosecond);

// For scale: the same crowd's boxes each resolved through the grid alone, against the walls only
// (no mover meets another): what the static boxes' memory costs a crowd spread over the maze.
void BM_MazeGridCrowd(benchmark::State& state) {
  const mazeLevel& level = bigMaze();
  const int n = static_cast<int>(state.range(0));
  CollisionGrid grid{};
  CollisionGrid_build(&grid, level.walls.data(), static_cast<int>(level.walls.size()));
  std::mt19937 random(11u);
  std::vector<movingObject> boxes(static_cast<size_t>(n));
  for (movingObject& m : boxes) {
    m.width = 1.0f;
    m.height = 1.0f;
    m.position = level.free[random() % level.free.size()];
  }
  uint32_t seed = 12345u;
  long step = 0;
  for (auto _ : state) {
    for (int32_t id = 0; id < n; ++id) {
      movingObject* m = &boxes[static_cast<size_t>(id)];
      if ((step + id) % 37 == 0) {
        seed = seed * 1664525u + 1013904223u;
        m->moveX = static_cast<int32_t>((seed >> 8) % 3) - 1;
        m->moveY = static_cast<int32_t>((seed >> 16) % 3) - 1;
      }
      m->velocity.x = steer(m->velocity.x, m->moveX);
      m->velocity.y = steer(m->velocity.y, m->moveY);
      m->lastPosition = m->position;
      m->position = Vector2{m->position.x + m->velocity.x, m->position.y + m->velocity.y};
      CollisionGrid_resolveCollisions(&grid, m);
    }
    ++step;
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["time_a_mover"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_MazeGridCrowd)->Arg(1)->Arg(10000);

// Moving a wall tile of the maze back and forth by an eighth, with range(0) movers in the maze
// (none of them in its way): the grid's cells edited in place and the search for movers to push.
void BM_MoveStaticObject(benchmark::State& state) {
  const mazeLevel& level = bigMaze();
  CollisionWorld world{};
  CollisionWorld_build(&world, level.walls.data(), static_cast<int>(level.walls.size()));
  std::mt19937 random(13u);
  for (int k = 0; k < state.range(0); ++k) {
    movingObject m{};
    m.width = 1.0f;
    m.height = 1.0f;
    m.position = level.free[random() % level.free.size()];
    CollisionWorld_addMover(&world, &m);
  }
  CollisionWorld_step(&world);
  std::vector<int32_t> indices;
  for (int k = 0; k < 4096; ++k) {
    indices.push_back(static_cast<int32_t>(random() % level.walls.size()));
  }
  size_t i = 0;
  bool out = true;
  for (auto _ : state) {
    const int32_t index = indices[i];
    const staticObject wall = level.walls[static_cast<size_t>(index)];
    // The box keeps to its own tile's cells: out by an eighth into the corridor's side, and back.
    CollisionWorld_moveStaticObject(
        &world, index, Vector2{wall.position.x + (out ? 0.0f : 0.125f), wall.position.y});
    if (!out) i = (i + 1) & (indices.size() - 1);
    out = !out;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveStaticObject)->Arg(1)->Arg(10000);

// Building the world over the maze's walls: the boxes copied and the cells laid out over them, as
// a restore that finds many boxes changed lays them out again.
void BM_MazeWorldBuild(benchmark::State& state) {
  const mazeLevel& level = bigMaze();
  CollisionWorld world{};
  for (auto _ : state) {
    CollisionWorld_build(&world, level.walls.data(), static_cast<int>(level.walls.size()));
    benchmark::DoNotOptimize(world.state->cellEntries.data());
  }
  state.counters["boxes"] = static_cast<double>(level.walls.size());
}
BENCHMARK(BM_MazeWorldBuild)->Unit(benchmark::kMillisecond);

// Adding 100,000 unit boxes at random places of the maze's area to the built world; items are
// boxes, so the rate's inverse is the average cost of an add. range(0) 1 adds them beyond the
// maze instead, where the cells are laid out again as they fill.
void BM_AddStaticObject(benchmark::State& state) {
  const mazeLevel& level = bigMaze();
  const int kAdds = 100000;
  const float side = static_cast<float>(level.maze.width);
  std::mt19937 random(17u);
  std::vector<staticObject> boxes;
  for (int k = 0; k < kAdds; ++k) {
    const float x =
        static_cast<float>(random() % level.maze.width) + (state.range(0) ? side : 0.0f);
    const float y = static_cast<float>(random() % level.maze.height);
    boxes.push_back(staticObject{Vector2{x, y}, 1.0f, 1.0f});
  }
  for (auto _ : state) {
    state.PauseTiming();
    CollisionWorld world{};
    CollisionWorld_build(&world, level.walls.data(), static_cast<int>(level.walls.size()));
    state.ResumeTiming();
    for (const staticObject& box : boxes) CollisionWorld_addStaticObject(&world, &box);
    benchmark::DoNotOptimize(world.state->cellEntries.data());
    state.PauseTiming();
    world = CollisionWorld{};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAdds);
  state.counters["time_an_add"] =
      benchmark::Counter(static_cast<double>(kAdds), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddStaticObject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
