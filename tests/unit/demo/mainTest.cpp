// Before the demo unit, whose global movingObject hides the record type from later headers.
#include "BoxChecks.h"

#include "DemoUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace veltrane;

namespace {

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override { Demo_start(&demo); }

  static void press(int key) { keyDownFunc(key, 0, 0); }
  static void release(int key) { keyUpFunc(key, 0, 0); }

  // Runs n steps and returns velocity.x after each.
  static std::vector<float> velocitiesX(int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) {
      run();
      out.push_back(demo.simulation.box.velocity.x);
    }
    return out;
  }
};

TEST(StepInterval, IsOneHundredTwentiethRoundedToFloatThenWidened) {
  uint64_t bits = 0;
  std::memcpy(&bits, &STEP_INTERVAL, sizeof bits);
  EXPECT_EQ(bits, 0x3F81111120000000u);
  EXPECT_NE(STEP_INTERVAL, 1.0 / 120.0);
}

TEST(Clock, ReadsSecondsThatNeverDecrease) {
  double previous = getCurrentTime();
  for (int i = 0; i < 100000; ++i) {
    const double now = getCurrentTime();
    ASSERT_GE(now, previous);
    previous = now;
  }
  // Seconds, not counter ticks: a short busy wait advances it by well under a second.
  const double start = getCurrentTime();
  while (getCurrentTime() - start < 0.001) {
  }
  EXPECT_LT(getCurrentTime() - start, 1.0);
}

TEST_F(DemoTest, ArenaIsSetUpAsDesigned) {
  EXPECT_EQ(demo.simulation.box.position.x, -0.5f);
  EXPECT_EQ(demo.simulation.box.position.y, -0.5f);
  EXPECT_EQ(demo.simulation.box.width, 1.0f);
  EXPECT_EQ(demo.simulation.box.height, 1.0f);
  EXPECT_EQ(demo.simulation.box.moveX, 0);
  EXPECT_EQ(demo.simulation.box.moveY, 0);
  EXPECT_EQ(Demo_keysIntent(&demo).moveX, 0);
  EXPECT_EQ(Demo_keysIntent(&demo).moveY, 0);
  // The stacked pair shares the edge y = 0 and the side-by-side pair the edge x = 0.
  EXPECT_EQ(demo.simulation.staticObjects[5].position.y + demo.simulation.staticObjects[5].height,
            demo.simulation.staticObjects[6].position.y);
  EXPECT_EQ(demo.simulation.staticObjects[7].position.x + demo.simulation.staticObjects[7].width,
            demo.simulation.staticObjects[8].position.x);
  // The walls enclose x from -15.5 to 15.5 and y from -11.5 to 11.5.
  EXPECT_EQ(demo.simulation.staticObjects[0].position.x + demo.simulation.staticObjects[0].width,
            -15.5f);
  EXPECT_EQ(demo.simulation.staticObjects[1].position.x, 15.5f);
  EXPECT_EQ(demo.simulation.staticObjects[2].position.y + demo.simulation.staticObjects[2].height,
            -11.5f);
  EXPECT_EQ(demo.simulation.staticObjects[3].position.y, 11.5f);
}

TEST_F(DemoTest, HoldingAKeyAcceleratesToTopSpeedInSixteenSteps) {
  press(GLUT_KEY_RIGHT);
  const std::vector<float> v = velocitiesX(20);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(v[i], static_cast<float>(i + 1) / 128.0f) << "step " << i + 1;
  }
  for (int i = 16; i < 20; ++i) {
    EXPECT_EQ(v[i], 0.125f);
  }
}

TEST_F(DemoTest, FrictionBringsTopSpeedToRestInEightSteps) {
  press(GLUT_KEY_RIGHT);
  velocitiesX(16);
  release(GLUT_KEY_RIGHT);
  const std::vector<float> v = velocitiesX(10);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(v[i], static_cast<float>(7 - i) / 64.0f) << "step " << i + 1;
  }
  EXPECT_EQ(v[8], 0.0f);
  EXPECT_EQ(v[9], 0.0f);
}

TEST_F(DemoTest, BrakingThenReversing) {
  press(GLUT_KEY_RIGHT);
  velocitiesX(16);
  press(GLUT_KEY_LEFT);
  const std::vector<float> v = velocitiesX(26);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(v[i], static_cast<float>(7 - i) / 64.0f) << "braking step " << i + 1;
  }
  for (int i = 8; i < 24; ++i) {
    EXPECT_EQ(v[i], -static_cast<float>(i - 7) / 128.0f) << "reversing step " << i - 7;
  }
  EXPECT_EQ(v[24], -0.125f);
  EXPECT_EQ(v[25], -0.125f);
}

TEST_F(DemoTest, FrictionStopsAtZeroInsteadOfOvershooting) {
  for (float start : {0.01f, -0.01f, 0.0f}) {
    SCOPED_TRACE(start);
    Demo_start(&demo);
    demo.simulation.box.velocity.x = start;
    run();
    EXPECT_EQ(demo.simulation.box.velocity.x, 0.0f);
  }
}

TEST_F(DemoTest, AtRestWithNoKeysTheBoxStaysPut) {
  for (int i = 0; i < 100; ++i) {
    run();
  }
  EXPECT_EQ(demo.simulation.box.position.x, -0.5f);
  EXPECT_EQ(demo.simulation.box.position.y, -0.5f);
  EXPECT_EQ(demo.simulation.box.velocity.x, 0.0f);
  EXPECT_EQ(demo.simulation.box.velocity.y, 0.0f);
}

// Key presses and releases, each followed by the intent they should leave.
struct KeyEvent {
  bool down;
  int key;
  int32_t moveX;
  int32_t moveY;
};

TEST_F(DemoTest, KeyIntentSequences) {
  struct Sequence {
    const char* name;
    std::vector<KeyEvent> events;
  };
  const Sequence sequences[] = {
      {"latest press wins; releasing the overridden key keeps it",
       {{true, GLUT_KEY_LEFT, -1, 0},
        {true, GLUT_KEY_RIGHT, 1, 0},
        {false, GLUT_KEY_LEFT, 1, 0},
        {false, GLUT_KEY_RIGHT, 0, 0}}},
      {"the same on the vertical axis",
       {{true, GLUT_KEY_UP, 0, 1},
        {true, GLUT_KEY_DOWN, 0, -1},
        {false, GLUT_KEY_UP, 0, -1},
        {false, GLUT_KEY_DOWN, 0, 0}}},
      {"the axes are independent",
       {{true, GLUT_KEY_UP, 0, 1},
        {true, GLUT_KEY_RIGHT, 1, 1},
        {false, GLUT_KEY_UP, 1, 0},
        {false, GLUT_KEY_RIGHT, 0, 0}}},
      {"releasing a key never pressed changes nothing",
       {{true, GLUT_KEY_LEFT, -1, 0},
        {false, GLUT_KEY_RIGHT, -1, 0},
        {false, GLUT_KEY_DOWN, -1, 0}}},
      {"other special keys do nothing",
       {{true, GLUT_KEY_F1, 0, 0},
        {true, GLUT_KEY_HOME, 0, 0},
        {true, GLUT_KEY_DOWN, 0, -1},
        {false, GLUT_KEY_PAGE_DOWN, 0, -1}}},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.name);
    Demo_start(&demo);
    for (size_t i = 0; i < s.events.size(); ++i) {
      const KeyEvent& e = s.events[i];
      if (e.down) {
        press(e.key);
      } else {
        release(e.key);
      }
      EXPECT_EQ(Demo_keysIntent(&demo).moveX, e.moveX) << "after event " << i;
      EXPECT_EQ(Demo_keysIntent(&demo).moveY, e.moveY) << "after event " << i;
    }
  }
}

TEST_F(DemoTest, UpAndRightTogetherMoveDiagonally) {
  press(GLUT_KEY_UP);
  press(GLUT_KEY_RIGHT);
  float expectedX = -0.5f;
  for (int i = 1; i <= 20; ++i) {
    run();
    const float speed = static_cast<float>(i < 16 ? i : 16) / 128.0f;
    expectedX = expectedX + speed;
    ASSERT_EQ(demo.simulation.box.velocity.x, speed);
    ASSERT_EQ(demo.simulation.box.velocity.y, speed);
    ASSERT_EQ(demo.simulation.box.position.x, expectedX);
    ASSERT_EQ(demo.simulation.box.position.y, expectedX);
  }
}

// Against the block right of centre the box restarts from zero every step: holding the key keeps
// it pressed on the face without the speed ever building up.
TEST_F(DemoTest, PushingAgainstABlockRestartsFromZeroEveryStep) {
  press(GLUT_KEY_RIGHT);
  for (int i = 0; i < 120; ++i) {
    run();
  }
  testing::internal::CaptureStderr();
  for (int i = 0; i < 600; ++i) {
    run();
    ASSERT_EQ(demo.simulation.box.position.x + demo.simulation.box.width,
              demo.simulation.staticObjects[4].position.x);
    ASSERT_EQ(demo.simulation.box.velocity.x, 0.0f);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Released against the face, it is at rest at once.
  release(GLUT_KEY_RIGHT);
  run();
  EXPECT_EQ(demo.simulation.box.position.x, 3.0f);
  EXPECT_EQ(demo.simulation.box.velocity.x, 0.0f);
}

// Pressed against the stacked pair, the box slides up and down across the edge the two blocks
// share, and that seam never catches it: it keeps its speed and its place on the face.
TEST_F(DemoTest, SlidesAlongTheStackedPairAcrossTheirSharedEdge) {
  press(GLUT_KEY_LEFT);
  for (int i = 0; i < 240; ++i) {
    run();
  }
  ASSERT_EQ(demo.simulation.box.position.x, -8.25f);
  struct Phase {
    int key;
    int steps;
  };
  // Up until the bottom edge has crossed the seam at y = 0, then down until the top edge has.
  const Phase phases[] = {{GLUT_KEY_UP, 12}, {GLUT_KEY_DOWN, 30}};
  float expectedVelocity = 0.0f;
  bool bottomCrossedSeam = false;
  bool topCrossedSeam = false;
  for (const Phase& phase : phases) {
    press(phase.key);
    for (int i = 0; i < phase.steps; ++i) {
      const float lastY = demo.simulation.box.position.y;
      expectedVelocity = steer(expectedVelocity, Demo_keysIntent(&demo).moveY);
      run();
      ASSERT_EQ(demo.simulation.box.position.x, -8.25f);
      ASSERT_EQ(demo.simulation.box.velocity.y, expectedVelocity) << "caught at y " << lastY;
      ASSERT_EQ(demo.simulation.box.position.y, lastY + expectedVelocity);
      bottomCrossedSeam |= lastY < 0.0f && demo.simulation.box.position.y > 0.0f;
      topCrossedSeam |= lastY + 1.0f > 0.0f && demo.simulation.box.position.y + 1.0f < 0.0f;
    }
  }
  EXPECT_TRUE(bottomCrossedSeam);
  EXPECT_TRUE(topCrossedSeam);
}

// Some 23 hours of random steering in the real arena (ten million steps): the box stays within the
// walls, never ends a step inside a block, and the collision system never gives up on a step.
TEST_F(DemoTest, RandomSteeringSoakStaysInsideTheArena) {
  std::mt19937 random(7u);
  std::uniform_int_distribution<int> keyChoice(GLUT_KEY_LEFT, GLUT_KEY_DOWN);
  std::uniform_int_distribution<int> holdSteps(1, 240);
  const int keys[] = {GLUT_KEY_LEFT, GLUT_KEY_UP, GLUT_KEY_RIGHT, GLUT_KEY_DOWN};
  testing::internal::CaptureStderr();
  long steps = 0;
  while (steps < 10000000) {
    const int key = keyChoice(random);
    if (random() % 3 == 0) {
      release(key);
    } else {
      press(key);
    }
    if (random() % 50 == 0) {
      for (int k : keys) {
        release(k);
      }
    }
    const int hold = holdSteps(random);
    for (int i = 0; i < hold; ++i, ++steps) {
      run();
      const Vector2 p = demo.simulation.box.position;
      ASSERT_GE(p.x, -15.5f) << "step " << steps;
      ASSERT_LE(p.x + demo.simulation.box.width, 15.5f) << "step " << steps;
      ASSERT_GE(p.y, -11.5f) << "step " << steps;
      ASSERT_LE(p.y + demo.simulation.box.height, 11.5f) << "step " << steps;
      for (int b = 4; b < NUMBER_OF_STATIC_OBJECTS; ++b) {
        ASSERT_LE(overlapDepth(demo.simulation.box, demo.simulation.staticObjects[b]), 0.00001f)
            << "step " << steps << " inside block " << b << " at (" << p.x << ", " << p.y << ")";
      }
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
