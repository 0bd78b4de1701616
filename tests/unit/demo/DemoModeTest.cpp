// Which mode the demo plays follows from what was loaded, and the keys are read as that mode
// reads them: the arena's steering, or the platformer's left and right with the jump.
#include <gtest/gtest.h>

#include <string>

#include "demo/Demo.h"

using namespace veltrane;

namespace {

TEST(DemoMode, WhatIsLoadedPicksTheModeAndItsKeys) {
  const struct {
    const char* name;
    const char* level;  // null: the built-in arena
    int32_t crowd;      // movers; 0: no crowd
    const DemoMode* mode;
    demoIntent afterKeys;  // after Left, Right, release Right, Space
  } cases[] = {
      {"nothing: the arena", nullptr, 0, &DEMO_ARENA_MODE, {0, 0, 0}},
      {"a map of boxes", "/levels/stairs.tmj", 0, &DEMO_LEVEL_MODE, {0, 0, 0}},
      {"a crowd on the arena", nullptr, 20, &DEMO_CROWD_MODE, {0, 0, 0}},
      {"a crowd on a map", "/levels/stairs.tmj", 20, &DEMO_CROWD_MODE, {0, 0, 0}},
      // Releasing the latest of left and right gives the other back; Space holds the jump.
      {"a platformer's map", "/levels/platformer.tmj", 0, &DEMO_PLATFORMER_MODE, {-1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    static Demo demo;
    demo = Demo{};
    if (c.level != nullptr) {
      std::string error;
      ASSERT_TRUE(
          Demo_loadLevel(&demo, (std::string(VELTRANE_SOURCE_DIR) + c.level).c_str(), &error))
          << error;
      Demo_playLoadedLevel(&demo, stderr);
    }
    if (c.crowd > 0) {
      std::string error;
      ASSERT_TRUE(Demo_startCrowd(&demo, c.crowd, 1, &error)) << error;
    }
    Demo_start(&demo);
    EXPECT_EQ(Demo_mode(&demo), c.mode);
    Demo_key(&demo, DEMO_KEY_LEFT, true, 0.0);
    Demo_key(&demo, DEMO_KEY_RIGHT, true, 0.0);
    Demo_key(&demo, DEMO_KEY_RIGHT, false, 0.0);
    Demo_key(&demo, DEMO_KEY_JUMP, true, 0.0);
    const demoIntent intent = Demo_keysIntent(&demo);
    EXPECT_EQ(intent.moveX, c.afterKeys.moveX);
    EXPECT_EQ(intent.moveY, c.afterKeys.moveY);
    EXPECT_EQ(intent.jump, c.afterKeys.jump);
    // A step runs the mode's own world, and the player is the mode's.
    Demo_key(&demo, DEMO_KEY_RIGHT, true, 0.0);
    const Vector2 before = Demo_player(&demo)->position;
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(Demo_step(&demo));
    }
    EXPECT_EQ(Demo_steps(&demo), 30);
    EXPECT_GT(Demo_player(&demo)->position.x, before.x) << "moved right by the keys' intent";
    Demo_releaseKeys(&demo);
  }
}

}  // namespace
