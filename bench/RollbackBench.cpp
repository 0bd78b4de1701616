// A rollback as a session does it when a late intent differs from its guess: one restore of the
// state 8 steps back, then 8 steps, each saving its state into the ring first. On the arena, the
// platformer's level and the 1,000-mover crowd on the stairs, each played from its committed
// recording; the step's budget is 1/120 s.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "net/Rollback.h"

using namespace veltrane;

namespace {

void rollback(benchmark::State& state, const char* recording, int32_t crowd) {
  std::unique_ptr<Demo> demo(new Demo{});
  char error[512] = "";
  const std::string path = std::string(VELTRANE_SOURCE_DIR "/tests/determinism/") + recording;
  if (!Demo_startReplay(demo.get(), path.c_str(), stderr, error, sizeof error)) {
    state.SkipWithError(error);
    return;
  }
  std::string fault;
  if (crowd > 0 && !Demo_startCrowd(demo.get(), crowd, 1, &fault)) {
    state.SkipWithError(fault.c_str());
    return;
  }
  Demo_start(demo.get());
  // Into the run, where the platformer's lift and walkers and the crowd are moving.
  for (int i = 0; i < 600; ++i) {
    Demo_step(demo.get());
  }
  std::unique_ptr<SnapshotRing> ring(new SnapshotRing);
  SnapshotRing_reset(ring.get(), DemoState_save(demo.get(), nullptr, 0) * 2);
  const int64_t now = Demo_steps(demo.get());
  for (int64_t step = now - ROLLBACK_MAX_STEPS; step < now; ++step) {
    SnapshotRing_save(ring.get(), step, demo.get());
  }
  SnapshotRing_save(ring.get(), now - ROLLBACK_MAX_STEPS, demo.get());
  for (auto _ : state) {
    if (!SnapshotRing_restore(ring.get(), now - ROLLBACK_MAX_STEPS, demo.get())) {
      state.SkipWithError("the state 8 steps back was not restored");
      break;
    }
    for (int64_t step = now - ROLLBACK_MAX_STEPS; step < now; ++step) {
      SnapshotRing_save(ring.get(), step, demo.get());
      Demo_step(demo.get());
    }
  }
  const rollbackState* saved = SnapshotRing_find(ring.get(), now - 1);
  state.counters["state_bytes"] = static_cast<double>(saved != nullptr ? saved->size : 0);
}

void BM_RollbackArena(benchmark::State& state) { rollback(state, "arena-random.rec", 0); }
void BM_RollbackPlatformer(benchmark::State& state) { rollback(state, "platformer-random.rec", 0); }
void BM_RollbackStairsCrowd(benchmark::State& state) { rollback(state, "stairs-crowd.rec", 1000); }

}  // namespace

BENCHMARK(BM_RollbackArena)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RollbackPlatformer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RollbackStairsCrowd)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
