/*
 * Checks what a frame is drawn from: the rectangles a scene collects and the part of the world a
 * window shows. A scene is begun with a view, which empties its lists, and the simulation's boxes
 * are then added, so the tests read the rectangles back by index and rely on their order. The view
 * tests need no simulation: they give a window size, a level's bounds and a centre, and compare
 * the four edges. Floats are compared exactly throughout.
 */
#include "view/Scene.h"

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// Every channel, alpha included: a colour right in green alone is still the wrong colour.
void expectColour(Color actual, Color expected) {
  EXPECT_EQ(actual.red, expected.red);
  EXPECT_EQ(actual.green, expected.green);
  EXPECT_EQ(actual.blue, expected.blue);
  EXPECT_EQ(actual.alpha, expected.alpha);
}

// The scene's colours, written out rather than taken from the constants they check.
const Color BORDER = {1.0f, 0.675f, 0.25f, 1.0f};
const Color FILL = {1.0f, 0.5f, 0.0f, 1.0f};
const Color MOVING_BOX = {0.5f, 1.0f, 0.5f, 1.0f};

// The arena's frame: five rectangles a static box (four border strips, then the interior) in the
// arena's order, then the moving box over everything: 46 in all.
TEST(Scene, ArenaFrameIsFortySixRectanglesInDrawingOrder) {
  Simulation simulation{};
  Simulation_initArena(&simulation);
  Scene scene{};
  Scene_begin(&scene, View_centred(800, 600));
  Scene_addWorld(&scene, &simulation);
  ASSERT_EQ(scene.rects.size(), 46u);
  EXPECT_TRUE(scene.lines.empty());
  EXPECT_TRUE(scene.texts.empty());
  // The block right of centre, box 4: (4, -3), 4 x 3.
  const sceneRect* block = &scene.rects[4 * 5];
  // The strip width comes from the constant, so the numbers below follow it if it changes. The
  // side strips run the full height and the bottom and top strips the full width, so each corner
  // is covered twice.
  const float b = BORDER_WIDTH;
  const sceneRect expected[] = {
      {4.0f, -3.0f, 4.0f + b, 0.0f, BORDER},     {8.0f - b, -3.0f, 8.0f, 0.0f, BORDER},
      {4.0f, -3.0f, 8.0f, -3.0f + b, BORDER},    {4.0f, -b, 8.0f, 0.0f, BORDER},
      {4.0f + b, -3.0f + b, 8.0f - b, -b, FILL},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(block[i].left, expected[i].left);
    EXPECT_EQ(block[i].bottom, expected[i].bottom);
    EXPECT_EQ(block[i].right, expected[i].right);
    EXPECT_EQ(block[i].top, expected[i].top);
    expectColour(block[i].color, expected[i].color);
  }
  // Every static box: four strips in the border's colour, then the interior in the fill's.
  for (size_t i = 0; i + 1 < scene.rects.size(); ++i) {
    SCOPED_TRACE(i);
    // Indexes 4, 9 and so on up to 44 are interiors. The loop stops before index 45, the moving
    // box, which has a colour of its own.
    expectColour(scene.rects[i].color, i % 5 == 4 ? FILL : BORDER);
  }
  const sceneRect& box = scene.rects.back();
  EXPECT_EQ(box.left, -0.5f);
  EXPECT_EQ(box.bottom, -0.5f);
  EXPECT_EQ(box.right, 0.5f);
  EXPECT_EQ(box.top, 0.5f);
  expectColour(box.color, MOVING_BOX);
}

TEST(Scene, BeginEmptiesTheListsForTheNextFrame) {
  Simulation simulation{};
  Simulation_initArena(&simulation);
  Scene scene{};
  Scene_begin(&scene, View_centred(800, 600));
  Scene_addWorld(&scene, &simulation);
  // The scene still holds the first frame's 46 rectangles here, so a begin that only set the view
  // would leave them to be drawn again.
  Scene_begin(&scene, View_centred(800, 600));
  EXPECT_TRUE(scene.rects.empty());
}

struct ViewCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  Bounds level;
  Vector2 centre;
  View expected;
};

TEST(View, CentredAndFollowing) {
  const Bounds arena{-16.0f, -12.0f, 16.0f, 12.0f};
  const Bounds wide{-100.0f, -50.0f, 100.0f, 50.0f};
  // Each projected view is 24 units high and 24 x width / height wide, so 600 x 800 gives 18.
  // Centred on x = 15 that would show 6 to 24, past the arena's edge at 16, so the view is pushed
  // back to -2 to 16.
  const ViewCase cases[] = {
      {"arena at 800 x 600 fits exactly",
       800,
       600,
       arena,
       {5.0f, 5.0f},
       {true, -16.0f, 16.0f, -12.0f, 12.0f}},
      {"arena at 1000 x 500 fits with margins",
       1000,
       500,
       arena,
       {5.0f, 5.0f},
       {true, -24.0f, 24.0f, -12.0f, 12.0f}},
      {"arena at 600 x 800 follows the box across",
       600,
       800,
       arena,
       {3.0f, 5.0f},
       {true, -6.0f, 12.0f, -12.0f, 12.0f}},
      {"following stops at the level's edge",
       600,
       800,
       arena,
       {15.0f, 0.0f},
       {true, -2.0f, 16.0f, -12.0f, 12.0f}},
      {"a big level follows on both axes",
       800,
       600,
       wide,
       {10.0f, -20.0f},
       {true, -6.0f, 26.0f, -32.0f, -8.0f}},
      {"clamped at a corner",
       800,
       600,
       wide,
       {-99.0f, 49.0f},
       {true, -100.0f, -68.0f, 26.0f, 50.0f}},
      {"an off-centre level that fits is centred on itself",
       800,
       600,
       Bounds{10.0f, 10.0f, 20.0f, 20.0f},
       {0.0f, 0.0f},
       {true, -1.0f, 31.0f, 3.0f, 27.0f}},
      {"a window with no height is not projected",
       800,
       0,
       wide,
       {0.0f, 0.0f},
       {false, 0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    const View v = View_follow(c.width, c.height, c.level, c.centre);
    EXPECT_EQ(v.projected, c.expected.projected);
    // Without a projection the edges carry no meaning, so the zeros in the expected view are not
    // compared.
    if (!v.projected) {
      continue;
    }
    EXPECT_EQ(v.left, c.expected.left);
    EXPECT_EQ(v.right, c.expected.right);
    EXPECT_EQ(v.bottom, c.expected.bottom);
    EXPECT_EQ(v.top, c.expected.top);
  }
  const View centred = View_centred(600, 800);
  EXPECT_EQ(centred.left, -9.0f);
  EXPECT_EQ(centred.right, 9.0f);
}

}  // namespace
