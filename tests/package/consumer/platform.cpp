// Two boxes and a rising platform in a collision world: the player stands on the platform and
// rides it up, the walker walks along the floor until a wall stops it.
#include <veltrane/CollisionWorld.h>

#include <cstdio>

int main() {
  using namespace veltrane;
  const staticObject level[] = {
      {{-10.0f, -1.0f}, 20.0f, 1.0f},  // 0: the floor
      {{6.0f, 0.0f}, 1.0f, 8.0f},      // 1: a wall on the right
  };
  CollisionWorld world{};
  CollisionWorld_build(&world, level, 2);
  const staticObject platformBox{{-3.0f, 0.0f}, 4.0f, 0.5f};
  const int32_t platform = CollisionWorld_addStaticObject(&world, &platformBox);  // index 2

  movingObject box{};
  box.width = 1.0f;
  box.height = 1.0f;
  box.position = Vector2{-2.0f, 0.5f};  // standing on the platform
  const int32_t player = CollisionWorld_addMover(&world, &box);
  box.position = Vector2{2.0f, 0.0f};  // on the floor
  const int32_t walker = CollisionWorld_addMover(&world, &box);

  for (int step = 0; step < 120; ++step) {
    // The platform rises by 1/32 a step, pushing up the box that stands on it.
    const Vector2 at = CollisionWorld_staticObject(&world, platform)->position;
    CollisionWorld_moveStaticObject(&world, platform, Vector2{at.x, at.y + 0.03125f});
    // Velocities are a step's displacement: both fall, the walker walks right.
    CollisionWorld_mover(&world, player)->velocity = Vector2{0.0f, -0.0625f};
    CollisionWorld_mover(&world, walker)->velocity = Vector2{0.125f, -0.0625f};
    CollisionWorld_step(&world);
  }

  const Vector2 p = CollisionWorld_moverAt(&world, player)->position;
  const Vector2 w = CollisionWorld_moverAt(&world, walker)->position;
  const bool playerOnPlatform =
      (CollisionWorld_contactFlags(&world, player) & COLLISION_ON_FLOOR) &&
      CollisionWorld_floorObject(&world, player) == platform;
  const bool walkerAtWall = (CollisionWorld_contactFlags(&world, walker) & COLLISION_ON_WALL) != 0;
  std::printf("player at (%g, %g)%s, walker at (%g, %g)%s\n", p.x, p.y,
              playerOnPlatform ? " on the platform" : "", w.x, w.y,
              walkerAtWall ? " against the wall" : "");
  // The platform rose 120 / 32 = 3.75 to a top of 4.25; the wall's left face is at 6.
  return p.y == 4.25f && playerOnPlatform && w.x == 5.0f && w.y == 0.0f && walkerAtWall ? 0 : 1;
}
