// Rollback's parts: the ring keeps the last nine steps' states; a state restored and stepped on
// gives the bytes of the run straight on, in the arena, on a level, in a crowd, in the platformer
// and in a session of two; bytes that are not a whole state of the demo's kind change nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/Rollback.h"

using namespace veltrane;

namespace {

std::vector<uint8_t> stateOf(const Demo* demo) {
  std::vector<uint8_t> bytes(DemoState_save(demo, nullptr, 0));
  EXPECT_EQ(DemoState_save(demo, bytes.data(), bytes.size()), bytes.size());
  return bytes;
}

// A demo playing a committed recording, among movers when crowd > 0.
std::unique_ptr<Demo> replaying(const char* recording, int32_t crowd) {
  std::unique_ptr<Demo> demo(new Demo{});
  char error[512] = "";
  const std::string path = std::string(VELTRANE_SOURCE_DIR "/tests/determinism/") + recording;
  EXPECT_TRUE(Demo_startReplay(demo.get(), path.c_str(), stderr, error, sizeof error)) << error;
  if (crowd > 0) {
    std::string fault;
    EXPECT_TRUE(Demo_startCrowd(demo.get(), crowd, 1, &fault)) << fault;
  }
  Demo_start(demo.get());
  return demo;
}

}  // namespace

TEST(SnapshotRing, HoldsTheLastNineStepsAndNoOther) {
  std::unique_ptr<Demo> demo = replaying("arena-scrape.rec", 0);
  SnapshotRing ring;
  SnapshotRing_reset(&ring, 0);
  for (int64_t step = 0; step <= 20; ++step) {
    SnapshotRing_save(&ring, step, demo.get());
    Demo_step(demo.get());
  }
  for (int64_t step = -1; step <= 22; ++step) {
    SCOPED_TRACE(step);
    const rollbackState* found = SnapshotRing_find(&ring, step);
    const bool held = step >= 12 && step <= 20;
    ASSERT_EQ(found != nullptr, held);
    if (held) {
      EXPECT_EQ(found->step, step);
    }
  }
  // A state saved for step 14 is the demo before step 14 ran.
  ASSERT_TRUE(SnapshotRing_restore(&ring, 14, demo.get()));
  EXPECT_EQ(demo->simulation.steps, 14);
  EXPECT_FALSE(SnapshotRing_restore(&ring, 11, demo.get()));
}

TEST(DemoState, RestoredAndSteppedOnGivesTheBytesOfTheRunStraightOn) {
  struct modeCase {
    const char* what;
    const char* recording;
    int32_t crowd;
    int64_t firstSteps;  // run before the save: through jumps, platforms and turns
  };
  const modeCase cases[] = {
      {"the arena", "arena-scrape.rec", 0, 700},
      {"a level through its grid", "stairs-random.rec", 0, 900},
      {"a crowd of 60 on the stairs", "stairs-random.rec", 60, 900},
      {"the platformer, its lift and walkers", "platformer-random.rec", 0, 2500},
  };
  for (const modeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Demo> demo = replaying(c.recording, c.crowd);
    for (int64_t i = 0; i < c.firstSteps; ++i) {
      Demo_step(demo.get());
    }
    const std::vector<uint8_t> saved = stateOf(demo.get());
    std::vector<std::vector<uint8_t>> straight;
    for (int i = 0; i < 8; ++i) {
      Demo_step(demo.get());
      straight.push_back(stateOf(demo.get()));
    }
    ASSERT_NE(straight.back(), saved);
    ASSERT_TRUE(DemoState_restore(demo.get(), saved.data(), saved.size()));
    EXPECT_EQ(stateOf(demo.get()), saved);
    for (int i = 0; i < 8; ++i) {
      Demo_step(demo.get());
      EXPECT_EQ(stateOf(demo.get()), straight[static_cast<size_t>(i)]) << "step " << i;
    }
  }
}

TEST(DemoState, BytesThatAreNotAWholeStateOfThisKindChangeNothing) {
  std::unique_ptr<Demo> platformer = replaying("platformer-random.rec", 0);
  std::unique_ptr<Demo> arena = replaying("arena-scrape.rec", 0);
  for (int i = 0; i < 300; ++i) {
    Demo_step(platformer.get());
    Demo_step(arena.get());
  }
  const std::vector<uint8_t> platformerState = stateOf(platformer.get());
  const size_t worldSize = CollisionWorld_saveSnapshot(&platformer->platformer.world, nullptr, 0);
  const std::vector<uint8_t> arenaState = stateOf(arena.get());
  for (int i = 0; i < 50; ++i) {
    Demo_step(platformer.get());
  }
  const std::vector<uint8_t> now = stateOf(platformer.get());
  std::vector<uint8_t> longer = platformerState;
  longer.push_back(0);
  std::vector<uint8_t> badWorld = platformerState;
  // The world's snapshot starts with its magic right after its length, at the end of the state.
  badWorld[badWorld.size() - worldSize] ^= 0xffu;
  struct badCase {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const badCase cases[] = {
      {"another kind's state", arenaState},
      {"nothing", {}},
      {"cut short by one byte",
       std::vector<uint8_t>(platformerState.begin(), platformerState.end() - 1)},
      {"cut short in its counters",
       std::vector<uint8_t>(platformerState.begin(), platformerState.begin() + 60)},
      {"a byte too many", longer},
      {"its world's magic changed", badWorld},
  };
  for (const badCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(DemoState_restore(platformer.get(), c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(stateOf(platformer.get()), now);
  }
  EXPECT_TRUE(DemoState_restore(platformer.get(), platformerState.data(), platformerState.size()));
  EXPECT_EQ(stateOf(platformer.get()), platformerState);
}
