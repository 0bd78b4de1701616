// The program: options, the window, the clock, the keys, and the OpenGL 1.1 drawing of the scene.
// This is the only unit that talks to the window system and OpenGL.
#include <GL/freeglut.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <veltrane/FixedIntervalRunLoop.h>
#include "Level.h"
#include "Options.h"
#include "Overlay.h"
#include "Recording.h"
#include "Replay.h"
#include "Scene.h"
#include "Simulation.h"

using namespace veltrane;

static uint32_t windowWidth = 800;
static uint32_t windowHeight = 600;
static FixedIntervalRunLoop runLoop;
static Simulation simulation;
static Scene scene;

// The clock layer: a monotonic counter and its rate. steady_clock never goes backwards, unlike the
// wall clock, which an administrator or time daemon may set at any moment.
static int64_t queryCounterFrequency() {
  using period = std::chrono::steady_clock::period;
  return period::den / period::num;
}

static int64_t queryCounter() {
  return static_cast<int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

static int64_t frequency = 0;

double getCurrentTime() {
  if (frequency == 0) {
    frequency = queryCounterFrequency();
  }
  const int64_t counter = queryCounter();
  return static_cast<double>(counter) / static_cast<double>(frequency);
}

// A level given on the command line, and its grid; without one the built-in arena is played.
static bool playingLevel = false;
static Level level;
static CollisionGrid levelGrid;

static void initObjects() {
  if (playingLevel) {
    Simulation_initLevel(&simulation, &levelGrid, level.start);
  } else {
    Simulation_initArena(&simulation);
  }
  Scene_reserveFrame(&scene, &simulation, windowWidth, windowHeight);
}

// Prints the loaded level's warnings and builds its grid: from here on the level is played.
static void playLoadedLevel() {
  for (const std::string& warning : level.warnings) {
    std::fprintf(stderr, "veltrane: %s\n", warning.c_str());
  }
  CollisionGrid_build(&levelGrid, level.staticObjects.data(),
                      static_cast<int>(level.staticObjects.size()));
  playingLevel = true;
}

// Loads the level and builds its grid; false after printing the error.
static bool loadLevel(const char* path) {
  std::string error;
  if (!Level_loadFile(&level, path, &error)) {
    std::fprintf(stderr, "veltrane: %s\n", error.c_str());
    return false;
  }
  playLoadedLevel();
  return true;
}

// ---- The overlay (F1): the collision's reasoning drawn over the frame. ----
// Off at start, so every frame is the plain demo's until F1; while on, each step records what the
// collision system did into the overlay's own trace, allocated once with the program.
static Overlay overlay;

// A press that arrives while F1 is already down, a repeat without its release, changes nothing.
// Repeats with a release are not delivered at all (glutIgnoreKeyRepeat below).
static bool overlayKeyHeld = false;

static bool overlayKey(int key, bool down) {
  if (key != GLUT_KEY_F1) {
    return false;
  }
  if (down && !overlayKeyHeld) {
    Overlay_toggle(&overlay, getCurrentTime(), simulation.steps);
  }
  overlayKeyHeld = down;
  return true;
}
// ---- End of the overlay. ----

// Recording and replaying in the window. A recording notes the intent each step runs with; a
// replay steers from its file, and the keys pressed meanwhile only take over once it has ended.
static RecordingWriter recorder;
static Replay replay;
static bool replaying = false;
// The intent of the keys held during a replay, in a world of its own that never steps.
static Simulation heldKeys;

// A write that failed (a full disk) ends the run at once: what would be played from there on
// could not be handed over. Reported once, with a non-zero exit.
static void recordingFailed() {
  std::fprintf(stderr, "veltrane: %s\n", recorder.error);
  std::_Exit(1);
}

static void closeRecording() {
  const bool failedBefore = recorder.failed;
  if (!RecordingWriter_close(&recorder, simulation.steps) && !failedBefore) {
    recordingFailed();
  }
}

// Opens the recording; the window's close action calls exit(), which writes its steps line.
static bool startRecording(const char* path, const char* levelPath, char* error, size_t size) {
  const std::string named =
      levelPath != nullptr ? Recording_levelPathFor(path, levelPath) : std::string();
  const uint64_t boxesHash = levelPath != nullptr
                                 ? Replay_hashBoxes(level.staticObjects.data(),
                                                    static_cast<int>(level.staticObjects.size()))
                                 : Replay_hashBoxes(ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
  if (!RecordingWriter_open(&recorder, path, RECORDING_VERSION,
                            levelPath != nullptr ? named.c_str() : nullptr, boxesHash, error,
                            size)) {
    return false;
  }
  std::atexit(closeRecording);
  return true;
}

// Loads the recording and the level it names, which the view then follows as for any level.
static bool startReplay(const char* path, char* error, size_t size) {
  if (!Replay_load(&replay, path, error, size)) {
    return false;
  }
  if (replay.recording.levelLine != 0) {
    if (!Replay_loadLevel(&replay, path, &level, error, size)) {
      return false;
    }
    playLoadedLevel();
    Replay_checkBoxes(
        &replay, path,
        Replay_hashBoxes(level.staticObjects.data(), static_cast<int>(level.staticObjects.size())),
        stderr);
  } else {
    Replay_checkBoxes(&replay, path,
                      Replay_hashBoxes(ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS), stderr);
  }
  heldKeys = Simulation{};
  replaying = true;
  return true;
}

// The world the keys steer: the one on screen, or during a replay the one that waits for them.
static Simulation* steeredByKeys() { return replaying ? &heldKeys : &simulation; }

// The run loop's step: from the replay while one plays, otherwise from the keys, noted in the
// recording when there is one.
static void run() {
  if (replaying && Replay_finished(&replay, &simulation)) {
    replaying = false;
    simulation.box.moveX = heldKeys.box.moveX;
    simulation.box.moveY = heldKeys.box.moveY;
  }
  if (replaying) {
    Replay_stepTraced(&replay, &simulation, Overlay_stepTrace(&overlay));
    return;
  }
  if (!RecordingWriter_note(&recorder, simulation.steps, simulation.box.moveX,
                            simulation.box.moveY)) {
    recordingFailed();
  }
  Simulation_stepTraced(&simulation, Overlay_stepTrace(&overlay));
}

// Arrow keys steer; any other special key does nothing.
static bool steerKeyOf(int key, steerKey* out) {
  switch (key) {
    case GLUT_KEY_LEFT: *out = STEER_LEFT; return true;
    case GLUT_KEY_RIGHT: *out = STEER_RIGHT; return true;
    case GLUT_KEY_UP: *out = STEER_UP; return true;
    case GLUT_KEY_DOWN: *out = STEER_DOWN; return true;
    default: return false;
  }
}

// A press or a release: F1's works the overlay, an arrow's steers.
static void keyFunc(int key, bool down) {
  steerKey steer = STEER_LEFT;
  if (overlayKey(key, down) || !steerKeyOf(key, &steer)) {
    return;
  }
  if (down) {
    Simulation_keyDown(steeredByKeys(), steer);
  } else {
    Simulation_keyUp(steeredByKeys(), steer);
  }
}

static void keyDownFunc(int key, int, int) { keyFunc(key, true); }

static void keyUpFunc(int key, int, int) { keyFunc(key, false); }

static void reshapeFunc(int newWidth, int newHeight) {
  windowWidth = static_cast<uint32_t>(newWidth);
  windowHeight = static_cast<uint32_t>(newHeight);
  // A wider window shows more boxes: room for them now, not in the frames that show them.
  Scene_reserveFrame(&scene, &simulation, windowWidth, windowHeight);
  glViewport(0, 0, newWidth, newHeight);
}

static void colorOf(Color c) { glColor4f(c.red, c.green, c.blue, c.alpha); }

// Rectangles in one batch, corners counter-clockwise from the bottom-left so every quad faces the
// viewer; then the lines; then the text, placed in window pixels.
static void drawScene(const Scene* frame) {
  glBegin(GL_QUADS);
  for (const sceneRect& r : frame->rects) {
    colorOf(r.color);
    glVertex2f(r.left, r.bottom);
    glVertex2f(r.right, r.bottom);
    glVertex2f(r.right, r.top);
    glVertex2f(r.left, r.top);
  }
  glEnd();
  if (!frame->lines.empty()) {
    glBegin(GL_LINES);
    for (const sceneLine& l : frame->lines) {
      colorOf(l.color);
      glVertex2f(l.from.x, l.from.y);
      glVertex2f(l.to.x, l.to.y);
    }
    glEnd();
  }
  if (!frame->texts.empty()) {
    glLoadIdentity();
    glOrtho(0.0, static_cast<double>(windowWidth), 0.0, static_cast<double>(windowHeight), -1.0,
            1.0);
    for (const sceneText& t : frame->texts) {
      colorOf(t.color);
      glRasterPos2f(t.x, t.y);
      glutBitmapString(GLUT_BITMAP_8_BY_13, reinterpret_cast<const unsigned char*>(t.text));
    }
  }
}

static void displayFunc() {
  // All simulation happens here, before anything is drawn.
  FixedIntervalRunLoop_run(&runLoop);
  Scene_composeFrame(&scene, &simulation, playingLevel ? &level.bounds : nullptr, &overlay,
                     windowWidth, windowHeight, getCurrentTime());
  glClear(GL_COLOR_BUFFER_BIT);
  glLoadIdentity();
  // A window with no height has no aspect ratio; its frame keeps the identity projection rather
  // than hand an infinite or undefined extent to glOrtho.
  if (scene.view.projected) {
    glOrtho(scene.view.left, scene.view.right, scene.view.bottom, scene.view.top, -1.0, 1.0);
  }
  drawScene(&scene);
  glutSwapBuffers();
  // Redraw at once: frames follow each other continuously, and the run loop keeps the pace.
  glutPostRedisplay();
}

int main(int argc, char** argv) {
  Options options{};
  char error[256] = "";
  if (!Options_parse(&options, argc, argv, error, sizeof error)) {
    std::fprintf(stderr, "veltrane: %s\n%s", error, OPTIONS_USAGE);
    return 2;
  }
  if (options.help) {
    std::fputs(OPTIONS_USAGE, stdout);
    return 0;
  }
  if (options.headless) {
    return Replay_runHeadless(options.replay, false, stdout, stderr);
  }
  // A level is loaded, or refused, before any window exists.
  if (options.level != nullptr && !loadLevel(options.level)) {
    return 2;
  }
  if (options.check) {
    std::printf("%s\n", Level_summary(&level, options.level).c_str());
    return 0;
  }
  if ((options.replay != nullptr && !startReplay(options.replay, error, sizeof error)) ||
      (options.record != nullptr &&
       !startRecording(options.record, options.level, error, sizeof error))) {
    std::fprintf(stderr, "veltrane: %s\n", error);
    return 2;
  }

  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
  glutInitWindowPosition(0, 0);
  glutInitWindowSize(static_cast<int>(windowWidth), static_cast<int>(windowHeight));
  glutCreateWindow("Veltrane");
  glutReshapeFunc(reshapeFunc);
  glutDisplayFunc(displayFunc);
  glutSpecialFunc(keyDownFunc);
  glutSpecialUpFunc(keyUpFunc);
  // A held key's auto-repeat arrives as a release and a press together: dropped here, so that a
  // held F1 toggles the overlay once, not at the repeat rate. A held arrow stays held either way.
  glutIgnoreKeyRepeat(1);
  // The clock is read here first, so the rest of start-up counts toward the first frame's steps.
  FixedIntervalRunLoop_init(&runLoop, getCurrentTime, STEP_INTERVAL, run);
  initObjects();
  if (replaying) {
    Replay_start(&replay);
  }
  glutMainLoop();
  return 0;
}
