// The collision world's queries against brute force over plain arrays (every static box present,
// then every mover, each seen or not by the filter), over seeded worlds with edits, filters and
// one-way boxes; the box cast against the resolution's own first contact; and a table of the
// edge rules each query documents.
#include <veltrane/CollisionWorld.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "Maze.h"
#include "QueryReference.h"
#include "SeededScenes.h"
#include "TestBoxes.h"

using namespace veltrane;

// Every allocation of this program, counted, so that a test can tell that the queries make none.
static std::atomic<long> allocations{0};

// Replaces the program's global allocator. The library's default array and nothrow forms of new
// forward to this one, so vectors, strings and plain new expressions all raise the same counter.
__attribute__((noinline)) void* operator new(size_t size) {
  ++allocations;
  // malloc may return null for a size of zero, which the next line would take for a failure, so at
  // least one byte is asked for.
  void* p = std::malloc(size > 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced along with the plain one: memory here comes from malloc, so
// whichever form the compiler picks must end in free.
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// The first box a mover collides with in the strip of depth distance beyond one of its faces.
bool plainBeside(const plainWorld& w, const std::vector<uint32_t>& masks, int32_t id, uint8_t face,
                 float distance, found* first) {
  // Starts from the mover's own box and, along the axis of the face, replaces it by the strip
  // outside that face. A box at x = 3 of width 1, asked about its right face with distance 0.125,
  // gives a strip from x = 4 to x = 4.125 over the mover's full height.
  const movingObject& m = w.movers[static_cast<size_t>(id)];
  float left = m.position.x, right = m.width + m.position.x;
  float bottom = m.position.y, top = m.height + m.position.y;
  // The edge on the mover's side is saved before the outer one is moved. With the two assignments
  // the other way round the strip would have no depth.
  if (face == COLLISION_FACE_LEFT) right = left, left = left - distance;
  if (face == COLLISION_FACE_RIGHT) left = right, right = right + distance;
  if (face == COLLISION_FACE_BOTTOM) top = bottom, bottom = bottom - distance;
  if (face == COLLISION_FACE_TOP) bottom = top, top = top + distance;
  // The mask comes from the caller, since a step's mask leaves out the sensed categories that the
  // mover's plain mask still holds. The mover itself is ignored, and one-way boxes stay in the
  // list because they are judged one by one below.
  collisionQueryFilter f{masks[static_cast<size_t>(id)], w.moverCategory[static_cast<size_t>(id)],
                         id, COLLISION_QUERY_STATIC | COLLISION_QUERY_MOVERS, 0};
  // All four comparisons are strict, so a box that only touches the strip from outside doesn't
  // count, while one flush against the mover's face does, as it covers the strip's depth. A NaN
  // coordinate fails the comparisons it takes part in.
  const std::vector<found> all = everySeen(w, f, [&](staticObject s) {
    return s.position.x < right && s.width + s.position.x > left && s.position.y < top &&
           s.height + s.position.y > bottom;
  });
  // The candidates come in the order static boxes, then movers, so the first one that passes is
  // the answer. The one-way rule must be applied here, before choosing, or a one-way box that
  // doesn't count would hide a later box that does.
  for (const found& candidate : all) {
    if (candidate.kind == COLLISION_CONTACT_STATIC &&
        w.oneWay[static_cast<size_t>(candidate.index)] != 0) {
      // A one-way box counts only under the mover's bottom face, and only when that bottom is no
      // lower than the box's top, give or take 0.00001. With a top at 2.25, a mover at y = 2.25
      // rests on it and one at y = 2 is passed over. The negated comparison also passes over NaN.
      const staticObject& s = w.statics[static_cast<size_t>(candidate.index)];
      if (face != COLLISION_FACE_BOTTOM ||
          !(m.position.y >= (s.height + s.position.y) - 0.00001f)) {
        continue;
      }
    }
    *first = candidate;
    return true;
  }
  // Here *first is left as it was, so callers may read it only after a true result.
  return false;
}

// ---------------------------------------------------------------------------------------------
// What the world's queries give, in the same shapes.

struct visitLog {
  // Boxes in the order they were visited. The tests compare this vector whole, so a wrong order
  // fails just as a missing or doubled box does.
  std::vector<found> boxes;
  size_t stopAfter;  // the visitor returns false on this visit (counted from 1); 0 never
};

// The visitor handed to the world's queries; context must point to a visitLog that outlives the
// query.
bool logVisit(void* context, uint8_t kind, int32_t index) {
  visitLog* log = static_cast<visitLog*>(context);
  log->boxes.push_back(found{kind, index});
  // The box is logged before the comparison, so the one on which the visitor stops is in the log.
  // The size is at least 1 by now, which is why a stopAfter of 0 never stops anything.
  return log->boxes.size() != log->stopAfter;
}

// Text for failure messages. Nine significant digits tell any two different floats apart, so a
// mismatch in the last bit shows in the output.
std::string describe(bool any, const collisionCastHit& h) {
  if (!any) return "nothing";
  char text[160];
  std::snprintf(text, sizeof text, "%s %d face %d at %.9g, (%.9g, %.9g)",
                h.kind == COLLISION_CONTACT_STATIC ? "static" : "mover", h.index, h.face,
                static_cast<double>(h.fraction), static_cast<double>(h.position.x),
                static_cast<double>(h.position.y));
  return text;
}

// ---------------------------------------------------------------------------------------------
// Seeded worlds.

struct Maker : SeededNumbers {
  // The seed is fixed, so each test that makes a Maker walks through the same scenes and queries
  // on every run, and the scene number in a failure message is enough to find the case again.
  // Adding or removing a draw anywhere changes everything drawn after it.
  Maker() : SeededNumbers(20261224u) {}
  // In a spoiled scene, now and then a value replaced by NaN, an infinity, a huge or tiny value or
  // raw bits; elsewhere the value itself.
  float spoil(float value, bool spoiled) {
    // The test of spoiled comes first, so a scene that isn't spoiled uses up no random number
    // here.
    if (!spoiled || below(12) != 0) return value;
    // The whole array is built on each call that gets this far, so random() is drawn even when
    // another of the eight values is chosen.
    const float bad[] = {
        NAN,      INFINITY, -INFINITY, 3.0e38f,
        -3.0e38f, 1.0e-40f, -0.0f,     floatFromBits(static_cast<uint32_t>(random()))};
    return bad[below(8)];
  }
  // A coordinate on a 1/8 grid most of the time, so that points and segments lie on edges.
  float coordinate(float low, float high) {
    // Two values in three are rounded down to the grid: 2.3 becomes floor(18.4) / 8 = 2.25.
    // Eighths are exact in binary, so such coordinates meet box edges exactly and not just nearly.
    const float v = uniform(low, high);
    return below(3) != 0 ? std::floor(v * 8.0f) * 0.125f : v;
  }
};

// The tests pick a kind by scene number modulo the last enumerator, so a new kind goes before it
// and needs its name at the same place in SCENE_NAMES.
enum sceneKind { SCENE_MAZE, SCENE_TIES, SCENE_FREE, SCENE_SPOILED, NUMBER_OF_SCENE_KINDS };
const char* const SCENE_NAMES[] = {"maze", "ties", "free", "spoiled"};

// A world and its arrays: statics, movers, categories and one-way boxes, a few steps and edits.
struct scene {
  // The world under test and the arrays that describe it must say the same thing: whatever is done
  // to one has to be done to the other, with box and mover indices equal in both.
  CollisionWorld world{};
  plainWorld plain;
  // makeScene sets no sensors, so these are the same values as in plain.moverMask. A scene with
  // sensors would have to take them out here.
  std::vector<uint32_t> stepMask;  // each mover's mask less its sensors, as a step has it
  float extentOfScene = 0.0f;      // boxes lie within [-1, extentOfScene + 1] on both axes
};

// The arrays don't follow the world by themselves, so this must run after anything that moves a
// mover and before the brute force is asked. It relies on movers having been added to both in the
// same order.
void copyMovers(scene* s) {
  for (size_t j = 0; j < s->plain.movers.size(); ++j)
    s->plain.movers[j] = *CollisionWorld_moverAt(&s->world, static_cast<int32_t>(j));
}

// Draws the static boxes, builds the world, sets filters, adds movers, then runs steps and edits,
// writing each change to the world and to the arrays alike. The mover copy comes last, since the
// steps move the movers in the world alone.
void makeScene(Maker* make, sceneKind kind, scene* s) {
  plainWorld& p = s->plain;
  std::vector<Vector2> free;
  if (kind == SCENE_MAZE) {
    Maze maze{};
    // An odd side from 9 to 31.
    const int side = 9 + 2 * static_cast<int>(make->below(12));
    Maze_generate(&maze, side, side, make->random());
    for (int row = 0; row < side; ++row) {
      for (int column = 0; column < side; ++column) {
        // Row 0 of the maze is its top row while y grows upwards, so the row is flipped: with a
        // side of 9, row 0 lies at y = 8 and row 8 at y = 0.
        const Vector2 at{static_cast<float>(column), static_cast<float>(side - 1 - row)};
        if (maze.wall[static_cast<size_t>(row * side + column)] != 0) {
          p.statics.push_back(staticObject{at, 1.0f, 1.0f});
        } else {
          // Open cells are kept as starting places for the movers.
          free.push_back(at);
        }
      }
    }
    s->extentOfScene = static_cast<float>(side);
  } else {
    // From 4 to 63 boxes in a scene of ties, from 4 to 203 in the others.
    const int boxes = 4 + static_cast<int>(make->below(kind == SCENE_TIES ? 60 : 200));
    // The side grows with the square root of the number of boxes, so the area grows about as fast
    // as the count and large scenes don't thin out: 4 boxes get a side of 10, 100 boxes a side of
    // 34.
    const float spread = 4.0f + std::sqrt(static_cast<float>(boxes)) * 3.0f;
    s->extentOfScene = spread;
    for (int i = 0; i < boxes; ++i) {
      staticObject box{};
      if (kind == SCENE_FREE) {
        // Braces evaluate their parts from left to right, so the draws happen in a fixed order.
        // Function arguments would give no such promise, and the scenes could differ between
        // compilers.
        box = staticObject{Vector2{make->uniform(0.0f, spread), make->uniform(0.0f, spread)},
                           make->uniform(0.01f, 5.0f), make->uniform(0.01f, 5.0f)};
      } else {
        // Positions mostly on the 1/8 grid and sizes from 0.125 to 3 in eighths make many boxes
        // share edges and corners, which is where the order between equal hits matters.
        box = staticObject{Vector2{make->coordinate(0.0f, spread), make->coordinate(0.0f, spread)},
                           0.125f * static_cast<float>(1 + make->below(24)),
                           0.125f * static_cast<float>(1 + make->below(24))};
      }
      // One box in eight gets a single field replaced, before it is stored, so the world and the
      // brute force are given the same odd value.
      if (kind == SCENE_SPOILED && make->below(8) == 0) {
        const float bad[] = {NAN, INFINITY, -INFINITY, -1.0f, 0.0f, 3.0e38f, 0.000001f};
        float* field[] = {&box.position.x, &box.position.y, &box.width, &box.height};
        *field[make->below(4)] = bad[make->below(7)];
      }
      p.statics.push_back(box);
    }
    // These places aren't checked against the boxes, so movers may start inside one. The list is
    // never empty, which the draw of a mover's place needs.
    for (int i = 0; i < 400; ++i) {
      free.push_back(Vector2{make->coordinate(0.0f, spread), make->coordinate(0.0f, spread)});
    }
  }
  const size_t n = p.statics.size();
  p.present.assign(n, 1);
  p.staticCategory.assign(n, COLLISION_DEFAULT_CATEGORY);
  p.oneWay.assign(n, 0);
  // A box's place in p.statics is its index in the world from here on, and the parallel arrays are
  // read by the same index.
  CollisionWorld_build(&s->world, p.statics.data(), static_cast<int>(n));
  // Half the scenes keep the default categories and have no one-way boxes, so both the plain case
  // and the filtered one are covered.
  const bool filtered = make->below(2) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (filtered && make->below(4) == 0) {
      // One of the categories 1, 2 and 4, the same three that movers and random filters draw from,
      // so that filters both match and miss.
      p.staticCategory[i] = 1u << make->below(3);
      CollisionWorld_setStaticObjectCategory(&s->world, static_cast<int32_t>(i),
                                             p.staticCategory[i]);
    }
    if (filtered && make->below(10) == 0) {
      p.oneWay[i] = 1;
      CollisionWorld_setStaticObjectOneWay(&s->world, static_cast<int32_t>(i), true);
    }
  }
  // The inner draw sets the limit: a scene in four may have up to 119 movers, the others up to 11.
  // Zero is possible, so the tests check for an empty list before they pick a mover.
  const int numberOfMovers = static_cast<int>(make->below(make->below(4) == 0 ? 120 : 12));
  for (int j = 0; j < numberOfMovers; ++j) {
    movingObject m{};
    m.width = 0.125f * static_cast<float>(2 + make->below(7));
    m.height = 0.125f * static_cast<float>(2 + make->below(7));
    const Vector2 at = free[make->below(static_cast<uint32_t>(free.size()))];
    // A shift of 0, 0.125 or 0.25 keeps the mover on the grid. In a maze a mover 1 wide, shifted
    // by 0.25, reaches into the next cell, which may be a wall, so movers that overlap from the
    // start occur too.
    m.position = Vector2{at.x + 0.125f * static_cast<float>(make->below(3)),
                         at.y + 0.125f * static_cast<float>(make->below(3))};
    m.velocity = Vector2{make->eighths(6) * 0.5f, make->eighths(6) * 0.5f};
    CollisionWorld_addMover(&s->world, &m);
    uint32_t category = COLLISION_DEFAULT_CATEGORY;
    uint32_t mask = COLLISION_ALL_CATEGORIES;
    if (filtered && make->below(3) == 0) {
      category = 1u << make->below(3);
      // A mask from 1 to 7, so it holds at least one of the three categories.
      mask = 1u + make->below(7);
      CollisionWorld_setMoverFilter(&s->world, j, category, mask);
    }
    p.movers.push_back(m);
    p.moverCategory.push_back(category);
    p.moverMask.push_back(mask);
    s->stepMask.push_back(mask);
  }
  // A few steps and edits, so that the movers and the cells are not as they were built.
  for (int step = static_cast<int>(make->below(4)); step > 0; --step) {
    // The steps run between the edits, so the world has to cope with boxes that change after
    // movers have already moved. The arrays' movers are out of date until the copy at the end,
    // which is harmless as the edits touch static boxes only.
    CollisionWorld_step(&s->world);
    for (int edits = static_cast<int>(make->below(5)); edits > 0; --edits) {
      const uint32_t what = make->below(3);
      const int32_t count = static_cast<int32_t>(p.statics.size());
      const Vector2 near{make->coordinate(0.0f, s->extentOfScene),
                         make->coordinate(0.0f, s->extentOfScene)};
      // With no boxes there is nothing to move or remove, and the draw of an index below would
      // have an empty range.
      if (what == 0 || count == 0) {
        const staticObject box{near, 0.125f * static_cast<float>(1 + make->below(24)),
                               0.125f * static_cast<float>(1 + make->below(24))};
        // The arrays take the new box to have the next free index at the end, also after removals:
        // an index that was removed is not expected to be used again.
        CollisionWorld_addStaticObject(&s->world, &box);
        p.statics.push_back(box);
        p.present.push_back(1);
        p.staticCategory.push_back(COLLISION_DEFAULT_CATEGORY);
        p.oneWay.push_back(0);
      } else {
        const int32_t index = static_cast<int32_t>(make->below(static_cast<uint32_t>(count)));
        // A removed box keeps its slot, marked as not present, so the indices of the others don't
        // shift. An edit that hits such a slot is spent without effect.
        if (p.present[static_cast<size_t>(index)] == 0) continue;
        if (what == 1) {
          CollisionWorld_moveStaticObject(&s->world, index, near);
          p.statics[static_cast<size_t>(index)].position = near;
        } else {
          CollisionWorld_removeStaticObject(&s->world, index);
          p.present[static_cast<size_t>(index)] = 0;
        }
      }
    }
  }
  // Every mover handed out, as a game reading them all does, which leaves the movers' grid.
  if (make->below(4) == 0) {
    for (int j = 0; j < numberOfMovers; ++j) CollisionWorld_mover(&s->world, j);
  }
  // A mover handed out and moved by the game between steps.
  if (numberOfMovers > 0 && make->below(3) == 0) {
    // The place may lie far from where the last step left the mover. The queries that follow have
    // to find it there, and the copy below gives the brute force the same place.
    movingObject* m =
        CollisionWorld_mover(&s->world, static_cast<int32_t>(make->below(numberOfMovers)));
    m->position =
        Vector2{make->coordinate(0.0f, s->extentOfScene), make->coordinate(0.0f, s->extentOfScene)};
  }
  copyMovers(s);
}

// Starts from a filter that lets everything through and changes one part of it, so a mismatch
// points to one rule. One draw in six changes nothing.
collisionQueryFilter randomFilter(Maker* make, const scene& s) {
  collisionQueryFilter f = COLLISION_QUERY_EVERYTHING;
  switch (make->below(6)) {
    case 0: f.mask = 1u << make->below(3); break;
    case 1: f.category = 1u << make->below(3); break;
    // Gives 1 or 2, never 0.
    case 2: f.kinds = static_cast<uint8_t>(1 + make->below(2)); break;
    case 3: f.ignoresOneWay = 1; break;
    case 4:
      if (!s.plain.movers.empty()) {
        // The filter a mover's own step would use, which also leaves that mover out. Without
        // movers the filter stays as it was.
        f = CollisionWorld_moverQueryFilter(
            &s.world,
            static_cast<int32_t>(make->below(static_cast<uint32_t>(s.plain.movers.size()))));
      }
      break;
    default: break;
  }
  return f;
}

// Scenes of the seeded tests, each with some hundred queries of every kind.
const int QUERY_SCENES = 1000;
// With four kinds taking turns, each gets 250 scenes and 15000 rounds of queries.
const int QUERIES_A_SCENE = 60;

// Each round asks a point and a rectangle of both the world and the arrays and wants the same
// boxes in the same order. The rectangle is asked twice, once with a visitor that may stop early
// and once with none, to check the count alone.
TEST(CollisionWorldQuery, PointAndRectangleFindWhatBruteForceFindsInOrder) {
  Maker make;
  long visits = 0;
  for (int number = 0; number < QUERY_SCENES; ++number) {
    const sceneKind kind = static_cast<sceneKind>(number % NUMBER_OF_SCENE_KINDS);
    scene s;
    makeScene(&make, kind, &s);
    // The coordinates below run from one unit before the scene to one unit past it, so some
    // queries fall outside all boxes.
    const float e = s.extentOfScene;
    for (int q = 0; q < QUERIES_A_SCENE; ++q) {
      const collisionQueryFilter filter = randomFilter(&make, s);
      const bool spoiled = kind == SCENE_SPOILED;
      const Vector2 point{make.spoil(make.coordinate(-1.0f, e + 1.0f), spoiled),
                          make.spoil(make.coordinate(-1.0f, e + 1.0f), spoiled)};
      const std::vector<found> atPoint =
          everySeen(s.plain, filter, [&](staticObject box) { return holds(box, point); });
      visitLog log{{}, 0};
      const int32_t count = CollisionWorld_queryPoint(&s.world, point, filter, logVisit, &log);
      ASSERT_EQ(log.boxes, atPoint) << SCENE_NAMES[kind] << " scene " << number << " point ("
                                    << point.x << ", " << point.y << ")";
      ASSERT_EQ(count, static_cast<int32_t>(atPoint.size()));

      float left = make.coordinate(-1.0f, e + 1.0f);
      float bottom = make.coordinate(-1.0f, e + 1.0f);
      // One width in six is zero, which turns the rectangle into a segment; a box may still be
      // found when the segment runs through its inside.
      float right = left + (make.below(6) == 0 ? 0.0f : make.coordinate(0.0f, e / 3.0f));
      float top = bottom + (make.below(6) == 0 ? 0.0f : make.coordinate(0.0f, e / 3.0f));
      // Swapped bounds are a case of their own: the query has to answer as the brute force does
      // with left greater than right, not put them in order.
      if (make.below(10) == 0) std::swap(left, right);
      // Bounds far beyond the scene ask for everything at once, with coordinates much too large
      // for a plain conversion to a 32-bit integer.
      if (make.below(20) == 0) left = -1.0e30f, right = 1.0e30f, bottom = -1.0e30f, top = 1.0e30f;
      left = make.spoil(left, spoiled);
      top = make.spoil(top, spoiled);
      const std::vector<found> inRectangle = everySeen(s.plain, filter, [&](staticObject box) {
        return insidesMeet(box, left, bottom, right, top);
      });
      // A visitor that stops early sees exactly the first boxes, in the same order.
      visitLog stopping{
          {}, inRectangle.empty() ? 0 : 1 + make.below(static_cast<uint32_t>(inRectangle.size()))};
      // stopAfter lies between 1 and the number of boxes to be found, so the visitor does stop,
      // sometimes only on the last box. With nothing to find it is 0 and is never consulted.
      const int32_t visited = CollisionWorld_queryRectangle(&s.world, left, bottom, right, top,
                                                            filter, logVisit, &stopping);
      // The box on which the visitor returns false counts as visited: with five boxes to find and
      // a stop after the second, both the log and the result must say two.
      const size_t expected = stopping.stopAfter == 0 ? inRectangle.size() : stopping.stopAfter;
      ASSERT_EQ(stopping.boxes,
                std::vector<found>(inRectangle.begin(),
                                   inRectangle.begin() + static_cast<std::ptrdiff_t>(expected)))
          << SCENE_NAMES[kind] << " scene " << number << " rectangle (" << left << ", " << bottom
          << ") to (" << right << ", " << top << ")";
      ASSERT_EQ(visited, static_cast<int32_t>(expected));
      // Without a visitor nothing can stop the query, so the result is the full count.
      ASSERT_EQ(CollisionWorld_queryRectangle(&s.world, left, bottom, right, top, filter, nullptr,
                                              nullptr),
                static_cast<int32_t>(inRectangle.size()));
      visits += static_cast<long>(atPoint.size() + inRectangle.size());
    }
  }
  // The scenes must find something often enough to mean anything.
  EXPECT_GT(visits, static_cast<long>(QUERY_SCENES) * QUERIES_A_SCENE);
}

// A translation short, across the scene, or along an axis on the 1/8 grid (so along edges).
Vector2 randomTranslation(Maker* make, float e) {
  // Five sorts in equal shares. The two along an axis have one part exactly zero, so the motion
  // can run along box edges without ever crossing them, a case that slanted motions hardly reach.
  switch (make->below(5)) {
    case 0: return Vector2{make->eighths(16), make->eighths(16)};
    case 1: return Vector2{make->uniform(-2.0f * e, 2.0f * e), make->uniform(-2.0f * e, 2.0f * e)};
    // The bound is counted in eighths: for e = 34 it is 544 eighths, or 68 units, twice the
    // scene's side.
    case 2: return Vector2{make->eighths(static_cast<int>(e) * 16), 0.0f};
    case 3: return Vector2{0.0f, make->eighths(static_cast<int>(e) * 16)};
    default: return Vector2{make->uniform(-3.0f, 3.0f), make->uniform(-3.0f, 3.0f)};
  }
}

TEST(CollisionWorldQuery, SegmentCastMeetsTheFirstBoxBruteForceMeets) {
  Maker make;
  long hits = 0;
  long casts = 0;
  for (int number = 0; number < QUERY_SCENES; ++number) {
    const sceneKind kind = static_cast<sceneKind>(number % NUMBER_OF_SCENE_KINDS);
    scene s;
    makeScene(&make, kind, &s);
    const float e = s.extentOfScene;
    for (int q = 0; q < QUERIES_A_SCENE; ++q) {
      const collisionQueryFilter filter = randomFilter(&make, s);
      const bool spoiled = kind == SCENE_SPOILED;
      const Vector2 start{make.spoil(make.coordinate(-1.0f, e + 1.0f), spoiled),
                          make.coordinate(-1.0f, e + 1.0f)};
      // One cast in thirty has no length and asks only about its starting point.
      Vector2 d = make.below(30) == 0 ? Vector2{0.0f, 0.0f} : randomTranslation(&make, e);
      d.y = make.spoil(d.y, spoiled);
      collisionCastHit expected{};
      collisionCastHit got{};
      const bool expectedAny = plainSegment(s.plain, start, d, filter, &expected);
      const bool gotAny = CollisionWorld_castSegment(&s.world, start, d, filter, &got);
      // The hits are compared only when both sides report one; after a miss the contents of got
      // don't matter.
      ASSERT_TRUE(gotAny == expectedAny && (!gotAny || sameHit(got, expected)))
          << SCENE_NAMES[kind] << " scene " << number << " segment from (" << start.x << ", "
          << start.y << ") by (" << d.x << ", " << d.y << "): got " << describe(gotAny, got)
          << ", expected " << describe(expectedAny, expected);
      hits += gotAny ? 1 : 0;
      ++casts;
    }
  }
  // Bounds on both sides, since a test in which nearly all casts hit, or nearly all miss, would
  // tell little. Of 60000 casts more than 15000 must hit and fewer than 57000.
  EXPECT_GT(hits, casts / 4);
  EXPECT_LT(hits, casts - casts / 20);
}

// The arrays answer with plainBoxCast, and the world must give the same box, face and stopping
// place. Besides free boxes it casts movers' own boxes, which often start out touching or
// overlapping something.
TEST(CollisionWorldQuery, BoxCastStopsAtTheResolutionsFirstContact) {
  Maker make;
  long hits = 0;
  long casts = 0;
  for (int number = 0; number < QUERY_SCENES; ++number) {
    const sceneKind kind = static_cast<sceneKind>(number % NUMBER_OF_SCENE_KINDS);
    scene s;
    makeScene(&make, kind, &s);
    const float e = s.extentOfScene;
    for (int q = 0; q < QUERIES_A_SCENE; ++q) {
      collisionQueryFilter filter = randomFilter(&make, s);
      // One-way boxes are the table's: the full scan knows none.
      filter.ignoresOneWay = 1;
      Vector2 at{make.coordinate(-1.0f, e + 1.0f), make.coordinate(-1.0f, e + 1.0f)};
      float width = 0.125f * static_cast<float>(1 + make.below(16));
      float height = 0.125f * static_cast<float>(1 + make.below(16));
      // Sizes off the grid, so that the sums of position and size have to be rounded.
      if (kind == SCENE_FREE) width = make.uniform(0.01f, 3.0f), height = make.uniform(0.01f, 3.0f);
      // Now and then a mover's own box, cast from where it is with its filter.
      if (!s.plain.movers.empty() && make.below(4) == 0) {
        const int32_t id =
            static_cast<int32_t>(make.below(static_cast<uint32_t>(s.plain.movers.size())));
        const movingObject& m = s.plain.movers[static_cast<size_t>(id)];
        at = m.position;
        width = m.width;
        height = m.height;
        // This filter leaves out the mover itself. Otherwise its box would be cast from on top of
        // the very mover it was taken from.
        filter = CollisionWorld_moverQueryFilter(&s.world, id);
        filter.ignoresOneWay = 1;
      }
      // Three casts in four are short, about the length of a mover's step, and the rest may cross
      // the whole scene.
      Vector2 d = randomTranslation(&make, make.below(4) == 0 ? e : 2.0f);
      const bool spoiled = kind == SCENE_SPOILED;
      // Spoiling comes after the mover's box was taken, so casts from a mover's place get odd
      // values as well.
      d.x = make.spoil(d.x, spoiled);
      at.y = make.spoil(at.y, spoiled);
      width = make.spoil(width, spoiled);
      collisionCastHit expected{};
      collisionCastHit got{};
      const bool expectedAny = plainBoxCast(s.plain, at, width, height, d, filter, &expected);
      const bool gotAny = CollisionWorld_castBox(&s.world, at, width, height, d, filter, &got);
      ASSERT_TRUE(gotAny == expectedAny && (!gotAny || sameHit(got, expected)))
          << SCENE_NAMES[kind] << " scene " << number << " box " << width << " x " << height
          << " at (" << at.x << ", " << at.y << ") by (" << d.x << ", " << d.y << "): got "
          << describe(gotAny, got) << ", expected " << describe(expectedAny, expected);
      hits += gotAny ? 1 : 0;
      ++casts;
    }
  }
  EXPECT_GT(hits, casts / 4);
}

// The cast of a mover's box by its velocity is the contact its step then stops at: the first
// mover, which meets every other one where it stands.
TEST(CollisionWorldQuery, BoxCastOfTheFirstMoverIsItsStepsFirstContact) {
  Maker make;
  long compared = 0;
  for (int number = 0; number < QUERY_SCENES; ++number) {
    const sceneKind kind = static_cast<sceneKind>(number % NUMBER_OF_SCENE_KINDS);
    scene s;
    makeScene(&make, kind, &s);
    // Mover 0 is the only one compared. Later movers would meet others that have already moved in
    // the same step, which a cast made beforehand can't know.
    if (s.plain.movers.empty()) continue;
    for (int step = 0; step < 8; ++step) {
      // A fresh velocity each step: a contact zeroes it across the face.
      CollisionWorld_mover(&s.world, 0)->velocity = randomTranslation(&make, 1.0f);
      // Both the copy and the cast must come before the step, which changes the mover's position
      // and velocity. The cast uses the velocity as its whole translation, as the step does.
      const movingObject m = *CollisionWorld_moverAt(&s.world, 0);
      collisionCastHit cast{};
      const bool any = CollisionWorld_castBox(&s.world, m.position, m.width, m.height, m.velocity,
                                              CollisionWorld_moverQueryFilter(&s.world, 0), &cast);
      CollisionWorld_step(&s.world);
      int count = 0;
      const collisionContact* contacts = CollisionWorld_contacts(&s.world, 0, &count);
      // Contacts told to mover 0 by movers that ran into it come after its own.
      const bool stepped = count > 0 && contacts[0].pushed == 0;
      ASSERT_EQ(any, stepped) << SCENE_NAMES[kind] << " scene " << number << " step " << step;
      if (!any) continue;
      // The cast names the face of the box that was hit, the contact the face of the mover, so
      // they are opposite: a mover landing on a box's top reports its own bottom. Flipping the
      // lowest bit turns one into the other, which relies on opposite faces being numbered in
      // pairs.
      const bool opposite = (cast.face ^ 1u) == contacts[0].face;
      // The fraction is compared bit by bit, with no tolerance: the cast is meant to do the same
      // arithmetic as the step, not to come close to it.
      ASSERT_TRUE(cast.index == contacts[0].index && cast.kind == contacts[0].kind && opposite &&
                  bitsOf(cast.fraction) == bitsOf(contacts[0].time))
          << SCENE_NAMES[kind] << " scene " << number << " step " << step << ": cast "
          << describe(any, cast) << ", step's contact " << contacts[0].index << " face "
          << int{contacts[0].face} << " at " << contacts[0].time;
      ++compared;
    }
  }
  // Steps without a contact are skipped above, so this makes sure that more than 2000 real
  // comparisons took place.
  EXPECT_GT(compared, 2 * QUERY_SCENES);
}

TEST(CollisionWorldQuery, BoxBesideFindsWhatBruteForceFinds) {
  Maker make;
  long finds = 0;
  long asked = 0;
  for (int number = 0; number < QUERY_SCENES; ++number) {
    const sceneKind kind = static_cast<sceneKind>(number % NUMBER_OF_SCENE_KINDS);
    scene s;
    makeScene(&make, kind, &s);
    // Resting movers: a step lets them settle against what is near.
    CollisionWorld_step(&s.world);
    // The step has just moved the movers, so the copies made by makeScene are out of date.
    copyMovers(&s);
    // A scene without movers has nobody to ask about and adds nothing to the count.
    for (int q = 0; q < QUERIES_A_SCENE && !s.plain.movers.empty(); ++q) {
      const int32_t id =
          static_cast<int32_t>(make.below(static_cast<uint32_t>(s.plain.movers.size())));
      const uint8_t face = static_cast<uint8_t>(make.below(4));
      // A quarter of the strips are only 0.0001 deep and find little but what the mover rests
      // against; the others reach from 0.125 to 1.
      const float distance =
          make.below(4) == 0 ? 0.0001f : 0.125f * static_cast<float>(1 + make.below(8));
      found expected{};
      collisionContact got{};
      const bool expectedAny = plainBeside(s.plain, s.stepMask, id, face, distance, &expected);
      const bool gotAny =
          CollisionWorld_boxBeside(&s.world, id, static_cast<collisionFace>(face), distance, &got);
      ASSERT_EQ(gotAny, expectedAny) << SCENE_NAMES[kind] << " scene " << number << " mover " << id
                                     << " face " << int{face} << " distance " << distance;
      if (gotAny) {
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between the macro's arguments.
        ASSERT_EQ((found{got.kind, got.index}), expected)
            << SCENE_NAMES[kind] << " scene " << number << " mover " << id << " face " << int{face};
      }
      finds += gotAny ? 1 : 0;
      ++asked;
    }
  }
  EXPECT_GT(finds, asked / 10);
}

TEST(CollisionWorldQuery, QueriesAllocateNothing) {
  // The count sees allocations at all.
  const long start = allocations.load();
  // Proves that the replaced operator is really in use. If it weren't, the counter would stand
  // still and the check below would pass for nothing.
  std::vector<int>* probe = new std::vector<int>(4);
  delete probe;
  ASSERT_GT(allocations.load(), start);
  Maker make;
  long hits = 0;
  for (int number = 0; number < 40; ++number) {
    scene s;
    makeScene(&make, static_cast<sceneKind>(number % NUMBER_OF_SCENE_KINDS), &s);
    const float e = s.extentOfScene;
    // Read only after the scene is made, since filling its vectors allocates. Inside the loop the
    // queries get no visitor, because logVisit grows a vector and would be counted itself.
    const long before = allocations.load();
    for (int q = 0; q < QUERIES_A_SCENE; ++q) {
      const collisionQueryFilter filter = randomFilter(&make, s);
      const Vector2 p{make.coordinate(-1.0f, e + 1.0f), make.coordinate(-1.0f, e + 1.0f)};
      const Vector2 d = randomTranslation(&make, e);
      collisionCastHit hit{};
      hits += CollisionWorld_queryPoint(&s.world, p, filter, nullptr, nullptr);
      hits += CollisionWorld_queryRectangle(&s.world, p.x, p.y, p.x + 4.0f, p.y + 4.0f, filter,
                                            nullptr, nullptr);
      hits += CollisionWorld_castSegment(&s.world, p, d, filter, &hit) ? 1 : 0;
      hits += CollisionWorld_castBox(&s.world, p, 0.5f, 0.75f, d, filter, &hit) ? 1 : 0;
      if (!s.plain.movers.empty()) {
        hits += CollisionWorld_boxBeside(&s.world, 0, COLLISION_FACE_BOTTOM, 0.125f, nullptr);
      }
    }
    // Checked once a scene, so a failure names the kind of scene but not the query that allocated.
    ASSERT_EQ(allocations.load(), before)
        << SCENE_NAMES[number % NUMBER_OF_SCENE_KINDS] << " scene " << number;
  }
  // Queries that found nothing would prove little about the paths that report a box.
  EXPECT_GT(hits, 0);
}

// ---------------------------------------------------------------------------------------------
// The edge rules, each on a small world: floor tiles, a wall, a one-way platform, two identical
// boxes, boxes of zero and negative size, a box of another category, and two movers, one standing
// on a static box and one of its own category. A field of tiles far below puts them in cells.

const collisionQueryFilter EVERYTHING = COLLISION_QUERY_EVERYTHING;
// The number in each name is the index that SetUp gives the box or mover by its order there.
// Inserting a box in the middle of that list would make these names, and the tables below, wrong.
const found S0{COLLISION_CONTACT_STATIC, 0}, S1{COLLISION_CONTACT_STATIC, 1},
    S4{COLLISION_CONTACT_STATIC, 4}, S5{COLLISION_CONTACT_STATIC, 5},
    S6{COLLISION_CONTACT_STATIC, 6}, S7{COLLISION_CONTACT_STATIC, 7},
    S10{COLLISION_CONTACT_STATIC, 10}, S11{COLLISION_CONTACT_STATIC, 11},
    M0{COLLISION_CONTACT_MOVER, 0}, M1{COLLISION_CONTACT_MOVER, 1};

// This helper and the four after it each start from the filter that lets everything through and
// change a single field, so a table row differs from a plain one in just the rule it names.
collisionQueryFilter withMask(uint32_t mask) {
  collisionQueryFilter f = COLLISION_QUERY_EVERYTHING;
  f.mask = mask;
  return f;
}
collisionQueryFilter withCategory(uint32_t category) {
  collisionQueryFilter f = COLLISION_QUERY_EVERYTHING;
  f.category = category;
  return f;
}
collisionQueryFilter withKinds(uint8_t kinds) {
  collisionQueryFilter f = COLLISION_QUERY_EVERYTHING;
  f.kinds = kinds;
  return f;
}
collisionQueryFilter ignoring(int32_t mover) {
  collisionQueryFilter f = COLLISION_QUERY_EVERYTHING;
  f.ignoredMover = mover;
  return f;
}
collisionQueryFilter throughOneWay() {
  collisionQueryFilter f = COLLISION_QUERY_EVERYTHING;
  f.ignoresOneWay = 1;
  return f;
}

// Each test gets a fresh world, so a test may change movers or boxes without touching the others.
class QueryEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    const staticObject boxes[] = {
        block(0.0f, 0.0f, 1.0f, 1.0f),   // 0..3: floor tiles
        block(1.0f, 0.0f, 1.0f, 1.0f),   //
        block(2.0f, 0.0f, 1.0f, 1.0f),   //
        block(3.0f, 0.0f, 1.0f, 1.0f),   //
        block(4.0f, 0.0f, 1.0f, 3.0f),   // 4: a wall at the floor's end
        block(0.0f, 2.0f, 2.0f, 0.25f),  // 5: a one-way platform over the first two tiles
        block(8.0f, 0.0f, 1.0f, 1.0f),   // 6, 7: two identical boxes
        block(8.0f, 0.0f, 1.0f, 1.0f),   //
        block(6.0f, 0.0f, 0.0f, 1.0f),   // 8: zero width
        block(7.0f, 0.0f, -1.0f, 1.0f),  // 9: negative width
        block(10.0f, 0.0f, 1.0f, 1.0f),  // 10: category 2
        block(12.0f, 0.0f, 1.0f, 1.0f),  // 11: where mover 0 stands too
    };
    // The field comes after the twelve named boxes and takes indices 12 to 51, so the named ones
    // keep 0 to 11. At y = -100 it lies out of reach of the queries in the tables.
    std::vector<staticObject> all(std::begin(boxes), std::end(boxes));
    for (int i = 0; i < 40; ++i) all.push_back(block(static_cast<float>(i), -100.0f, 1.0f, 1.0f));
    CollisionWorld_build(&world, all.data(), static_cast<int>(all.size()));
    CollisionWorld_setStaticObjectOneWay(&world, 5, true);
    CollisionWorld_setStaticObjectCategory(&world, 10, 2u);
    movingObject m{};
    m.width = 1.0f;
    m.height = 1.0f;
    // The same place and size as static box 11, which gives the tables a tie between a static box
    // and a mover.
    m.position = Vector2{12.0f, 0.0f};
    CollisionWorld_addMover(&world, &m);
    m.position = Vector2{14.0f, 0.0f};
    CollisionWorld_addMover(&world, &m);
    // Category 2 and mask 2: mover 1 is seen only by an asker whose category has that bit and
    // whose mask lets it in. That is why a row asking with category 1 expects to miss it.
    CollisionWorld_setMoverFilter(&world, 1, 2u, 2u);
  }
  CollisionWorld world{};
};

// A box holds its left and bottom edges but not its right and top ones, so boxes side by side
// never both claim a point. At (1, 0.5) tile 0 has ended and tile 1 begins; at (1, 1) all tiles
// have ended and nothing is found.
TEST_F(QueryEdges, PointHoldsLeftAndBottomEdgesOnly) {
  struct pointCase {
    const char* name;
    Vector2 point;
    collisionQueryFilter filter;
    std::vector<found> expected;
  };
  const pointCase cases[] = {
      {"inside", {0.5f, 0.5f}, EVERYTHING, {S0}},
      {"on the seam between two tiles: the right one", {1.0f, 0.5f}, EVERYTHING, {S1}},
      {"bottom-left corner", {0.0f, 0.0f}, EVERYTHING, {S0}},
      {"on a top-right corner where two tiles meet", {1.0f, 1.0f}, EVERYTHING, {}},
      {"on a floor's top: above it", {0.5f, 1.0f}, EVERYTHING, {}},
      {"on a wall's left face", {4.0f, 2.5f}, EVERYTHING, {S4}},
      {"on a wall's right face", {5.0f, 2.5f}, EVERYTHING, {}},
      {"a box of zero width holds nothing", {6.0f, 0.5f}, EVERYTHING, {}},
      {"a box of negative width holds nothing", {6.5f, 0.5f}, EVERYTHING, {}},
      {"overlapping boxes in index order", {8.5f, 0.5f}, EVERYTHING, {S6, S7}},
      {"static boxes before movers", {12.5f, 0.5f}, EVERYTHING, {S11, M0}},
      {"NaN", {NAN, 0.5f}, EVERYTHING, {}},
      {"a category outside the mask", {10.5f, 0.5f}, withMask(1u), {}},
      {"a category inside the mask", {10.5f, 0.5f}, withMask(2u), {S10}},
      {"a mover", {14.5f, 0.5f}, EVERYTHING, {M1}},
      {"a mover whose mask lacks the asker's category", {14.5f, 0.5f}, withCategory(1u), {}},
      {"a mover, static boxes only", {14.5f, 0.5f}, withKinds(COLLISION_QUERY_STATIC), {}},
      {"the ignored mover", {14.5f, 0.5f}, ignoring(1), {}},
      {"movers only", {12.5f, 0.5f}, withKinds(COLLISION_QUERY_MOVERS), {M0}},
      {"a one-way box", {1.0f, 2.125f}, EVERYTHING, {S5}},
      {"a one-way box, through one-way boxes", {1.0f, 2.125f}, throughOneWay(), {}},
  };
  for (const pointCase& c : cases) {
    // Adds the row's name to any failure inside the loop, as all rows share the same lines of
    // code.
    SCOPED_TRACE(c.name);
    visitLog log{{}, 0};
    EXPECT_EQ(CollisionWorld_queryPoint(&world, c.point, c.filter, logVisit, &log),
              static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(log.boxes, c.expected);
  }
}

// Only insides count: each box edge must lie strictly beyond the opposite bound. A segment at x =
// 0.5 lies strictly within tile 0 and is found; at x = 1 it lies on the edge of tiles 0 and 1 and
// meets neither.
TEST_F(QueryEdges, RectangleFindsInsidesThatMeet) {
  struct rectangleCase {
    const char* name;
    float left, bottom, right, top;
    collisionQueryFilter filter;
    size_t stopAfter;
    std::vector<found> expected;
  };
  // Needed for the last row only: its rectangle also reaches tile 3, the wall and others, but the
  // visitor stops on the third box.
  const found S2{COLLISION_CONTACT_STATIC, 2};
  const rectangleCase cases[] = {
      {"a box resting on the floor touches it only", 0.25f, 1.0f, 1.25f, 2.0f, EVERYTHING, 0, {}},
      {"across a seam", 0.5f, 0.5f, 1.5f, 0.75f, EVERYTHING, 0, {S0, S1}},
      {"zero width: a vertical segment", 0.5f, -1.0f, 0.5f, 3.0f, EVERYTHING, 0, {S0, S5}},
      {"zero width along a seam meets no inside", 1.0f, -1.0f, 1.0f, 0.5f, EVERYTHING, 0, {}},
      {"touching a corner", -1.0f, -1.0f, 0.0f, 0.0f, EVERYTHING, 0, {}},
      {"left greater than right", 1.0f, 0.0f, 0.0f, 1.0f, EVERYTHING, 0, {}},
      {"a NaN bound", 0.0f, 0.0f, NAN, 1.0f, EVERYTHING, 0, {}},
      {"static boxes, then movers", 11.5f, 0.0f, 14.5f, 1.0f, EVERYTHING, 0, {S11, M0, M1}},
      {"the visitor stops after the first", 0.0f, 0.0f, 4.0f, 1.0f, EVERYTHING, 1, {S0}},
      {"the visitor stops after the third",
       0.5f,
       0.0f,
       13.0f,
       0.75f,
       withMask(1u),
       3,
       {S0, S1, S2}},
  };
  for (const rectangleCase& c : cases) {
    SCOPED_TRACE(c.name);
    visitLog log{{}, c.stopAfter};
    // In rows that stop early the result is the number of visits made, the stopping one included,
    // and not the number of boxes that match.
    EXPECT_EQ(CollisionWorld_queryRectangle(&world, c.left, c.bottom, c.right, c.top, c.filter,
                                            logVisit, &log),
              static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(log.boxes, c.expected);
  }
}

// One row for a cast, shared by the segment and the box tables. For a box, start and position are
// its bottom-left corner. When met is false the fields after it are fillers and are not read.
struct castCase {
  const char* name;
  Vector2 start;
  Vector2 translation;
  collisionQueryFilter filter;
  bool met;
  found box;
  uint8_t face;
  float fraction;
  Vector2 position;
};

// The floats are compared exactly. The tables use coordinates and lengths whose fractions are
// exact in binary, such as 2.75 / 8 = 0.34375, and a new row should do the same or it may fail by
// rounding.
void expectCast(const castCase& c, bool met, const collisionCastHit& hit) {
  SCOPED_TRACE(c.name);
  ASSERT_EQ(met, c.met) << describe(met, hit);
  if (!met) return;
  EXPECT_EQ((found{hit.kind, hit.index}), c.box);
  EXPECT_EQ(hit.face, c.face);
  EXPECT_EQ(hit.fraction, c.fraction);
  EXPECT_EQ(hit.position.x, c.position.x);
  EXPECT_EQ(hit.position.y, c.position.y);
}

const uint8_t LEFT = COLLISION_FACE_LEFT, RIGHT = COLLISION_FACE_RIGHT,
              BOTTOM = COLLISION_FACE_BOTTOM, TOP = COLLISION_FACE_TOP, NONE = COLLISION_FACE_NONE;
// Filler for rows that expect no hit; the index -1 belongs to no box.
const found NOTHING{0, -1};

TEST_F(QueryEdges, SegmentCastMeetsTheFirstBoxByItsFace) {
  // The fraction is the share of the translation travelled. From y = 5 down by 8, the platform's
  // top at 2.25 is reached after 2.75 / 8 = 0.34375. Along y = 1 the floor tiles aren't met, as
  // their top edge isn't part of them, and the wall at x = 4 comes after 5 / 8 = 0.625.
  const castCase cases[] = {
      {"down onto a one-way platform",
       {0.5f, 5.0f},
       {0.0f, -8.0f},
       EVERYTHING,
       true,
       S5,
       TOP,
       0.34375f,
       {0.5f, 2.25f}},
      {"down through it onto the floor",
       {0.5f, 5.0f},
       {0.0f, -8.0f},
       throughOneWay(),
       true,
       S0,
       TOP,
       0.5f,
       {0.5f, 1.0f}},
      {"up through a one-way platform",
       {0.5f, 1.5f},
       {0.0f, 2.0f},
       EVERYTHING,
       false,
       NOTHING,
       0,
       0.0f,
       {}},
      {"down the seam between two tiles",
       {1.0f, 1.75f},
       {0.0f, -1.0f},
       EVERYTHING,
       true,
       S1,
       TOP,
       0.75f,
       {1.0f, 1.0f}},
      {"along a floor's top, to the wall",
       {-1.0f, 1.0f},
       {8.0f, 0.0f},
       EVERYTHING,
       true,
       S4,
       LEFT,
       0.625f,
       {4.0f, 1.0f}},
      {"along a floor's bottom edge",
       {-1.0f, 0.0f},
       {2.0f, 0.0f},
       EVERYTHING,
       true,
       S0,
       LEFT,
       0.5f,
       {0.0f, 0.0f}},
      {"into a wall's right face",
       {6.0f, 2.0f},
       {-4.0f, 0.0f},
       EVERYTHING,
       true,
       S4,
       RIGHT,
       0.25f,
       {5.0f, 2.0f}},
      {"starting inside",
       {0.5f, 0.5f},
       {1.0f, 0.0f},
       EVERYTHING,
       true,
       S0,
       NONE,
       0.0f,
       {0.5f, 0.5f}},
      {"starting on a left face, going in",
       {0.0f, 0.5f},
       {1.0f, 0.0f},
       EVERYTHING,
       true,
       S0,
       LEFT,
       0.0f,
       {0.0f, 0.5f}},
      {"starting on a floor's top, going down",
       {0.5f, 1.0f},
       {0.0f, -1.0f},
       EVERYTHING,
       true,
       S0,
       TOP,
       0.0f,
       {0.5f, 1.0f}},
      {"starting on a floor's top, going up",
       {0.5f, 1.0f},
       {0.0f, 0.5f},
       EVERYTHING,
       false,
       NOTHING,
       0,
       0.0f,
       {}},
      {"zero length, inside",
       {0.5f, 0.5f},
       {0.0f, 0.0f},
       EVERYTHING,
       true,
       S0,
       NONE,
       0.0f,
       {0.5f, 0.5f}},
      {"zero length, on a floor's top",
       {0.5f, 1.0f},
       {0.0f, 0.0f},
       EVERYTHING,
       false,
       NOTHING,
       0,
       0.0f,
       {}},
      {"through a bottom-left corner",
       {-1.0f, 1.0f},
       {2.0f, -2.0f},
       EVERYTHING,
       true,
       S0,
       LEFT,
       0.5f,
       {0.0f, 0.0f}},
      {"through a top-left corner",
       {-0.5f, 0.5f},
       {1.0f, 1.0f},
       EVERYTHING,
       false,
       NOTHING,
       0,
       0.0f,
       {}},
      {"ending on a floor's top",
       {0.5f, 1.75f},
       {0.0f, -0.75f},
       EVERYTHING,
       false,
       NOTHING,
       0,
       0.0f,
       {}},
      {"ending on a top-left corner",
       {-0.5f, 1.5f},
       {0.5f, -0.5f},
       EVERYTHING,
       false,
       NOTHING,
       0,
       0.0f,
       {}},
      {"two boxes at once: the lower index",
       {7.5f, 0.5f},
       {2.0f, 0.0f},
       EVERYTHING,
       true,
       S6,
       LEFT,
       0.25f,
       {8.0f, 0.5f}},
      {"a static box and a mover at once: the static box",
       {11.5f, 0.5f},
       {2.0f, 0.0f},
       EVERYTHING,
       true,
       S11,
       LEFT,
       0.25f,
       {12.0f, 0.5f}},
      {"movers only",
       {11.5f, 0.5f},
       {2.0f, 0.0f},
       withKinds(COLLISION_QUERY_MOVERS),
       true,
       M0,
       LEFT,
       0.25f,
       {12.0f, 0.5f}},
      {"a box of another category first",
       {9.5f, 0.5f},
       {4.0f, 0.0f},
       EVERYTHING,
       true,
       S10,
       LEFT,
       0.125f,
       {10.0f, 0.5f}},
      {"past a box outside the mask",
       {9.5f, 0.5f},
       {4.0f, 0.0f},
       withMask(1u),
       true,
       S11,
       LEFT,
       0.625f,
       {12.0f, 0.5f}},
      {"a NaN start", {NAN, 0.5f}, {1.0f, 0.0f}, EVERYTHING, false, NOTHING, 0, 0.0f, {}},
      {"an infinite translation",
       {-1.0f, 0.5f},
       {INFINITY, 0.0f},
       EVERYTHING,
       false,
       NOTHING,
       0,
       0.0f,
       {}},
  };
  for (const castCase& c : cases) {
    collisionCastHit hit{};
    const bool met = CollisionWorld_castSegment(&world, c.start, c.translation, c.filter, &hit);
    expectCast(c, met, hit);
    // A null hit is allowed when only the answer matters, and must not change that answer.
    EXPECT_EQ(CollisionWorld_castSegment(&world, c.start, c.translation, c.filter, nullptr), met);
  }
}

// Differs from the segment cast in how it treats its start: a box that already overlaps another is
// not stopped by it, whereas a segment starting inside one reports a hit at fraction 0 with no
// face. Touching and moving inwards is a hit at fraction 0 in both.
TEST_F(QueryEdges, BoxCastStopsWhereAStepWould) {
  struct boxCase {
    castCase cast;
    float width, height;
  };
  // In the first row the box spans x from 2.25 to 3.25, over tile 2 for 0.75 and tile 3 for 0.25,
  // so tile 2 is the one hit. From 2.75 the shares are swapped and tile 3 wins in spite of its
  // higher index. Both land after 2 / 4 = 0.5.
  const boxCase cases[] = {
      {{"landing on two tiles: the one touched longer",
        {2.25f, 3.0f},
        {0.0f, -4.0f},
        EVERYTHING,
        true,
        found{COLLISION_CONTACT_STATIC, 2},
        TOP,
        0.5f,
        {2.25f, 1.0f}},
       1.0f,
       1.0f},
      {{"landing on two tiles: the later one touched longer",
        {2.75f, 3.0f},
        {0.0f, -4.0f},
        EVERYTHING,
        true,
        found{COLLISION_CONTACT_STATIC, 3},
        TOP,
        0.5f,
        {2.75f, 1.0f}},
       1.0f,
       1.0f},
      {{"sliding over the seams of a floor",
        {0.5f, 1.0f},
        {2.0f, 0.0f},
        EVERYTHING,
        false,
        NOTHING,
        0,
        0.0f,
        {}},
       1.0f,
       0.5f},
      {{"along the floor to the wall",
        {0.5f, 1.0f},
        {4.0f, 0.0f},
        EVERYTHING,
        true,
        S4,
        LEFT,
        0.625f,
        {3.0f, 1.0f}},
       1.0f,
       0.5f},
      {{"touching the wall, moving into it",
        {3.0f, 1.0f},
        {1.0f, 0.0f},
        EVERYTHING,
        true,
        S4,
        LEFT,
        0.0f,
        {3.0f, 1.0f}},
       1.0f,
       0.5f},
      {{"touching the wall, moving away",
        {3.0f, 1.0f},
        {-1.0f, 0.0f},
        EVERYTHING,
        false,
        NOTHING,
        0,
        0.0f,
        {}},
       1.0f,
       0.5f},
      {{"overlapping the wall already",
        {3.5f, 1.0f},
        {1.0f, 0.0f},
        EVERYTHING,
        false,
        NOTHING,
        0,
        0.0f,
        {}},
       1.0f,
       0.5f},
      {{"no translation", {3.0f, 1.0f}, {0.0f, 0.0f}, EVERYTHING, false, NOTHING, 0, 0.0f, {}},
       1.0f,
       0.5f},
      {{"down onto a one-way platform",
        {0.5f, 3.0f},
        {0.0f, -2.0f},
        EVERYTHING,
        true,
        S5,
        TOP,
        0.375f,
        {0.5f, 2.25f}},
       1.0f,
       0.5f},
      {{"up through a one-way platform",
        {0.5f, 1.0f},
        {0.0f, 2.0f},
        EVERYTHING,
        false,
        NOTHING,
        0,
        0.0f,
        {}},
       1.0f,
       0.5f},
      {{"down through a one-way platform, ignoring it",
        {0.5f, 3.0f},
        {0.0f, -4.0f},
        throughOneWay(),
        true,
        S0,
        TOP,
        0.5f,
        {0.5f, 1.0f}},
       1.0f,
       0.5f},
      {{"into a mover",
        {13.0f, 0.0f},
        {1.0f, 0.0f},
        EVERYTHING,
        true,
        M1,
        LEFT,
        0.5f,
        {13.5f, 0.0f}},
       0.5f,
       1.0f},
      {{"into a mover whose mask lacks the asker's category",
        {13.0f, 0.0f},
        {1.0f, 0.0f},
        withCategory(1u),
        false,
        NOTHING,
        0,
        0.0f,
        {}},
       0.5f,
       1.0f},
      {{"into the ignored mover",
        {13.0f, 0.0f},
        {1.0f, 0.0f},
        ignoring(1),
        false,
        NOTHING,
        0,
        0.0f,
        {}},
       0.5f,
       1.0f},
      {{"up into a mover's bottom",
        {14.0f, -2.0f},
        {0.0f, 2.0f},
        EVERYTHING,
        true,
        M1,
        BOTTOM,
        0.5f,
        {14.0f, -1.0f}},
       1.0f,
       1.0f},
  };
  for (const boxCase& c : cases) {
    collisionCastHit hit{};
    // c.cast.start is the box's bottom-left corner, so a box 1 wide stops at x = 3 in front of the
    // wall at x = 4.
    const bool met = CollisionWorld_castBox(&world, c.cast.start, c.width, c.height,
                                            c.cast.translation, c.cast.filter, &hit);
    expectCast(c.cast, met, hit);
  }
}

// A world never built, with movers alone, has no cells: every query still finds them.
TEST(CollisionWorldQuery, AWorldWithoutStaticBoxesFindsItsMovers) {
  CollisionWorld world{};
  const collisionQueryFilter everything = COLLISION_QUERY_EVERYTHING;
  // With neither cells nor movers the queries have to come back empty-handed, not fail on a world
  // that is all zeros.
  EXPECT_EQ(CollisionWorld_queryPoint(&world, Vector2{0.0f, 0.0f}, everything, nullptr, nullptr),
            0);
  EXPECT_FALSE(CollisionWorld_castSegment(&world, Vector2{0.0f, 0.0f}, Vector2{9.0f, 0.0f},
                                          everything, nullptr));
  movingObject m{};
  m.position = Vector2{4.0f, 0.0f};
  m.width = 1.0f;
  m.height = 1.0f;
  CollisionWorld_addMover(&world, &m);
  EXPECT_EQ(CollisionWorld_queryPoint(&world, Vector2{4.5f, 0.5f}, everything, nullptr, nullptr),
            1);
  EXPECT_EQ(
      CollisionWorld_queryRectangle(&world, 0.0f, 0.0f, 8.0f, 1.0f, everything, nullptr, nullptr),
      1);
  collisionCastHit hit{};
  ASSERT_TRUE(CollisionWorld_castSegment(&world, Vector2{0.0f, 0.5f}, Vector2{8.0f, 0.0f},
                                         everything, &hit));
  // The mover's left face is at x = 4, half of the 8 units travelled.
  EXPECT_EQ(hit.fraction, 0.5f);
  // The box's right edge starts at x = 1 and has 3 units to go to the mover, a fraction of 3 / 64,
  // which is exact in binary. So the stopping place can be compared as exactly 3.
  ASSERT_TRUE(CollisionWorld_castBox(&world, Vector2{0.0f, 0.0f}, 1.0f, 1.0f, Vector2{64.0f, 0.0f},
                                     everything, &hit));
  EXPECT_EQ(hit.kind, COLLISION_CONTACT_MOVER);
  EXPECT_EQ(hit.position.x, 3.0f);
}

TEST_F(QueryEdges, AMoversQueryFilterIsWhatItsStepCollidesWith) {
  // Mover 1 has mask 2 from SetUp. Making the same category a sensor leaves nothing to collide
  // with, so the filter's mask must come out as 0.
  CollisionWorld_setMoverSensors(&world, 1, 2u);
  CollisionWorld_setMoverIgnoresOneWay(&world, 1, true);
  const collisionQueryFilter f = CollisionWorld_moverQueryFilter(&world, 1);
  EXPECT_EQ(f.mask, 0u);  // its only category is sensed, not collided with
  EXPECT_EQ(f.category, 2u);
  EXPECT_EQ(f.ignoredMover, 1);
  EXPECT_EQ(f.kinds, COLLISION_QUERY_STATIC | COLLISION_QUERY_MOVERS);
  EXPECT_EQ(f.ignoresOneWay, 1);
  // The world has movers 0 and 1 only. For an index past the end the filter lets all categories
  // through and ignores no mover, which -1 stands for.
  const collisionQueryFilter none = CollisionWorld_moverQueryFilter(&world, 2);
  EXPECT_EQ(none.mask, COLLISION_ALL_CATEGORIES);
  EXPECT_EQ(none.ignoredMover, -1);
}

}  // namespace
