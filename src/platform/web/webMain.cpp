// The page: the canvas, the clock, the keys, and the frame cycle of the desktop program, with the
// scene drawn by WebGL. The simulation, the run loop and the scene are the same code as on the
// desktop; only the window, the drawing and the keys differ.
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <veltrane/FixedIntervalRunLoop.h>
#include "PagePictures.h"
#include "PageText.h"
#include "WebGLScene.h"
#include "demo/Demo.h"
#include "view/Scene.h"

using namespace veltrane;

static const char* const CANVAS = "#canvas";

static uint32_t canvasWidth = 800;
static uint32_t canvasHeight = 600;
static FixedIntervalRunLoop runLoop;
// The demo itself: the level, the overlay and the world on screen, as on the desktop.
static Demo demo;
static Scene scene;
static WebGLScene webGLScene;

// performance.now(): monotonic, unlike the wall clock, and finer than a millisecond.
static double getCurrentTime() { return emscripten_get_now() / 1000.0; }

// ---- Levels: ?level=NAME plays levels/NAME.tmj, bundled with the page. ----
// Without one the built-in arena is played, with its fixed view.

// The page address's level parameter, into out; empty when there is none.
EM_JS(void, pageLevelName, (char* out, int size), {
  const name = new URLSearchParams(window.location.search).get("level") || "";
  stringToUTF8(name, out, size);
});

// A name is letters, digits, '-' and '_', so that it can only name a bundled level.
static bool levelNameIsPlain(const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
    if (!plain) {
      return false;
    }
  }
  return true;
}

// Loads the level the address names, if any; false after printing why it cannot be played.
static bool loadPageLevel() {
  char name[64] = "";
  pageLevelName(name, sizeof name);
  if (name[0] == '\0') {
    return true;
  }
  if (!levelNameIsPlain(name)) {
    std::fprintf(stderr, "veltrane: no level is named \"%s\"\n", name);
    return false;
  }
  const std::string path = std::string("/levels/") + name + ".tmj";
  std::string error;
  // A level whose tilesets have pictures is drawn with its tiles, from the bundled pictures.
  demo.loadImage = PagePictures_load;
  if (!Demo_loadLevel(&demo, path.c_str(), &error)) {
    std::fprintf(stderr, "veltrane: %s\n", error.c_str());
    return false;
  }
  Demo_playLoadedLevel(&demo, stdout);
  return true;
}

// ---- End of levels. ----

static void run() { Demo_step(&demo); }

// F1 works the overlay, the arrows steer and Space jumps, by the key's name so that every keyboard
// layout agrees.
static bool demoKeyOf(const char* key, demoKey* out) {
  if (std::strcmp(key, "ArrowLeft") == 0) {
    *out = DEMO_KEY_LEFT;
  } else if (std::strcmp(key, "ArrowRight") == 0) {
    *out = DEMO_KEY_RIGHT;
  } else if (std::strcmp(key, "ArrowUp") == 0) {
    *out = DEMO_KEY_UP;
  } else if (std::strcmp(key, "ArrowDown") == 0) {
    *out = DEMO_KEY_DOWN;
  } else if (std::strcmp(key, "F1") == 0) {
    *out = DEMO_KEY_OVERLAY;
  } else if (std::strcmp(key, " ") == 0) {
    *out = DEMO_KEY_JUMP;
  } else {
    return false;
  }
  return true;
}

// Returning true cancels the browser's default action, so the arrows and Space never scroll the
// page and F1 never opens the browser's help.
static EM_BOOL keyDownFunc(int, const EmscriptenKeyboardEvent* event, void*) {
  demoKey key = DEMO_KEY_LEFT;
  if (!demoKeyOf(event->key, &key)) {
    return EM_FALSE;
  }
  // A held key repeats its press; the first press already did what a press does.
  if (!event->repeat) {
    Demo_key(&demo, key, true, getCurrentTime());
  }
  return EM_TRUE;
}

static EM_BOOL keyUpFunc(int, const EmscriptenKeyboardEvent* event, void*) {
  demoKey key = DEMO_KEY_LEFT;
  if (!demoKeyOf(event->key, &key)) {
    return EM_FALSE;
  }
  Demo_key(&demo, key, false, getCurrentTime());
  return EM_TRUE;
}

// A page that loses the focus never hears the releases of the keys held at that moment, so it lets
// go of all of them rather than steer on by itself.
static EM_BOOL blurFunc(int, const EmscriptenFocusEvent*, void*) {
  Demo_releaseKeys(&demo);
  return EM_FALSE;
}

// The canvas fills the window (by its style); its drawing buffer follows it in device pixels.
static void fitCanvasToWindow() {
  double cssWidth = 0.0;
  double cssHeight = 0.0;
  emscripten_get_element_css_size(CANVAS, &cssWidth, &cssHeight);
  const double ratio = emscripten_get_device_pixel_ratio();
  canvasWidth = static_cast<uint32_t>(std::lround(cssWidth * ratio));
  canvasHeight = static_cast<uint32_t>(std::lround(cssHeight * ratio));
  emscripten_set_canvas_element_size(CANVAS, static_cast<int>(canvasWidth),
                                     static_cast<int>(canvasHeight));
}

// Room in the frame's lists and the vertex list for the largest frame of this world in a canvas
// of this size, so that no frame allocates.
static void reserveFrames() {
  Demo_reserveFrame(&demo, &scene, canvasWidth, canvasHeight);
  WebGLScene_reserve(&webGLScene, &scene);
}

static EM_BOOL resizeFunc(int, const EmscriptenUiEvent*, void*) {
  fitCanvasToWindow();
  reserveFrames();
  return EM_FALSE;
}

static void frameFunc() {
  // All simulation happens here, before anything is drawn.
  FixedIntervalRunLoop_run(&runLoop);
  Demo_composeFrame(&demo, &scene, canvasWidth, canvasHeight, getCurrentTime());
  WebGLScene_draw(&webGLScene, &scene, canvasWidth, canvasHeight);
  PageText_draw(&scene, canvasWidth, canvasHeight);
}

int main() {
  Demo_printCollisionMessages();
  // A level is loaded, or refused, before anything is shown.
  if (!loadPageLevel()) {
    return 1;
  }
  EmscriptenWebGLContextAttributes attributes;
  emscripten_webgl_init_context_attributes(&attributes);
  // Opaque, exact pixels, like the desktop's double-buffered RGB window.
  attributes.alpha = EM_FALSE;
  attributes.depth = EM_FALSE;
  attributes.stencil = EM_FALSE;
  attributes.antialias = EM_FALSE;
  attributes.majorVersion = 1;
  attributes.minorVersion = 0;
  const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context =
      emscripten_webgl_create_context(CANVAS, &attributes);
  if (context <= 0) {
    std::fprintf(stderr, "veltrane: this browser gave the page no WebGL context\n");
    return 1;
  }
  emscripten_webgl_make_context_current(context);
  if (!WebGLScene_init(&webGLScene)) {
    return 1;
  }
  WebGLScene_makeTextures(&webGLScene, &demo.drawing, [](const levelTexture* texture) {
    PagePictures_upload(texture->path.c_str());
  });
  fitCanvasToWindow();
  emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, resizeFunc);
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, keyDownFunc);
  emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, keyUpFunc);
  emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, blurFunc);
  // The clock is read here first, so the rest of start-up counts toward the first frame's steps.
  FixedIntervalRunLoop_init(&runLoop, getCurrentTime, STEP_INTERVAL, run);
  Demo_start(&demo);
  reserveFrames();
  // One frame per display refresh; the run loop keeps the pace of the steps.
  emscripten_set_main_loop(frameFunc, 0, EM_TRUE);
  return 0;
}
