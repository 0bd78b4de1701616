// The platformer's step on the shipped level, by the first rules and by the current ones (whose
// corner correction casts the character's box before each step), under a fixed walk of the keys.
#include <benchmark/benchmark.h>

#include <string>

#include <veltrane/Level.h>
#include "demo/Platformer.h"

using namespace veltrane;

static void BM_PlatformerStep(benchmark::State& state) {
  static Level level;
  std::string error;
  if (level.staticObjects.empty() &&
      !Level_loadFile(&level, VELTRANE_SOURCE_DIR "/levels/platformer.tmj", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  static Platformer platformer;
  const platformerRules rules =
      state.range(0) == 0 ? PLATFORMER_RULES_CLASSIC : PLATFORMER_RULES_CURRENT;
  Platformer_build(&platformer, &level, rules);
  int64_t step = 0;
  for (auto _ : state) {
    // Right and left in turn, jumping now and then: every rule's path is taken.
    const int32_t moveX = (step / 240) % 2 == 0 ? 1 : -1;
    platformer.intent = platformerIntent{moveX, 0, (step % 90) < 40 ? 1 : 0};
    Platformer_step(&platformer);
    ++step;
  }
  state.SetLabel(rules == PLATFORMER_RULES_CLASSIC ? "first rules" : "current rules");
}
BENCHMARK(BM_PlatformerStep)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
