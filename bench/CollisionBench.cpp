// How fast the collision system is: one arena step from real play, a field of N static boxes
// (time per box), and the demo's whole motion step for scale.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "RandomSteering.h"
#include "demo/Simulation.h"

using namespace veltrane;

namespace {

// The moving box as the motion step hands it to the collision system, over a seeded random walk
// through the arena.
std::vector<struct movingObject> arenaStates(int count) {
  std::mt19937 random(42u);
  Simulation simulation{};
  Simulation_initArena(&simulation);
  movingObject& box = simulation.box;
  std::vector<struct movingObject> states;
  for (long step = 0; step < count; ++step) {
    steerRandomly(&simulation, &random, step);
    box.velocity.x = steer(box.velocity.x, box.moveX);
    box.velocity.y = steer(box.velocity.y, box.moveY);
    box.lastPosition = box.position;
    box.position.x = box.position.x + box.velocity.x;
    box.position.y = box.position.y + box.velocity.y;
    states.push_back(box);
    resolveCollisions(&box, ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
  }
  return states;
}

void BM_ArenaStep(benchmark::State& state) {
  const std::vector<struct movingObject> states = arenaStates(1 << 16);
  size_t i = 0;
  for (auto _ : state) {
    struct movingObject box = states[i];
    resolveCollisions(&box, ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
    benchmark::DoNotOptimize(box);
    i = (i + 1) & (states.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArenaStep);

// The same calls writing the overlay's record, which the program does only while F1 shows it.
void BM_ArenaStepTraced(benchmark::State& state) {
  const std::vector<struct movingObject> states = arenaStates(1 << 16);
  collisionTrace trace{};
  size_t i = 0;
  for (auto _ : state) {
    struct movingObject box = states[i];
    resolveCollisionsTraced(&box, ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS, &trace);
    benchmark::DoNotOptimize(box);
    benchmark::DoNotOptimize(trace);
    i = (i + 1) & (states.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArenaStepTraced);

// N boxes spread over a square about ten units a box, so that nearly all are far from the mover,
// and a few placed beside its path: it passes them without a contact, one pass per call.
void BM_Field(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 random(1234u);
  const float half = 5.0f * std::sqrt(static_cast<float>(n)) + 10.0f;
  std::uniform_real_distribution<float> coordinate(-half, half);
  std::uniform_real_distribution<float> size(0.5f, 4.0f);
  std::vector<staticObject> statics;
  for (int i = 0; i < n; ++i) {
    const float x = coordinate(random);
    const float y = coordinate(random);
    // Keep the mover's own neighbourhood for the boxes placed next to it below.
    if (std::fabs(x) < 6.0f && std::fabs(y) < 6.0f) {
      --i;
      continue;
    }
    statics.push_back(staticObject{Vector2{x, y}, size(random), size(random)});
  }
  const staticObject nearby[] = {
      {{-3.0f, -1.0f}, 2.0f, 0.75f},
      {{-3.0f, 1.25f}, 2.0f, 0.75f},  // above and below its path
      {{1.0f, -1.0f}, 2.0f, 0.75f},
      {{1.0f, 1.25f}, 2.0f, 0.75f},
  };
  for (int i = 0; i < 4 && i < n; ++i) {
    statics[static_cast<size_t>(random() % static_cast<unsigned>(n))] = nearby[i];
  }
  struct movingObject start {};
  start.lastPosition = Vector2{-0.5f, -0.25f};
  start.velocity = Vector2{0.125f, 0.0625f};
  start.position = Vector2{-0.375f, -0.1875f};
  start.width = 1.0f;
  start.height = 1.0f;
  for (auto _ : state) {
    struct movingObject box = start;
    resolveCollisions(&box, statics.data(), n);
    benchmark::DoNotOptimize(box);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_box"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_Field)->RangeMultiplier(10)->Range(10, 100000);

void BM_RunStep(benchmark::State& state) {
  std::mt19937 random(42u);
  Simulation simulation{};
  Simulation_initArena(&simulation);
  long step = 0;
  for (auto _ : state) {
    steerRandomly(&simulation, &random, step++);
    Simulation_step(&simulation);
  }
  benchmark::DoNotOptimize(simulation.box);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunStep);

}  // namespace

BENCHMARK_MAIN();
