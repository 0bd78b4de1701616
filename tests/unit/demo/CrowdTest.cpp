// The crowd: its free tiles, its placement from a seed, its walk, and its step through the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "demo/Crowd.h"
#include "view/Overlay.h"

using namespace veltrane;

namespace {

// A 6 x 4 room: walls round a floor of 4 x 2 free tiles, one of them a block.
std::vector<staticObject> roomBoxes() {
  return {
      {{0.0f, 0.0f}, 6.0f, 1.0f},  // floor
      {{0.0f, 3.0f}, 6.0f, 1.0f},  // ceiling
      {{0.0f, 1.0f}, 1.0f, 2.0f},  // left wall
      {{5.0f, 1.0f}, 1.0f, 2.0f},  // right wall
      {{3.0f, 2.0f}, 1.0f, 1.0f},  // a block on the upper row
  };
}

}  // namespace

TEST(CrowdTest, FreeTilesAreTheWholeSquaresNoBoxOverlaps) {
  const std::vector<staticObject> boxes = roomBoxes();
  CollisionGrid grid;
  CollisionGrid_build(&grid, boxes.data(), static_cast<int>(boxes.size()));
  // Bounds half a tile beyond the room on the left: no square may stick out of them.
  const std::vector<Vector2> tiles = Crowd_freeTiles(&grid, Bounds{-0.5f, 0.0f, 6.0f, 4.0f});
  const std::vector<std::pair<float, float>> expected = {{1.0f, 1.0f}, {2.0f, 1.0f}, {3.0f, 1.0f},
                                                         {4.0f, 1.0f}, {1.0f, 2.0f}, {2.0f, 2.0f},
                                                         {4.0f, 2.0f}};
  ASSERT_EQ(tiles.size(), expected.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tiles[i].x, expected[i].first);
    EXPECT_EQ(tiles[i].y, expected[i].second);
  }
}

TEST(CrowdTest, PlacesDistinctBoxesAtRestOffThePlayersTileFromTheSeed) {
  const std::vector<staticObject> boxes = roomBoxes();
  CollisionGrid grid;
  CollisionGrid_build(&grid, boxes.data(), static_cast<int>(boxes.size()));
  const Bounds bounds{0.0f, 0.0f, 6.0f, 4.0f};
  // The player half a tile off the lattice covers parts of two free tiles: five remain.
  const Vector2 start{1.5f, 1.0f};
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Crowd crowd{};
    std::string error;
    ASSERT_TRUE(Crowd_place(&crowd, &grid, bounds, start, 6, seed, &error)) << error;
    ASSERT_EQ(crowd.numberOfMovers, 6);
    ASSERT_EQ(CollisionWorld_numberOfMovers(&crowd.world), 6);
    const movingObject* player = CollisionWorld_mover(&crowd.world, 0);
    EXPECT_EQ(player->position.x, start.x);
    EXPECT_EQ(player->position.y, start.y);
    std::set<std::pair<float, float>> places;
    for (int32_t id = 1; id < 6; ++id) {
      const movingObject* m = CollisionWorld_mover(&crowd.world, id);
      EXPECT_EQ(m->width, 1.0f);
      EXPECT_EQ(m->height, 1.0f);
      EXPECT_EQ(m->velocity.x, 0.0f);
      EXPECT_EQ(m->velocity.y, 0.0f);
      EXPECT_FALSE(m->position.x == 1.0f && m->position.y == 1.0f);
      EXPECT_FALSE(m->position.x == 2.0f && m->position.y == 1.0f);
      places.insert({m->position.x, m->position.y});
    }
    EXPECT_EQ(places.size(), 5u);
  }
  // One more than fits is refused with the count of free tiles.
  Crowd crowd{};
  std::string error;
  EXPECT_FALSE(Crowd_place(&crowd, &grid, bounds, start, 7, 1u, &error));
  EXPECT_NE(error.find("the level has 5"), std::string::npos) << error;
}

TEST(CrowdTest, SamePlacesAndWalkFromTheSameSeedOtherPlacesFromAnother) {
  std::vector<staticObject> boxes;
  for (int i = 0; i < 40; ++i) {
    boxes.push_back(staticObject{{static_cast<float>(i), 0.0f}, 1.0f, 1.0f});
  }
  CollisionGrid grid;
  CollisionGrid_build(&grid, boxes.data(), static_cast<int>(boxes.size()));
  const Bounds bounds{0.0f, 0.0f, 40.0f, 20.0f};
  Crowd a{};
  Crowd b{};
  Crowd c{};
  std::string error;
  ASSERT_TRUE(Crowd_place(&a, &grid, bounds, Vector2{0.0f, 1.0f}, 200, 7u, &error));
  ASSERT_TRUE(Crowd_place(&b, &grid, bounds, Vector2{0.0f, 1.0f}, 200, 7u, &error));
  ASSERT_TRUE(Crowd_place(&c, &grid, bounds, Vector2{0.0f, 1.0f}, 200, 8u, &error));
  Simulation playerA{};
  Simulation playerB{};
  int samePlaces = 0;
  for (int32_t id = 1; id < 200; ++id) {
    const movingObject* ma = CollisionWorld_mover(&a.world, id);
    const movingObject* mc = CollisionWorld_mover(&c.world, id);
    samePlaces += ma->position.x == mc->position.x && ma->position.y == mc->position.y ? 1 : 0;
  }
  EXPECT_LT(samePlaces, 20) << "another seed should give other places";
  int moved = 0;
  for (int step = 0; step < 300; ++step) {
    Crowd_step(&a, &playerA);
    Crowd_step(&b, &playerB);
  }
  for (int32_t id = 0; id < 200; ++id) {
    SCOPED_TRACE(id);
    const movingObject* ma = CollisionWorld_mover(&a.world, id);
    const movingObject* mb = CollisionWorld_mover(&b.world, id);
    EXPECT_EQ(std::memcmp(ma, mb, sizeof *ma), 0);
    moved += ma->position.y != 1.0f || ma->position.x != std::floor(ma->position.x) ? 1 : 0;
  }
  EXPECT_GT(moved, 150) << "the walk should have moved most of the crowd";
  EXPECT_EQ(a.steps, 300);
  EXPECT_EQ(playerA.steps, 300);
}

// The player's box is steered by the simulation's intent, as without a crowd.
TEST(CrowdTest, ThePlayersBoxFollowsTheSimulationsIntent) {
  std::vector<staticObject> boxes = {{{-50.0f, -1.0f}, 100.0f, 1.0f}};
  CollisionGrid grid;
  CollisionGrid_build(&grid, boxes.data(), static_cast<int>(boxes.size()));
  Crowd crowd{};
  std::string error;
  ASSERT_TRUE(Crowd_place(&crowd, &grid, Bounds{-50.0f, -1.0f, 50.0f, 1.0f}, Vector2{0.0f, 0.0f}, 1,
                          1u, &error));
  Simulation alone{};
  Simulation_initLevel(&alone, &grid, Vector2{0.0f, 0.0f});
  Simulation inCrowd = alone;
  for (int step = 0; step < 200; ++step) {
    const int32_t move = step < 120 ? 1 : -1;
    alone.box.moveX = move;
    inCrowd.box.moveX = move;
    alone.box.moveY = -1;
    inCrowd.box.moveY = -1;
    Simulation_step(&alone);
    Crowd_step(&crowd, &inCrowd);
    ASSERT_EQ(std::memcmp(&alone.box.position, &inCrowd.box.position, sizeof(Vector2)), 0) << step;
    ASSERT_EQ(std::memcmp(&alone.box.velocity, &inCrowd.box.velocity, sizeof(Vector2)), 0) << step;
  }
  EXPECT_EQ(inCrowd.steps, 200);
}

// The panel's resolutions for the player's box in the crowd's world are the arena's own: stepped
// alone with a trace, the same box pressed down onto a floor and steered right then left stops
// as often in every step, and the boxes within its step's reach are the ones it stops on.
TEST(CrowdTest, ThePanelCountsThePlayersStopsAsATracedStepDoes) {
  std::vector<staticObject> boxes = {{{-50.0f, -1.0f}, 100.0f, 1.0f}, {{3.0f, 0.0f}, 1.0f, 4.0f}};
  CollisionGrid grid;
  CollisionGrid_build(&grid, boxes.data(), static_cast<int>(boxes.size()));
  Crowd crowd{};
  std::string error;
  ASSERT_TRUE(Crowd_place(&crowd, &grid, Bounds{-50.0f, -1.0f, 50.0f, 4.0f}, Vector2{0.0f, 0.0f}, 1,
                          1u, &error));
  Simulation alone{};
  Simulation_initLevel(&alone, &grid, Vector2{0.0f, 0.0f});
  Simulation inCrowd = alone;
  Overlay overlay{};
  Overlay_toggle(&overlay, 0.0, 0);
  int wallSteps = 0;
  for (int step = 0; step < 200; ++step) {
    SCOPED_TRACE(step);
    const int32_t move = step < 120 ? 1 : -1;
    alone.box.moveX = move;
    inCrowd.box.moveX = move;
    alone.box.moveY = -1;
    inCrowd.box.moveY = -1;
    collisionTrace trace{};
    Simulation_stepTraced(&alone, &trace);
    Crowd_step(&crowd, &inCrowd);
    Overlay_noteCrowdStep(&overlay, &crowd);
    int stops = 0;
    for (int i = 0; i < trace.numberOfStretches; ++i) {
      stops += trace.stretches[i].staticObjectIndex >= 0 ? 1 : 0;
    }
    ASSERT_TRUE(overlay.worldCounted);
    EXPECT_EQ(overlay.worldStops, stops);
    wallSteps += stops == 2 ? 1 : 0;
    // The wall is in reach only while the box presses on it.
    EXPECT_EQ(overlay.worldTested, stops);
  }
  // Against the wall for a good part of the run, not only on the floor.
  EXPECT_GT(wallSteps, 20);
}

// The frame: each walker in view as a grey box with a darker border, over the arena's boxes and
// under the player's green box, which stays the last rectangle drawn; walkers out of view are left
// out.
TEST(CrowdTest, FrameDrawsTheWalkersInViewUnderThePlayersBox) {
  CollisionGrid arena;
  CollisionGrid_build(&arena, ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
  Crowd crowd{};
  std::string error;
  ASSERT_TRUE(Crowd_place(&crowd, &arena, Bounds{-16.0f, -12.0f, 16.0f, 12.0f},
                          Vector2{-0.5f, -0.5f}, 50, CROWD_SEED, &error))
      << error;
  // One walker far outside the view.
  CollisionWorld_mover(&crowd.world, 7)->position = Vector2{500.0f, 500.0f};
  Simulation simulation{};
  Simulation_initArena(&simulation);
  Overlay overlay{};
  Scene scene{};
  Scene_composeCrowdFrame(&scene, &simulation, &crowd, nullptr, nullptr, &overlay, 800, 600, 0.0);
  size_t grey = 0;
  size_t firstGrey = scene.rects.size();
  for (size_t i = 0; i < scene.rects.size(); ++i) {
    const Color c = scene.rects[i].color;
    if (c.red == CROWD_COLOR.red && c.green == CROWD_COLOR.green && c.blue == CROWD_COLOR.blue) {
      ++grey;
      firstGrey = std::min(firstGrey, i);
    }
  }
  EXPECT_EQ(grey, 48u);
  ASSERT_FALSE(scene.rects.empty());
  const sceneRect& last = scene.rects.back();
  EXPECT_EQ(last.color.green, MOVING_BOX_COLOR.green);
  EXPECT_EQ(last.left, -0.5f);
  EXPECT_EQ(last.bottom, -0.5f);
  // The arena's boxes come first: the crowd starts after all of them, each walker its border's
  // four strips and then its interior, as the arena's boxes are drawn.
  Scene plain{};
  Scene_composeFrame(&plain, &simulation, nullptr, nullptr, &overlay, 800, 600, 0.0);
  EXPECT_EQ(firstGrey, plain.rects.size() - 1 + 4);
  EXPECT_EQ(scene.rects.size(), plain.rects.size() + CROWD_RECTS_A_WALKER * grey);
  const float b = BORDER_WIDTH;
  for (size_t i = firstGrey; i + 1 < scene.rects.size(); i += CROWD_RECTS_A_WALKER) {
    const sceneRect& fill = scene.rects[i];
    ASSERT_EQ(fill.color.red, CROWD_COLOR.red) << i;
    const sceneRect* strips = &scene.rects[i - 4];
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(strips[k].color.red, CROWD_BORDER_COLOR.red) << i;
    }
    // Left, right, bottom, top: together with the interior, the walker's whole unit square.
    EXPECT_EQ(strips[0].left, fill.left - b);
    EXPECT_EQ(strips[0].right, fill.left);
    EXPECT_EQ(strips[1].left, fill.right);
    EXPECT_EQ(strips[1].right - strips[0].left, 1.0f);
    EXPECT_EQ(strips[2].top, fill.bottom);
    EXPECT_EQ(strips[3].bottom, fill.top);
    EXPECT_EQ(strips[3].top - strips[2].bottom, 1.0f);
  }
}
