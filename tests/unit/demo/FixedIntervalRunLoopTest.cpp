#include <veltrane/FixedIntervalRunLoop.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace veltrane;

namespace {

// A clock the test sets by hand, and a step that counts how often it ran.
double clockNow = 0.0;
int clockReads = 0;
int steps = 0;

double testClock() {
  ++clockReads;
  return clockNow;
}

void countStep() { ++steps; }

class FixedIntervalRunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clockNow = 0.0;
    clockReads = 0;
    steps = 0;
  }

  void initAt(double time, double stepInterval = 0.25) {
    clockNow = time;
    FixedIntervalRunLoop_init(&loop, testClock, stepInterval, countStep);
  }

  void runAt(double time) {
    clockNow = time;
    FixedIntervalRunLoop_run(&loop);
  }

  FixedIntervalRunLoop loop{};
};

TEST_F(FixedIntervalRunLoopTest, InitStoresArgumentsAndReadsTheClockOnce) {
  initAt(10.0);
  EXPECT_EQ(loop.timeFunction, &testClock);
  EXPECT_EQ(loop.stepInterval, 0.25);
  EXPECT_EQ(loop.stepCallback, &countStep);
  EXPECT_EQ(loop.lastTime, 10.0);
  EXPECT_EQ(loop.slop, 0.0);
  EXPECT_EQ(clockReads, 1);
  EXPECT_EQ(steps, 0);
}

struct RunCase {
  const char* name;
  double initTime;
  std::vector<double> runTimes;
  int expectedSteps;
  double expectedSlop;
};

const RunCase RUN_CASES[] = {
    {"short of one interval", 10.0, {10.2}, 0, 0.2},
    {"remainder makes up the next step", 10.0, {10.2, 10.3}, 1, 0.05},
    {"four whole intervals", 0.0, {1.0}, 4, 0.0},
    {"exactly one interval", 0.0, {0.25}, 1, 0.0},
    {"clock going backwards carries a negative remainder", 5.0, {4.9}, 0, -0.1},
    {"negative remainder is made up first", 5.0, {4.9, 5.2}, 0, 0.2},
    {"a stall runs every missed step back to back", 0.0, {100.0}, 400, 0.0},
};

TEST_F(FixedIntervalRunLoopTest, RunsWholeStepsAndCarriesTheRemainder) {
  for (const RunCase& c : RUN_CASES) {
    SCOPED_TRACE(c.name);
    SetUp();
    initAt(c.initTime);
    for (double t : c.runTimes) {
      runAt(t);
    }
    EXPECT_EQ(steps, c.expectedSteps);
    EXPECT_NEAR(loop.slop, c.expectedSlop, 1e-12);
    EXPECT_EQ(loop.lastTime, c.runTimes.back());
    EXPECT_EQ(clockReads, 1 + static_cast<int>(c.runTimes.size()));
  }
}

// The step runs before the subtraction: a step that reads the loop sees the interval not yet taken.
double slopSeenByStep = -1.0;
FixedIntervalRunLoop* observedLoop = nullptr;
void observeStep() { slopSeenByStep = observedLoop->slop; }

TEST_F(FixedIntervalRunLoopTest, StepRunsBeforeTheLoopUpdatesItsRecord) {
  clockNow = 1.0;
  FixedIntervalRunLoop_init(&loop, testClock, 0.25, observeStep);
  observedLoop = &loop;
  clockNow = 1.3;
  FixedIntervalRunLoop_run(&loop);
  EXPECT_EQ(slopSeenByStep, 0.0);
  EXPECT_NEAR(loop.slop, 0.05, 1e-12);
}

// Whatever the frame rate, the simulation advances at the step rate of the clock.
TEST_F(FixedIntervalRunLoopTest, StepRateIsIndependentOfFrameRate) {
  const double stepInterval = static_cast<double>(1.0f / 120.0f);
  for (double framesPerSecond : {30.0, 120.0, 240.0, 1000.0}) {
    SCOPED_TRACE(framesPerSecond);
    SetUp();
    initAt(0.0, stepInterval);
    const int frames = static_cast<int>(10.0 * framesPerSecond);
    for (int frame = 1; frame <= frames; ++frame) {
      runAt(frame / framesPerSecond);
    }
    // Ten seconds of clock: 1199 or 1200 steps, whatever the frames did.
    EXPECT_GE(steps, 1199);
    EXPECT_LE(steps, 1200);
  }
}

// Long runs must not drift: after N seconds of clock the loop has run floor(N / interval) steps,
// or one less where the carried remainder rounds just short, even when the clock jumps by hours.
TEST_F(FixedIntervalRunLoopTest, LongRunsKeepTheStepCountExact) {
  const double stepInterval = static_cast<double>(1.0f / 120.0f);
  struct JumpCase {
    const char* name;
    double jump;  // seconds added to the clock ten minutes in
  };
  const JumpCase cases[] = {
      {"steady clock", 0.0},
      {"clock jumps forward by three hours", 3.0 * 3600.0},
      {"clock jumps back by two hours", -2.0 * 3600.0},
  };
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const double start = 1.0e6;
    initAt(start, stepInterval);
    // Frames 37 ms apart, not a multiple of the step, for three hours of clock.
    const double frameInterval = 0.037;
    const int frames = static_cast<int>(3.0 * 3600.0 / frameInterval);
    double t = start;
    for (int frame = 0; frame < frames; ++frame) {
      t += frameInterval;
      if (frame == static_cast<int>(600.0 / frameInterval)) {
        t += c.jump;
      }
      runAt(t);
    }
    const double elapsed = t - start;
    const long expected = static_cast<long>(std::floor(elapsed / stepInterval));
    EXPECT_GE(steps, expected - 1);
    EXPECT_LE(steps, expected);
    EXPECT_GE(loop.slop, 0.0);
    EXPECT_LT(loop.slop, stepInterval);
  }
}

// A game's own state, reached through the context pointer rather than through globals.
struct GameState {
  double clock;    // this game's clock, set by the test
  int clockReads;  // how often the loop read it
  int steps;       // how often the loop stepped it
};

double gameClock(void* context) {
  GameState* game = static_cast<GameState*>(context);
  ++game->clockReads;
  return game->clock;
}

void gameStep(void* context) { ++static_cast<GameState*>(context)->steps; }

TEST(FixedIntervalRunLoopContext, InitStoresArgumentsAndReadsTheGivenClockOnce) {
  GameState game{10.0, 0, 0};
  FixedIntervalRunLoop loop{};
  FixedIntervalRunLoop_initWithContext(&loop, gameClock, 0.25, gameStep, &game);
  EXPECT_EQ(loop.contextTimeFunction, &gameClock);
  EXPECT_EQ(loop.contextStep, &gameStep);
  EXPECT_EQ(loop.context, &game);
  EXPECT_EQ(loop.timeFunction, nullptr);
  EXPECT_EQ(loop.stepCallback, nullptr);
  EXPECT_EQ(loop.stepInterval, 0.25);
  EXPECT_EQ(loop.lastTime, 10.0);
  EXPECT_EQ(loop.slop, 0.0);
  EXPECT_EQ(game.clockReads, 1);
  EXPECT_EQ(game.steps, 0);
}

// Two games run side by side, each loop reading its own clock and stepping its own state, both
// counting exactly as the plain loop does; the plain loop's globals are never touched.
TEST_F(FixedIntervalRunLoopTest, ContextLoopsCountAsThePlainLoopAndKeepToTheirOwnState) {
  for (const RunCase& c : RUN_CASES) {
    SCOPED_TRACE(c.name);
    SetUp();
    GameState first{c.initTime, 0, 0};
    GameState second{c.initTime + 1000.0, 0, 0};
    FixedIntervalRunLoop firstLoop{};
    FixedIntervalRunLoop secondLoop{};
    FixedIntervalRunLoop_initWithContext(&firstLoop, gameClock, 0.25, gameStep, &first);
    FixedIntervalRunLoop_initWithContext(&secondLoop, gameClock, 0.25, gameStep, &second);
    for (double t : c.runTimes) {
      first.clock = t;
      FixedIntervalRunLoop_run(&firstLoop);
      // The second game's clock stands still: it must not step with the first's.
      FixedIntervalRunLoop_run(&secondLoop);
    }
    EXPECT_EQ(first.steps, c.expectedSteps);
    EXPECT_NEAR(firstLoop.slop, c.expectedSlop, 1e-12);
    EXPECT_EQ(firstLoop.lastTime, c.runTimes.back());
    EXPECT_EQ(first.clockReads, 1 + static_cast<int>(c.runTimes.size()));
    EXPECT_EQ(second.steps, 0);
    EXPECT_EQ(second.clockReads, 1 + static_cast<int>(c.runTimes.size()));
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(clockReads, 0);
  }
}

// A loop started plainly after one started with context forgets the context, and back again.
TEST_F(FixedIntervalRunLoopTest, ReinitialisingSwitchesBetweenPlainAndContext) {
  GameState game{0.0, 0, 0};
  FixedIntervalRunLoop_initWithContext(&loop, gameClock, 0.25, gameStep, &game);
  initAt(0.0);
  runAt(1.0);
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(game.steps, 0);
  FixedIntervalRunLoop_initWithContext(&loop, gameClock, 0.25, gameStep, &game);
  game.clock = 0.5;
  FixedIntervalRunLoop_run(&loop);
  EXPECT_EQ(game.steps, 2);
  EXPECT_EQ(steps, 4);
}

}  // namespace
