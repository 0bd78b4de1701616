#include "Demo.h"

#include <string>

namespace veltrane {

bool Demo_loadLevel(Demo* self, const char* path, std::string* error) {
  return Level_loadFile(&self->level, path, error);
}

void Demo_playLoadedLevel(Demo* self, FILE* warnings) {
  if (self->loadImage != nullptr) {
    LevelDrawing_build(&self->drawing, &self->level, self->loadImage, &self->level.warnings);
  }
  for (const std::string& warning : self->level.warnings) {
    std::fprintf(warnings, "veltrane: %s\n", warning.c_str());
  }
  // A level's boxes never reach the grid's limit, so the build is never refused.
  static_assert(LEVEL_MAX_BOXES <= COLLISION_GRID_MAX_STATIC_OBJECTS, "levels fit the grid");
  CollisionGrid_build(&self->levelGrid, self->level.staticObjects.data(),
                      static_cast<int>(self->level.staticObjects.size()));
  self->playingLevel = true;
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
  return RecordingWriter_open(&self->recorder, path, RECORDING_VERSION,
                              levelPath != nullptr ? named.c_str() : nullptr, worldBoxesHash(self),
                              error, errorSize);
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
  Replay_checkBoxes(&self->replay, path, worldBoxesHash(self), warnings);
  self->heldKeys = Simulation{};
  self->replaying = true;
  return true;
}

void Demo_start(Demo* self) {
  if (self->playingLevel) {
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
    simulation->box.moveX = self->heldKeys.box.moveX;
    simulation->box.moveY = self->heldKeys.box.moveY;
  }
  if (self->replaying) {
    Replay_stepTraced(&self->replay, simulation, Overlay_stepTrace(&self->overlay));
    return true;
  }
  if (!RecordingWriter_note(&self->recorder, simulation->steps, simulation->box.moveX,
                            simulation->box.moveY)) {
    return false;
  }
  Simulation_stepTraced(simulation, Overlay_stepTrace(&self->overlay));
  return true;
}

bool Demo_closeRecording(Demo* self) {
  return RecordingWriter_close(&self->recorder, self->simulation.steps);
}

void Demo_key(Demo* self, demoKey key, bool down, double now) {
  if (key == DEMO_KEY_OVERLAY) {
    // A press that arrives while F1 is already down, a repeat without its release, changes nothing.
    if (down && !self->overlayKeyHeld) {
      Overlay_toggle(&self->overlay, now, self->simulation.steps);
    }
    self->overlayKeyHeld = down;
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
  for (demoKey key : {DEMO_KEY_LEFT, DEMO_KEY_RIGHT, DEMO_KEY_UP, DEMO_KEY_DOWN}) {
    Demo_key(self, key, false, 0.0);
  }
  self->overlayKeyHeld = false;
}

void Demo_reserveFrame(const Demo* self, Scene* scene, uint32_t windowWidth,
                       uint32_t windowHeight) {
  Scene_reserveFrame(scene, &self->simulation, windowWidth, windowHeight);
}

void Demo_composeFrame(Demo* self, Scene* scene, uint32_t windowWidth, uint32_t windowHeight,
                       double now) {
  Scene_composeFrame(scene, &self->simulation, self->playingLevel ? &self->level.bounds : nullptr,
                     self->playingLevel ? &self->drawing : nullptr, &self->overlay, windowWidth,
                     windowHeight, now);
}

int Demo_runHeadless(const char* path, bool everyStep, FILE* out, FILE* err) {
  // Static: the recording's changes and the level's boxes are the only things it allocates.
  static Demo demo;
  char error[1024] = "";
  if (!Demo_startReplay(&demo, path, err, error, sizeof error)) {
    std::fprintf(err, "veltrane: %s\n", error);
    return 2;
  }
  Demo_start(&demo);
  while (!Replay_finished(&demo.replay, &demo.simulation)) {
    Replay_step(&demo.replay, &demo.simulation);
    if (everyStep) {
      Replay_printState(&demo.simulation, out);
    }
  }
  Replay_printResult(&demo.replay, &demo.simulation, out);
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace veltrane
