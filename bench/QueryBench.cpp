// How fast the collision world's queries are: points, rectangles, segment and box casts and the
// box-beside test in the 1,000,000-tile maze with movers in its corridors, and a long diagonal
// cast through an open field of pillars that meets none of them, against the rectangle query
// over that cast's bounding rectangle.
#include <benchmark/benchmark.h>

#include <veltrane/CollisionWorld.h>

#include <cmath>
#include <random>
#include <vector>

#include "Maze.h"

using namespace veltrane;

namespace {

const int kQueries = 1 << 14;

// The maze of 1001 x 1001 unit tiles, its walls as static boxes in raster order, and a thousand
// movers in its corridors.
struct mazeWorld {
  CollisionWorld world{};
  std::vector<Vector2> corridors;  // bottom-left corners of free tiles
};

const mazeWorld& maze() {
  static mazeWorld* built = [] {
    mazeWorld* w = new mazeWorld;
    Maze m{};
    Maze_generate(&m, 1001, 1001, 2026u);
    std::vector<staticObject> walls;
    for (int row = 0; row < m.height; ++row) {
      for (int column = 0; column < m.width; ++column) {
        const Vector2 at{static_cast<float>(column), static_cast<float>(m.height - 1 - row)};
        if (m.wall[static_cast<size_t>(row * m.width + column)] != 0) {
          walls.push_back(staticObject{at, 1.0f, 1.0f});
        } else {
          w->corridors.push_back(at);
        }
      }
    }
    CollisionWorld_build(&w->world, walls.data(), static_cast<int>(walls.size()));
    std::mt19937 random(7u);
    for (int i = 0; i < 1000; ++i) {
      movingObject mover{};
      mover.position = w->corridors[random() % w->corridors.size()];
      mover.position.x += 0.25f;
      mover.width = 0.5f;
      mover.height = 0.5f;
      CollisionWorld_addMover(&w->world, &mover);
    }
    CollisionWorld_step(&w->world);
    return w;
  }();
  return *built;
}

// Points in the corridors, offset on a 1/8 grid, and a translation of up to `reach` each way.
std::vector<Vector2> pointsIn(const mazeWorld& w, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Vector2> points;
  for (int i = 0; i < kQueries; ++i) {
    Vector2 p = w.corridors[random() % w.corridors.size()];
    p.x += 0.125f * static_cast<float>(random() % 8);
    p.y += 0.125f * static_cast<float>(random() % 8);
    points.push_back(p);
  }
  return points;
}

std::vector<Vector2> translations(uint32_t seed, float reach) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> spread(-reach, reach);
  std::vector<Vector2> result;
  for (int i = 0; i < kQueries; ++i) result.push_back(Vector2{spread(random), spread(random)});
  return result;
}

void BM_PointQuery(benchmark::State& state) {
  const mazeWorld& w = maze();
  const std::vector<Vector2> points = pointsIn(w, 1u);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CollisionWorld_queryPoint(
        &w.world, points[i++ % kQueries], COLLISION_QUERY_EVERYTHING, nullptr, nullptr));
  }
}
BENCHMARK(BM_PointQuery);

// A 2 x 2 rectangle around a point of a corridor: the boxes a small mover might overlap.
void BM_RectangleQuery(benchmark::State& state) {
  const mazeWorld& w = maze();
  const std::vector<Vector2> points = pointsIn(w, 2u);
  size_t i = 0;
  for (auto _ : state) {
    const Vector2 p = points[i++ % kQueries];
    benchmark::DoNotOptimize(
        CollisionWorld_queryRectangle(&w.world, p.x - 1.0f, p.y - 1.0f, p.x + 1.0f, p.y + 1.0f,
                                      COLLISION_QUERY_EVERYTHING, nullptr, nullptr));
  }
}
BENCHMARK(BM_RectangleQuery);

// Segments of up to `reach` units each way from a corridor, far beyond the maze at the most:
// its walls stop most soon.
void BM_SegmentCast(benchmark::State& state) {
  const mazeWorld& w = maze();
  const std::vector<Vector2> points = pointsIn(w, 3u);
  const std::vector<Vector2> moves = translations(4u, static_cast<float>(state.range(0)));
  size_t i = 0;
  collisionCastHit hit{};
  for (auto _ : state) {
    const size_t k = i++ % kQueries;
    benchmark::DoNotOptimize(CollisionWorld_castSegment(&w.world, points[k], moves[k],
                                                        COLLISION_QUERY_EVERYTHING, &hit));
  }
}
BENCHMARK(BM_SegmentCast)->Arg(1)->Arg(16)->Arg(1000)->Arg(1000000);

// A 0.5 x 0.5 box cast up to an eighth of the argument in units each way: a step's motion, a
// fast one's, and one across fifty units of the maze.
void BM_BoxCast(benchmark::State& state) {
  const mazeWorld& w = maze();
  const std::vector<Vector2> points = pointsIn(w, 5u);
  const std::vector<Vector2> moves = translations(6u, static_cast<float>(state.range(0)) / 8.0f);
  size_t i = 0;
  collisionCastHit hit{};
  for (auto _ : state) {
    const size_t k = i++ % kQueries;
    benchmark::DoNotOptimize(CollisionWorld_castBox(&w.world, points[k], 0.5f, 0.5f, moves[k],
                                                    COLLISION_QUERY_EVERYTHING, &hit));
  }
}
BENCHMARK(BM_BoxCast)->Arg(1)->Arg(16)->Arg(400);

void BM_BoxBeside(benchmark::State& state) {
  const mazeWorld& w = maze();
  int32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CollisionWorld_boxBeside(&w.world, id, COLLISION_FACE_BOTTOM, 0.125f, nullptr));
    id = (id + 1) % 1000;
  }
}
BENCHMARK(BM_BoxBeside);

// A field of 1 x 1 pillars every 4 units over 2000 x 2000 (250,000 of them); the line y = x + 2
// runs between them all.
const CollisionWorld& field() {
  static CollisionWorld* built = [] {
    CollisionWorld* w = new CollisionWorld{};
    std::vector<staticObject> pillars;
    for (int row = 0; row < 500; ++row) {
      for (int column = 0; column < 500; ++column) {
        pillars.push_back(
            staticObject{Vector2{4.0f * static_cast<float>(column), 4.0f * static_cast<float>(row)},
                         1.0f, 1.0f});
      }
    }
    CollisionWorld_build(w, pillars.data(), static_cast<int>(pillars.size()));
    return w;
  }();
  return *built;
}

// The diagonal of `length` units between the pillars: every cell along it is visited.
void BM_SegmentCastBetweenPillars(benchmark::State& state) {
  const CollisionWorld& w = field();
  const float length = static_cast<float>(state.range(0));
  collisionCastHit hit{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(CollisionWorld_castSegment(
        &w, Vector2{0.5f, 2.5f}, Vector2{length, length}, COLLISION_QUERY_EVERYTHING, &hit));
  }
}
BENCHMARK(BM_SegmentCastBetweenPillars)->Arg(16)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The rectangle query over the same diagonal's bounding rectangle, which holds length^2 / 16
// pillars: what gathering a cast's rectangle would cost.
void BM_RectangleOfThatSegment(benchmark::State& state) {
  const CollisionWorld& w = field();
  const float length = static_cast<float>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CollisionWorld_queryRectangle(&w, 0.5f, 2.5f, 0.5f + length, 2.5f + length,
                                      COLLISION_QUERY_EVERYTHING, nullptr, nullptr));
  }
}
BENCHMARK(BM_RectangleOfThatSegment)->Arg(16)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
