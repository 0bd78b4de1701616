#pragma once
// One shape for every way the demo plays: the built-in arena, a map's boxes, a crowd, a
// platformer. Demo holds the intent source (the keys or a replay), the recorder, the replay's hash
// and the overlay once, around a mode's step; a mode holds only its own world and what its step,
// its player and its frame are. No window, no GL, no files.
#include <cstdint>

#include <veltrane/CollisionSystem.h>
#include "view/Scene.h"

namespace veltrane {

struct Demo;

// The intent of one step, from the keys or a replay.
struct demoIntent {
  int32_t moveX;  // -1 left, 0 none, +1 right
  int32_t moveY;  // -1 down, 0 none, +1 up
  int32_t jump;   // 1 while the jump is held; only a mode that jumps reads it
};

// A way of playing: the calls Demo makes on the world it plays.
struct DemoMode {
  // Its keys: true, the platformer's (of left and right the latest held wins; Space or up jumps);
  // false, the arena's steering (the latest press on an axis wins).
  bool jumps;
  // Puts its world at its start.
  void (*start)(Demo* demo);
  // Runs one step with the intent, noting in demo->overlay what the overlay shows of it.
  void (*step)(Demo* demo, demoIntent intent);
  // The player's box, in the mode's own world.
  const movingObject* (*player)(const Demo* demo);
  // Steps run since the start.
  int64_t (*steps)(const Demo* demo);
  // Folds the last step's state into a replay's hash.
  uint64_t (*hash)(const Demo* demo, uint64_t hash);
  // The frame at clock time now in a window of that size, into scene.
  void (*addToFrame)(Demo* demo, Scene* scene, uint32_t windowWidth, uint32_t windowHeight,
                     double now);
  // Gives scene room for the largest frame in a window of that size.
  void (*reserve)(const Demo* demo, Scene* scene, uint32_t windowWidth, uint32_t windowHeight);
};

// The built-in arena (ArenaMode.cpp).
extern const DemoMode DEMO_ARENA_MODE;

// A map's boxes played by the arena's rules through its grid (LevelMode.cpp).
extern const DemoMode DEMO_LEVEL_MODE;

// The player's box among a crowd in one collision world, on a map or the arena (CrowdMode.cpp).
extern const DemoMode DEMO_CROWD_MODE;

// A platformer's map played by the installed character (PlatformerMode.cpp).
extern const DemoMode DEMO_PLATFORMER_MODE;

}  // namespace veltrane
