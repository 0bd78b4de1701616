#include "Overlay.h"

#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace veltrane {

void Overlay_toggle(Overlay* self, double now, int64_t steps) {
  self->shown = !self->shown;
  // A trace from an earlier showing would describe a step long gone.
  self->traced = false;
  self->worldCounted = false;
  self->windowStart = now;
  self->windowSteps = steps;
  self->windowFrames = 0;
  self->stepsPerSecond = -1.0;
  self->framesPerSecond = -1.0;
}

void Overlay_noteCrowdStep(Overlay* self, const Crowd* crowd) {
  self->crowdMovers = crowd->numberOfMovers;
  self->crowdThreads = CollisionWorld_numberOfThreads(&crowd->world);
  self->crowdStepSeconds = crowd->lastStepSeconds;
  Overlay_noteWorldStep(self, &crowd->world, 0, &crowd->stepped);
}

void Overlay_noteWorldStep(Overlay* self, const CollisionWorld* world, int32_t id,
                           const movingObject* stepped) {
  if (!self->shown) {
    return;
  }
  // A contact another mover made by running into this one, or a sensor passed through, stopped
  // nothing of this box's motion. The world lists every contact of the step.
  int kept = 0;
  const collisionContact* contacts = CollisionWorld_contacts(world, id, &kept);
  int32_t resolutions = 0;
  for (int i = 0; i < kept; ++i) {
    resolutions += contacts[i].sensor == 0 && contacts[i].pushed == 0 ? 1 : 0;
  }
  // What the step could meet: the region from the box where it began to where its motion would
  // have taken it, as the world's filter for it sees.
  const Vector2 from = stepped->position;
  const Vector2 to{from.x + stepped->velocity.x, from.y + stepped->velocity.y};
  const float left = std::min(from.x, to.x);
  const float bottom = std::min(from.y, to.y);
  const float right = std::max(from.x, to.x) + stepped->width;
  const float top = std::max(from.y, to.y) + stepped->height;
  self->worldTested =
      CollisionWorld_queryRectangle(world, left, bottom, right, top,
                                    CollisionWorld_moverQueryFilter(world, id), nullptr, nullptr);
  self->worldStops = resolutions;
  self->worldCounted = true;
}

void Overlay_noteContacts(Overlay* self, uint8_t flags, int32_t platform, int32_t floorObject) {
  self->hasContacts = true;
  self->contactFlags = flags;
  self->platform = platform;
  self->floorObject = floorObject;
}

collisionTrace* Overlay_stepTrace(Overlay* self) {
  if (!self->shown) {
    return nullptr;
  }
  self->traced = true;
  return &self->trace;
}

void Overlay_countFrame(Overlay* self, double now, int64_t steps) {
  ++self->windowFrames;
  const double elapsed = now - self->windowStart;
  if (elapsed >= 1.0) {
    self->stepsPerSecond = static_cast<double>(steps - self->windowSteps) / elapsed;
    self->framesPerSecond = static_cast<double>(self->windowFrames) / elapsed;
    self->windowStart = now;
    self->windowSteps = steps;
    self->windowFrames = 0;
  }
}

bool contactFace_of(const collisionTrace* trace, int stretch, const staticObject* staticObjects,
                    int numberOfStaticObjects, Vector2 boxSize, contactFace* out) {
  if (stretch < 0 || stretch >= trace->numberOfStretches) {
    return false;
  }
  const collisionStretch& s = trace->stretches[stretch];
  if (s.staticObjectIndex < 0 || s.staticObjectIndex >= numberOfStaticObjects) {
    return false;
  }
  const staticObject box = staticObjects[s.staticObjectIndex];
  // A stopped axis was moving all step long, the same way: a component is only kept or zeroed.
  if (s.axis == 0) {
    const bool movingRight = trace->position.x > trace->lastPosition.x;
    const float x = movingRight ? box.position.x : box.position.x + box.width;
    const float low = std::max(box.position.y, s.to.y);
    const float high = std::max(low, std::min(box.position.y + box.height, s.to.y + boxSize.y));
    *out = contactFace{{x, low}, {x, high}, {movingRight ? -1.0f : 1.0f, 0.0f}};
  } else {
    const bool movingUp = trace->position.y > trace->lastPosition.y;
    const float y = movingUp ? box.position.y : box.position.y + box.height;
    const float low = std::max(box.position.x, s.to.x);
    const float high = std::max(low, std::min(box.position.x + box.width, s.to.x + boxSize.x));
    *out = contactFace{{low, y}, {high, y}, {0.0f, movingUp ? -1.0f : 1.0f}};
  }
  return true;
}

namespace {

// Turns window pixels into world units and back for the scene's view.
struct pixelScale {
  View view;
  float unitsPerPixelX;
  float unitsPerPixelY;
  float windowWidth;
  float windowHeight;
};

pixelScale pixelScaleOf(View view, uint32_t windowWidth, uint32_t windowHeight) {
  const float w = static_cast<float>(windowWidth);
  const float h = static_cast<float>(windowHeight);
  return pixelScale{view, (view.right - view.left) / w, (view.top - view.bottom) / h, w, h};
}

Vector2 toPixels(const pixelScale& p, Vector2 world) {
  return Vector2{(world.x - p.view.left) / p.unitsPerPixelX,
                 (world.y - p.view.bottom) / p.unitsPerPixelY};
}

Vector2 centreOf(Vector2 position, Vector2 size) {
  return Vector2{position.x + size.x * 0.5f, position.y + size.y * 0.5f};
}

void addLine(Scene* scene, Vector2 from, Vector2 to, Color color) {
  scene->lines.push_back(sceneLine{from, to, color});
}

void addOutline(Scene* scene, Vector2 position, Vector2 size, Color color) {
  const Vector2 a = position;
  const Vector2 b{position.x + size.x, position.y};
  const Vector2 c{position.x + size.x, position.y + size.y};
  const Vector2 d{position.x, position.y + size.y};
  addLine(scene, a, b, color);
  addLine(scene, b, c, color);
  addLine(scene, c, d, color);
  addLine(scene, d, a, color);
}

void addText(Scene* scene, float x, float y, Color color, const char* text) {
  sceneText t{x, y, color, {}};
  // Cut to fit, always terminated.
  for (size_t i = 0; i + 1 < sizeof t.text && text[i] != '\0'; ++i) {
    t.text[i] = text[i];
  }
  scene->texts.push_back(t);
}

float cross(Vector2 o, Vector2 a, Vector2 b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The convex hull of the box at both ends of its motion: the region the box sweeps. Monotone
// chain over the eight corners, on the stack; collinear corners are dropped.
void addSweptHull(Scene* scene, Vector2 start, Vector2 end, Vector2 size, Color color) {
  // Sorting needs ordered coordinates; a non-finite motion has no hull to show.
  if (!std::isfinite(start.x + start.y + end.x + end.y + size.x + size.y)) {
    return;
  }
  Vector2 corners[8] = {start,
                        {start.x + size.x, start.y},
                        {start.x, start.y + size.y},
                        {start.x + size.x, start.y + size.y},
                        end,
                        {end.x + size.x, end.y},
                        {end.x, end.y + size.y},
                        {end.x + size.x, end.y + size.y}};
  std::sort(corners, corners + 8,
            [](Vector2 a, Vector2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  Vector2 hull[16] = {};
  int k = 0;
  for (int i = 0; i < 8; ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], corners[i]) <= 0.0f) --k;
    hull[k++] = corners[i];
  }
  const int lowerEnd = k + 1;
  for (int i = 6; i >= 0; --i) {
    while (k >= lowerEnd && cross(hull[k - 2], hull[k - 1], corners[i]) <= 0.0f) --k;
    hull[k++] = corners[i];
  }
  // The last point repeats the first, closing the outline.
  for (int i = 0; i + 1 < k; ++i) {
    addLine(scene, hull[i], hull[i + 1], color);
  }
}

// The cells of one block the grid visited, as grid lines; a block too large to draw cell by cell
// (a motion far beyond the demo's speeds) keeps only its outline.
void addCellBlock(Scene* scene, Vector2 low, Vector2 high, float cellSize, Color color) {
  const float columns = std::round((high.x - low.x) / cellSize);
  const float rows = std::round((high.y - low.y) / cellSize);
  if (!(columns >= 1.0f && rows >= 1.0f && columns <= OVERLAY_MOST_CELLS_A_SIDE &&
        rows <= OVERLAY_MOST_CELLS_A_SIDE)) {
    addOutline(scene, low, Vector2{high.x - low.x, high.y - low.y}, color);
    return;
  }
  const int nx = static_cast<int>(columns);
  const int ny = static_cast<int>(rows);
  for (int i = 0; i <= nx; ++i) {
    const float x = i == nx ? high.x : low.x + cellSize * static_cast<float>(i);
    addLine(scene, Vector2{x, low.y}, Vector2{x, high.y}, color);
  }
  for (int j = 0; j <= ny; ++j) {
    const float y = j == ny ? high.y : low.y + cellSize * static_cast<float>(j);
    addLine(scene, Vector2{low.x, y}, Vector2{high.x, y}, color);
  }
}

// An arrow from `from` along `along`, its head a fixed number of pixels long.
void addArrow(Scene* scene, const pixelScale& p, Vector2 from, Vector2 along, Color color) {
  const Vector2 tip{from.x + along.x, from.y + along.y};
  addLine(scene, from, tip, color);
  // The head is built in pixels, so that it keeps its shape in any window.
  const float px = along.x / p.unitsPerPixelX;
  const float py = along.y / p.unitsPerPixelY;
  const float length = std::sqrt(px * px + py * py);
  if (!(length > 0.0f)) {
    return;
  }
  const float head = std::min(10.0f, length * 0.5f);
  const float ux = -px / length * head;
  const float uy = -py / length * head;
  // Each side 30 degrees off the shaft.
  const float c = 0.866f;
  const float s = 0.5f;
  const Vector2 left{tip.x + (ux * c - uy * s) * p.unitsPerPixelX,
                     tip.y + (ux * s + uy * c) * p.unitsPerPixelY};
  const Vector2 right{tip.x + (ux * c + uy * s) * p.unitsPerPixelX,
                      tip.y + (-ux * s + uy * c) * p.unitsPerPixelY};
  addLine(scene, tip, left, color);
  addLine(scene, tip, right, color);
}

// A small cross, in pixels, marking where a stretch ended on a contact.
void addMark(Scene* scene, const pixelScale& p, Vector2 at, Color color) {
  const float dx = 3.0f * p.unitsPerPixelX;
  const float dy = 3.0f * p.unitsPerPixelY;
  addLine(scene, Vector2{at.x - dx, at.y - dy}, Vector2{at.x + dx, at.y + dy}, color);
  addLine(scene, Vector2{at.x - dx, at.y + dy}, Vector2{at.x + dx, at.y - dy}, color);
}

// The panel's lines: six, the contact lines of a world with contacts, a crowd's line, a
// session's line (a platformer's session has the contact lines too).
int panelLineCount(const Overlay* overlay) {
  return OVERLAY_PANEL_LINES + (overlay->hasContacts ? OVERLAY_CONTACT_LINES : 0) +
         (overlay->crowdMovers > 0 ? OVERLAY_CROWD_LINES : 0) +
         (overlay->sessionLine[0] != '\0' ? OVERLAY_SESSION_LINES : 0);
}

// The panel's backing in window pixels. It sits top left, or top right while the box is near the
// top-left corner, so that it never covers the box.
sceneRect panelPixels(const pixelScale& p, const Overlay* overlay, const movingObject& box) {
  const float widest = 8.0f * 40.0f;
  const float top = p.windowHeight - OVERLAY_MARGIN_PIXELS;
  const float bottom =
      top - OVERLAY_LINE_PIXELS * static_cast<float>(panelLineCount(overlay)) - 6.0f;
  const Vector2 low = toPixels(p, box.position);
  const Vector2 high =
      toPixels(p, Vector2{box.position.x + box.width, box.position.y + box.height});
  const float reach = OVERLAY_MARGIN_PIXELS + widest + 8.0f + OVERLAY_MARGIN_PIXELS;
  const bool boxNear = low.x < reach && high.y > bottom - OVERLAY_MARGIN_PIXELS;
  const float left = boxNear ? std::max(OVERLAY_MARGIN_PIXELS,
                                        p.windowWidth - OVERLAY_MARGIN_PIXELS - widest - 8.0f)
                             : OVERLAY_MARGIN_PIXELS;
  return sceneRect{left, bottom, left + widest + 8.0f, top, OVERLAY_PANEL_COLOR};
}

sceneRect panelWorld(const pixelScale& p, const Overlay* overlay, const movingObject& box) {
  const sceneRect r = panelPixels(p, overlay, box);
  return sceneRect{p.view.left + r.left * p.unitsPerPixelX,
                   p.view.bottom + r.bottom * p.unitsPerPixelY,
                   p.view.left + r.right * p.unitsPerPixelX,
                   p.view.bottom + r.top * p.unitsPerPixelY, OVERLAY_PANEL_COLOR};
}

void addPanel(Scene* scene, const pixelScale& p, const Overlay* overlay,
              const Simulation* simulation) {
  const collisionTrace& trace = overlay->trace;
  int resolutions = 0;
  int tested = 0;
  const char* testedHow = simulation->grid != nullptr ? "grid candidates" : "all";
  if (overlay->traced) {
    for (int i = 0; i < trace.numberOfStretches; ++i) {
      resolutions += trace.stretches[i].staticObjectIndex >= 0 ? 1 : 0;
    }
    tested = trace.numberOfStaticObjectsTested;
  } else if (overlay->worldCounted) {
    resolutions = overlay->worldStops;
    tested = overlay->worldTested;
    testedHow = "in the step's reach";
  }
  char lines[OVERLAY_PANEL_LINES + OVERLAY_CONTACT_LINES + OVERLAY_CROWD_LINES +
             OVERLAY_SESSION_LINES][96] = {};
  std::snprintf(lines[0], sizeof lines[0], "steps run     %lld",
                static_cast<long long>(simulation->steps));
  if (overlay->stepsPerSecond < 0.0) {
    std::snprintf(lines[1], sizeof lines[1], "steps/s -  frames/s -");
  } else {
    std::snprintf(lines[1], sizeof lines[1], "steps/s %.0f  frames/s %.0f", overlay->stepsPerSecond,
                  overlay->framesPerSecond);
  }
  const movingObject& box = simulation->box;
  std::snprintf(lines[2], sizeof lines[2], "position      %.4f, %.4f",
                static_cast<double>(box.position.x), static_cast<double>(box.position.y));
  std::snprintf(lines[3], sizeof lines[3], "velocity      %.4f, %.4f a step",
                static_cast<double>(box.velocity.x), static_cast<double>(box.velocity.y));
  std::snprintf(lines[4], sizeof lines[4], "resolutions   %d", resolutions);
  std::snprintf(lines[5], sizeof lines[5], "boxes tested  %d (%s)", tested, testedHow);

  int count = OVERLAY_PANEL_LINES;
  if (overlay->hasContacts) {
    const uint8_t flags = overlay->contactFlags;
    std::snprintf(lines[count++], sizeof lines[0], "on floor %s  wall %s  ceiling %s",
                  (flags & COLLISION_ON_FLOOR) != 0 ? "yes" : "no",
                  (flags & COLLISION_ON_WALL) != 0 ? "yes" : "no",
                  (flags & COLLISION_ON_CEILING) != 0 ? "yes" : "no");
    if (overlay->platform >= 0) {
      std::snprintf(lines[count++], sizeof lines[0], "under the box platform %d",
                    static_cast<int>(overlay->platform));
    } else if (overlay->floorObject >= 0) {
      std::snprintf(lines[count++], sizeof lines[0], "under the box static box %d",
                    static_cast<int>(overlay->floorObject));
    } else {
      std::snprintf(lines[count++], sizeof lines[0], "under the box nothing");
    }
  }
  // A crowd's step gets a line of its own.
  if (overlay->crowdMovers > 0) {
    std::snprintf(lines[count++], sizeof lines[0], "crowd %d  step %.3f ms  threads %d",
                  static_cast<int>(overlay->crowdMovers), overlay->crowdStepSeconds * 1000.0,
                  static_cast<int>(overlay->crowdThreads));
  }
  // And a session's network a line after it.
  if (overlay->sessionLine[0] != '\0') {
    std::snprintf(lines[count++], sizeof lines[0], "%s", overlay->sessionLine);
  }

  // A black backing keeps the text readable over the walls in the corner.
  scene->rects.push_back(panelWorld(p, overlay, box));
  const sceneRect at = panelPixels(p, overlay, box);
  for (int i = 0; i < count; ++i) {
    addText(scene, at.left + 4.0f, at.top - 13.0f - OVERLAY_LINE_PIXELS * static_cast<float>(i),
            OVERLAY_TEXT_COLOR, lines[i]);
  }
}

// One edge of an outline, an axis-aligned segment, less the part inside kept.
void addEdgeOutside(Scene* scene, Vector2 from, Vector2 to, sceneRect kept, Color color) {
  const bool horizontal = from.y == to.y;
  const float across = horizontal ? from.y : from.x;
  const float keptLow = horizontal ? kept.bottom : kept.left;
  const float keptHigh = horizontal ? kept.top : kept.right;
  const float low = horizontal ? std::min(from.x, to.x) : std::min(from.y, to.y);
  const float high = horizontal ? std::max(from.x, to.x) : std::max(from.y, to.y);
  const float holeLow = horizontal ? kept.left : kept.bottom;
  const float holeHigh = horizontal ? kept.right : kept.top;
  if (!(across >= keptLow && across <= keptHigh) || !(high > holeLow && low < holeHigh)) {
    addLine(scene, from, to, color);
    return;
  }
  const auto point = [&](float along) {
    return horizontal ? Vector2{along, across} : Vector2{across, along};
  };
  if (low < holeLow) {
    addLine(scene, point(low), point(holeLow), color);
  }
  if (high > holeHigh) {
    addLine(scene, point(holeHigh), point(high), color);
  }
}

void addOutlineOutside(Scene* scene, const staticObject& box, sceneRect kept, Color color) {
  const Vector2 a = box.position;
  const Vector2 b{box.position.x + box.width, box.position.y};
  const Vector2 c{box.position.x + box.width, box.position.y + box.height};
  const Vector2 d{box.position.x, box.position.y + box.height};
  addEdgeOutside(scene, a, b, kept, color);
  addEdgeOutside(scene, b, c, kept, color);
  addEdgeOutside(scene, c, d, kept, color);
  addEdgeOutside(scene, d, a, kept, color);
}

}  // namespace

void Scene_addOverlay(Scene* self, const Overlay* overlay, const Simulation* simulation,
                      uint32_t windowWidth, uint32_t windowHeight) {
  if (!self->view.projected || windowWidth == 0 || windowHeight == 0) {
    return;
  }
  const pixelScale p = pixelScaleOf(self->view, windowWidth, windowHeight);
  const movingObject& box = simulation->box;
  const Vector2 size{box.width, box.height};
  if (overlay->traced) {
    const collisionTrace& trace = overlay->trace;
    for (int i = 0; i < trace.numberOfCellBlocks && i < COLLISION_TRACE_CAPACITY; ++i) {
      if (trace.cellSize > 0.0f) {
        addCellBlock(self, trace.cellBlockLow[i], trace.cellBlockHigh[i], trace.cellSize,
                     OVERLAY_CELL_COLOR);
      }
    }
    addSweptHull(self, trace.lastPosition, trace.position, size, OVERLAY_HULL_COLOR);
    addOutline(self, trace.lastPosition, size, OVERLAY_START_COLOR);
    addOutline(self, trace.position, size, OVERLAY_END_COLOR);
    for (int i = 0; i < trace.numberOfStretches; ++i) {
      const collisionStretch& s = trace.stretches[i];
      addLine(self, centreOf(s.from, size), centreOf(s.to, size), OVERLAY_STRETCH_COLOR);
      contactFace face{};
      if (!contactFace_of(&trace, i, simulation->staticObjects, simulation->numberOfStaticObjects,
                          size, &face)) {
        continue;
      }
      addMark(self, p, centreOf(s.to, size), OVERLAY_STRETCH_COLOR);
      // The bar straddles the face, so it shows on the static box's border and beside it.
      const float halfX = OVERLAY_FACE_PIXELS * 0.5f * p.unitsPerPixelX;
      const float halfY = OVERLAY_FACE_PIXELS * 0.5f * p.unitsPerPixelY;
      const float across = s.axis == 0 ? halfX : halfY;
      if (s.axis == 0) {
        self->rects.push_back(sceneRect{face.from.x - across, face.from.y, face.to.x + across,
                                        face.to.y, OVERLAY_FACE_COLOR});
      } else {
        self->rects.push_back(sceneRect{face.from.x, face.from.y - across, face.to.x,
                                        face.to.y + across, OVERLAY_FACE_COLOR});
      }
      // The contact's axis: a line out of the face's middle, past the moving box, labelled.
      const Vector2 middle{(face.from.x + face.to.x) * 0.5f, (face.from.y + face.to.y) * 0.5f};
      const Vector2 end{middle.x + face.normal.x * OVERLAY_AXIS_PIXELS * p.unitsPerPixelX,
                        middle.y + face.normal.y * OVERLAY_AXIS_PIXELS * p.unitsPerPixelY};
      addLine(self, middle, end, OVERLAY_FACE_COLOR);
      const char* label = s.axis == 0 ? "x axis" : "y axis";
      // Beyond the line's end, in the 8 x 13 font: six characters, 48 pixels wide.
      const Vector2 at = toPixels(p, end);
      const float x = face.normal.x < 0.0f   ? at.x - 50.0f
                      : face.normal.x > 0.0f ? at.x + 3.0f
                                             : at.x - 24.0f;
      const float y = face.normal.y < 0.0f   ? at.y - 13.0f
                      : face.normal.y > 0.0f ? at.y + 3.0f
                                             : at.y - 4.0f;
      // Kept inside the window, however near its edge the face is.
      const float insideX = std::min(std::max(x, 0.0f), std::max(0.0f, p.windowWidth - 48.0f));
      const float insideY = std::min(std::max(y, 0.0f), std::max(0.0f, p.windowHeight - 13.0f));
      addText(self, insideX, insideY, OVERLAY_FACE_COLOR, label);
    }
  }
  const Vector2 centre = centreOf(box.position, size);
  if (box.velocity.x != 0.0f || box.velocity.y != 0.0f) {
    addArrow(
        self, p, centre,
        Vector2{box.velocity.x * OVERLAY_VELOCITY_SCALE, box.velocity.y * OVERLAY_VELOCITY_SCALE},
        OVERLAY_VELOCITY_COLOR);
  }
  addPanel(self, p, overlay, simulation);
}

sceneRect Overlay_panelRect(const Overlay* overlay, const Simulation* simulation, View view,
                            uint32_t windowWidth, uint32_t windowHeight) {
  if (!view.projected || windowWidth == 0 || windowHeight == 0) {
    return sceneRect{0.0f, 0.0f, 0.0f, 0.0f, OVERLAY_PANEL_COLOR};
  }
  return panelWorld(pixelScaleOf(view, windowWidth, windowHeight), overlay, simulation->box);
}

void Scene_reserveFrame(Scene* self, const Simulation* simulation, uint32_t windowWidth,
                        uint32_t windowHeight, size_t extraRects) {
  size_t boxes = static_cast<size_t>(std::max(simulation->numberOfStaticObjects, 0));
  const View view = View_centred(windowWidth, windowHeight);
  if (simulation->grid != nullptr && view.projected) {
    boxes = static_cast<size_t>(CollisionGrid_mostOverlapping(
        simulation->grid, view.right - view.left, view.top - view.bottom));
  }
  // Five rectangles a static box, and the moving box.
  self->rects.reserve(5 * boxes + 1 + OVERLAY_MOST_RECTS + extraRects);
  // Over a map's tiles the overlay also outlines each solid box in view: four edges each, an
  // edge in two where the panel cuts it.
  self->lines.reserve(OVERLAY_MOST_LINES + 8 * boxes);
  self->texts.reserve(OVERLAY_MOST_TEXTS);
}

void Scene_addSolidOutlines(Scene* self, const Simulation* simulation, sceneRect kept) {
  const View& view = self->view;
  if (simulation->grid == nullptr) {
    for (int i = 0; i < simulation->numberOfStaticObjects; ++i) {
      const staticObject& box = simulation->staticObjects[i];
      if (box.position.x <= view.right && box.position.x + box.width >= view.left &&
          box.position.y <= view.top && box.position.y + box.height >= view.bottom) {
        addOutlineOutside(self, box, kept, OVERLAY_SOLID_COLOR);
      }
    }
    return;
  }
  struct visitContext {
    Scene* scene;
    const staticObject* staticObjects;
    sceneRect kept;
  } context{self, simulation->staticObjects, kept};
  CollisionGrid_forEachOverlapping(
      simulation->grid, view.left, view.bottom, view.right, view.top,
      [](void* c, int index) {
        const visitContext* v = static_cast<const visitContext*>(c);
        addOutlineOutside(v->scene, v->staticObjects[index], v->kept, OVERLAY_SOLID_COLOR);
      },
      &context);
}

// What moves over the level besides the player's box, each null when the world has none.
struct frameMovers {
  const Crowd* crowd;            // drawn over the level, under the player's box
  const Platformer* platformer;  // its platforms and walkers
};

// The platformer's walkers as its world has them now, over a map of boxes.
static void addWalkers(Scene* self, const Platformer* platformer) {
  for (const platformerWalker& w : platformer->walkers) {
    if (w.removed) {
      continue;
    }
    const movingObject& m = *CollisionWorld_moverAt(&platformer->world, w.mover);
    self->rects.push_back(sceneRect{m.position.x, m.position.y, m.position.x + m.width,
                                    m.position.y + m.height, WALKER_COLOR});
  }
}

// A session's other player, in the crowd's grey with its border, when it is in view.
static void addOtherPlayer(Scene* self, const Platformer* platformer) {
  if (!platformer->twoPlayers) {
    return;
  }
  const int32_t other =
      platformer->shownPlayer == 1 ? platformer->character.mover : platformer->second.mover;
  Scene_addCrowdBox(self, *CollisionWorld_moverAt(&platformer->world, other));
}

// A frame of any world: the crowd goes over the level and under the player's box.
static void composeFrame(Scene* self, const Simulation* simulation, frameMovers movers,
                         const Bounds* level, const LevelDrawing* drawing, Overlay* overlay,
                         uint32_t windowWidth, uint32_t windowHeight, double now) {
  Scene_begin(self, View_ofWorld(windowWidth, windowHeight, level, &simulation->box));
  const bool tiles = drawing != nullptr && drawing->drawsTiles;
  if (tiles) {
    Scene_addLevelTiles(self, drawing);
    if (movers.platformer != nullptr) {
      // What the world moves is drawn where it is: a tile object with its tile, a rectangle,
      // which the art cannot show moving, as a box (a platform) or in the walkers' red.
      const View& view = self->view;
      for (const platformerPlatform& p : movers.platformer->platforms) {
        const staticObject& box = movers.platformer->drawn[static_cast<size_t>(p.index)];
        if (!Scene_addLevelObjectAt(self, drawing, p.object, box.position) &&
            box.position.x < view.right && box.position.x + box.width > view.left &&
            box.position.y < view.top && box.position.y + box.height > view.bottom) {
          Scene_addStaticObject(self, box);
        }
      }
      for (const platformerWalker& w : movers.platformer->walkers) {
        if (w.removed) {
          continue;
        }
        const movingObject& m = *CollisionWorld_moverAt(&movers.platformer->world, w.mover);
        if (!Scene_addLevelObjectAt(self, drawing, w.object, m.position)) {
          self->rects.push_back(sceneRect{m.position.x, m.position.y, m.position.x + m.width,
                                          m.position.y + m.height, WALKER_COLOR});
        }
      }
      addOtherPlayer(self, movers.platformer);
    }
    if (movers.crowd != nullptr) {
      Scene_addCrowd(self, movers.crowd);
    }
    Scene_addMovingBox(self, simulation);
  } else {
    Scene_addWorld(self, simulation);
    if (movers.crowd != nullptr) {
      // The player's box, which the world added last, stays on top of the crowd.
      const sceneRect player = self->rects.back();
      self->rects.pop_back();
      Scene_addCrowd(self, movers.crowd);
      self->rects.push_back(player);
    }
    if (movers.platformer != nullptr) {
      addWalkers(self, movers.platformer);
      addOtherPlayer(self, movers.platformer);
    }
  }
  if (overlay->shown) {
    Overlay_countFrame(overlay, now, simulation->steps);
    if (tiles) {
      // Grown by a pixel, so that no outline's line is rounded onto the panel's edge.
      sceneRect kept =
          Overlay_panelRect(overlay, simulation, self->view, windowWidth, windowHeight);
      if (self->view.projected && windowWidth > 0 && windowHeight > 0) {
        const float pixelX = (self->view.right - self->view.left) / static_cast<float>(windowWidth);
        const float pixelY =
            (self->view.top - self->view.bottom) / static_cast<float>(windowHeight);
        kept = sceneRect{kept.left - pixelX, kept.bottom - pixelY, kept.right + pixelX,
                         kept.top + pixelY, kept.color};
      }
      Scene_addSolidOutlines(self, simulation, kept);
    }
    Scene_addOverlay(self, overlay, simulation, windowWidth, windowHeight);
  }
}

void Scene_composeFrame(Scene* self, const Simulation* simulation, const Bounds* level,
                        const LevelDrawing* drawing, Overlay* overlay, uint32_t windowWidth,
                        uint32_t windowHeight, double now) {
  composeFrame(self, simulation, frameMovers{nullptr, nullptr}, level, drawing, overlay,
               windowWidth, windowHeight, now);
}

void Scene_composeCrowdFrame(Scene* self, const Simulation* simulation, const Crowd* crowd,
                             const Bounds* level, const LevelDrawing* drawing, Overlay* overlay,
                             uint32_t windowWidth, uint32_t windowHeight, double now) {
  composeFrame(self, simulation, frameMovers{crowd, nullptr}, level, drawing, overlay, windowWidth,
               windowHeight, now);
}

void Scene_composePlatformerFrame(Scene* self, const Simulation* simulation,
                                  const Platformer* platformer, const Bounds* level,
                                  const LevelDrawing* drawing, Overlay* overlay,
                                  uint32_t windowWidth, uint32_t windowHeight, double now) {
  composeFrame(self, simulation, frameMovers{nullptr, platformer}, level, drawing, overlay,
               windowWidth, windowHeight, now);
}

}  // namespace veltrane
