#pragma once
// The demo as the window, the page and the headless replay all run it: the level and its grid,
// the mode being played (Mode.h), and around its step, once for every mode, the intent source
// (the keys or the replay being played), the recording being written, the replay's hash and the
// overlay. No window system and no GL: those stay with main.cpp and web/, which only feed events
// in and draw the scene out.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <veltrane/CollisionGrid.h>
#include <veltrane/Level.h>
#include "Crowd.h"
#include "Mode.h"
#include "Platformer.h"
#include "Recording.h"
#include "Replay.h"
#include "Simulation.h"
#include "view/LevelDrawing.h"
#include "view/Overlay.h"
#include "view/Scene.h"

namespace veltrane {

// The keys the demo answers to, whatever window system reports them.
enum demoKey {
  DEMO_KEY_LEFT,     // steer left
  DEMO_KEY_RIGHT,    // steer right
  DEMO_KEY_UP,       // steer up
  DEMO_KEY_DOWN,     // steer down
  DEMO_KEY_OVERLAY,  // F1: show or hide the overlay
  DEMO_KEY_JUMP,     // Space: jump in the platformer, nothing in the arena
};

// A press of F1 this soon after its release is taken as the two halves of a held key's repeat.
static const double DEMO_KEY_REPEAT_SECONDS = 0.005;

// Everything one run of the demo holds. Value-initialised it plays the built-in arena.
struct Demo {
  const DemoMode* mode;     // the way it plays; null: the built-in arena
  Simulation simulation;    // the arena's or the level's world; a crowd's static boxes
  bool playingLevel;        // a level was loaded; otherwise the built-in arena is played
  Level level;              // the loaded level
  CollisionGrid levelGrid;  // the level's boxes, for the simulation to resolve through
  Overlay overlay;          // F1's overlay and its trace of the last step
  bool overlayKeyHeld;      // F1 is down: its further presses are a held key's repeats
  double overlayKeyReleasedAt = -1.0e9;  // clock time of F1's last release
  RecordingWriter recorder;              // the recording being written, when file is set
  Replay replay;                         // the recording being played, while replaying
  bool replaying;                        // steps come from the replay, not the keys
  Simulation heldKeys;                   // the arena's steering keys held, as its box's intent
  PlatformerKeys keys;                   // the platformer's keys held
  LevelImageLoader loadImage;  // reads the tilesets' pictures; null where nothing is drawn
  LevelDrawing drawing;        // the level drawn with its tiles, when its tilesets have pictures
  Platformer platformer;       // the platformer's world, when its mode is played
  Crowd crowd;                 // the crowd, when its mode is played
  bool secondPlayer;           // a session's platformer: a second player starts beside the first
};

// The mode being played.
const DemoMode* Demo_mode(const Demo* self);

// The player's box, in the mode's world.
const movingObject* Demo_player(const Demo* self);

// Steps run since the start.
int64_t Demo_steps(const Demo* self);

// The intent the keys held give the next step of the mode being played.
demoIntent Demo_keysIntent(const Demo* self);

// Sends the collision code's messages (the pass limit's warning) to standard error, as the demo
// has always printed them: every program of the demo calls it first.
void Demo_printCollisionMessages();

// Loads the map file at path as the level to play; false with one line in error.
bool Demo_loadLevel(Demo* self, const char* path, std::string* error);

// Reads the level's pictures (with loadImage, when set), prints the loaded level's warnings to
// warnings, one "veltrane: ..." line each, and builds its grid: from here on the level is played.
void Demo_playLoadedLevel(Demo* self, FILE* warnings);

// Opens a recording at path of the run about to start; levelPath is the level as the command
// line named it, or null for the arena. False with one line in error.
bool Demo_startRecording(Demo* self, const char* path, const char* levelPath, char* error,
                         size_t errorSize);

// Loads the recording at path and the level it names (its warnings and a changed world reported
// to warnings); the run then plays it before the keys take over. False with one line in error.
bool Demo_startReplay(Demo* self, const char* path, FILE* warnings, char* error, size_t errorSize);

// Places a crowd of numberOfMovers, the player's box among them, from CROWD_SEED on the free tiles
// of the level being played (or the arena), its world stepped on numberOfThreads. False with one
// line in error when the level has too few free tiles.
bool Demo_startCrowd(Demo* self, int32_t numberOfMovers, int32_t numberOfThreads,
                     std::string* error);

// Plays two players' boxes in one world: the player's and a second one on a free tile, steered
// from outside (a session's other side, or a session's recording). False with one line in error
// on a platformer's level or a level with no free tile.
bool Demo_startSession(Demo* self, std::string* error);

// Puts the world at its start, and a replay at its first step.
void Demo_start(Demo* self);

// The run loop's step: from the replay while one plays, otherwise from the keys, noted in the
// recording when there is one. False when writing the recording failed (recorder.error says why).
bool Demo_step(Demo* self);

// Writes the recording's steps line and closes it. False when a write failed.
bool Demo_closeRecording(Demo* self);

// A key pressed (down) or released at clock time now: F1 works the overlay once a press,
// the arrows steer (during a replay, the world that takes over after it).
void Demo_key(Demo* self, demoKey key, bool down, double now);

// Lets go of every key, as when the window loses the focus and will not hear their releases.
void Demo_releaseKeys(Demo* self);

// Gives scene room for the largest frame of the world being played in a window of that size, so
// that no frame allocates: called once the world is started and whenever the window is resized.
void Demo_reserveFrame(const Demo* self, Scene* scene, uint32_t windowWidth, uint32_t windowHeight);

// The frame at clock time now in a window of that size, into scene.
void Demo_composeFrame(Demo* self, Scene* scene, uint32_t windowWidth, uint32_t windowHeight,
                       double now);

// One step of a two-player session with each player's intent: on a platformer's map the host's
// steers the player and the joining side's the second player, otherwise the crowd's peer mover.
// The session's step count (simulation.steps) and the replay's hash follow it.
void Demo_stepPair(Demo* self, recordingChange host, recordingChange joining);

// The session's final line: the player's box, the steps and the replay's hash, and on a box level
// or the arena the crowd's figures too, as the headless replay of its recording prints them.
void Demo_printPairResult(Demo* self, FILE* out);

// The headless replay: load, run every step, print the result line; with everyStep, also one
// line per step with its state's bits first. Returns the exit status: 0, or 2 on a bad recording.
int Demo_runHeadless(const char* path, bool everyStep, FILE* out, FILE* err);

// The same among a crowd of numberOfMovers (0: none) on numberOfThreads: the result line ends with
// " movers M crowd H", H hashing every mover's end state.
int Demo_runHeadlessCrowd(const char* path, bool everyStep, int32_t numberOfMovers,
                          int32_t numberOfThreads, FILE* out, FILE* err);

}  // namespace veltrane
