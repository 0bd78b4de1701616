// The world's step must give exactly what the plain loop gives (each mover in ascending id moved
// by its velocity and resolved by the full scan over the static boxes present, then the other
// movers): position, lastPosition, velocity and the warning, bit for bit, over seeded worlds of
// every kind, with static boxes added, moved and removed between steps.
#include <veltrane/CollisionWorld.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "Maze.h"
#include "SeededScenes.h"
#include "TestBoxes.h"
#include "WorldReference.h"

using namespace veltrane;

namespace {

// The seeded maker of worlds; its floats come from raw mt19937 output, the same on every library.
struct WorldMaker : SeededNumbers {
  WorldMaker() : SeededNumbers(20261223u) {}
  // Now and then a value replaced by NaN, an infinity, a huge value or raw bits.
  float spoil(float value) {
    if (below(40) != 0) return value;
    const float bad[] = {
        NAN, INFINITY, -INFINITY, 3.0e38f, -0.0f, 1.0e-40f, floatFromBits(random())};
    return bad[below(7)];
  }
};

enum worldKind {
  WORLD_MAZE,        // unit tiles of a maze, movers in its corridors
  WORLD_OPEN,        // a floor of tiles with blocks on it, movers falling and running over it
  WORLD_CROWD,       // movers packed side by side in a walled pen, pushing into each other
  WORLD_FAST,        // a maze crossed at tens to hundreds of units a step
  WORLD_TIES,        // everything on a 1/8 grid, so that contacts begin at exactly equal times
  WORLD_FREE,        // boxes and movers of any size and place
  WORLD_NON_FINITE,  // NaN, infinities, negative and zero sizes anywhere
  NUMBER_OF_WORLD_KINDS
};

const char* const WORLD_KIND_NAMES[] = {"maze", "open", "crowd",     "fast",
                                        "ties", "free", "non-finite"};

// The world as the plain loop sees it: every static box by index with whether it is present.
struct referenceWorld {
  std::vector<staticObject> statics;
  std::vector<uint8_t> present;
  std::vector<movingObject> movers;
};

std::vector<staticObject> presentBoxes(const referenceWorld& reference) {
  std::vector<staticObject> boxes;
  for (size_t i = 0; i < reference.statics.size(); ++i) {
    if (reference.present[i] != 0) boxes.push_back(reference.statics[i]);
  }
  return boxes;
}

void addMaze(WorldMaker* make, std::vector<staticObject>* statics, int side, Vector2 offset,
             std::vector<Vector2>* free) {
  Maze maze{};
  Maze_generate(&maze, side, side, make->random());
  for (int row = 0; row < maze.height; ++row) {
    for (int column = 0; column < maze.width; ++column) {
      const Vector2 at{offset.x + static_cast<float>(column),
                       offset.y + static_cast<float>(maze.height - 1 - row)};
      if (maze.wall[static_cast<size_t>(row * maze.width + column)] != 0) {
        statics->push_back(staticObject{at, 1.0f, 1.0f});
      } else {
        free->push_back(at);
      }
    }
  }
}

int numberOfMoversFor(WorldMaker* make) {
  const uint32_t r = make->below(100);
  if (r < 40) return 1 + static_cast<int>(make->below(4));
  if (r < 80) return 5 + static_cast<int>(make->below(36));
  if (r < 96) return 41 + static_cast<int>(make->below(110));
  return 151 + static_cast<int>(make->below(350));
}

// A static box of the kind near the given place, for building and for edits.
staticObject makeBox(WorldMaker* make, worldKind kind, Vector2 near) {
  switch (kind) {
    case WORLD_MAZE:
    case WORLD_FAST:
    case WORLD_OPEN:
    case WORLD_CROWD:
      return staticObject{
          Vector2{std::floor(near.x) + make->eighths(16), std::floor(near.y) + make->eighths(16)},
          0.125f * static_cast<float>(1 + make->below(16)),
          0.125f * static_cast<float>(1 + make->below(16))};
    case WORLD_TIES:
      return staticObject{Vector2{near.x + make->eighths(24), near.y + make->eighths(24)},
                          0.125f * static_cast<float>(1 + make->below(24)),
                          0.125f * static_cast<float>(1 + make->below(24))};
    case WORLD_NON_FINITE:
      return staticObject{
          Vector2{make->spoil(near.x + make->eighths(24)), make->spoil(near.y + make->eighths(24))},
          make->spoil(make->uniform(-1.0f, 4.0f)), make->spoil(make->uniform(-1.0f, 4.0f))};
    default:
      return staticObject{
          Vector2{near.x + make->uniform(-6.0f, 6.0f), near.y + make->uniform(-6.0f, 6.0f)},
          make->uniform(0.01f, 6.0f), make->uniform(0.01f, 6.0f)};
  }
}

Vector2 velocityFor(WorldMaker* make, worldKind kind) {
  Vector2 v{0.0f, 0.0f};
  switch (kind) {
    case WORLD_FAST:
      v = Vector2{make->uniform(-300.0f, 300.0f), make->uniform(-300.0f, 300.0f)};
      if (make->below(3) == 0)
        v = Vector2{make->uniform(-12.0f, 12.0f), make->uniform(-12.0f, 12.0f)};
      break;
    case WORLD_FREE: v = Vector2{make->uniform(-2.0f, 2.0f), make->uniform(-2.0f, 2.0f)}; break;
    case WORLD_OPEN:
      v = Vector2{make->eighths(4) * 0.25f, -0.125f * static_cast<float>(make->below(5))};
      break;
    default: v = Vector2{make->eighths(8) * 0.125f * 8.0f, make->eighths(8) * 0.125f * 8.0f};
  }
  // Axis-aligned motion now and then: into a corridor's end or along a wall.
  if (make->below(4) == 0) (make->below(2) != 0 ? v.x : v.y) = 0.0f;
  if (kind == WORLD_NON_FINITE) v = Vector2{make->spoil(v.x), make->spoil(v.y)};
  return v;
}

// A seeded world of the kind and its movers, in the world and in the plain loop's arrays.
void makeWorld(WorldMaker* make, worldKind kind, referenceWorld* reference) {
  reference->statics.clear();
  reference->movers.clear();
  std::vector<Vector2> free;
  const int numberOfMovers = numberOfMoversFor(make);
  const bool tiled = kind == WORLD_MAZE || kind == WORLD_FAST;
  if (tiled) {
    const int side = std::max(7, std::min(61, static_cast<int>(std::sqrt(8.0 * numberOfMovers)) +
                                                  5 + static_cast<int>(make->below(12))));
    addMaze(make, &reference->statics, side, Vector2{make->eighths(64), make->eighths(64)}, &free);
  } else if (kind == WORLD_OPEN) {
    const int across = 20 + static_cast<int>(make->below(40));
    for (int column = 0; column < across; ++column) {
      reference->statics.push_back(
          staticObject{Vector2{static_cast<float>(column), 0.0f}, 1.0f, 1.0f});
      if (make->below(6) == 0) {
        reference->statics.push_back(staticObject{
            Vector2{static_cast<float>(column), 1.0f + static_cast<float>(make->below(3))}, 1.0f,
            1.0f});
      }
      for (int row = 2; row < 8; ++row)
        free.push_back(Vector2{static_cast<float>(column), static_cast<float>(row)});
    }
  } else if (kind == WORLD_CROWD) {
    // A pen of walls around a block of cells each a mover's size.
    const int side =
        static_cast<int>(std::ceil(std::sqrt(static_cast<double>(numberOfMovers)))) + 1;
    const float cell = 0.125f * static_cast<float>(4 + make->below(5));
    const float extentOfPen = cell * static_cast<float>(side);
    reference->statics.push_back(staticObject{Vector2{-1.0f, -1.0f}, extentOfPen + 2.0f, 1.0f});
    reference->statics.push_back(
        staticObject{Vector2{-1.0f, extentOfPen}, extentOfPen + 2.0f, 1.0f});
    reference->statics.push_back(staticObject{Vector2{-1.0f, 0.0f}, 1.0f, extentOfPen});
    reference->statics.push_back(staticObject{Vector2{extentOfPen, 0.0f}, 1.0f, extentOfPen});
    for (int i = 0; i < side * side; ++i) {
      free.push_back(
          Vector2{cell * static_cast<float>(i % side), cell * static_cast<float>(i / side)});
    }
    for (size_t i = free.size(); i > 1; --i)
      std::swap(free[i - 1], free[make->below(static_cast<uint32_t>(i))]);
    for (int i = 0; i < numberOfMovers && i < static_cast<int>(free.size()); ++i) {
      movingObject m{};
      m.width = cell;
      m.height = cell;
      m.position = free[static_cast<size_t>(i)];
      m.velocity = Vector2{make->eighths(2) * 0.5f, make->eighths(2) * 0.5f};
      reference->movers.push_back(m);
    }
    reference->present.assign(reference->statics.size(), 1);
    return;
  } else {
    const int boxes = 6 + static_cast<int>(make->below(40)) + numberOfMovers / 2;
    const float spread = 12.0f + std::sqrt(static_cast<float>(numberOfMovers)) * 3.0f;
    for (int i = 0; i < boxes; ++i) {
      const Vector2 near{make->uniform(-spread, spread), make->uniform(-spread, spread)};
      reference->statics.push_back(makeBox(
          make, kind, kind == WORLD_TIES ? Vector2{std::floor(near.x), std::floor(near.y)} : near));
    }
    for (int i = 0; i < numberOfMovers * 2; ++i) {
      const Vector2 p{make->uniform(-spread, spread), make->uniform(-spread, spread)};
      free.push_back(kind == WORLD_FREE ? p : Vector2{std::floor(p.x), std::floor(p.y)});
    }
  }
  // Shuffle some arrays, so that index order is not raster order.
  if (make->below(3) == 0) {
    for (size_t i = reference->statics.size(); i > 1; --i) {
      std::swap(reference->statics[i - 1],
                reference->statics[make->below(static_cast<uint32_t>(i))]);
    }
  }
  reference->present.assign(reference->statics.size(), 1);
  for (int i = 0; i < numberOfMovers && !free.empty(); ++i) {
    movingObject m{};
    const bool onEighths = kind != WORLD_FREE;
    m.width =
        onEighths ? 0.125f * static_cast<float>(2 + make->below(7)) : make->uniform(0.05f, 3.0f);
    m.height =
        onEighths ? 0.125f * static_cast<float>(2 + make->below(7)) : make->uniform(0.05f, 3.0f);
    const Vector2 at = free[make->below(static_cast<uint32_t>(free.size()))];
    m.position = Vector2{at.x + (onEighths ? 0.125f * static_cast<float>(make->below(3)) : 0.0f),
                         at.y + (onEighths ? 0.125f * static_cast<float>(make->below(3)) : 0.0f)};
    m.velocity = velocityFor(make, kind);
    if (kind == WORLD_NON_FINITE) {
      m.position = Vector2{make->spoil(m.position.x), make->spoil(m.position.y)};
      m.width = make->spoil(m.width);
      m.height = make->spoil(m.height);
    }
    reference->movers.push_back(m);
  }
}

// A few edits of the static boxes, made to both; the world's pushes are copied to the plain loop.
void editBoxes(WorldMaker* make, worldKind kind, referenceWorld* reference, CollisionWorld* world) {
  for (int edits = 1 + static_cast<int>(make->below(4)); edits > 0; --edits) {
    const uint32_t what = make->below(3);
    const int32_t n = static_cast<int32_t>(reference->statics.size());
    Vector2 near{0.0f, 0.0f};
    if (!reference->movers.empty()) {
      near =
          reference->movers[make->below(static_cast<uint32_t>(reference->movers.size()))].position;
      if (!std::isfinite(near.x) || !std::isfinite(near.y) || std::fabs(near.x) > 1.0e6f ||
          std::fabs(near.y) > 1.0e6f) {
        near = Vector2{0.0f, 0.0f};
      }
    }
    if (what == 0 || n == 0) {
      const staticObject box = makeBox(make, kind, near);
      const int32_t index = CollisionWorld_addStaticObject(world, &box);
      ASSERT_EQ(index, n);
      reference->statics.push_back(box);
      reference->present.push_back(1);
    } else {
      const int32_t index = static_cast<int32_t>(make->below(static_cast<uint32_t>(n)));
      if (reference->present[static_cast<size_t>(index)] == 0) continue;
      if (what == 1) {
        const staticObject moved = makeBox(make, kind, near);
        CollisionWorld_moveStaticObject(world, index, moved.position);
        reference->statics[static_cast<size_t>(index)].position = moved.position;
      } else {
        CollisionWorld_removeStaticObject(world, index);
        reference->present[static_cast<size_t>(index)] = 0;
      }
    }
  }
  for (size_t i = 0; i < reference->movers.size(); ++i) {
    reference->movers[i] = *CollisionWorld_mover(world, static_cast<int32_t>(i));
  }
}

// Where a difference was found; built only for a failure, a message per scene being slow.
#define AT(what)                                                                                   \
  what << " in " << WORLD_KIND_NAMES[kind] << " world " << number << " step " << step << " mover " \
       << i << " of " << reference.movers.size()

// Scenes (one mover's step each) in the differential test. Under a sanitizer, which runs some ten
// times slower, a tenth of them, so that the suite stays within its time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const long DIFFERENTIAL_SCENES = 100000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const long DIFFERENTIAL_SCENES = 100000;
#else
const long DIFFERENTIAL_SCENES = 1000000;
#endif
#else
const long DIFFERENTIAL_SCENES = 1000000;
#endif

TEST(CollisionWorld, StepsEveryWorldKindBitForBitAsThePlainLoop) {
  WorldMaker make;
  referenceWorld reference;
  std::vector<staticObject> obstacles;
  long scenes = 0;
  long scenesWithContact = 0;
  long warnings = 0;
  StderrCounter errors;
  for (int number = 0; scenes < DIFFERENTIAL_SCENES; ++number) {
    const worldKind kind = static_cast<worldKind>(number % NUMBER_OF_WORLD_KINDS);
    makeWorld(&make, kind, &reference);
    CollisionWorld world{};
    CollisionWorld_build(&world, reference.statics.data(),
                         static_cast<int>(reference.statics.size()));
    for (const movingObject& m : reference.movers) {
      const int32_t id = CollisionWorld_addMover(&world, &m);
      ASSERT_EQ(id, static_cast<int32_t>(&m - reference.movers.data()));
    }
    for (int step = 0; step < 4; ++step) {
      if (step > 0 && make.below(3) == 0) {
        editBoxes(&make, kind, &reference, &world);
        if (HasFatalFailure()) return;
      }
      const std::vector<staticObject> present = presentBoxes(reference);
      const std::vector<movingObject> startOfStep = reference.movers;
      const long before = errors.written();
      referenceStep(&reference.movers, present, &obstacles);
      const long afterReference = errors.written();
      CollisionWorld_step(&world);
      const long afterWorld = errors.written();
      EXPECT_EQ(afterWorld - afterReference, afterReference - before)
          << "the warning in " << WORLD_KIND_NAMES[kind] << " world " << number << " step " << step;
      warnings += afterReference > before ? 1 : 0;
      for (size_t i = 0; i < reference.movers.size(); ++i) {
        const movingObject& expected = reference.movers[i];
        const movingObject& got = *CollisionWorld_moverAt(&world, static_cast<int32_t>(i));
        if (!sameMoverBits(got, expected)) {
          ADD_FAILURE() << AT("position, lastPosition or velocity") << ": got (" << got.position.x
                        << ", " << got.position.y << ") expected (" << expected.position.x << ", "
                        << expected.position.y << ")";
          return;
        }
        // A contact leaves the box short of where its velocity alone would have taken it.
        const movingObject& start = startOfStep[i];
        const bool stopped =
            bitsOf(expected.position.x) != bitsOf(start.position.x + start.velocity.x) ||
            bitsOf(expected.position.y) != bitsOf(start.position.y + start.velocity.y);
        scenesWithContact += stopped ? 1 : 0;
      }
      scenes += static_cast<long>(reference.movers.size());
    }
  }
  // The scenes must exercise what they are meant to: contacts in a good share of them.
  EXPECT_GT(scenesWithContact, scenes / 10);
  std::printf("%ld scenes, %ld of them stopped or slid, %ld steps warned\n", scenes,
              scenesWithContact, warnings);
}

}  // namespace
