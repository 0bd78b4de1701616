#include "Crowd.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace veltrane {

namespace {

// splitmix64's finaliser: every bit of the input reaches every bit of the output, so the walk of
// neighbouring ids and steps is unrelated. Spelled out so that no library's numbers enter.
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  x ^= x >> 31;
  return x;
}

struct overlapFound {
  bool found;  // set by the visit
};

void markOverlap(void* context, int) { static_cast<overlapFound*>(context)->found = true; }

bool overlapsAnyBox(const CollisionGrid* grid, float left, float bottom, float right, float top) {
  overlapFound result{false};
  CollisionGrid_forEachOverlapping(grid, left, bottom, right, top, markOverlap, &result);
  return result.found;
}

}  // namespace

std::vector<Vector2> Crowd_freeTiles(const CollisionGrid* grid, Bounds bounds) {
  std::vector<Vector2> tiles;
  const float firstX = std::ceil(bounds.left);
  const float firstY = std::ceil(bounds.bottom);
  for (float y = firstY; y + 1.0f <= bounds.top; y = y + 1.0f) {
    for (float x = firstX; x + 1.0f <= bounds.right; x = x + 1.0f) {
      if (!overlapsAnyBox(grid, x, y, x + 1.0f, y + 1.0f)) {
        tiles.push_back(Vector2{x, y});
      }
    }
  }
  return tiles;
}

static movingObject boxAtRest(Vector2 position) {
  movingObject box{};
  box.position = position;
  box.lastPosition = position;
  box.velocity = Vector2{0.0f, 0.0f};
  box.width = 1.0f;
  box.height = 1.0f;
  return box;
}

bool Crowd_place(Crowd* self, const CollisionGrid* grid, Bounds bounds, Vector2 start,
                 int32_t numberOfMovers, uint32_t seed, std::string* error) {
  std::vector<Vector2> tiles = Crowd_freeTiles(grid, bounds);
  // The player's box need not sit on a whole-number corner; no walker may overlap it.
  size_t kept = 0;
  for (const Vector2& tile : tiles) {
    const bool underPlayer = tile.x < start.x + 1.0f && start.x < tile.x + 1.0f &&
                             tile.y < start.y + 1.0f && start.y < tile.y + 1.0f;
    if (!underPlayer) {
      tiles[kept++] = tile;
    }
  }
  tiles.resize(kept);
  const size_t walkers = numberOfMovers > 1 ? static_cast<size_t>(numberOfMovers - 1) : 0;
  if (walkers > tiles.size()) {
    *error = "a crowd of " + std::to_string(numberOfMovers) + " needs " + std::to_string(walkers) +
             " free tiles besides the start; the level has " + std::to_string(tiles.size());
    return false;
  }
  // The first walkers entries of a seeded Fisher-Yates shuffle.
  for (size_t i = 0; i < walkers; ++i) {
    const uint64_t r = mix((static_cast<uint64_t>(seed) << 32) ^ i);
    const size_t j = i + static_cast<size_t>(r % (tiles.size() - i));
    std::swap(tiles[i], tiles[j]);
  }
  // Ids in the order of the rows, bottom first, so that movers near each other in the level are
  // near each other in memory: a step then finds most of what it reads already in the caches.
  std::sort(tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(walkers),
            [](Vector2 a, Vector2 b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
  self->world = CollisionWorld{};
  CollisionWorld_build(&self->world, CollisionGrid_staticObjects(grid),
                       CollisionGrid_numberOfStaticObjects(grid));
  // The player and the walkers: room for exactly them.
  CollisionWorld_reserveMovers(&self->world, static_cast<int32_t>(walkers) + 1);
  const movingObject player = boxAtRest(start);
  CollisionWorld_addMover(&self->world, &player);
  for (size_t i = 0; i < walkers; ++i) {
    const movingObject walker = boxAtRest(tiles[i]);
    CollisionWorld_addMover(&self->world, &walker);
  }
  self->numberOfMovers = static_cast<int32_t>(walkers) + 1;
  self->seed = seed;
  self->peerMover = -1;
  self->shownPlayer = 0;
  self->steps = 0;
  self->lastStepSeconds = 0.0;
  return true;
}

void Crowd_walk(uint32_t seed, int32_t id, int64_t step, movingObject* mover) {
  // Staggered by id, so that the crowd's turns spread over the period.
  if ((step + id) % CROWD_STEER_PERIOD != 0) {
    return;
  }
  const uint64_t r = mix(mix((static_cast<uint64_t>(seed) << 32) ^ static_cast<uint32_t>(id)) ^
                         static_cast<uint64_t>(step));
  const int32_t key = static_cast<int32_t>(r & 3u);
  const bool release = (r >> 8) % 3u == 0;
  // Left, up, right, down; a release clears only an intent that still points the key's way.
  int32_t* axis = key % 2 == 0 ? &mover->moveX : &mover->moveY;
  const int32_t direction = key == 0 || key == 3 ? -1 : 1;
  if (!release) {
    *axis = direction;
  } else if (*axis == direction) {
    *axis = 0;
  }
}

void Crowd_stepPlayer(Crowd* self, int32_t moveX, int32_t moveY) {
  movingObject* player = CollisionWorld_mover(&self->world, 0);
  player->moveX = moveX;
  player->moveY = moveY;
  for (int32_t id = 0; id < self->numberOfMovers; ++id) {
    movingObject* mover = CollisionWorld_mover(&self->world, id);
    if (id != 0 && id != self->peerMover) {
      Crowd_walk(self->seed, id, self->steps, mover);
    }
    mover->velocity.x = steer(mover->velocity.x, mover->moveX);
    mover->velocity.y = steer(mover->velocity.y, mover->moveY);
  }
  self->stepped = *player;
  const auto before = std::chrono::steady_clock::now();
  CollisionWorld_step(&self->world);
  const auto after = std::chrono::steady_clock::now();
  self->lastStepSeconds = std::chrono::duration<double>(after - before).count();
  ++self->steps;
}

void Crowd_step(Crowd* self, Simulation* simulation) {
  Crowd_stepPlayer(self, simulation->box.moveX, simulation->box.moveY);
  simulation->box = *CollisionWorld_moverAt(&self->world, 0);
  ++simulation->steps;
}

void Scene_addCrowdBox(Scene* self, const movingObject& m) {
  const View& view = self->view;
  const float right = m.position.x + m.width;
  const float top = m.position.y + m.height;
  if (!(right > view.left && m.position.x < view.right && top > view.bottom &&
        m.position.y < view.top)) {
    return;
  }
  const float b = BORDER_WIDTH;
  const float x = m.position.x;
  const float y = m.position.y;
  self->rects.push_back(sceneRect{x, y, x + b, top, CROWD_BORDER_COLOR});
  self->rects.push_back(sceneRect{right - b, y, right, top, CROWD_BORDER_COLOR});
  self->rects.push_back(sceneRect{x, y, right, y + b, CROWD_BORDER_COLOR});
  self->rects.push_back(sceneRect{x, top - b, right, top, CROWD_BORDER_COLOR});
  self->rects.push_back(sceneRect{x + b, y + b, right - b, top - b, CROWD_COLOR});
}

void Scene_addCrowd(Scene* self, const Crowd* crowd) {
  for (int32_t id = 0; id < crowd->numberOfMovers; ++id) {
    if (id != crowd->shownPlayer)
      Scene_addCrowdBox(self, *CollisionWorld_moverAt(&crowd->world, id));
  }
}

}  // namespace veltrane
