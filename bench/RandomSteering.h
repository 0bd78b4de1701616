#pragma once
// The steering the benchmarks play: every few dozen steps one arrow key goes down or up, from a
// seeded generator, so every run measures the same walk.
#include <random>

#include "demo/Simulation.h"

using namespace veltrane;

inline void steerRandomly(Simulation* simulation, std::mt19937* random, long step) {
  static const steerKey arrowKeys[] = {STEER_LEFT, STEER_UP, STEER_RIGHT, STEER_DOWN};
  if (step % 37 == 0) {
    const steerKey key = arrowKeys[(*random)() % 4];
    if ((*random)() % 3 == 0) {
      Simulation_keyUp(simulation, key);
    } else {
      Simulation_keyDown(simulation, key);
    }
  }
}
