// A map's boxes played by the arena's rules, resolved through the level's grid; the view follows
// the box within the map and its tiles are drawn when it has pictures.
#include "Demo.h"
#include "Mode.h"

namespace veltrane {

static void levelStart(Demo* demo) {
  Simulation_initLevel(&demo->simulation, &demo->levelGrid, demo->level.start);
}

static void levelStep(Demo* demo, demoIntent intent) {
  demo->simulation.box.moveX = intent.moveX;
  demo->simulation.box.moveY = intent.moveY;
  Simulation_stepTraced(&demo->simulation, Overlay_stepTrace(&demo->overlay));
}

static const movingObject* levelPlayer(const Demo* demo) { return &demo->simulation.box; }

static int64_t levelSteps(const Demo* demo) { return demo->simulation.steps; }

static uint64_t levelHash(const Demo* demo, uint64_t hash) {
  return Replay_hashState(hash, &demo->simulation.box);
}

static void levelFrame(Demo* demo, Scene* scene, uint32_t windowWidth, uint32_t windowHeight,
                       double now) {
  Scene_composeFrame(scene, &demo->simulation, &demo->level.bounds, &demo->drawing, &demo->overlay,
                     windowWidth, windowHeight, now);
}

static void levelReserve(const Demo* demo, Scene* scene, uint32_t windowWidth,
                         uint32_t windowHeight) {
  Scene_reserveFrame(scene, &demo->simulation, windowWidth, windowHeight, 0);
  Scene_reserveFor(scene, &demo->drawing);
}

const DemoMode DEMO_LEVEL_MODE = {false,      levelStart, levelStep,  levelPlayer,
                                  levelSteps, levelHash,  levelFrame, levelReserve};

}  // namespace veltrane
