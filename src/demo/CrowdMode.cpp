// The player's box as mover 0 of a crowd's collision world, on a map or the arena: the keys or a
// replay steer it, every other mover walks at random, and the world steps them all at once.
#include <algorithm>

#include "Demo.h"
#include "Mode.h"

namespace veltrane {

// The crowd was placed when it was asked for; the world it stands in is the map's or the arena's.
static void crowdStart(Demo* demo) {
  if (demo->playingLevel) {
    Simulation_initLevel(&demo->simulation, &demo->levelGrid, demo->level.start);
  } else {
    Simulation_initArena(&demo->simulation);
  }
}

static void crowdStep(Demo* demo, demoIntent intent) {
  // The crowd's world steps the player's box too; no trace of it is kept for the overlay.
  Crowd_stepPlayer(&demo->crowd, intent.moveX, intent.moveY);
  Overlay_noteCrowdStep(&demo->overlay, &demo->crowd);
}

static const movingObject* crowdPlayer(const Demo* demo) {
  return CollisionWorld_moverAt(&demo->crowd.world, 0);
}

static int64_t crowdSteps(const Demo* demo) { return demo->crowd.steps; }

static uint64_t crowdHash(const Demo* demo, uint64_t hash) {
  return Replay_hashState(hash, crowdPlayer(demo));
}

// What the frame and the overlay read: the level's boxes with the player's box where the crowd's
// world has it, made for this frame only.
static Simulation frameView(const Demo* demo) {
  Simulation view = demo->simulation;
  view.box = *crowdPlayer(demo);
  view.steps = demo->crowd.steps;
  return view;
}

static void crowdFrame(Demo* demo, Scene* scene, uint32_t windowWidth, uint32_t windowHeight,
                       double now) {
  const Simulation view = frameView(demo);
  Scene_composeCrowdFrame(scene, &view, &demo->crowd,
                          demo->playingLevel ? &demo->level.bounds : nullptr,
                          demo->playingLevel ? &demo->drawing : nullptr, &demo->overlay,
                          windowWidth, windowHeight, now);
}

static void crowdReserve(const Demo* demo, Scene* scene, uint32_t windowWidth,
                         uint32_t windowHeight) {
  // A crowd's walkers are unit boxes that never overlap: no more of them than the unit squares
  // the view meets. Reserved as one absolute count, so that resizing the window again and again
  // does not grow the room each time.
  size_t walkers = 0;
  const View view = View_centred(windowWidth, windowHeight);
  if (view.projected) {
    const double squares = (static_cast<double>(view.right - view.left) + 2.0) *
                           (static_cast<double>(view.top - view.bottom) + 2.0);
    walkers = CROWD_RECTS_A_WALKER * std::min(static_cast<size_t>(demo->crowd.numberOfMovers),
                                              static_cast<size_t>(squares));
  }
  const Simulation world = frameView(demo);
  Scene_reserveFrame(scene, &world, windowWidth, windowHeight, walkers);
  Scene_reserveFor(scene, &demo->drawing);
}

const DemoMode DEMO_CROWD_MODE = {false,      crowdStart, crowdStep,  crowdPlayer,
                                  crowdSteps, crowdHash,  crowdFrame, crowdReserve};

}  // namespace veltrane
