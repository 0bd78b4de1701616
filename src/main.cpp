// The demonstration: one box steered with the arrow keys through a walled arena of static boxes.
// This is the only unit that talks to the window system and OpenGL.
#include <GL/freeglut.h>

#include <chrono>
#include <cstdint>

#include "CollisionSystem.h"
#include "FixedIntervalRunLoop.h"

// 1/120 rounded to float, then widened (not the double nearest 1/120): about 120 steps a second.
static const double STEP_INTERVAL = static_cast<double>(1.0f / 120.0f);

// The view always spans 24 world units vertically; the width follows the window's aspect.
static const float VIEW_HALF_HEIGHT = 12.0f;

// The arena's size, shared by its set-up, its drawing and the motion step.
static const int NUMBER_OF_STATIC_OBJECTS = 9;

static const float BORDER_WIDTH = 0.0625f;

// Per step; at 120 steps a second the top speed of 1/8 is 15 world units a second.
static const float PLAYER_ACCELERATION = 0.0078125f;
static const float PLAYER_DECELERATION = 0.015625f;
static const float PLAYER_MAX_SPEED = 0.125f;

static uint32_t windowWidth = 800;
static uint32_t windowHeight = 600;
static FixedIntervalRunLoop runLoop;
static movingObject movingObject;
static staticObject staticObjects[NUMBER_OF_STATIC_OBJECTS];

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

static void initObjects() {
  movingObject.moveX = 0;
  movingObject.moveY = 0;
  movingObject.position = Vector2{-0.5f, -0.5f};
  movingObject.velocity = Vector2{0.0f, 0.0f};
  movingObject.width = 1.0f;
  movingObject.height = 1.0f;

  staticObjects[0] = staticObject{Vector2{-16.0f, -12.0f}, 0.5f, 24.0f};   // left wall
  staticObjects[1] = staticObject{Vector2{15.5f, -12.0f}, 0.5f, 24.0f};    // right wall
  staticObjects[2] = staticObject{Vector2{-16.0f, -12.0f}, 32.0f, 0.5f};   // bottom wall
  staticObjects[3] = staticObject{Vector2{-16.0f, 11.5f}, 32.0f, 0.5f};    // top wall
  staticObjects[4] = staticObject{Vector2{4.0f, -3.0f}, 4.0f, 3.0f};       // block right of centre
  staticObjects[5] = staticObject{Vector2{-10.0f, -1.75f}, 1.75f, 1.75f};  // stacked pair, lower
  staticObjects[6] = staticObject{Vector2{-10.0f, 0.0f}, 1.75f, 1.75f};    // stacked pair, upper
  staticObjects[7] = staticObject{Vector2{-1.75f, -8.0f}, 1.75f, 1.75f};   // lower pair, left
  staticObjects[8] = staticObject{Vector2{0.0f, -8.0f}, 1.75f, 1.75f};     // lower pair, right
}

// Corners counter-clockwise from the bottom-left, so every quad faces the viewer.
static void drawQuad(float left, float bottom, float right, float top) {
  glVertex2f(left, bottom);
  glVertex2f(right, bottom);
  glVertex2f(right, top);
  glVertex2f(left, top);
}

static void drawScene() {
  const float b = BORDER_WIDTH;
  glBegin(GL_QUADS);
  for (int i = 0; i < NUMBER_OF_STATIC_OBJECTS; ++i) {
    const float x = staticObjects[i].position.x;
    const float y = staticObjects[i].position.y;
    const float w = staticObjects[i].width;
    const float h = staticObjects[i].height;
    glColor4f(1.0f, 0.675f, 0.25f, 1.0f);
    drawQuad(x, y, x + b, y + h);
    drawQuad(x + w - b, y, x + w, y + h);
    drawQuad(x, y, x + w, y + b);
    drawQuad(x, y + h - b, x + w, y + h);
    glColor4f(1.0f, 0.5f, 0.0f, 1.0f);
    drawQuad(x + b, y + b, x + w - b, y + h - b);
  }
  // Drawn last, over everything, exactly where the last step left it.
  const Vector2 p = movingObject.position;
  glColor4f(0.5f, 1.0f, 0.5f, 1.0f);
  drawQuad(p.x, p.y, p.x + movingObject.width, p.y + movingObject.height);
  glEnd();
}

// One velocity component: accelerate from rest or along the motion, brake against it, and let
// friction bring it to rest (never past zero) while no key is held on that axis.
static float steer(float velocity, int32_t move) {
  float v = velocity;
  if (move == 0) {
    if (v < 0.0f) {
      v = v + PLAYER_DECELERATION;
      if (v > 0.0f) {
        v = 0.0f;
      }
    } else if (v > 0.0f) {
      v = v - PLAYER_DECELERATION;
      if (v < 0.0f) {
        v = 0.0f;
      }
    }
    return v;
  }
  if (v * static_cast<float>(move) < 0.0f) {
    v = v + static_cast<float>(move) * PLAYER_DECELERATION;
  } else {
    v = v + static_cast<float>(move) * PLAYER_ACCELERATION;
  }
  if (v < -PLAYER_MAX_SPEED) {
    v = -PLAYER_MAX_SPEED;
  } else if (v > PLAYER_MAX_SPEED) {
    v = PLAYER_MAX_SPEED;
  }
  return v;
}

static void run() {
  movingObject.velocity.x = steer(movingObject.velocity.x, movingObject.moveX);
  movingObject.velocity.y = steer(movingObject.velocity.y, movingObject.moveY);
  movingObject.lastPosition = movingObject.position;
  movingObject.position.x = movingObject.position.x + movingObject.velocity.x;
  movingObject.position.y = movingObject.position.y + movingObject.velocity.y;
  resolveCollisions(&movingObject, staticObjects, NUMBER_OF_STATIC_OBJECTS);
}

// The latest press on an axis wins, so pressing right while left is held reverses the intent.
static void keyDownFunc(int key, int, int) {
  switch (key) {
    case GLUT_KEY_LEFT: movingObject.moveX = -1; break;
    case GLUT_KEY_RIGHT: movingObject.moveX = 1; break;
    case GLUT_KEY_UP: movingObject.moveY = 1; break;
    case GLUT_KEY_DOWN: movingObject.moveY = -1; break;
    default: break;
  }
}

// A release only clears an intent that still points its way, so releasing an overridden key
// leaves the newer intent alone.
static void keyUpFunc(int key, int, int) {
  switch (key) {
    case GLUT_KEY_LEFT:
      if (movingObject.moveX == -1) movingObject.moveX = 0;
      break;
    case GLUT_KEY_RIGHT:
      if (movingObject.moveX == 1) movingObject.moveX = 0;
      break;
    case GLUT_KEY_UP:
      if (movingObject.moveY == 1) movingObject.moveY = 0;
      break;
    case GLUT_KEY_DOWN:
      if (movingObject.moveY == -1) movingObject.moveY = 0;
      break;
    default: break;
  }
}

static void reshapeFunc(int newWidth, int newHeight) {
  windowWidth = static_cast<uint32_t>(newWidth);
  windowHeight = static_cast<uint32_t>(newHeight);
  glViewport(0, 0, newWidth, newHeight);
}

static void displayFunc() {
  // All simulation happens here, before anything is drawn.
  FixedIntervalRunLoop_run(&runLoop);
  glClear(GL_COLOR_BUFFER_BIT);
  glLoadIdentity();
  // A window with no height has no aspect ratio; its frame keeps the identity projection rather
  // than hand an infinite or undefined extent to glOrtho.
  if (windowHeight > 0) {
    const float ratio = static_cast<float>(windowWidth) / static_cast<float>(windowHeight);
    glOrtho(-VIEW_HALF_HEIGHT * ratio, VIEW_HALF_HEIGHT * ratio, -VIEW_HALF_HEIGHT,
            VIEW_HALF_HEIGHT, -1.0, 1.0);
  }
  drawScene();
  glutSwapBuffers();
  // Redraw at once: frames follow each other continuously, and the run loop keeps the pace.
  glutPostRedisplay();
}

int main(int argc, char** argv) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
  glutInitWindowPosition(0, 0);
  glutInitWindowSize(static_cast<int>(windowWidth), static_cast<int>(windowHeight));
  glutCreateWindow("Veltrane");
  glutReshapeFunc(reshapeFunc);
  glutDisplayFunc(displayFunc);
  glutSpecialFunc(keyDownFunc);
  glutSpecialUpFunc(keyUpFunc);
  // The clock is read here first, so the rest of start-up counts toward the first frame's steps.
  FixedIntervalRunLoop_init(&runLoop, getCurrentTime, STEP_INTERVAL, run);
  initObjects();
  glutMainLoop();
  return 0;
}
