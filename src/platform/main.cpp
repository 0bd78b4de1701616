// The program: options, the window, the clock, the keys in, and the OpenGL 1.1 drawing of the
// scene out; the demo itself is Demo's. This is the only unit that talks to the window system and
// OpenGL.
#include <GL/freeglut.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <veltrane/FixedIntervalRunLoop.h>
#include "demo/Demo.h"
#include "demo/Options.h"
#include "net/NetSession.h"
#include "view/Image.h"
#include "view/Scene.h"

using namespace veltrane;

static uint32_t windowWidth = 800;
static uint32_t windowHeight = 600;
static FixedIntervalRunLoop runLoop;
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

// The demo itself: the level, the recording or replay, the overlay and the world on screen.
static Demo demo;

// textures[i] is the GL texture of the level drawing's picture i, made once the window exists.
static std::vector<GLuint> textures;

// A write that failed (a full disk) ends the run at once: what would be played from there on
// could not be handed over. Reported once, with a non-zero exit.
static void recordingFailed() {
  std::fprintf(stderr, "veltrane: %s\n", Level_oneLine(demo.recorder.error).c_str());
  std::_Exit(1);
}

static void closeRecording() {
  const bool failedBefore = demo.recorder.failed;
  if (!Demo_closeRecording(&demo) && !failedBefore) {
    recordingFailed();
  }
}

// The run loop's step.
static void run() {
  if (!Demo_step(&demo)) {
    recordingFailed();
  }
}

// F1 works the overlay and the arrows steer; any other special key does nothing.
static bool demoKeyOf(int key, demoKey* out) {
  switch (key) {
    case GLUT_KEY_LEFT: *out = DEMO_KEY_LEFT; return true;
    case GLUT_KEY_RIGHT: *out = DEMO_KEY_RIGHT; return true;
    case GLUT_KEY_UP: *out = DEMO_KEY_UP; return true;
    case GLUT_KEY_DOWN: *out = DEMO_KEY_DOWN; return true;
    case GLUT_KEY_F1: *out = DEMO_KEY_OVERLAY; return true;
    default: return false;
  }
}

// A two-player session, when the command line asks for one: it steps the demo instead of the
// run loop, and the arrows steer this side's intent, which the session sends and rolls back with.
static bool playingSession = false;
static NetSession session;
static Simulation sessionKeys;

static void keyFunc(int key, bool down) {
  demoKey pressed = DEMO_KEY_LEFT;
  if (playingSession && demoKeyOf(key, &pressed) && pressed != DEMO_KEY_OVERLAY) {
    const steerKey steer = pressed == DEMO_KEY_LEFT    ? STEER_LEFT
                           : pressed == DEMO_KEY_RIGHT ? STEER_RIGHT
                           : pressed == DEMO_KEY_UP    ? STEER_UP
                                                       : STEER_DOWN;
    if (down) {
      Simulation_keyDown(&sessionKeys, steer);
    } else {
      Simulation_keyUp(&sessionKeys, steer);
    }
    return;
  }
  if (demoKeyOf(key, &pressed)) {
    Demo_key(&demo, pressed, down, getCurrentTime());
  }
}

static void keyDownFunc(int key, int, int) { keyFunc(key, true); }

static void keyUpFunc(int key, int, int) { keyFunc(key, false); }

// Space, an ordinary key to the window system, is the platformer's jump.
static void asciiFunc(unsigned char key, bool down) {
  if (key == ' ') {
    Demo_key(&demo, DEMO_KEY_JUMP, down, getCurrentTime());
  }
}

static void asciiDownFunc(unsigned char key, int, int) { asciiFunc(key, true); }

static void asciiUpFunc(unsigned char key, int, int) { asciiFunc(key, false); }

static void reshapeFunc(int newWidth, int newHeight) {
  windowWidth = static_cast<uint32_t>(newWidth);
  windowHeight = static_cast<uint32_t>(newHeight);
  // A wider window shows more boxes: room for them now, not in the frames that show them.
  Demo_reserveFrame(&demo, &scene, windowWidth, windowHeight);
  glViewport(0, 0, newWidth, newHeight);
}

static void colorOf(Color c) { glColor4f(c.red, c.green, c.blue, c.alpha); }

static bool sameColor(Color a, Color b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// The level's pictures as textures: nearest filtering, so a tile's pixels stay square and sharp
// at any magnification. The drawing keeps its copy of the pixels; they are not needed again.
static void makeTextures() {
  LevelDrawing& drawing = demo.drawing;
  // A map drawn with its tiles shows its own background; every other frame keeps the black.
  if (drawing.drawsTiles) {
    const Color b = drawing.background;
    glClearColor(b.red, b.green, b.blue, 1.0f);
  }
  textures.assign(drawing.textures.size(), 0);
  if (textures.empty()) {
    return;
  }
  glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (size_t i = 0; i < textures.size(); ++i) {
    levelTexture& texture = drawing.textures[i];
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture.image.width, texture.image.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texture.image.pixels.data());
    std::vector<uint8_t>().swap(texture.image.pixels);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

// A map's tiles, blended by their pictures' alpha and their layers' opacity, in batches of quads
// that share a texture. A frame without tiles issues none of these calls.
static void drawTiles(const Scene* frame) {
  if (frame->tiles.empty()) {
    return;
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  int32_t bound = -2;
  bool colorSet = false;
  Color current{0.0f, 0.0f, 0.0f, 0.0f};
  for (const sceneTile& t : frame->tiles) {
    if (t.texture != bound) {
      if (bound != -2) {
        glEnd();
      }
      if (t.texture < 0) {
        glDisable(GL_TEXTURE_2D);
      } else {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(t.texture)]);
      }
      bound = t.texture;
      glBegin(GL_QUADS);
    }
    if (!colorSet || !sameColor(t.color, current)) {
      colorOf(t.color);
      current = t.color;
      colorSet = true;
    }
    for (int k = 0; k < 4; ++k) {
      glTexCoord2f(t.u[k], t.v[k]);
      glVertex2f(t.corners[k].x, t.corners[k].y);
    }
  }
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
}

// The tiles first; then rectangles in one batch, corners counter-clockwise from the bottom-left
// so every quad faces the viewer; then the lines; then the text, placed in window pixels. The
// colour is set only where it changes: the arena's frame is then its 19 colours and 46 quads,
// the stream GL tracers show.
static void drawScene(const Scene* frame) {
  drawTiles(frame);
  glBegin(GL_QUADS);
  bool colorSet = false;
  Color current{0.0f, 0.0f, 0.0f, 0.0f};
  for (const sceneRect& r : frame->rects) {
    if (!colorSet || !sameColor(r.color, current)) {
      colorOf(r.color);
      current = r.color;
      colorSet = true;
    }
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

// Ends a finished or failed session: its lines, its recording closed, the exit status.
static void endSession(netStatus status) {
  NetSession_close(&session);
  if (status == NET_FAILED) {
    std::fprintf(stderr, "%s\n", session.message);
    std::exit(1);
  }
  NetSession_printResult(&session, stdout);
  std::exit(std::fflush(stdout) == 0 ? 0 : 1);
}

static void stepSession() {
  session.keysIntent = NetIntent_pack(sessionKeys.box.moveX, sessionKeys.box.moveY, 0);
  const netStatus status = NetSession_update(&session, getCurrentTime());
  if (status == NET_FAILED || status == NET_DONE) {
    endSession(status);
  }
  std::snprintf(demo.overlay.sessionLine, sizeof demo.overlay.sessionLine,
                "round trip %.0f ms  ahead %lld  rollbacks %lld",
                session.roundTrip < 0.0 ? 0.0 : session.roundTrip * 1000.0,
                static_cast<long long>(NetSession_predictedSteps(&session)),
                static_cast<long long>(session.rollbacks));
}

// The session's frame: this side's box as the player's, followed by the view, the other in grey.
static void composeSessionFrame(double now) {
  if (Demo_mode(&demo)->jumps) {
    // The platformer draws both of its players itself, following this side's.
    Demo_composeFrame(&demo, &scene, windowWidth, windowHeight, now);
    return;
  }
  Simulation shown = demo.simulation;
  shown.box = *CollisionWorld_moverAt(&demo.crowd.world, demo.crowd.shownPlayer);
  Scene_composeCrowdFrame(
      &scene, &shown, &demo.crowd, demo.playingLevel ? &demo.level.bounds : nullptr,
      demo.playingLevel ? &demo.drawing : nullptr, &demo.overlay, windowWidth, windowHeight, now);
}

// The window closed during a session: this side's intents end, and the session plays on without
// a window until the other side's have ended too.
static void closeSession() {
  if (session.status == NET_WAITING) {
    // No one joined: there was no session to end.
    NetSession_close(&session);
    std::exit(0);
  }
  NetSession_endInputs(&session);
  netStatus status = NET_PLAYING;
  while ((status = NetSession_update(&session, getCurrentTime())) != NET_DONE &&
         status != NET_FAILED) {
    pollfd wait{session.socket, POLLIN, 0};
    poll(&wait, 1, 1);
  }
  endSession(status);
}

static void displayFunc() {
  // All simulation happens here, before anything is drawn.
  if (playingSession) {
    stepSession();
    composeSessionFrame(getCurrentTime());
  } else {
    FixedIntervalRunLoop_run(&runLoop);
    Demo_composeFrame(&demo, &scene, windowWidth, windowHeight, getCurrentTime());
  }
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

// The session the command line asks for; the HOST of --join without its :PORT.
static netSettings sessionSettings(const Options* options) {
  static std::string joinHost;
  netSettings settings{};
  settings.host = options->hostPort != 0;
  settings.port = static_cast<uint16_t>(settings.host ? options->hostPort : options->joinPort);
  if (options->join != nullptr) {
    joinHost = options->join;
    joinHost.erase(joinHost.rfind(':'));
    settings.address = joinHost.c_str();
  }
  settings.level = options->level;
  settings.delayMs = options->netDelay;
  settings.lossPercent = options->netLoss;
  settings.seed = static_cast<uint32_t>(options->netSeed);
  settings.inputs = options->inputs;
  settings.record = options->record;
  return settings;
}

// The --check lines: one, or one per level of an LDtk project named without a level.
static int checkLevels(const Demo* loaded, const char* path) {
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::string error;
  const bool checked = Level_checkLines(&loaded->level, path, &lines, &warnings, &error);
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "veltrane: %s\n", Level_oneLine(warning).c_str());
  for (const std::string& line : lines) std::printf("%s\n", Level_oneLine(line).c_str());
  if (!checked) {
    std::fprintf(stderr, "veltrane: %s\n", Level_oneLine(error).c_str());
    return 2;
  }
  return 0;
}

// Everything before the window opens: options, the level and its pictures, the recording.
static int startAndRun(int argc, char** argv) {
  Options options{};
  char error[256] = "";
  if (!Options_parse(&options, argc, argv, error, sizeof error)) {
    std::fprintf(stderr, "veltrane: %s\n%s", Level_oneLine(error).c_str(), OPTIONS_USAGE);
    return 2;
  }
  if (options.help) {
    std::fputs(OPTIONS_USAGE, stdout);
    return 0;
  }
  if (options.headless && (options.hostPort != 0 || options.join != nullptr)) {
    const netSettings settings = sessionSettings(&options);
    return NetSession_runHeadless(&settings, stdout, stderr);
  }
  if (options.headless && options.syncTest != 0) {
    return Rollback_runSyncTest(options.replay, options.syncTest, options.crowd, options.threads,
                                stdout, stderr);
  }
  if (options.headless) {
    return Demo_runHeadlessCrowd(options.replay, false, options.crowd, options.threads, stdout,
                                 stderr);
  }
  // A level whose tilesets have pictures is drawn with its tiles.
  demo.loadImage = Image_loadPngFile;
  // A level is loaded, or refused, before any window exists.
  if (options.level != nullptr) {
    std::string levelError;
    if (!Demo_loadLevel(&demo, options.level, &levelError)) {
      std::fprintf(stderr, "veltrane: %s\n", Level_oneLine(levelError).c_str());
      return 2;
    }
    Demo_playLoadedLevel(&demo, stderr);
  }
  if (options.check) {
    return checkLevels(&demo, options.level);
  }
  playingSession = options.hostPort != 0 || options.join != nullptr;
  if (playingSession) {
    const netSettings settings = sessionSettings(&options);
    char sessionError[4096] = "";
    std::string fault;
    if ((settings.host && !Demo_startSession(&demo, &fault)) ||
        !NetSession_open(&session, &settings, &demo, sessionError, sizeof sessionError) ||
        (!settings.host &&
         !NetSession_join(&session, getCurrentTime, sessionError, sizeof sessionError)) ||
        !NetSession_start(&session, sessionError, sizeof sessionError)) {
      std::fprintf(stderr, "veltrane: %s\n", fault.empty() ? sessionError : fault.c_str());
      return 2;
    }
    demo.crowd.shownPlayer = settings.host ? 0 : 1;
    demo.platformer.shownPlayer = settings.host ? 0 : 1;
  }
  if ((options.replay != nullptr &&
       !Demo_startReplay(&demo, options.replay, stderr, error, sizeof error)) ||
      (options.record != nullptr && !playingSession &&
       !Demo_startRecording(&demo, options.record, options.level, error, sizeof error))) {
    std::fprintf(stderr, "veltrane: %s\n", Level_oneLine(error).c_str());
    return 2;
  }
  // The crowd is placed, or refused, before any window exists too.
  if (options.crowd > 0) {
    std::string crowdError;
    if (!Demo_startCrowd(&demo, options.crowd, options.threads, &crowdError)) {
      std::fprintf(stderr, "veltrane: %s\n", Level_oneLine(crowdError).c_str());
      return 2;
    }
  }
  // The window's close action calls exit(), which writes the recording's steps line.
  if (options.record != nullptr && !playingSession) {
    std::atexit(closeRecording);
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
  glutKeyboardFunc(asciiDownFunc);
  glutKeyboardUpFunc(asciiUpFunc);
  // A held key's auto-repeat arrives as a release and a press together: dropped here, so that a
  // held F1 toggles the overlay once, not at the repeat rate. A held arrow stays held either way.
  glutIgnoreKeyRepeat(1);
  makeTextures();
  // The clock is read here first, so the rest of start-up counts toward the first frame's steps.
  FixedIntervalRunLoop_init(&runLoop, getCurrentTime, STEP_INTERVAL, run);
  if (playingSession) {
    // Closing the window ends this side's intents, not the session: it plays on to its end.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
  } else {
    Demo_start(&demo);
  }
  Demo_reserveFrame(&demo, &scene, windowWidth, windowHeight);
  glutMainLoop();
  if (playingSession) {
    closeSession();
  }
  return 0;
}

int main(int argc, char** argv) {
  Demo_printCollisionMessages();
  // Loading a level, its pictures or a recording is the only place that allocates much; memory
  // running out there is one line and the exit status of a refused file, never an abort.
  try {
    return startAndRun(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("veltrane: not enough memory to load the level, its pictures or the recording\n",
               stderr);
    return 2;
  }
}
