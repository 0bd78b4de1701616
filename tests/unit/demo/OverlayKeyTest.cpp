// F1 in the demo's own unit: it toggles the overlay without touching the steering, once however
// long it is held, and while it is on every step is traced yet follows the same path, bit for
// bit, as with it off. F1 goes to the demo with the times written here, not the wall clock's:
// its repeat rule reads time, and a fast machine runs the whole walk inside the repeat window.
#include "DemoUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace veltrane;

namespace {

TEST(OverlayKey, TracesEveryStepWithoutChangingThePath) {
  Demo_start(&demo);
  Simulation untraced{};
  Simulation_initArena(&untraced);
  ASSERT_FALSE(demo.overlay.shown);
  keyDownFunc(GLUT_KEY_RIGHT, 0, 0);
  Simulation_keyDown(&untraced, STEER_RIGHT);
  Demo_key(&demo, DEMO_KEY_OVERLAY, true, 10.0);
  Demo_key(&demo, DEMO_KEY_OVERLAY, false, 10.1);
  ASSERT_TRUE(demo.overlay.shown);
  EXPECT_EQ(Demo_keysIntent(&demo).moveX, 1);
  EXPECT_EQ(Demo_keysIntent(&demo).moveY, 0);

  const int keys[] = {GLUT_KEY_LEFT, GLUT_KEY_UP, GLUT_KEY_RIGHT, GLUT_KEY_DOWN};
  const steerKey steers[] = {STEER_LEFT, STEER_UP, STEER_RIGHT, STEER_DOWN};
  std::mt19937 random(7u);
  int64_t contacts = 0;
  for (int step = 0; step < 20000; ++step) {
    if (step % 23 == 0) {
      const unsigned k = random() % 4;
      if (random() % 3 == 0) {
        keyUpFunc(keys[k], 0, 0);
        Simulation_keyUp(&untraced, steers[k]);
      } else {
        keyDownFunc(keys[k], 0, 0);
        Simulation_keyDown(&untraced, steers[k]);
      }
    }
    run();
    Simulation_step(&untraced);
    ASSERT_EQ(std::memcmp(&demo.simulation.box, &untraced.box, sizeof untraced.box), 0) << step;
    ASSERT_TRUE(demo.overlay.traced);
    // The record describes this very step: it ends where the box is.
    const collisionTrace& trace = demo.overlay.trace;
    ASSERT_GE(trace.numberOfStretches, 1);
    const collisionStretch& last = trace.stretches[trace.numberOfStretches - 1];
    ASSERT_EQ(last.to.x, demo.simulation.box.position.x);
    ASSERT_EQ(last.to.y, demo.simulation.box.position.y);
    contacts += trace.numberOfStretches - 1;
  }
  // The walk ran into walls and blocks, so the records were not all free flight.
  EXPECT_GT(contacts, 100);

  // Held, the key's repeated presses leave it as the first press set it.
  Demo_key(&demo, DEMO_KEY_OVERLAY, true, 20.0);
  EXPECT_FALSE(demo.overlay.shown);
  Demo_key(&demo, DEMO_KEY_OVERLAY, true, 20.03);
  Demo_key(&demo, DEMO_KEY_OVERLAY, true, 20.06);
  EXPECT_FALSE(demo.overlay.shown);
  Demo_key(&demo, DEMO_KEY_OVERLAY, false, 20.09);
  // A press straight after the release is how a held key repeats: also no change, at the edge of
  // the repeat window too.
  Demo_key(&demo, DEMO_KEY_OVERLAY, true, 20.09);
  EXPECT_FALSE(demo.overlay.shown);
  Demo_key(&demo, DEMO_KEY_OVERLAY, false, 20.1);
  Demo_key(&demo, DEMO_KEY_OVERLAY, true, 20.1 + DEMO_KEY_REPEAT_SECONDS * 0.5);
  EXPECT_FALSE(demo.overlay.shown);
  Demo_key(&demo, DEMO_KEY_OVERLAY, false, 20.2);
  // A person's next press, a moment later, toggles it.
  Demo_key(&demo, DEMO_KEY_OVERLAY, true, 20.22);
  EXPECT_TRUE(demo.overlay.shown);
}

}  // namespace
