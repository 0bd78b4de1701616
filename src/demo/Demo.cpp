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
  self->mode = Platformer_wanted(&self->level) ? &DEMO_PLATFORMER_MODE : &DEMO_LEVEL_MODE;
}

const DemoMode* Demo_mode(const Demo* self) {
  return self->mode != nullptr ? self->mode : &DEMO_ARENA_MODE;
}

const movingObject* Demo_player(const Demo* self) { return Demo_mode(self)->player(self); }

int64_t Demo_steps(const Demo* self) { return Demo_mode(self)->steps(self); }

demoIntent Demo_keysIntent(const Demo* self) {
  if (Demo_mode(self)->jumps) {
    const platformerIntent intent = PlatformerKeys_intent(&self->keys);
    return demoIntent{intent.moveX, intent.moveY, intent.jump};
  }
  return demoIntent{self->heldKeys.box.moveX, self->heldKeys.box.moveY, 0};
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
  const int32_t version = Demo_mode(self)->jumps ? RECORDING_PLATFORMER_VERSION : RECORDING_VERSION;
  // A level's objects and the rest that changes play are hashed too; the arena has none.
  const uint64_t objects = Replay_hashLevel(&self->level);
  return RecordingWriter_open(&self->recorder, path, version,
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
  self->replaying = true;
  return true;
}

bool Demo_startSession(Demo* self, std::string* error) {
  if (Demo_mode(self)->jumps) {
    // The second player's tile is found now, so that a level without one is refused before the
    // session starts; the platformer's start builds the world again with it.
    Platformer_build(&self->platformer, &self->level, PLATFORMER_RULES_CURRENT);
    if (!Platformer_addSecondPlayer(&self->platformer, &self->level, error)) {
      return false;
    }
    self->secondPlayer = true;
    return true;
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
  if (Demo_mode(self)->jumps) {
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
    self->mode = &DEMO_CROWD_MODE;
  }
  return placed;
}

void Demo_start(Demo* self) {
  // The world starts at rest: the steering keys held so far are let go of.
  self->heldKeys = Simulation{};
  Demo_mode(self)->start(self);
  if (self->replaying) {
    Replay_start(&self->replay);
  }
}

bool Demo_step(Demo* self) {
  const DemoMode* mode = Demo_mode(self);
  const int64_t step = mode->steps(self);
  // Once the replay has played its last step, the keys held then take over.
  if (self->replaying && Replay_finishedAt(&self->replay, step)) {
    self->replaying = false;
  }
  if (self->replaying && self->replay.recording.version == RECORDING_SESSION_VERSION &&
      mode->jumps) {
    const recordingChange host = Replay_intentAt(&self->replay, step);
    const recordingChange joining =
        self->replay.nextChange > 0
            ? self->replay.recording.secondChanges[self->replay.nextChange - 1]
            : recordingChange{};
    Demo_stepPair(self, host, joining);
    return true;
  }
  if (self->replaying && self->replay.recording.version == RECORDING_SESSION_VERSION) {
    // A session's recording steers both players' boxes, each from its own column, as the
    // session stepped them.
    Replay_stepCrowd(&self->replay, &self->simulation, &self->crowd);
    Overlay_noteCrowdStep(&self->overlay, &self->crowd);
    return true;
  }
  demoIntent intent{};
  if (self->replaying) {
    const recordingChange change = Replay_intentAt(&self->replay, step);
    intent = demoIntent{change.moveX, change.moveY, change.jump};
  } else {
    intent = Demo_keysIntent(self);
    if (!RecordingWriter_note(&self->recorder, step, intent.moveX, intent.moveY, intent.jump)) {
      return false;
    }
  }
  mode->step(self, intent);
  if (self->replaying) {
    self->replay.hash = mode->hash(self, self->replay.hash);
  }
  return true;
}

void Demo_stepPair(Demo* self, recordingChange host, recordingChange joining) {
  const DemoMode* mode = Demo_mode(self);
  if (!mode->jumps) {
    Replay_stepPair(&self->replay, &self->simulation, &self->crowd, host, joining);
    return;
  }
  self->platformer.secondIntent = platformerIntent{joining.moveX, joining.moveY, joining.jump};
  mode->step(self, demoIntent{host.moveX, host.moveY, host.jump});
  self->replay.hash = mode->hash(self, self->replay.hash);
  ++self->simulation.steps;
}

void Demo_printPairResult(Demo* self, FILE* out) {
  const DemoMode* mode = Demo_mode(self);
  if (mode->jumps) {
    Replay_printPlayerResult(&self->replay, Demo_player(self), Demo_steps(self), nullptr, out);
  } else {
    Replay_printCrowdResult(&self->replay, &self->simulation, &self->crowd, out);
  }
}

bool Demo_closeRecording(Demo* self) {
  return RecordingWriter_close(&self->recorder, Demo_steps(self));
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
      Overlay_toggle(&self->overlay, now, Demo_steps(self));
    }
    self->overlayKeyHeld = down;
    return;
  }
  // Both ways of reading the keys follow every key, during a replay too: the keys held when it
  // ends take over, read as the mode reads them.
  const platformerKey pressed = key == DEMO_KEY_LEFT    ? PLATFORMER_KEY_LEFT
                                : key == DEMO_KEY_RIGHT ? PLATFORMER_KEY_RIGHT
                                : key == DEMO_KEY_UP    ? PLATFORMER_KEY_UP
                                : key == DEMO_KEY_DOWN  ? PLATFORMER_KEY_DOWN
                                                        : PLATFORMER_KEY_SPACE;
  PlatformerKeys_key(&self->keys, pressed, down);
  if (key == DEMO_KEY_JUMP) {
    return;
  }
  const steerKey steer = key == DEMO_KEY_LEFT    ? STEER_LEFT
                         : key == DEMO_KEY_RIGHT ? STEER_RIGHT
                         : key == DEMO_KEY_UP    ? STEER_UP
                                                 : STEER_DOWN;
  if (down) {
    Simulation_keyDown(&self->heldKeys, steer);
  } else {
    Simulation_keyUp(&self->heldKeys, steer);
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
  Demo_mode(self)->reserve(self, scene, windowWidth, windowHeight);
}

void Demo_composeFrame(Demo* self, Scene* scene, uint32_t windowWidth, uint32_t windowHeight,
                       double now) {
  Demo_mode(self)->addToFrame(self, scene, windowWidth, windowHeight, now);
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
  while (!Replay_finishedAt(&demo.replay, Demo_steps(&demo))) {
    Demo_step(&demo);
    if (everyStep) {
      Replay_printPlayerState(Demo_player(&demo), Demo_steps(&demo), out);
    }
  }
  Replay_printPlayerResult(&demo.replay, Demo_player(&demo), Demo_steps(&demo),
                           Demo_mode(&demo) == &DEMO_CROWD_MODE ? &demo.crowd : nullptr, out);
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
