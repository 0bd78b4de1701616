// The world's features beyond the plain loop, each as a table of small scenes: edits in place
// against a world built afresh, filters, sensors, the touch and bounce responses, contacts and
// their flags, one-way boxes, and the push of a moving static box, crushing included.
#include <veltrane/CollisionGrid.h>
#include <veltrane/CollisionWorld.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "CollisionCells.h"
#include "CollisionWorldInternal.h"
#include "TestBoxes.h"
#include "WorldReference.h"
#include "WorldState.h"

using namespace veltrane;

namespace {

// A mover of the given size at rest at (x, y) with velocity (vx, vy).
movingObject mover(float x, float y, float vx, float vy, float width = 1.0f, float height = 1.0f) {
  movingObject m{};
  m.position = Vector2{x, y};
  m.velocity = Vector2{vx, vy};
  m.width = width;
  m.height = height;
  return m;
}

void buildWorld(CollisionWorld* world, const std::vector<staticObject>& statics,
                const std::vector<movingObject>& movers) {
  CollisionWorld_build(world, statics.data(), static_cast<int>(statics.size()));
  for (const movingObject& m : movers) CollisionWorld_addMover(world, &m);
}

bool collectStatic(void* context, int32_t index) {
  static_cast<std::vector<int32_t>*>(context)->push_back(index);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Edits.

TEST(CollisionWorldEdits, AnySequenceOfEditsStepsAndVisitsAsAWorldBuiltAfresh) {
  std::mt19937 random(77u);
  auto unit = [&random]() { return static_cast<float>(random() >> 8) * (1.0f / 16777216.0f); };
  auto eighths = [&random](int cells) {
    return static_cast<float>(static_cast<int>(random() % (2u * cells + 1u)) - cells) * 0.125f;
  };
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    // A small built world, or none at all, then edits of every kind.
    std::vector<staticObject> statics;
    for (int i = static_cast<int>(random() % 40); i > 0; --i) {
      statics.push_back(block(eighths(64), eighths(64), 0.125f * (1 + random() % 16),
                              0.125f * (1 + random() % 16)));
    }
    CollisionWorld edited{};
    if (trial % 3 != 0)
      CollisionWorld_build(&edited, statics.data(), static_cast<int>(statics.size()));
    if (trial % 3 == 0) {
      for (const staticObject& s : statics) CollisionWorld_addStaticObject(&edited, &s);
    }
    std::vector<uint8_t> present(statics.size(), 1);
    for (int edit = 0; edit < 200; ++edit) {
      const uint32_t what = random() % 10;
      const int32_t n = static_cast<int32_t>(statics.size());
      if (what < 4 || n == 0) {
        // Far outside the cells now and then, huge or not finite more rarely.
        const float reach = random() % 8 == 0 ? 1000.0f : 8.0f;
        staticObject s = block(eighths(64) * reach / 8.0f, eighths(64) * reach / 8.0f,
                               0.125f * (1 + random() % 16), 0.125f * (1 + random() % 16));
        if (random() % 30 == 0) s.width = 5000.0f;
        if (random() % 40 == 0) s.position.x = NAN;
        EXPECT_EQ(CollisionWorld_addStaticObject(&edited, &s), n);
        statics.push_back(s);
        present.push_back(1);
      } else {
        const int32_t index = static_cast<int32_t>(random() % static_cast<uint32_t>(n));
        if (what < 8) {
          const Vector2 to{eighths(64) + (random() % 10 == 0 ? 3000.0f : 0.0f), eighths(64)};
          CollisionWorld_moveStaticObject(&edited, index, to);
          if (present[static_cast<size_t>(index)] != 0)
            statics[static_cast<size_t>(index)].position = to;
        } else {
          CollisionWorld_removeStaticObject(&edited, index);
          present[static_cast<size_t>(index)] = 0;
        }
      }
    }
    ASSERT_EQ(CollisionWorld_numberOfStaticObjects(&edited), static_cast<int32_t>(statics.size()));
    // A cell names its run's first box itself: every edit of the run keeps the two the same,
    // and the count of cells holding more than one box that the step's prefetch goes by.
    int32_t holdingMore = 0;
    for (const collisionCell& cell : edited.state->cells) {
      if (cell.count > 0) {
        ASSERT_EQ(cell.first, edited.state->cellEntries[static_cast<size_t>(cell.start)]);
      }
      if (cell.count > 1) ++holdingMore;
    }
    ASSERT_EQ(edited.state->cellsHoldingMore, holdingMore);
    std::vector<staticObject> boxesPresent;
    std::vector<int32_t> indexPresent;
    for (size_t i = 0; i < statics.size(); ++i) {
      ASSERT_EQ(CollisionWorld_staticObjectPresent(&edited, static_cast<int32_t>(i)),
                present[i] != 0);
      if (present[i] != 0) {
        boxesPresent.push_back(statics[i]);
        indexPresent.push_back(static_cast<int32_t>(i));
      }
    }
    // The walk over the boxes overlapping a rectangle: the brute-force answer, in index order.
    for (int query = 0; query < 20; ++query) {
      const float left = eighths(80);
      const float bottom = eighths(80);
      const float right = left + unit() * (query % 5 == 0 ? 4000.0f : 12.0f);
      const float top = bottom + unit() * 12.0f;
      std::vector<int32_t> expected;
      for (size_t k = 0; k < boxesPresent.size(); ++k) {
        const staticObject s = boxesPresent[k];
        if (s.position.x < right && s.position.x + s.width > left && s.position.y < top &&
            s.position.y + s.height > bottom) {
          expected.push_back(indexPresent[k]);
        }
      }
      std::vector<int32_t> visited;
      CollisionWorld_forEachStaticOverlapping(edited.state, left, bottom, right, top, collectStatic,
                                              &visited);
      // The walk visits slots; the boxes' indices are what the world gives out.
      for (int32_t& slot : visited) slot = WorldState_staticIndex(edited.state, slot);
      ASSERT_EQ(visited, expected) << "query " << query;
    }
    // The same movers stepped in the edited world and in one built from the boxes present.
    CollisionWorld fresh{};
    CollisionWorld_build(&fresh, boxesPresent.data(), static_cast<int>(boxesPresent.size()));
    for (int i = 0; i < 40; ++i) {
      const movingObject m = mover(eighths(64), eighths(64), eighths(8), eighths(8),
                                   0.125f * (1 + random() % 8), 0.125f * (1 + random() % 8));
      CollisionWorld_addMover(&edited, &m);
      CollisionWorld_addMover(&fresh, &m);
    }
    for (int step = 0; step < 6; ++step) {
      CollisionWorld_step(&edited);
      CollisionWorld_step(&fresh);
      for (size_t i = 0; i < static_cast<size_t>(CollisionWorld_numberOfMovers(&fresh)); ++i) {
        ASSERT_TRUE(sameMoverBits(*CollisionWorld_moverAt(&edited, static_cast<int32_t>(i)),
                                  *CollisionWorld_moverAt(&fresh, static_cast<int32_t>(i))))
            << "step " << step << " mover " << i;
      }
    }
  }
}

// The world lays its cells out over its boxes present exactly as the grid lays them out over the
// same slots with the removed ones not finite: the same cells, runs, boxes always tested and
// flags. A restore of edited boxes or of the build's moves only the boxes that changed (or lays
// the cells out afresh when many did): after it every box present is in each cell it spans, and
// no cell holds a box that is not, so a step gathers exactly what a fresh layout gives it.
TEST(CollisionWorldEdits, TheCellsHoldTheBoxesPresentAsTheGridLaysThemOut) {
  struct layoutCase {
    const char* what;
    std::vector<staticObject> boxes;
    int removeEvery;  // every this many boxes removed after the build; 0 none
  };
  std::mt19937 random(31u);
  std::vector<staticObject> tiles;
  for (int x = 0; x < 40; ++x) tiles.push_back(block(static_cast<float>(x), 0.0f, 1.0f, 1.0f));
  for (int y = 1; y < 12; ++y) {
    tiles.push_back(block(0.0f, static_cast<float>(y), 1.0f, 1.0f));
    tiles.push_back(block(39.0f, static_cast<float>(y), 1.0f, 1.0f));
  }
  std::vector<staticObject> mixed;
  for (int i = 0; i < 300; ++i) {
    mixed.push_back(block(static_cast<float>(random() % 512) * 0.25f - 64.0f,
                          static_cast<float>(random() % 512) * 0.25f - 64.0f,
                          0.125f * static_cast<float>(1 + random() % 40),
                          0.125f * static_cast<float>(1 + random() % 40)));
  }
  mixed[17].width = 5000.0f;       // more cells than a box is placed in
  mixed[60].position.x = 1.0e30f;  // beyond the coordinates placed in cells
  mixed[61].position.y = NAN;      // not finite
  std::vector<staticObject> many;
  for (int i = 0; i < 9000; ++i) {
    many.push_back(block(static_cast<float>(i % 100), static_cast<float>(i / 100),
                         i % 7 == 0 ? 2.0f : 1.0f, 1.0f));
  }
  const layoutCase cases[] = {
      {"a floor and walls of unit tiles", tiles, 0},
      {"the tiles, every third removed", tiles, 3},
      {"boxes of many sizes, one huge, one far out, one not finite", mixed, 0},
      {"those, every fifth removed", mixed, 5},
      {"9,000 tiles, the median sampled, every eleventh removed", many, 11},
      {"9,000 tiles, every other one removed, the slots packed", many, 2},
      {"a few boxes", std::vector<staticObject>(tiles.begin(), tiles.begin() + 5), 2},
      {"every box removed", std::vector<staticObject>(tiles.begin(), tiles.begin() + 20), 1},
  };
  const auto expectTheGrids = [](const WorldState* w) {
    std::vector<staticObject> slots(w->staticObjects.begin(), w->staticObjects.end());
    for (size_t i = 0; i < slots.size(); ++i) {
      if (w->staticInfo[i].present == 0) slots[i] = block(NAN, NAN, NAN, NAN);
    }
    CollisionGrid grid{};
    ASSERT_TRUE(CollisionGrid_build(&grid, slots.data(), static_cast<int>(slots.size())));
    EXPECT_EQ(bitsOf(w->cellSize), bitsOf(grid.cellSize));
    EXPECT_EQ(w->inverseCellSize, grid.inverseCellSize);
    EXPECT_EQ(w->firstColumn, grid.firstColumn);
    EXPECT_EQ(w->firstRow, grid.firstRow);
    ASSERT_EQ(w->cellsAcross, grid.cellsAcross);
    ASSERT_EQ(w->cellsDown, grid.cellsDown);
    ASSERT_EQ(w->cells.size(), grid.cellStart.size() - 1);
    for (size_t c = 0; c < w->cells.size(); ++c) {
      const int32_t count = grid.cellStart[c + 1] - grid.cellStart[c];
      ASSERT_EQ(w->cells[c].count, count) << "cell " << c;
      ASSERT_EQ(w->cells[c].capacity, count) << "cell " << c;
      ASSERT_TRUE(std::equal(grid.cellEntries.begin() + grid.cellStart[c],
                             grid.cellEntries.begin() + grid.cellStart[c + 1],
                             w->cellEntries.begin() + w->cells[c].start))
          << "cell " << c;
    }
    EXPECT_EQ(w->cellEntries.size(), grid.cellEntries.size());
    std::vector<int32_t> always;
    for (int32_t index : grid.alwaysTested) {
      if (w->staticInfo[static_cast<size_t>(index)].present != 0) always.push_back(index);
    }
    EXPECT_EQ(w->alwaysTested, always);
    for (size_t i = 0; i < slots.size(); ++i) {
      const bool always = std::binary_search(grid.alwaysTested.begin(), grid.alwaysTested.end(),
                                             static_cast<int32_t>(i));
      EXPECT_EQ(w->staticInfo[i].placed, w->staticInfo[i].present != 0 && !always ? 1 : 0)
          << "box " << i;
    }
    EXPECT_EQ(w->abandonedEntries, 0);
    EXPECT_EQ(w->boxesOutsideGrid, 0);
  };
  const auto expectCellsHoldTheBoxes = [](const WorldState* w) {
    const size_t n = w->staticObjects.size();
    std::vector<int32_t> always;
    for (size_t i = 0; i < n; ++i) {
      const collisionStaticInfo& info = w->staticInfo[i];
      ASSERT_TRUE(info.present != 0 || info.placed == 0) << "box " << i;
      if (info.present != 0 && info.placed == 0) always.push_back(static_cast<int32_t>(i));
      if (info.placed == 0) continue;
      const staticObject b = w->staticObjects[i];
      const cellBlock cells =
          blockOfBox(w, thresholdsOf(b.position.x, b.width), thresholdsOf(b.position.y, b.height));
      for (int32_t row = cells.row0; row <= cells.row1; ++row) {
        for (int32_t column = cells.column0; column <= cells.column1; ++column) {
          const collisionCell cell = w->cells[StaticCells_cellAt(w, row, column)];
          const auto run = w->cellEntries.begin() + cell.start;
          ASSERT_TRUE(std::binary_search(run, run + cell.count, static_cast<int32_t>(i)))
              << "box " << i << " not in cell " << row << ", " << column;
        }
      }
    }
    EXPECT_EQ(w->alwaysTested, always);
    int32_t holdingMore = 0;
    for (size_t c = 0; c < w->cells.size(); ++c) {
      const collisionCell cell = w->cells[c];
      if (cell.count > 1) ++holdingMore;
      ASSERT_LE(cell.count, cell.capacity);
      ASSERT_LE(static_cast<size_t>(cell.start) + static_cast<size_t>(cell.capacity),
                w->cellEntries.size());
      const int32_t row = static_cast<int32_t>(c / static_cast<size_t>(w->cellsAcross));
      const int32_t column = static_cast<int32_t>(c % static_cast<size_t>(w->cellsAcross));
      for (int32_t k = 0; k < cell.count; ++k) {
        const int32_t i = w->cellEntries[static_cast<size_t>(cell.start + k)];
        ASSERT_TRUE(k == 0 || w->cellEntries[static_cast<size_t>(cell.start + k - 1)] < i);
        ASSERT_TRUE(i >= 0 && static_cast<size_t>(i) < n && w->staticInfo[i].placed != 0)
            << "cell " << c << " holds " << i;
        const staticObject b = w->staticObjects[static_cast<size_t>(i)];
        const cellBlock cells = blockOfBox(w, thresholdsOf(b.position.x, b.width),
                                           thresholdsOf(b.position.y, b.height));
        ASSERT_TRUE(row >= cells.row0 && row <= cells.row1 && column >= cells.column0 &&
                    column <= cells.column1)
            << "cell " << c << " holds " << i << ", not in it";
      }
    }
    EXPECT_EQ(w->cellsHoldingMore, holdingMore);
  };
  for (const layoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    CollisionWorld world{};
    CollisionWorld_build(&world, c.boxes.data(), static_cast<int>(c.boxes.size()));
    {
      SCOPED_TRACE("as built");
      expectTheGrids(world.state);
      expectCellsHoldTheBoxes(world.state);
    }
    std::vector<uint8_t> built(CollisionWorld_saveSnapshot(&world, nullptr, 0));
    CollisionWorld_saveSnapshot(&world, built.data(), built.size());
    // Removed from the last, so that no removal at the end gives back its slot.
    for (int i = static_cast<int>(c.boxes.size()) - 2; c.removeEvery > 0 && i >= 0; --i) {
      if (i % c.removeEvery == 0) CollisionWorld_removeStaticObject(&world, i);
    }
    const staticObject moved = block(-300.0f, 7.0f, 2.0f, 0.5f);
    CollisionWorld_moveStaticObject(&world, static_cast<int32_t>(c.boxes.size()) - 1,
                                    moved.position);
    {
      SCOPED_TRACE("edited");
      expectCellsHoldTheBoxes(world.state);
    }
    CollisionWorld_layOutStaticCells(world.state);
    {
      SCOPED_TRACE("edited, laid out again");
      expectTheGrids(world.state);
      expectCellsHoldTheBoxes(world.state);
    }
    std::vector<uint8_t> edited(CollisionWorld_saveSnapshot(&world, nullptr, 0));
    CollisionWorld_saveSnapshot(&world, edited.data(), edited.size());
    ASSERT_TRUE(CollisionWorld_restoreSnapshot(&world, built.data(), built.size()));
    {
      SCOPED_TRACE("the build's boxes restored");
      expectCellsHoldTheBoxes(world.state);
    }
    ASSERT_TRUE(CollisionWorld_restoreSnapshot(&world, edited.data(), edited.size()));
    {
      SCOPED_TRACE("the edited boxes restored");
      expectCellsHoldTheBoxes(world.state);
      EXPECT_EQ(bitsOf(CollisionWorld_staticObject(&world, static_cast<int32_t>(c.boxes.size()) - 1)
                           ->position.x),
                bitsOf(moved.position.x));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Filters and sensors.

TEST(CollisionWorldFilters, MoversMeetOnlyWhatBothMasksAllow) {
  struct filterCase {
    const char* name;
    uint32_t boxCategory;    // the floor's category
    uint32_t category;       // the falling mover's
    uint32_t mask;           // its mask
    uint32_t otherCategory;  // the mover standing beside its path's end
    uint32_t otherMask;      // that mover's mask
    bool stopsOnFloor;       // the falling mover lands on the floor
    bool stopsAtOther;       // the sliding mover is stopped by the other mover
  };
  const filterCase cases[] = {
      {"DefaultsMeetEverything", 1u, 1u, COLLISION_ALL_CATEGORIES, 1u, COLLISION_ALL_CATEGORIES,
       true, true},
      {"MaskWithoutTheFloorsCategoryFallsThrough", 2u, 1u, ~2u, 1u, COLLISION_ALL_CATEGORIES, false,
       true},
      {"MaskWithoutTheOthersCategoryPassesIt", 1u, 1u, ~4u, 4u, COLLISION_ALL_CATEGORIES, true,
       false},
      {"OthersMaskWithoutItsCategoryPassesIt", 1u, 8u, COLLISION_ALL_CATEGORIES, 1u, ~8u, true,
       false},
      {"BothMasksAllowingMeet", 1u, 8u, 16u | 1u, 16u, 8u, true, true},
  };
  for (const filterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Mover 0 falls half a unit onto a floor; mover 1 runs right into mover 2, who stands still.
    CollisionWorld world{};
    const std::vector<staticObject> statics = {block(-10.0f, -1.0f, 20.0f, 1.0f)};
    buildWorld(&world, statics,
               {mover(-5.0f, 0.25f, 0.0f, -0.5f), mover(0.0f, 2.0f, 0.75f, 0.0f),
                mover(1.5f, 2.0f, 0.0f, 0.0f)});
    CollisionWorld_setStaticObjectCategory(&world, 0, c.boxCategory);
    CollisionWorld_setMoverFilter(&world, 0, c.category, c.mask);
    CollisionWorld_setMoverFilter(&world, 1, c.category, c.mask);
    CollisionWorld_setMoverFilter(&world, 2, c.otherCategory, c.otherMask);
    CollisionWorld_step(&world);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.y, c.stopsOnFloor ? 0.0f : -0.25f);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 1)->position.x, c.stopsAtOther ? 0.5f : 0.75f);
  }
}

TEST(CollisionWorldFilters, SensorsAreReportedAndPassedThrough) {
  // A mover runs right through a sensor box and a sensor mover to a wall.
  CollisionWorld world{};
  buildWorld(&world, {block(1.0f, 0.0f, 0.5f, 1.0f), block(6.0f, 0.0f, 1.0f, 1.0f)},
             {mover(0.0f, 0.0f, 4.0f, 0.0f), mover(3.5f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f)});
  CollisionWorld_setStaticObjectCategory(&world, 0, 2u);
  CollisionWorld_setMoverFilter(&world, 1, 2u, COLLISION_ALL_CATEGORIES);
  CollisionWorld_setMoverSensors(&world, 0, 2u);
  CollisionWorld_step(&world);
  EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.x, 4.0f);
  int count = 0;
  const collisionContact* contacts = CollisionWorld_contacts(&world, 0, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(contacts[0].index, 0);
  EXPECT_EQ(contacts[0].kind, COLLISION_CONTACT_STATIC);
  EXPECT_EQ(contacts[0].sensor, 1);
  EXPECT_EQ(contacts[0].face, COLLISION_FACE_RIGHT);
  EXPECT_EQ(contacts[0].time, 0.0f);
  EXPECT_EQ(contacts[1].index, 1);
  EXPECT_EQ(contacts[1].kind, COLLISION_CONTACT_MOVER);
  EXPECT_EQ(contacts[1].sensor, 1);
  EXPECT_EQ(contacts[1].time, 0.625f);
  EXPECT_EQ(CollisionWorld_contactFlags(&world, 0), 0);
  // The mover it passed stays where it was, and was not told it was met.
  EXPECT_EQ(CollisionWorld_moverAt(&world, 1)->position.x, 3.5f);
  CollisionWorld_contacts(&world, 1, &count);
  EXPECT_EQ(count, 0);
}

// ---------------------------------------------------------------------------------------------
// Responses.

TEST(CollisionWorldResponses, SlideTouchAndBounceAnswerAContact) {
  struct responseCase {
    const char* name;
    collisionResponse response;
    movingObject start;
    Vector2 position;  // where the step ends
    Vector2 velocity;  // the velocity after it
  };
  // A floor below y = 0 and a wall from x = 2; velocities and distances on a 1/8 grid, exact.
  const responseCase cases[] = {
      {"SlideAlongTheFloor",
       COLLISION_SLIDE,
       mover(0.0f, 0.5f, 0.5f, -1.0f),
       {0.5f, 0.0f},
       {0.5f, 0.0f}},
      {"TouchStopsAtTheFloor",
       COLLISION_TOUCH,
       mover(0.0f, 0.5f, 0.5f, -1.0f),
       {0.25f, 0.0f},
       {0.0f, 0.0f}},
      {"BounceOffTheFloor",
       COLLISION_BOUNCE,
       mover(0.0f, 0.5f, 0.5f, -1.0f),
       {0.5f, 0.5f},
       {0.5f, 1.0f}},
      {"BounceOffTheWall",
       COLLISION_BOUNCE,
       mover(0.5f, 2.0f, 1.0f, 0.0f),
       {0.5f, 2.0f},
       {-1.0f, 0.0f}},
      {"BounceIntoTheCorner",
       COLLISION_BOUNCE,
       mover(0.5f, 0.5f, 1.0f, -1.0f),
       {0.5f, 0.5f},
       {-1.0f, 1.0f}},
      {"TouchAtTheWall",
       COLLISION_TOUCH,
       mover(0.5f, 2.0f, 1.0f, 0.0f),
       {1.0f, 2.0f},
       {0.0f, 0.0f}},
      {"NothingMetMovesFreely",
       COLLISION_BOUNCE,
       mover(-3.0f, 3.0f, -1.0f, 0.5f),
       {-4.0f, 3.5f},
       {-1.0f, 0.5f}},
  };
  for (const responseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld world{};
    buildWorld(&world, {block(-10.0f, -1.0f, 20.0f, 1.0f), block(2.0f, 0.0f, 1.0f, 10.0f)},
               {c.start});
    CollisionWorld_setMoverResponse(&world, 0, c.response);
    CollisionWorld_step(&world);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.x, c.position.x);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.y, c.position.y);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->velocity.x, c.velocity.x);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->velocity.y, c.velocity.y);
  }
}

TEST(CollisionWorldResponses, BounceWedgedBetweenTwoFacesStopsOnThatAxis) {
  // A box exactly as wide as the gap between two walls, moving across it and up it: it cannot
  // bounce across, so it stops across and goes on up, touching both.
  CollisionWorld world{};
  buildWorld(&world, {block(-1.0f, -10.0f, 1.0f, 30.0f), block(1.0f, -10.0f, 1.0f, 30.0f)},
             {mover(0.0f, 0.0f, 0.5f, 0.25f)});
  CollisionWorld_setMoverResponse(&world, 0, COLLISION_BOUNCE);
  CollisionWorld_step(&world);
  EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.x, 0.0f);
  EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.y, 0.25f);
  EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->velocity.x, 0.0f);
  EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->velocity.y, 0.25f);
  int count = 0;
  const collisionContact* contacts = CollisionWorld_contacts(&world, 0, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(contacts[0].index, 1);
  EXPECT_EQ(contacts[1].index, 0);
  // A gap a 64th wider, crossed at twenty units a step: after as many bounces as a step
  // resolves it stops across, between the walls, and goes on up.
  *CollisionWorld_mover(&world, 0) = mover(0.0f, 0.0f, 20.0f, 0.25f, 63.0f / 64.0f, 1.0f);
  CollisionWorld_step(&world);
  EXPECT_GE(CollisionWorld_moverAt(&world, 0)->position.x, 0.0f);
  EXPECT_LE(CollisionWorld_moverAt(&world, 0)->position.x, 1.0f / 64.0f);
  // Thirty stretches of the step, each rounded: within a few float steps of the whole rise.
  const float stretchesRounding = 1.0e-6f;
  EXPECT_NEAR(CollisionWorld_moverAt(&world, 0)->position.y, 0.25f, stretchesRounding);
  EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->velocity.x, 0.0f);
  EXPECT_EQ(CollisionWorld_contacts(&world, 0, &count)[0].kind, COLLISION_CONTACT_STATIC);
  EXPECT_GE(static_cast<int>(world.state->moverInfo[0].numberOfContacts), 29);
}

TEST(CollisionWorldResponses, BouncingMoverStaysWithinItsHull) {
  // Bouncing between two walls a unit and a half apart at speeds up to twenty units a step.
  std::mt19937 random(5u);
  for (int trial = 0; trial < 2000; ++trial) {
    CollisionWorld world{};
    const float speed = 20.0f * static_cast<float>(random() >> 8) * (1.0f / 16777216.0f);
    buildWorld(&world, {block(-1.0f, -10.0f, 1.0f, 30.0f), block(1.5f, -10.0f, 1.0f, 30.0f)},
               {mover(0.25f, 0.0f, trial % 2 == 0 ? speed : -speed, 0.125f, 0.5f, 0.5f)});
    CollisionWorld_setMoverResponse(&world, 0, COLLISION_BOUNCE);
    CollisionWorld_prepareStep(world.state);
    const collisionHull hull = world.state->hulls[0];
    CollisionWorld_stepMover(world.state, 0);
    const movingObject& m = *CollisionWorld_moverAt(&world, 0);
    ASSERT_TRUE(m.position.x >= hull.left && m.position.x + m.width <= hull.right &&
                m.position.y >= hull.bottom && m.position.y + m.height <= hull.top)
        << "trial " << trial;
    ASSERT_TRUE(m.position.x >= 0.0f - 1.0e-5f && m.position.x + m.width <= 1.5f + 1.0e-5f);
  }
}

// ---------------------------------------------------------------------------------------------
// Contacts.

TEST(CollisionWorldContacts, FlagsTellFloorWallAndCeilingAndTheBoxUnderfoot) {
  struct contactCase {
    const char* name;
    movingObject start;
    uint8_t flags;
    int32_t floorObject;
    uint8_t firstFace;
    float firstTime;
  };
  // Box 0 a floor below y = 0, box 1 a ceiling above y = 3, box 2 a wall from x = 4.
  const contactCase cases[] = {
      {"LandsOnTheFloor", mover(0.0f, 0.5f, 0.0f, -1.0f), COLLISION_ON_FLOOR, 0,
       COLLISION_FACE_BOTTOM, 0.5f},
      {"RestingWithGravityStaysOnTheFloor", mover(0.0f, 0.0f, 0.25f, -0.125f), COLLISION_ON_FLOOR,
       0, COLLISION_FACE_BOTTOM, 0.0f},
      {"HitsTheCeiling", mover(0.0f, 1.5f, 0.0f, 1.0f), COLLISION_ON_CEILING, -1,
       COLLISION_FACE_TOP, 0.5f},
      {"RunsIntoTheWall", mover(2.5f, 1.0f, 1.0f, 0.0f), COLLISION_ON_WALL, -1,
       COLLISION_FACE_RIGHT, 0.5f},
      {"SlidesDownTheWallOntoTheFloor", mover(3.0f, 0.5f, 0.5f, -1.0f),
       COLLISION_ON_WALL | COLLISION_ON_FLOOR, 0, COLLISION_FACE_RIGHT, 0.0f},
  };
  for (const contactCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld world{};
    buildWorld(&world,
               {block(-10.0f, -1.0f, 20.0f, 1.0f), block(-10.0f, 3.0f, 20.0f, 1.0f),
                block(4.0f, 0.0f, 1.0f, 3.0f)},
               {c.start});
    CollisionWorld_step(&world);
    EXPECT_EQ(CollisionWorld_contactFlags(&world, 0), c.flags);
    EXPECT_EQ(CollisionWorld_floorObject(&world, 0), c.floorObject);
    int count = 0;
    const collisionContact* contacts = CollisionWorld_contacts(&world, 0, &count);
    ASSERT_GE(count, 1);
    EXPECT_EQ(contacts[0].kind, COLLISION_CONTACT_STATIC);
    EXPECT_EQ(contacts[0].face, c.firstFace);
    EXPECT_EQ(contacts[0].time, c.firstTime);
    // A step with nothing met clears them.
    CollisionWorld_mover(&world, 0)->velocity = Vector2{0.0f, 0.0f};
    CollisionWorld_step(&world);
    EXPECT_EQ(CollisionWorld_contactFlags(&world, 0), 0);
    CollisionWorld_contacts(&world, 0, &count);
    EXPECT_EQ(count, 0);
  }
}

TEST(CollisionWorldContacts, MoverMetIsToldOnItsOppositeFace) {
  CollisionWorld world{};
  buildWorld(&world, {}, {mover(0.0f, 0.0f, 1.0f, 0.0f), mover(1.5f, 0.0f, 0.0f, 0.0f)});
  CollisionWorld_step(&world);
  EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.x, 0.5f);
  int count = 0;
  const collisionContact* first = CollisionWorld_contacts(&world, 0, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(first[0].index, 1);
  EXPECT_EQ(first[0].kind, COLLISION_CONTACT_MOVER);
  EXPECT_EQ(first[0].face, COLLISION_FACE_RIGHT);
  EXPECT_EQ(first[0].pushed, 0);
  const collisionContact* second = CollisionWorld_contacts(&world, 1, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(second[0].index, 0);
  EXPECT_EQ(second[0].face, COLLISION_FACE_LEFT);
  EXPECT_EQ(second[0].pushed, 1);
  EXPECT_EQ(second[0].time, 0.5f);
  // Being met sets none of the other mover's own flags.
  EXPECT_EQ(CollisionWorld_contactFlags(&world, 1), 0);
  EXPECT_EQ(CollisionWorld_contactFlags(&world, 0), COLLISION_ON_WALL);
}

// Slots are ids only until a mover is removed: after that both sides of a contact between two
// movers still name each other by id, not by the slot they have moved down to.
TEST(CollisionWorldContacts, MoversMetAreNamedByIdOnceAnEarlierOneIsRemoved) {
  CollisionWorld world{};
  buildWorld(&world, {},
             {mover(10.0f, 10.0f, 0.0f, 0.0f), mover(0.0f, 0.0f, 1.0f, 0.0f),
              mover(1.5f, 0.0f, 0.0f, 0.0f)});
  ASSERT_TRUE(CollisionWorld_removeMover(&world, 0));
  CollisionWorld_step(&world);
  EXPECT_EQ(CollisionWorld_moverAt(&world, 1)->position.x, 0.5f);
  int count = 0;
  const collisionContact* first = CollisionWorld_contacts(&world, 1, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(first[0].index, 2);
  EXPECT_EQ(first[0].kind, COLLISION_CONTACT_MOVER);
  const collisionContact* second = CollisionWorld_contacts(&world, 2, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(second[0].index, 1);
  EXPECT_EQ(second[0].pushed, 1);
}

// The next float above, inline, is the library's nextafter towards infinity for every finite
// float from +0 up: the edges of the denormals, the normals and the largest float, and a stride
// through all of them between.
TEST(CollisionCells, FloatAboveIsNextafterTowardsInfinity) {
  const float edges[] = {0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::min() * (1.0f - FLT_EPSILON),
                         std::numeric_limits<float>::min(),
                         1.0f - FLT_EPSILON / 2.0f,
                         1.0f,
                         1.0e12f,
                         std::numeric_limits<float>::max()};
  for (float v : edges) {
    SCOPED_TRACE(v);
    const float above = floatAbove(v);
    const float expected = std::nextafter(v, INFINITY);
    EXPECT_EQ(std::memcmp(&above, &expected, sizeof above), 0);
  }
  for (uint32_t bits = 0; bits < 0x7f800000u; bits += 4099u) {
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    const float above = floatAbove(v);
    const float expected = std::nextafter(v, INFINITY);
    ASSERT_EQ(std::memcmp(&above, &expected, sizeof above), 0) << bits;
  }
}

TEST(CollisionWorldContacts, BoxBesideAFaceIsFoundWithinTheDistance) {
  struct besideCase {
    const char* name;
    Vector2 at;          // the mover's corner (1 x 1, at rest)
    collisionFace face;  // the face asked about
    float distance;      // how far beyond it
    bool found;          // a box is there
    int32_t index;       // its index (static) or id + 100 (mover)
  };
  // A floor below y = 0, a block at (3, 0), a mover at (-3, 0); the asking mover is mover 0.
  const besideCase cases[] = {
      {"RestingOnTheFloor", {0.0f, 0.0f}, COLLISION_FACE_BOTTOM, 0.001f, true, 0},
      {"HoveringAboveTheFloor", {0.0f, 0.5f}, COLLISION_FACE_BOTTOM, 0.25f, false, -1},
      {"HoveringWithinReach", {0.0f, 0.5f}, COLLISION_FACE_BOTTOM, 0.75f, true, 0},
      {"BesideTheBlock", {2.0f, 0.0f}, COLLISION_FACE_RIGHT, 0.125f, true, 1},
      {"TheBlockOnTheOtherSide", {2.0f, 0.0f}, COLLISION_FACE_LEFT, 0.125f, false, -1},
      {"OnlyTheBlocksCornerBelow", {2.0f, 1.0f}, COLLISION_FACE_RIGHT, 0.125f, false, -1},
      {"BesideAnotherMover", {-2.0f, 0.0f}, COLLISION_FACE_LEFT, 0.125f, true, 101},
      {"NothingAbove", {0.0f, 0.0f}, COLLISION_FACE_TOP, 100.0f, false, -1},
  };
  for (const besideCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld world{};
    buildWorld(&world, {block(-10.0f, -1.0f, 20.0f, 1.0f), block(3.0f, 0.0f, 1.0f, 1.0f)},
               {mover(c.at.x, c.at.y, 0.0f, 0.0f), mover(-3.0f, 0.0f, 0.0f, 0.0f)});
    collisionContact contact{};
    EXPECT_EQ(CollisionWorld_boxBeside(&world, 0, c.face, c.distance, &contact), c.found);
    if (c.found) {
      EXPECT_EQ(contact.index + (contact.kind == COLLISION_CONTACT_MOVER ? 100 : 0), c.index);
      EXPECT_EQ(contact.face, c.face);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// One-way boxes.

TEST(CollisionWorldOneWay, StopsOnlyFromAboveThroughItsTop) {
  struct oneWayCase {
    const char* name;
    movingObject start;
    bool ignores;  // the mover drops through one-way boxes
    Vector2 position;
    uint8_t flags;
  };
  // A one-way platform from (0, 2) to (4, 2.5); no other box.
  const oneWayCase cases[] = {
      {"LandsFromAbove", mover(1.0f, 3.0f, 0.0f, -1.0f), false, {1.0f, 2.5f}, COLLISION_ON_FLOOR},
      {"LandsFlushFromRestingOnIt",
       mover(1.0f, 2.5f, 0.25f, -0.125f),
       false,
       {1.25f, 2.5f},
       COLLISION_ON_FLOOR},
      {"PassesUpThroughFromBelow", mover(1.0f, 0.5f, 0.0f, 1.0f), false, {1.0f, 1.5f}, 0},
      {"RisesThroughAndOnAbove", mover(1.0f, 1.5f, 0.0f, 1.5f), false, {1.0f, 3.0f}, 0},
      {"StartedInsideFallsThrough", mover(1.0f, 2.25f, 0.0f, -1.0f), false, {1.0f, 1.25f}, 0},
      {"EntersThroughTheSideFromAboveUnstopped",
       mover(-1.5f, 2.5f, 2.0f, -0.25f),
       false,
       {0.5f, 2.25f},
       0},
      {"DropsThroughWhenIgnoring", mover(1.0f, 2.5f, 0.0f, -0.5f), true, {1.0f, 2.0f}, 0},
  };
  for (const oneWayCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld world{};
    buildWorld(&world, {block(0.0f, 2.0f, 4.0f, 0.5f)}, {c.start});
    CollisionWorld_setStaticObjectOneWay(&world, 0, true);
    CollisionWorld_setMoverIgnoresOneWay(&world, 0, c.ignores);
    CollisionWorld_step(&world);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.x, c.position.x);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.y, c.position.y);
    EXPECT_EQ(CollisionWorld_contactFlags(&world, 0), c.flags);
    EXPECT_EQ(CollisionWorld_floorObject(&world, 0), c.flags != 0 ? 0 : -1);
  }
}

// ---------------------------------------------------------------------------------------------
// Push and crush.

TEST(CollisionWorldPush, MovingBoxPushesMoversInItsWayAndCrushesTheStuck) {
  struct pushCase {
    const char* name;
    staticObject box;    // box 0, the one that moves
    Vector2 to;          // where it moves
    bool oneWay;         // box 0 is one-way
    movingObject start;  // the mover
    Vector2 position;    // where the mover ends
    bool crushed;
  };
  // Box 1 is a wall from x = 6; a floor below y = 0 is box 2.
  const pushCase cases[] = {
      {"PushedAlongFlush",
       block(0.0f, 0.0f, 1.0f, 1.0f),
       {2.0f, 0.0f},
       false,
       mover(1.5f, 0.0f, 0.0f, 0.0f),
       {3.0f, 0.0f},
       false},
      {"LiftedByARisingPlatform",
       block(0.0f, 0.0f, 3.0f, 0.5f),
       {0.0f, 0.25f},
       false,
       mover(1.0f, 0.5f, 0.0f, 0.0f),
       {1.0f, 0.75f},
       false},
      {"CarriedDiagonally",
       block(0.0f, 0.0f, 3.0f, 0.5f),
       {0.5f, 0.25f},
       false,
       mover(1.0f, 0.5f, 0.0f, 0.0f),
       {1.5f, 0.75f},
       false},
      {"NotInTheWayNotMoved",
       block(0.0f, 0.0f, 1.0f, 1.0f),
       {2.0f, 0.0f},
       false,
       mover(1.5f, 1.0f, 0.0f, 0.0f),
       {1.5f, 1.0f},
       false},
      {"PushedIntoTheWallIsCrushed",
       block(3.0f, 0.0f, 1.0f, 1.0f),
       {4.5f, 0.0f},
       false,
       mover(4.5f, 0.0f, 0.0f, 0.0f),
       {5.0f, 0.0f},
       true},
      {"PushedUpToTheWallIsNot",
       block(3.0f, 0.0f, 1.0f, 1.0f),
       {4.0f, 0.0f},
       false,
       mover(4.5f, 0.0f, 0.0f, 0.0f),
       {5.0f, 0.0f},
       false},
      {"OneWayCarriesWhatStandsOnIt",
       block(0.0f, 1.0f, 3.0f, 0.5f),
       {0.0f, 1.75f},
       true,
       mover(1.0f, 1.5f, 0.0f, 0.0f),
       {1.0f, 2.25f},
       false},
      {"OneWayRisingUnderAMoverInsideItPassesIt",
       block(0.0f, 1.0f, 3.0f, 0.5f),
       {0.0f, 2.0f},
       true,
       mover(1.0f, 1.25f, 0.0f, 0.0f),
       {1.0f, 1.25f},
       false},
      {"OneWaySidewaysPushesNothing",
       block(0.0f, 0.0f, 1.0f, 1.0f),
       {2.0f, 0.0f},
       true,
       mover(1.5f, 0.0f, 0.0f, 0.0f),
       {1.5f, 0.0f},
       false},
  };
  for (const pushCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld world{};
    buildWorld(&world, {c.box, block(6.0f, -1.0f, 1.0f, 10.0f), block(-10.0f, -1.0f, 30.0f, 1.0f)},
               {c.start});
    CollisionWorld_setStaticObjectOneWay(&world, 0, c.oneWay);
    CollisionWorld_moveStaticObject(&world, 0, c.to);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.x, c.position.x);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->position.y, c.position.y);
    EXPECT_EQ(CollisionWorld_moverAt(&world, 0)->velocity.x, 0.0f);
    EXPECT_EQ((CollisionWorld_contactFlags(&world, 0) & COLLISION_CRUSHED) != 0, c.crushed);
    // The flag lasts through the next step, then clears.
    CollisionWorld_step(&world);
    EXPECT_EQ((CollisionWorld_contactFlags(&world, 0) & COLLISION_CRUSHED) != 0, c.crushed);
    CollisionWorld_step(&world);
    EXPECT_EQ(CollisionWorld_contactFlags(&world, 0) & COLLISION_CRUSHED, 0);
  }
}

TEST(CollisionWorldPush, ALongPlatformLiftsEveryMoverOnItMoveAfterMove) {
  // 150 movers side by side on a platform, lifted eight times between steps and once more after
  // a step: more pushes than the grid over the movers follows one by one, so it is laid out
  // again on the way; a mover it lost would be left behind.
  CollisionWorld world{};
  buildWorld(&world, {block(0.0f, 0.0f, 200.0f, 0.5f)}, {});
  for (int i = 0; i < 150; ++i) {
    const movingObject m = mover(1.0f + 1.25f * static_cast<float>(i), 0.5f, 0.0f, 0.0f);
    CollisionWorld_addMover(&world, &m);
  }
  CollisionWorld_step(&world);
  for (int lift = 1; lift <= 9; ++lift) {
    if (lift == 9) CollisionWorld_step(&world);
    CollisionWorld_moveStaticObject(&world, 0, Vector2{0.0f, 2.0f * static_cast<float>(lift)});
    for (int32_t id = 0; id < 150; ++id) {
      SCOPED_TRACE(id);
      ASSERT_EQ(CollisionWorld_moverAt(&world, id)->position.y,
                0.5f + 2.0f * static_cast<float>(lift));
      collisionContact under{};
      ASSERT_TRUE(CollisionWorld_boxBeside(&world, id, COLLISION_FACE_BOTTOM, 0.125f, &under));
      EXPECT_EQ(under.index, 0);
      EXPECT_EQ(under.kind, COLLISION_CONTACT_STATIC);
    }
  }
}

TEST(CollisionWorldPush, AStepNeverEndsAMoverInsideABoxItCollidesWith) {
  // A platform rising and sinking under a crowd falling onto it: after every move and step no
  // mover that was never crushed overlaps a box by more than the swept test's epsilon. (A pushed
  // mover stops at the movers above it: the bottom one of a stack is crushed.)
  CollisionWorld world{};
  buildWorld(&world, {block(0.0f, 0.0f, 8.0f, 0.5f), block(-1.0f, 12.0f, 10.0f, 1.0f)}, {});
  for (int i = 0; i < 24; ++i) {
    const movingObject m =
        mover(0.125f + 0.75f * static_cast<float>(i % 8), 1.0f + 1.5f * static_cast<float>(i / 8),
              0.0f, -0.125f, 0.5f, 0.5f);
    CollisionWorld_addMover(&world, &m);
  }
  std::vector<uint8_t> everCrushed(static_cast<size_t>(CollisionWorld_numberOfMovers(&world)), 0);
  long carried = 0;
  for (int step = 0; step < 200; ++step) {
    const float y = 0.0625f * static_cast<float>(step < 100 ? step : 200 - step);
    CollisionWorld_moveStaticObject(&world, 0, Vector2{0.0f, y});
    for (int32_t id = 0; id < CollisionWorld_numberOfMovers(&world); ++id) {
      CollisionWorld_mover(&world, id)->velocity.y = -0.125f;
    }
    CollisionWorld_step(&world);
    for (size_t i = 0; i < static_cast<size_t>(CollisionWorld_numberOfMovers(&world)); ++i) {
      if ((CollisionWorld_contactFlags(&world, static_cast<int32_t>(i)) & COLLISION_CRUSHED) != 0) {
        everCrushed[i] = 1;
      }
      if (everCrushed[i] != 0) continue;
      const movingObject& m = *CollisionWorld_moverAt(&world, static_cast<int32_t>(i));
      for (int32_t k = 0; k < CollisionWorld_numberOfStaticObjects(&world); ++k) {
        const staticObject& s = *CollisionWorld_staticObject(&world, k);
        const float overlapX = std::min(m.position.x + m.width, s.position.x + s.width) -
                               std::max(m.position.x, s.position.x);
        const float overlapY = std::min(m.position.y + m.height, s.position.y + s.height) -
                               std::max(m.position.y, s.position.y);
        ASSERT_LE(std::min(overlapX, overlapY), 1.0e-5f) << "step " << step << " mover " << i;
      }
      carried += (CollisionWorld_contactFlags(&world, static_cast<int32_t>(i)) &
                  COLLISION_ON_FLOOR) != 0 &&
                         m.position.y > 1.0f
                     ? 1
                     : 0;
    }
  }
  // The scene does what it is for: movers ride the platform high above the ground.
  EXPECT_GT(carried, 500);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// No allocation in a step.

// Every allocation of this program, counted, so that a test can tell that a step makes none.
static long allocations = 0;

__attribute__((noinline)) void* operator new(size_t size) {
  ++allocations;
  void* p = std::malloc(size > 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(CollisionWorldSteps, AllocateNothing) {
  // A crowd on a maze of tiles with every feature on: filters, sensors, bounce and touch,
  // one-way boxes, contacts past their capacity, movers not finite, and movers handed out.
  std::vector<staticObject> statics;
  for (int i = 0; i < 400; ++i) {
    statics.push_back(block(static_cast<float>(i % 20), static_cast<float>(i / 20) * 2.0f, 1.0f,
                            (i % 3 == 0) ? 0.25f : 1.0f));
  }
  CollisionWorld world{};
  buildWorld(&world, statics, {});
  for (int i = 0; i < 400; i += 7) CollisionWorld_setStaticObjectOneWay(&world, i, true);
  for (int i = 0; i < 400; i += 11) CollisionWorld_setStaticObjectCategory(&world, i, 2u);
  std::mt19937 random(9u);
  for (int i = 0; i < 300; ++i) {
    movingObject m = mover(
        static_cast<float>(random() % 160) * 0.125f, static_cast<float>(random() % 320) * 0.125f,
        static_cast<float>(static_cast<int>(random() % 9) - 4) * 0.125f,
        static_cast<float>(static_cast<int>(random() % 9) - 4) * 0.125f, 0.5f, 0.5f);
    if (i % 50 == 0) m.position.x = NAN;
    const int32_t id = CollisionWorld_addMover(&world, &m);
    CollisionWorld_setMoverResponse(&world, id, static_cast<collisionResponse>(i % 3));
    if (i % 4 == 0) CollisionWorld_setMoverSensors(&world, id, 2u);
    if (i % 5 == 0) CollisionWorld_setMoverIgnoresOneWay(&world, id, true);
    if (i % 6 == 0) CollisionWorld_setMoverFilter(&world, id, 4u, ~4u);
  }
  CollisionWorld_step(&world);
  // The count sees allocations at all.
  const long start = allocations;
  std::vector<int> probe(3);
  ASSERT_GT(allocations, start);
  const long before = allocations;
  long contacts = 0;
  for (int step = 0; step < 50; ++step) {
    for (int32_t id = 0; id < 300; id += 13) {
      CollisionWorld_mover(&world, id)->velocity.y = -0.25f;
    }
    CollisionWorld_step(&world);
    for (int32_t id = 0; id < 300; ++id) {
      int count = 0;
      CollisionWorld_contacts(&world, id, &count);
      contacts += count;
      collisionContact beside{};
      CollisionWorld_boxBeside(&world, id, COLLISION_FACE_BOTTOM, 0.125f, &beside);
    }
  }
  EXPECT_EQ(allocations, before);
  EXPECT_GT(contacts, 1000);
}

}  // namespace
