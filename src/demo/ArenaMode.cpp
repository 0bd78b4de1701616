// The built-in arena: the box steered through its nine boxes by the arena's rules.
#include "Demo.h"
#include "Mode.h"

namespace veltrane {

// Plugs the arena into the demo through a table of functions, each forwarding to the simulation,
// scene, overlay or replay code. All of them work on the one simulation held in the Demo, so the
// box that a step moves is the one later hashed and drawn.
static void arenaStart(Demo* demo) { Simulation_initArena(&demo->simulation); }

static void arenaStep(Demo* demo, demoIntent intent) {
  // The intent goes into the box before the step, which takes only the simulation and the
  // overlay's trace.
  demo->simulation.box.moveX = intent.moveX;
  demo->simulation.box.moveY = intent.moveY;
  Simulation_stepTraced(&demo->simulation, Overlay_stepTrace(&demo->overlay));
}

static const movingObject* arenaPlayer(const Demo* demo) { return &demo->simulation.box; }

static int64_t arenaSteps(const Demo* demo) { return demo->simulation.steps; }

static uint64_t arenaHash(const Demo* demo, uint64_t hash) {
  return Replay_hashState(hash, &demo->simulation.box);
}

static void arenaFrame(Demo* demo, Scene* scene, uint32_t windowWidth, uint32_t windowHeight,
                       double now) {
  Scene_composeFrame(scene, &demo->simulation, nullptr, nullptr, &demo->overlay, windowWidth,
                     windowHeight, now);
}

static void arenaReserve(const Demo* demo, Scene* scene, uint32_t windowWidth,
                         uint32_t windowHeight) {
  Scene_reserveFrame(scene, &demo->simulation, windowWidth, windowHeight, 0);
  Scene_reserveFor(scene, &demo->drawing);
}

// Filled by position, so the entries must stay in the order of DemoMode's members.
const DemoMode DEMO_ARENA_MODE = {false,      arenaStart, arenaStep,  arenaPlayer,
                                  arenaSteps, arenaHash,  arenaFrame, arenaReserve};

}  // namespace veltrane
