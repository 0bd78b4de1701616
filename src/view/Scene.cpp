/*
 * Turns a window size and the simulation's boxes into one frame's view and rectangle list. The
 * view comes first, from View_ofWorld, and Scene_begin stores it while emptying the lists.
 * Scene_addWorld must come after that, because with a grid it queries the stored view to pick the
 * static boxes. Rectangles are only ever appended, so the order of calls decides what covers what.
 */
#include "Scene.h"

namespace veltrane {

View View_centred(uint32_t windowWidth, uint32_t windowHeight) {
  // A window of zero height would divide by zero below; View_follow checks the false flag before
  // using the extents.
  if (windowHeight == 0) {
    return View{false, 0.0f, 0.0f, 0.0f, 0.0f};
  }
  const float ratio = static_cast<float>(windowWidth) / static_cast<float>(windowHeight);
  return View{true, -VIEW_HALF_HEIGHT * ratio, VIEW_HALF_HEIGHT * ratio, -VIEW_HALF_HEIGHT,
              VIEW_HALF_HEIGHT};
}

// One axis of the following view: centred on the level when the view is at least as wide,
// otherwise on the box, pushed back inside the level's extent.
static void followAxis(float halfExtent, float low, float high, float centre, float* outLow,
                       float* outHigh) {
  float middle = 0.0f;
  // At this width or more, both clamps below could not hold at once, so the level is centred
  // instead. Otherwise at most one clamp moves the middle: with a half extent of 12, a level from
  // 0 to 100 and a centre of 5, the middle becomes 12 and the view 0 to 24.
  if (halfExtent + halfExtent >= high - low) {
    middle = (low + high) * 0.5f;
  } else {
    middle = centre;
    if (middle - halfExtent < low) {
      middle = low + halfExtent;
    }
    if (middle + halfExtent > high) {
      middle = high - halfExtent;
    }
  }
  *outLow = middle - halfExtent;
  *outHigh = middle + halfExtent;
}

View View_follow(uint32_t windowWidth, uint32_t windowHeight, Bounds level, Vector2 centre) {
  View view = View_centred(windowWidth, windowHeight);
  if (!view.projected) {
    return view;
  }
  // The centred view is symmetric about 0, so its right edge is half the width. It is passed by
  // value, so writing view.right through the pointer does not disturb it.
  followAxis(view.right, level.left, level.right, centre.x, &view.left, &view.right);
  followAxis(VIEW_HALF_HEIGHT, level.bottom, level.top, centre.y, &view.bottom, &view.top);
  return view;
}

View View_ofWorld(uint32_t windowWidth, uint32_t windowHeight, const Bounds* level,
                  const movingObject* box) {
  if (level == nullptr) {
    return View_centred(windowWidth, windowHeight);
  }
  const Vector2 centre{box->position.x + box->width * 0.5f, box->position.y + box->height * 0.5f};
  return View_follow(windowWidth, windowHeight, *level, centre);
}

void Scene_begin(Scene* self, View view) {
  self->view = view;
  self->tiles.clear();
  self->rects.clear();
  self->lines.clear();
  self->texts.clear();
}

void Scene_addStaticObject(Scene* self, staticObject staticObject) {
  const float b = BORDER_WIDTH;
  const float x = staticObject.position.x;
  const float y = staticObject.position.y;
  const float w = staticObject.width;
  const float h = staticObject.height;
  self->rects.push_back(sceneRect{x, y, x + b, y + h, BORDER_COLOR});
  self->rects.push_back(sceneRect{x + w - b, y, x + w, y + h, BORDER_COLOR});
  self->rects.push_back(sceneRect{x, y, x + w, y + b, BORDER_COLOR});
  self->rects.push_back(sceneRect{x, y + h - b, x + w, y + h, BORDER_COLOR});
  // The interior is inset by the border on each side, so it overlaps no strip; the strips overlap
  // one another at the corners, in the same colour.
  self->rects.push_back(sceneRect{x + b, y + b, x + w - b, y + h - b, FILL_COLOR});
}

void Scene_addWorld(Scene* self, const Simulation* simulation) {
  if (simulation->grid != nullptr) {
    struct visitContext {
      Scene* scene;
      const staticObject* staticObjects;
    } context{self, simulation->staticObjects};
    // The callback captures nothing, so the scene and the box array reach it through the context
    // pointer; each index it receives refers to simulation->staticObjects.
    CollisionGrid_forEachOverlapping(
        simulation->grid, self->view.left, self->view.bottom, self->view.right, self->view.top,
        [](void* c, int index) {
          visitContext* v = static_cast<visitContext*>(c);
          Scene_addStaticObject(v->scene, v->staticObjects[index]);
        },
        &context);
  } else {
    // Without a grid every static box is added, in view or not.
    for (int i = 0; i < simulation->numberOfStaticObjects; ++i) {
      Scene_addStaticObject(self, simulation->staticObjects[i]);
    }
  }
  Scene_addMovingBox(self, simulation);
}

void Scene_addMovingBox(Scene* self, const Simulation* simulation) {
  // Drawn last, over everything, exactly where the last step left it.
  const movingObject& box = simulation->box;
  self->rects.push_back(sceneRect{box.position.x, box.position.y, box.position.x + box.width,
                                  box.position.y + box.height, MOVING_BOX_COLOR});
}

}  // namespace veltrane
