#pragma once
// What a frame shows, as a map's tiles, plain coloured rectangles, lines and text in the order
// they are drawn.
// Built from the simulation's records each frame; each drawing path (OpenGL 1.1 on the desktop,
// WebGL in the browser) only submits it. No GL here.
#include <cstdint>
#include <vector>

#include <veltrane/Level.h>

#include "demo/Simulation.h"

namespace veltrane {

// The view always spans 24 world units vertically; the width follows the window's aspect.
static const float VIEW_HALF_HEIGHT = 12.0f;

static const float BORDER_WIDTH = 0.0625f;

// Red, green, blue, alpha.
struct Color {
  float red;    // 0 to 1
  float green;  // 0 to 1
  float blue;   // 0 to 1
  float alpha;  // 0 to 1; 1 is opaque
};

static const Color BORDER_COLOR = {1.0f, 0.675f, 0.25f, 1.0f};
static const Color FILL_COLOR = {1.0f, 0.5f, 0.0f, 1.0f};
static const Color MOVING_BOX_COLOR = {0.5f, 1.0f, 0.5f, 1.0f};
// The platformer's walkers: red, apart from the orange world and the green box.
static const Color WALKER_COLOR = {0.9f, 0.2f, 0.3f, 1.0f};

// A filled axis-aligned rectangle in world units.
struct sceneRect {
  float left;    // smallest x
  float bottom;  // smallest y
  float right;   // largest x
  float top;     // largest y
  Color color;   // its fill
};

// A one-pixel line in world units.
struct sceneLine {
  Vector2 from;  // one end
  Vector2 to;    // the other end
  Color color;   // its colour
};

// A line of text, placed in window pixels from the window's bottom-left corner.
struct sceneText {
  float x;        // left end of the baseline
  float y;        // height of the baseline
  Color color;    // its colour
  char text[96];  // NUL-terminated
};

// The world rectangle the window shows.
struct View {
  bool projected;  // false for a window with no height: the frame keeps the identity projection
  float left;      // world x at the window's left edge
  float right;     // world x at its right edge
  float bottom;    // world y at its bottom edge
  float top;       // world y at its top edge
};

// A textured quad: one tile of a map, corners counter-clockwise from the one drawn bottom-left.
// The texture's pixels are multiplied by the colour (white, with the layer's opacity as alpha)
// and blended over what is drawn before.
struct sceneTile {
  Vector2 corners[4];  // world units: bottom-left, bottom-right, top-right, top-left
  float u[4];          // texture x at each corner, 0 to 1 across the picture
  float v[4];          // texture y at each corner, 0 at the picture's top row, 1 at its bottom
  int32_t texture;     // index in the map drawing's textures; -1: the colour alone
  Color color;         // multiplies the texture; its alpha is the opacity
};

// One frame's content. The lists keep their capacity from frame to frame, so a frame allocates
// only when it shows more than any frame before it.
struct Scene {
  View view;                     // what part of the world is shown
  std::vector<sceneTile> tiles;  // drawn first, in order: a map's tiles
  std::vector<sceneRect> rects;  // drawn first, in order
  std::vector<sceneLine> lines;  // drawn over the rectangles
  std::vector<sceneText> texts;  // drawn last, over everything
};

// The view centred on the origin, 24 units tall, as wide as the window's aspect.
View View_centred(uint32_t windowWidth, uint32_t windowHeight);

// 24 units tall; on each axis centred on the level if it fits, otherwise following centre and
// clamped so that it never shows beyond the level's bounds.
View View_follow(uint32_t windowWidth, uint32_t windowHeight, Bounds level, Vector2 centre);

// The built-in arena's fixed view when level is null; otherwise the view following the box's
// centre inside the level's bounds.
View View_ofWorld(uint32_t windowWidth, uint32_t windowHeight, const Bounds* level,
                  const movingObject* box);

// Empties the lists, keeping their capacity, and sets the view.
void Scene_begin(Scene* self, View view);

// The static boxes in view and then the moving box, as the frame shows them.
void Scene_addWorld(Scene* self, const Simulation* simulation);

// The moving box, drawn over everything before it.
void Scene_addMovingBox(Scene* self, const Simulation* simulation);

// One static box: four border strips, then its interior.
void Scene_addStaticObject(Scene* self, staticObject staticObject);

}  // namespace veltrane
