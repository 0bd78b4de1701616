// A platformer's map played by the installed character among the level's lifts and walkers
// (Platformer.h); the view follows the player within the map.
#include "Demo.h"
#include "Mode.h"

#include <string>

namespace veltrane {

static void platformerStart(Demo* demo) {
  // A run recorded before the current rules replays by the rules it was made with.
  const bool classic = demo->replaying && demo->replay.recording.version < 3;
  Platformer_build(&demo->platformer, &demo->level,
                   classic ? PLATFORMER_RULES_CLASSIC : PLATFORMER_RULES_CURRENT);
  if (demo->secondPlayer) {
    // The session checked that the level has the second player's tile.
    std::string unused;
    Platformer_addSecondPlayer(&demo->platformer, &demo->level, &unused);
  }
  // What the world moves is drawn where it is, not where the map put it.
  for (const platformerPlatform& p : demo->platformer.platforms) {
    LevelDrawing_drawWhereItIs(&demo->drawing, p.object);
  }
  for (const platformerWalker& w : demo->platformer.walkers) {
    LevelDrawing_drawWhereItIs(&demo->drawing, w.object);
  }
}

static void platformerStep(Demo* demo, demoIntent intent) {
  Platformer* platformer = &demo->platformer;
  platformer->intent = platformerIntent{intent.moveX, intent.moveY, intent.jump};
  Platformer_step(platformer);
  Overlay_noteContacts(&demo->overlay, platformer->character.flags, platformer->floorPlatform,
                       platformer->character.floorObject);
  Overlay_noteWorldStep(&demo->overlay, &platformer->world, 0, &platformer->playerStepped);
}

static const movingObject* platformerPlayer(const Demo* demo) {
  return Platformer_player(&demo->platformer);
}

static int64_t platformerSteps(const Demo* demo) { return demo->platformer.steps; }

// The player, then every walker still in the world, in the order they were made.
static uint64_t platformerHash(const Demo* demo, uint64_t hash) {
  const Platformer* platformer = &demo->platformer;
  hash = Replay_hashState(hash, Platformer_player(platformer));
  if (platformer->twoPlayers) {
    hash = Replay_hashState(hash, Platformer_secondPlayer(platformer));
  }
  for (const platformerWalker& w : platformer->walkers) {
    if (!w.removed) {
      hash = Replay_hashState(hash, CollisionWorld_moverAt(&platformer->world, w.mover));
    }
  }
  return hash;
}

// What the frame and the overlay read: every box where the step left it and the player with the
// intent it ran, made for this frame only.
static Simulation frameView(const Demo* demo) {
  const Platformer* platformer = &demo->platformer;
  Simulation view{};
  // In a session each side follows its own player; the other is drawn apart (Overlay.cpp).
  const bool second = platformer->twoPlayers && platformer->shownPlayer == 1;
  const platformerIntent& intent = second ? platformer->secondIntent : platformer->intent;
  view.box = second ? *Platformer_secondPlayer(platformer) : *Platformer_player(platformer);
  view.box.moveX = intent.moveX;
  view.box.moveY = intent.moveY;
  view.staticObjects = platformer->drawn.data();
  view.numberOfStaticObjects = static_cast<int>(platformer->drawn.size());
  view.grid = nullptr;
  view.steps = platformer->steps;
  return view;
}

static void platformerFrame(Demo* demo, Scene* scene, uint32_t windowWidth, uint32_t windowHeight,
                            double now) {
  const Simulation view = frameView(demo);
  Scene_composePlatformerFrame(scene, &view, &demo->platformer, &demo->level.bounds, &demo->drawing,
                               &demo->overlay, windowWidth, windowHeight, now);
}

static void platformerReserve(const Demo* demo, Scene* scene, uint32_t windowWidth,
                              uint32_t windowHeight) {
  // The walkers are drawn over the level's boxes.
  const Simulation view = frameView(demo);
  // The other player of a session is drawn as five rectangles, as a crowd's box is.
  Scene_reserveFrame(scene, &view, windowWidth, windowHeight,
                     demo->platformer.walkers.size() + (demo->platformer.twoPlayers ? 5 : 0));
  Scene_reserveFor(scene, &demo->drawing);
}

const DemoMode DEMO_PLATFORMER_MODE = {
    true,           platformerStart, platformerStep,   platformerPlayer, platformerSteps,
    platformerHash, platformerFrame, platformerReserve};

}  // namespace veltrane
