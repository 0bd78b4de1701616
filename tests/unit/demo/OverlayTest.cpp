// The overlay's scene content where a reader relies on it: the face bar on the face that stopped
// the box and as long as the contact, the swept hull's corners, the velocity arrow, the grid's
// cells, and the panel's numbers; and the per-second rates from a hand-driven clock.
#include "view/Overlay.h"

#include <gtest/gtest.h>
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace veltrane;

namespace {

constexpr float kTolerance = 1e-5f;
// At 800 x 600 one world unit is 25 pixels.
constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;
constexpr float kPixel = 1.0f / 25.0f;

bool sameColor(Color a, Color b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// The arena with the box placed, stepped once with the given velocity and intent, traced.
struct Stepped {
  Simulation simulation;
  Overlay overlay;
  Scene scene;
};

void stepFrom(Stepped* s, Vector2 position, Vector2 velocity, int32_t moveX, int32_t moveY) {
  Simulation_initArena(&s->simulation);
  s->simulation.box.position = position;
  s->simulation.box.velocity = velocity;
  s->simulation.box.moveX = moveX;
  s->simulation.box.moveY = moveY;
  s->overlay = Overlay{};
  Overlay_toggle(&s->overlay, 0.0, s->simulation.steps);
  Simulation_stepTraced(&s->simulation, &s->overlay.trace);
  s->overlay.traced = true;
  Scene_begin(&s->scene, View_centred(kWidth, kHeight));
  Scene_addWorld(&s->scene, &s->simulation);
  Scene_addOverlay(&s->scene, &s->overlay, &s->simulation, kWidth, kHeight);
}

std::vector<sceneRect> rectsOf(const Scene& scene, Color color) {
  std::vector<sceneRect> out;
  for (const sceneRect& r : scene.rects) {
    if (sameColor(r.color, color)) out.push_back(r);
  }
  return out;
}

std::vector<sceneLine> linesOf(const Scene& scene, Color color) {
  std::vector<sceneLine> out;
  for (const sceneLine& l : scene.lines) {
    if (sameColor(l.color, color)) out.push_back(l);
  }
  return out;
}

bool hasText(const Scene& scene, const std::string& text) {
  return std::any_of(scene.texts.begin(), scene.texts.end(),
                     [&](const sceneText& t) { return std::string(t.text) == text; });
}

// Pushing into a face from a box's length away: the bar straddles that face, four pixels thick,
// along exactly the stretch the box touches; the wall or block is the one in the arena's order.
TEST(Overlay, FaceBarLiesOnTheFaceThatStoppedTheBoxAlongTheContact) {
  struct Case {
    const char* name;
    Vector2 position;
    Vector2 velocity;
    int32_t moveX;
    int32_t moveY;
    // The face bar's centre line: x or y of the face and the touching stretch along it.
    int axis;
    float level;
    float low;
    float high;
  };
  // clang-format off
  const Case cases[] = {
      {"right into the block right of centre, half the box below its top",
       {2.9375f, -0.5f}, {0.125f, 0.0f}, 1, 0, 0, 4.0f, -0.5f, 0.0f},
      {"left into the stacked pair's lower block, across the seam: the earlier in the array",
       {-8.1875f, -0.5f}, {-0.125f, 0.0f}, -1, 0, 0, -8.25f, -0.5f, 0.0f},
      {"down onto the lower pair's left block, a quarter on it",
       {-2.5f, -6.1875f}, {0.0f, -0.125f}, 0, -1, 1, -6.25f, -1.75f, -1.5f},
      {"up into the top wall",
       {3.0f, 10.4375f}, {0.0f, 0.125f}, 0, 1, 1, 11.5f, 3.0f, 4.0f},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stepped s{};
    stepFrom(&s, c.position, c.velocity, c.moveX, c.moveY);
    const std::vector<sceneRect> bars = rectsOf(s.scene, OVERLAY_FACE_COLOR);
    ASSERT_EQ(bars.size(), 1u);
    const sceneRect bar = bars[0];
    const float half = 2.0f * kPixel;
    if (c.axis == 0) {
      EXPECT_NEAR(bar.left, c.level - half, kTolerance);
      EXPECT_NEAR(bar.right, c.level + half, kTolerance);
      EXPECT_NEAR(bar.bottom, c.low, kTolerance);
      EXPECT_NEAR(bar.top, c.high, kTolerance);
    } else {
      EXPECT_NEAR(bar.bottom, c.level - half, kTolerance);
      EXPECT_NEAR(bar.top, c.level + half, kTolerance);
      EXPECT_NEAR(bar.left, c.low, kTolerance);
      EXPECT_NEAR(bar.right, c.high, kTolerance);
    }
    EXPECT_TRUE(hasText(s.scene, c.axis == 0 ? "x axis" : "y axis"));
    EXPECT_TRUE(hasText(s.scene, "resolutions   1"));
    EXPECT_TRUE(hasText(s.scene, "boxes tested  18 (all)"));
  }
}

// A free diagonal step: no bar; the hull is the hexagon of the box's two positions, the start
// outlined in white, and the arrow leaves the box's centre 32 steps long with a two-line head.
TEST(Overlay, FreeDiagonalStepShowsItsHullAndVelocity) {
  Stepped s{};
  stepFrom(&s, {-0.5f, 2.0f}, {0.125f, 0.0625f}, 0, 0);
  // Friction takes 1/64 off each component before the move.
  const Vector2 v{0.109375f, 0.046875f};
  EXPECT_EQ(s.simulation.box.velocity.x, v.x);
  EXPECT_EQ(s.simulation.box.velocity.y, v.y);
  EXPECT_TRUE(rectsOf(s.scene, OVERLAY_FACE_COLOR).empty());

  // Hull and end outline share cyan: the hull's six edges come first.
  const std::vector<sceneLine> cyan = linesOf(s.scene, OVERLAY_HULL_COLOR);
  ASSERT_EQ(cyan.size(), 6u + 4u);
  const std::vector<Vector2> expected = {{-0.5f, 2.0f},
                                         {0.5f, 2.0f},
                                         {0.5f + v.x, 2.0f + v.y},
                                         {0.5f + v.x, 3.0f + v.y},
                                         {-0.5f + v.x, 3.0f + v.y},
                                         {-0.5f, 3.0f}};
  for (const Vector2& corner : expected) {
    int ends = 0;
    for (int i = 0; i < 6; ++i) {
      for (const Vector2 p : {cyan[static_cast<size_t>(i)].from, cyan[static_cast<size_t>(i)].to}) {
        ends += std::fabs(p.x - corner.x) < kTolerance && std::fabs(p.y - corner.y) < kTolerance;
      }
    }
    EXPECT_EQ(ends, 2) << "hull corner " << corner.x << ", " << corner.y;
  }

  // White: the start's four edges, the one stretch, and the arrow's shaft and head.
  const std::vector<sceneLine> white = linesOf(s.scene, OVERLAY_START_COLOR);
  ASSERT_EQ(white.size(), 4u + 1u + 3u);
  const sceneLine shaft = white[5];
  const Vector2 centre{s.simulation.box.position.x + 0.5f, s.simulation.box.position.y + 0.5f};
  EXPECT_NEAR(shaft.from.x, centre.x, kTolerance);
  EXPECT_NEAR(shaft.from.y, centre.y, kTolerance);
  EXPECT_NEAR(shaft.to.x - shaft.from.x, v.x * OVERLAY_VELOCITY_SCALE, kTolerance);
  EXPECT_NEAR(shaft.to.y - shaft.from.y, v.y * OVERLAY_VELOCITY_SCALE, kTolerance);
  for (int i = 6; i < 8; ++i) {
    EXPECT_NEAR(white[static_cast<size_t>(i)].from.x, shaft.to.x, kTolerance);
    EXPECT_NEAR(white[static_cast<size_t>(i)].from.y, shaft.to.y, kTolerance);
  }
  EXPECT_TRUE(hasText(s.scene, "resolutions   0"));
  EXPECT_TRUE(hasText(s.scene, "boxes tested  9 (all)"));
  EXPECT_TRUE(hasText(s.scene, "velocity      0.1094, 0.0469 a step"));
}

// On a grid level the blocks of cells the queries visited are drawn cell by cell, and the panel
// says the boxes tested are the grid's candidates.
TEST(Overlay, GridCellsAreDrawnCellByCell) {
  CollisionGrid grid{};
  const staticObject floor[] = {{{0.0f, 0.0f}, 8.0f, 1.0f}};
  CollisionGrid_build(&grid, floor, 1);
  Simulation simulation{};
  Simulation_initLevel(&simulation, &grid, Vector2{1.0f, 1.0f});
  Overlay overlay{};
  Overlay_toggle(&overlay, 0.0, 0);
  overlay.traced = true;
  overlay.trace.lastPosition = simulation.box.position;
  overlay.trace.position = simulation.box.position;
  overlay.trace.numberOfCellBlocks = 1;
  overlay.trace.cellSize = 2.0f;
  overlay.trace.cellBlockLow[0] = Vector2{0.0f, 0.0f};
  overlay.trace.cellBlockHigh[0] = Vector2{4.0f, 2.0f};
  overlay.trace.numberOfStaticObjectsTested = 1;
  Scene scene{};
  Scene_begin(&scene, View_centred(kWidth, kHeight));
  Scene_addOverlay(&scene, &overlay, &simulation, kWidth, kHeight);
  const std::vector<sceneLine> cells = linesOf(scene, OVERLAY_CELL_COLOR);
  // Two cells by one: three vertical lines and two horizontal ones.
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[1].from.x, 2.0f);
  EXPECT_EQ(cells[1].to.y, 2.0f);
  EXPECT_EQ(cells[4].from.y, 2.0f);
  EXPECT_EQ(cells[4].to.x, 4.0f);
  EXPECT_TRUE(hasText(scene, "boxes tested  1 (grid candidates)"));
}

// The fullest overlay a trace can ask for (every stretch stopped on a face, every cell block as
// large as is drawn cell by cell, the box moving) stays within the room a frame reserves.
TEST(Overlay, TheFullestTraceFitsTheRoomReservedForIt) {
  Stepped s{};
  stepFrom(&s, Vector2{2.9f, -0.5f}, Vector2{0.125f, 0.0f}, 1, 0);
  collisionTrace& trace = s.overlay.trace;
  ASSERT_GE(trace.numberOfStretches, 1);
  ASSERT_GE(trace.stretches[0].staticObjectIndex, 0);
  for (int i = 0; i < COLLISION_TRACE_CAPACITY; ++i) {
    trace.stretches[i] = trace.stretches[0];
    trace.cellBlockLow[i] = Vector2{-32.0f, -32.0f};
    trace.cellBlockHigh[i] = Vector2{32.0f, 32.0f};
  }
  trace.numberOfStretches = COLLISION_TRACE_CAPACITY;
  trace.numberOfCellBlocks = COLLISION_TRACE_CAPACITY;
  trace.cellSize = 64.0f / static_cast<float>(OVERLAY_MOST_CELLS_A_SIDE);
  // The platformer's contact lines too, and a session's line after them (two players on a
  // platformer's map): the panel at its longest.
  Overlay_noteContacts(&s.overlay, COLLISION_ON_FLOOR, 0, 3);
  std::snprintf(s.overlay.sessionLine, sizeof s.overlay.sessionLine,
                "round trip 100 ms  ahead 8  rollbacks 12");
  Scene_begin(&s.scene, View_centred(kWidth, kHeight));
  Scene_addOverlay(&s.scene, &s.overlay, &s.simulation, kWidth, kHeight);
  ASSERT_EQ(rectsOf(s.scene, OVERLAY_FACE_COLOR).size(),
            static_cast<size_t>(COLLISION_TRACE_CAPACITY));
  EXPECT_LE(s.scene.lines.size(), static_cast<size_t>(OVERLAY_MOST_LINES));
  // The hull is counted at its most, 16 sides; this one has at most 8.
  EXPECT_GE(s.scene.lines.size(), static_cast<size_t>(OVERLAY_MOST_LINES - 16));
  EXPECT_EQ(s.scene.rects.size(), static_cast<size_t>(OVERLAY_MOST_RECTS));
  EXPECT_EQ(s.scene.texts.size(), static_cast<size_t>(OVERLAY_MOST_TEXTS));
  Scene reserved{};
  Scene_reserveFrame(&reserved, &s.simulation, kWidth, kHeight);
  EXPECT_GE(reserved.lines.capacity(), static_cast<size_t>(OVERLAY_MOST_LINES));
  EXPECT_GE(reserved.rects.capacity(), 5u * NUMBER_OF_STATIC_OBJECTS + 1 + OVERLAY_MOST_RECTS);
  EXPECT_GE(reserved.texts.capacity(), static_cast<size_t>(OVERLAY_MOST_TEXTS));
}

// The panel's backing: the black rectangle the overlay adds, in window pixels.
sceneRect panelPixels(const Scene& scene) {
  const std::vector<sceneRect> panels = rectsOf(scene, OVERLAY_PANEL_COLOR);
  EXPECT_EQ(panels.size(), 1u);
  const float sx = static_cast<float>(kWidth) / (scene.view.right - scene.view.left);
  const float sy = static_cast<float>(kHeight) / (scene.view.top - scene.view.bottom);
  const sceneRect& r = panels.empty() ? sceneRect{} : panels[0];
  return sceneRect{(r.left - scene.view.left) * sx, (r.bottom - scene.view.bottom) * sy,
                   (r.right - scene.view.left) * sx, (r.top - scene.view.bottom) * sy, r.color};
}

// With contacts noted (the platformer's), the panel says on floor, wall and ceiling and what is
// under the box; it moves to the top right while the box is near its corner, never covering it;
// and every label stays inside the window.
TEST(Overlay, ContactLinesAndAPanelThatNeverCoversTheBox) {
  struct Case {
    const char* name;
    Vector2 position;  // the box, in the arena's view (x -16 to 16, y -12 to 12)
    uint8_t flags;
    int32_t platform;
    int32_t floorObject;
    const char* contacts;
    const char* under;
    bool panelLeft;
  };
  const Case cases[] = {
      {"on a platform, far from the panel", Vector2{0.0f, -0.5f}, COLLISION_ON_FLOOR, 0, 9,
       "on floor yes  wall no  ceiling no", "under the box platform 0", true},
      {"on a static box against a wall", Vector2{5.0f, -5.0f},
       COLLISION_ON_FLOOR | COLLISION_ON_WALL, -1, 4, "on floor yes  wall yes  ceiling no",
       "under the box static box 4", true},
      {"under the panel's corner, against the ceiling", Vector2{-15.5f, 10.5f},
       COLLISION_ON_CEILING, -1, -1, "on floor no  wall no  ceiling yes", "under the box nothing",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stepped s{};
    // Pressed up and left: in the corner, into both walls, with their labels.
    const bool corner = c.position.x < -15.0f;
    stepFrom(&s, c.position, corner ? Vector2{-0.125f, 0.125f} : Vector2{0.0f, 0.0f},
             corner ? -1 : 0, corner ? 1 : 0);
    Overlay_noteContacts(&s.overlay, c.flags, c.platform, c.floorObject);
    Scene_begin(&s.scene, View_centred(kWidth, kHeight));
    Scene_addWorld(&s.scene, &s.simulation);
    Scene_addOverlay(&s.scene, &s.overlay, &s.simulation, kWidth, kHeight);
    bool sawContacts = false;
    bool sawUnder = false;
    for (const sceneText& t : s.scene.texts) {
      sawContacts |= std::strcmp(t.text, c.contacts) == 0;
      sawUnder |= std::strcmp(t.text, c.under) == 0;
      EXPECT_GE(t.x, 0.0f) << t.text;
      EXPECT_GE(t.y, 0.0f) << t.text;
      EXPECT_LE(t.x + 8.0f * static_cast<float>(std::strlen(t.text)), static_cast<float>(kWidth))
          << t.text;
      EXPECT_LE(t.y + 13.0f, static_cast<float>(kHeight)) << t.text;
    }
    EXPECT_TRUE(sawContacts);
    EXPECT_TRUE(sawUnder);
    const sceneRect panel = panelPixels(s.scene);
    EXPECT_EQ(panel.left < static_cast<float>(kWidth) / 2.0f, c.panelLeft);
    // The box in window pixels, clear of the panel.
    const float bx = (c.position.x + 16.0f) * 25.0f;
    const float by = (c.position.y + 12.0f) * 25.0f;
    EXPECT_TRUE(bx + 25.0f <= panel.left || bx >= panel.right || by + 25.0f <= panel.bottom ||
                by >= panel.top)
        << "panel " << panel.left << ", " << panel.bottom << " to " << panel.right << ", "
        << panel.top;
  }
}

// A segment with its lower end first, so that pieces compare whichever way an edge was walked.
struct segment {
  float x0, y0, x1, y1;
  bool operator==(const segment& o) const {
    return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
  }
};

segment segmentOf(const sceneLine& l) {
  const bool swap = l.from.x > l.to.x || (l.from.x == l.to.x && l.from.y > l.to.y);
  return swap ? segment{l.to.x, l.to.y, l.from.x, l.from.y}
              : segment{l.from.x, l.from.y, l.to.x, l.to.y};
}

// F1's outlines of the solid boxes leave out what lies where the panel goes (here the rectangle
// 0 to 4 across, 0 to 2 up): an edge through it in two pieces, an edge into it cut at its side,
// a box inside it not at all, and edges that only touch its sides whole.
TEST(Overlay, SolidOutlinesLeaveOutWhatLiesUnderThePanel) {
  struct Case {
    const char* name;
    staticObject box;
    std::vector<segment> expected;
  };
  const Case cases[] = {
      {"away from it",
       {{6.0f, 0.0f}, 1.0f, 1.0f},
       {{6, 0, 7, 0}, {7, 0, 7, 1}, {6, 1, 7, 1}, {6, 0, 6, 1}}},
      {"wider than it, across it",
       {{-2.0f, 0.5f}, 8.0f, 1.0f},
       {{-2, 0.5f, 0, 0.5f},
        {4, 0.5f, 6, 0.5f},
        {6, 0.5f, 6, 1.5f},
        {-2, 1.5f, 0, 1.5f},
        {4, 1.5f, 6, 1.5f},
        {-2, 0.5f, -2, 1.5f}}},
      {"inside it", {{1.0f, 1.0f}, 1.0f, 0.5f}, {}},
      {"over its top-right corner",
       {{3.0f, 1.0f}, 2.0f, 2.0f},
       {{4, 1, 5, 1}, {5, 1, 5, 3}, {3, 3, 5, 3}, {3, 2, 3, 3}}},
      {"touching its top-left corner",
       {{-1.0f, 2.0f}, 1.0f, 1.0f},
       {{-1, 2, 0, 2}, {0, 2, 0, 3}, {-1, 3, 0, 3}, {-1, 2, -1, 3}}},
  };
  const sceneRect kept{0.0f, 0.0f, 4.0f, 2.0f, OVERLAY_PANEL_COLOR};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulation simulation{};
    simulation.staticObjects = &c.box;
    simulation.numberOfStaticObjects = 1;
    Scene scene{};
    Scene_begin(&scene, View{true, -10.0f, 10.0f, -10.0f, 10.0f});
    Scene_addSolidOutlines(&scene, &simulation, kept);
    std::vector<segment> got;
    for (const sceneLine& l : scene.lines) {
      EXPECT_TRUE(sameColor(l.color, OVERLAY_SOLID_COLOR));
      got.push_back(segmentOf(l));
    }
    ASSERT_EQ(got.size(), c.expected.size());
    for (const segment& e : c.expected) {
      EXPECT_NE(std::find(got.begin(), got.end(), e), got.end())
          << e.x0 << ", " << e.y0 << " to " << e.x1 << ", " << e.y1;
    }
  }
}

// The platformer and the crowd keep no trace: the panel counts the player's stops and the boxes
// within its step's reach from their worlds, as it does for the arena from its trace.
TEST(Overlay, PanelCountsTheStepsOfAWorldThatKeepsNoTrace) {
  // A floor and a wall right of the box, which moves down and right into both.
  const staticObject boxes[] = {
      {{-4.0f, -1.0f}, 8.0f, 1.0f}, {{1.0f, 0.0f}, 1.0f, 4.0f}, {{-4.0f, 6.0f}, 8.0f, 1.0f}};
  CollisionWorld world{};
  CollisionWorld_build(&world, boxes, 3);
  movingObject box{};
  box.width = 1.0f;
  box.height = 1.0f;
  box.position = Vector2{-0.0625f, 0.0f};
  const int32_t id = CollisionWorld_addMover(&world, &box);
  movingObject* mover = CollisionWorld_mover(&world, id);
  mover->velocity = Vector2{0.125f, -0.125f};
  const movingObject stepped = *mover;
  CollisionWorld_step(&world);

  Simulation simulation{};
  simulation.box = *CollisionWorld_moverAt(&world, id);
  simulation.staticObjects = boxes;
  simulation.numberOfStaticObjects = 3;
  Overlay overlay{};
  // Hidden, nothing is counted; shown, the floor and the wall stopped it, and both are in reach
  // while the ceiling is not.
  Overlay_noteWorldStep(&overlay, &world, id, &stepped);
  EXPECT_FALSE(overlay.worldCounted);
  Overlay_toggle(&overlay, 0.0, 0);
  Overlay_noteWorldStep(&overlay, &world, id, &stepped);
  Scene scene{};
  Scene_begin(&scene, View_centred(kWidth, kHeight));
  Scene_addOverlay(&scene, &overlay, &simulation, kWidth, kHeight);
  EXPECT_TRUE(hasText(scene, "resolutions   2"));
  EXPECT_TRUE(hasText(scene, "boxes tested  2 (in the step's reach)"));
  // Shown again later, the count of a step long gone is not shown.
  Overlay_toggle(&overlay, 1.0, 0);
  Overlay_toggle(&overlay, 2.0, 0);
  Scene_begin(&scene, View_centred(kWidth, kHeight));
  Scene_addOverlay(&scene, &overlay, &simulation, kWidth, kHeight);
  EXPECT_TRUE(hasText(scene, "resolutions   0"));
}

// Rates over the last whole second, from a clock the test drives; none before a second passes.
TEST(Overlay, RatesCountTheLastWholeSecond) {
  Overlay overlay{};
  Overlay_toggle(&overlay, 100.0, 5000);
  ASSERT_TRUE(overlay.shown);
  int64_t steps = 5000;
  for (int frame = 1; frame <= 59; ++frame) {
    steps += 2;
    Overlay_countFrame(&overlay, 100.0 + frame / 60.0, steps);
  }
  EXPECT_LT(overlay.stepsPerSecond, 0.0);
  steps += 2;
  Overlay_countFrame(&overlay, 101.0, steps);
  EXPECT_DOUBLE_EQ(overlay.stepsPerSecond, 120.0);
  EXPECT_DOUBLE_EQ(overlay.framesPerSecond, 60.0);
  // The next second is counted afresh: 30 frames of 4 steps.
  for (int frame = 1; frame <= 30; ++frame) {
    steps += 4;
    Overlay_countFrame(&overlay, 101.0 + frame / 30.0, steps);
  }
  EXPECT_DOUBLE_EQ(overlay.stepsPerSecond, 120.0);
  EXPECT_DOUBLE_EQ(overlay.framesPerSecond, 30.0);
  Overlay_toggle(&overlay, 200.0, steps);
  EXPECT_FALSE(overlay.shown);
}

}  // namespace
