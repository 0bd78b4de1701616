#include "Demo.h"

#include <algorithm>

#include <new>
#include <string>

namespace veltrane {

static void printCollisionMessage(void*, int, const char* text, size_t length) {
  std::fwrite(text, 1, length, stderr);
}

void Demo_printCollisionMessages() {
  CollisionSystem_setMessageFunction(printCollisionMessage, nullptr);
}

bool Demo_loadLevel(Demo* self, const char* path, std::string* error) {
  return Level_loadFile(&self->level, path, error);
}

void Demo_playLoadedLevel(Demo* self, FILE* warnings) {
  if (self->loadImage != nullptr) {
    LevelDrawing_build(&self->drawing, &self->level, self->loadImage, &self->level.warnings);
  }
  for (const std::string& warning : self->level.warnings) {
    std::fprintf(warnings, "veltrane: %s\n", Level_oneLine(warning).c_str());
  }
  // A level's boxes never reach the grid's limit, so the build is never refused.
  static_assert(LEVEL_MAX_BOXES <= COLLISION_GRID_MAX_STATIC_OBJECTS, "levels fit the grid");
  CollisionGrid_build(&self->levelGrid, self->level.staticObjects.data(),
                      static_cast<int>(self->level.staticObjects.size()));
  self->playingLevel = true;
  self->platforming = Platformer_wanted(&self->level);
}

// The platformer's player, platforms and step count in the simulation record that the frame, the
// overlay and the replay's hash and result line read.
static void mirrorPlatformer(Demo* self) {
  Simulation* simulation = &self->simulation;
  simulation->box = *Platformer_player(&self->platformer);
  simulation->box.moveX = self->platformer.intent.moveX;
  simulation->box.moveY = self->platformer.intent.moveY;
  simulation->staticObjects = self->platformer.drawn.data();
  simulation->numberOfStaticObjects = static_cast<int>(self->platformer.drawn.size());
  simulation->grid = nullptr;
  simulation->steps = self->platformer.steps;
}

// One platformer step with the intent from the replay or the keys, noted in the recording; the
// replay's hash folds in the player and then every walker.
static bool stepPlatformer(Demo* self) {
  Platformer* platformer = &self->platformer;
  if (self->replaying) {
    const recordingChange change = Replay_intentAt(&self->replay, platformer->steps);
    platformer->intent = platformerIntent{change.moveX, change.moveY, change.jump};
  } else {
    platformer->intent = PlatformerKeys_intent(&self->keys);
    if (!RecordingWriter_note(&self->recorder, platformer->steps, platformer->intent.moveX,
                              platformer->intent.moveY, platformer->intent.jump)) {
      return false;
    }
  }
  Platformer_step(platformer);
  mirrorPlatformer(self);
  Overlay_noteContacts(&self->overlay, platformer->flags, platformer->floorPlatform,
                       platformer->floorObject);
  Overlay_noteWorldStep(&self->overlay, &platformer->world, 0, &platformer->playerStepped);
  if (self->replaying) {
    uint64_t hash = Replay_hashState(self->replay.hash, Platformer_player(platformer));
    for (const platformerWalker& w : platformer->walkers) {
      hash = Replay_hashState(hash, CollisionWorld_moverAt(&platformer->world, w.mover));
    }
    self->replay.hash = hash;
  }
  return true;
}

// The hash of the boxes the run is played on, as a version 2 recording names them.
static uint64_t worldBoxesHash(const Demo* self) {
  if (self->playingLevel) {
    return Replay_hashBoxes(self->level.staticObjects.data(),
                            static_cast<int>(self->level.staticObjects.size()));
  }
  return Replay_hashBoxes(ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
}

bool Demo_startRecording(Demo* self, const char* path, const char* levelPath, char* error,
                         size_t errorSize) {
  const std::string named =
      levelPath != nullptr ? Recording_levelPathFor(path, levelPath) : std::string();
  // A level's objects and the rest that changes play are hashed too; the arena has none.
  const uint64_t objects = Replay_hashLevel(&self->level);
  return RecordingWriter_open(&self->recorder, path, RECORDING_VERSION,
                              levelPath != nullptr ? named.c_str() : nullptr, worldBoxesHash(self),
                              error, errorSize, self->playingLevel ? &objects : nullptr);
}

bool Demo_startReplay(Demo* self, const char* path, FILE* warnings, char* error, size_t errorSize) {
  if (!Replay_load(&self->replay, path, error, errorSize)) {
    return false;
  }
  if (self->replay.recording.levelLine != 0) {
    if (!Replay_loadLevel(&self->replay, path, &self->level, error, errorSize)) {
      return false;
    }
    Demo_playLoadedLevel(self, warnings);
  }
  // One line says the level changed: the objects are compared when the boxes are the same.
  if (Replay_checkBoxes(&self->replay, path, worldBoxesHash(self), warnings) &&
      self->playingLevel) {
    Replay_checkObjects(&self->replay, path, Replay_hashLevel(&self->level), warnings);
  }
  if (self->replay.recording.version == RECORDING_SESSION_VERSION) {
    std::string fault;
    if (!Demo_startSession(self, &fault)) {
      std::snprintf(error, errorSize, "%s: %s", path, fault.c_str());
      return false;
    }
  }
  self->heldKeys = Simulation{};
  self->replaying = true;
  return true;
}

bool Demo_startSession(Demo* self, std::string* error) {
  if (self->platforming) {
    *error = "a two-player session plays a level of boxes or the arena, not a platformer's level";
    return false;
  }
  // The joining player's box on a free tile drawn from the crowd's seed, the same on both sides.
  if (!Demo_startCrowd(self, 2, 1, error)) {
    return false;
  }
  self->crowd.peerMover = 1;
  return true;
}

bool Demo_startCrowd(Demo* self, int32_t numberOfMovers, int32_t numberOfThreads,
                     std::string* error) {
  if (self->platforming) {
    *error = "--crowd plays a level of boxes or the arena, not a platformer's level";
    return false;
  }
  bool placed = false;
  if (self->playingLevel) {
    placed = Crowd_place(&self->crowd, &self->levelGrid, self->level.bounds, self->level.start,
                         numberOfMovers, CROWD_SEED, error);
  } else {
    // The arena's walls are its bounds; its box starts centred on the origin.
    CollisionGrid arena;
    CollisionGrid_build(&arena, ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
    Simulation start{};
    Simulation_initArena(&start);
    placed = Crowd_place(&self->crowd, &arena, Bounds{-16.0f, -12.0f, 16.0f, 12.0f},
                         start.box.position, numberOfMovers, CROWD_SEED, error);
  }
  if (placed) {
    CollisionWorld_setThreads(&self->crowd.world, numberOfThreads);
    self->playingCrowd = true;
  }
  return placed;
}

void Demo_start(Demo* self) {
  if (self->platforming) {
    Platformer_build(&self->platformer, &self->level);
    // What the world moves is drawn where it is, not where the map put it.
    for (const platformerPlatform& p : self->platformer.platforms) {
      LevelDrawing_drawWhereItIs(&self->drawing, p.object);
    }
    for (const platformerWalker& w : self->platformer.walkers) {
      LevelDrawing_drawWhereItIs(&self->drawing, w.object);
    }
    mirrorPlatformer(self);
  } else if (self->playingLevel) {
    Simulation_initLevel(&self->simulation, &self->levelGrid, self->level.start);
  } else {
    Simulation_initArena(&self->simulation);
  }
  if (self->replaying) {
    Replay_start(&self->replay);
  }
}

bool Demo_step(Demo* self) {
  Simulation* simulation = &self->simulation;
  if (self->replaying && Replay_finished(&self->replay, simulation)) {
    self->replaying = false;
    if (self->platforming) {
      return stepPlatformer(self);
    }
    simulation->box.moveX = self->heldKeys.box.moveX;
    simulation->box.moveY = self->heldKeys.box.moveY;
  }
  if (self->platforming) {
    return stepPlatformer(self);
  }
  if (self->replaying) {
    if (self->playingCrowd) {
      Replay_stepCrowd(&self->replay, simulation, &self->crowd);
      Overlay_noteCrowdStep(&self->overlay, &self->crowd);
    } else {
      Replay_stepTraced(&self->replay, simulation, Overlay_stepTrace(&self->overlay));
    }
    return true;
  }
  if (!RecordingWriter_note(&self->recorder, simulation->steps, simulation->box.moveX,
                            simulation->box.moveY)) {
    return false;
  }
  if (self->playingCrowd) {
    // The crowd's world steps the player's box too; no trace of it is kept for the overlay.
    Crowd_step(&self->crowd, simulation);
    Overlay_noteCrowdStep(&self->overlay, &self->crowd);
  } else {
    Simulation_stepTraced(simulation, Overlay_stepTrace(&self->overlay));
  }
  return true;
}

bool Demo_closeRecording(Demo* self) {
  return RecordingWriter_close(&self->recorder, self->simulation.steps);
}

void Demo_key(Demo* self, demoKey key, bool down, double now) {
  if (key == DEMO_KEY_OVERLAY) {
    // A press that arrives while F1 is already down, a repeat without its release, changes nothing.
    // Nor does a press that comes straight after a release: the window system sends a held
    // key's repeat as the two together, and a program that runs behind its events can be told
    // of that release as a real one (the key is up by the time it asks). A person's next press
    // comes tens of milliseconds after the release at the least.
    const bool repeatOfARelease = now - self->overlayKeyReleasedAt < DEMO_KEY_REPEAT_SECONDS;
    if (!down) {
      self->overlayKeyReleasedAt = now;
    }
    if (down && !self->overlayKeyHeld && !repeatOfARelease) {
      Overlay_toggle(&self->overlay, now, self->simulation.steps);
    }
    self->overlayKeyHeld = down;
    return;
  }
  if (self->platforming) {
    // During a replay too: the keys held when it ends take over.
    const platformerKey pressed = key == DEMO_KEY_LEFT    ? PLATFORMER_KEY_LEFT
                                  : key == DEMO_KEY_RIGHT ? PLATFORMER_KEY_RIGHT
                                  : key == DEMO_KEY_UP    ? PLATFORMER_KEY_UP
                                  : key == DEMO_KEY_DOWN  ? PLATFORMER_KEY_DOWN
                                                          : PLATFORMER_KEY_SPACE;
    PlatformerKeys_key(&self->keys, pressed, down);
    return;
  }
  if (key == DEMO_KEY_JUMP) {
    return;
  }
  const steerKey steer = key == DEMO_KEY_LEFT    ? STEER_LEFT
                         : key == DEMO_KEY_RIGHT ? STEER_RIGHT
                         : key == DEMO_KEY_UP    ? STEER_UP
                                                 : STEER_DOWN;
  // During a replay the keys steer the world that waits for them, not the one on screen.
  Simulation* steered = self->replaying ? &self->heldKeys : &self->simulation;
  if (down) {
    Simulation_keyDown(steered, steer);
  } else {
    Simulation_keyUp(steered, steer);
  }
}

void Demo_releaseKeys(Demo* self) {
  for (demoKey key : {DEMO_KEY_LEFT, DEMO_KEY_RIGHT, DEMO_KEY_UP, DEMO_KEY_DOWN, DEMO_KEY_JUMP}) {
    Demo_key(self, key, false, 0.0);
  }
  self->overlayKeyHeld = false;
}

void Demo_reserveFrame(const Demo* self, Scene* scene, uint32_t windowWidth,
                       uint32_t windowHeight) {
  // A platformer's walkers are drawn over the level's boxes. Reserved as one absolute count, so
  // that resizing the window again and again does not grow the room each time.
  size_t walkers = self->platforming ? self->platformer.walkers.size() : 0;
  // A crowd's walkers are unit boxes that never overlap: no more of them than the unit squares
  // the view meets.
  const View view = View_centred(windowWidth, windowHeight);
  if (self->playingCrowd && view.projected) {
    const double squares = (static_cast<double>(view.right - view.left) + 2.0) *
                           (static_cast<double>(view.top - view.bottom) + 2.0);
    walkers += CROWD_RECTS_A_WALKER * std::min(static_cast<size_t>(self->crowd.numberOfMovers),
                                               static_cast<size_t>(squares));
  }
  Scene_reserveFrame(scene, &self->simulation, windowWidth, windowHeight, walkers);
  // And for the level's tiles, when it is drawn with them.
  Scene_reserveFor(scene, &self->drawing);
}

void Demo_composeFrame(Demo* self, Scene* scene, uint32_t windowWidth, uint32_t windowHeight,
                       double now) {
  if (self->platforming) {
    Scene_composePlatformerFrame(scene, &self->simulation, &self->platformer, &self->level.bounds,
                                 &self->drawing, &self->overlay, windowWidth, windowHeight, now);
    return;
  }
  const Bounds* level = self->playingLevel ? &self->level.bounds : nullptr;
  const LevelDrawing* drawing = self->playingLevel ? &self->drawing : nullptr;
  if (self->playingCrowd) {
    Scene_composeCrowdFrame(scene, &self->simulation, &self->crowd, level, drawing, &self->overlay,
                            windowWidth, windowHeight, now);
  } else {
    Scene_composeFrame(scene, &self->simulation, level, drawing, &self->overlay, windowWidth,
                       windowHeight, now);
  }
}

int Demo_runHeadless(const char* path, bool everyStep, FILE* out, FILE* err) {
  return Demo_runHeadlessCrowd(path, everyStep, 0, 0, out, err);
}

static int runHeadlessCrowd(const char* path, bool everyStep, int32_t numberOfMovers,
                            int32_t numberOfThreads, FILE* out, FILE* err) {
  // Static: the recording's changes and the level's boxes are the only things it allocates.
  static Demo demo;
  char error[1024] = "";
  if (!Demo_startReplay(&demo, path, err, error, sizeof error)) {
    std::fprintf(err, "veltrane: %s\n", Level_oneLine(error).c_str());
    return 2;
  }
  if (numberOfMovers > 0) {
    std::string fault;
    if (!Demo_startCrowd(&demo, numberOfMovers, numberOfThreads, &fault)) {
      std::fprintf(err, "veltrane: %s\n", Level_oneLine(fault).c_str());
      return 2;
    }
  }
  Demo_start(&demo);
  while (!Replay_finished(&demo.replay, &demo.simulation)) {
    Demo_step(&demo);
    if (everyStep) {
      Replay_printState(&demo.simulation, out);
    }
  }
  Replay_printCrowdResult(&demo.replay, &demo.simulation, demo.playingCrowd ? &demo.crowd : nullptr,
                          out);
  return std::fflush(out) == 0 ? 0 : 1;
}

int Demo_runHeadlessCrowd(const char* path, bool everyStep, int32_t numberOfMovers,
                          int32_t numberOfThreads, FILE* out, FILE* err) {
  // Out of memory while loading the recording, its level or the crowd: one line, exit 2.
  try {
    return runHeadlessCrowd(path, everyStep, numberOfMovers, numberOfThreads, out, err);
  } catch (const std::bad_alloc&) {
    std::fputs("veltrane: not enough memory to load the recording or its level\n", err);
    return 2;
  }
}

}  // namespace veltrane
