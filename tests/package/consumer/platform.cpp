// Two boxes and a carrying platform in a collision world: the player stands on the platform and
// rides it up and to the right, the walker walks along the floor until a wall stops it.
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
  // Moved, it takes what stands on it along; without this it would only push it up.
  CollisionWorld_setStaticObjectCarries(&world, platform, true);

  movingObject box{};
  box.width = 1.0f;
  box.height = 1.0f;
  box.velocity = Vector2{0.0f, -0.0625f};  // falling: a step's displacement
  box.position = Vector2{-2.0f, 0.5f};     // standing on the platform
  const int32_t player = CollisionWorld_addMover(&world, &box);
  box.position = Vector2{2.0f, 0.0f};  // on the floor
  const int32_t walker = CollisionWorld_addMover(&world, &box);
  // A first step finds the player standing on the platform (its floor box).
  CollisionWorld_step(&world);

  for (int step = 0; step < 120; ++step) {
    // The platform moves up and right by 1/32 a step, carrying the player with it.
    const Vector2 at = CollisionWorld_staticObject(&world, platform)->position;
    CollisionWorld_moveStaticObject(&world, platform, Vector2{at.x + 0.03125f, at.y + 0.03125f});
    // Both fall, the walker walks right.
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
  // The platform moved 120 / 32 = 3.75 each way, to a top of 4.25, and the player with it; the
  // wall's left face is at 6.
  const bool carried = p.x == 1.75f && p.y == 4.25f;
  return carried && playerOnPlatform && w.x == 5.0f && w.y == 0.0f && walkerAtWall ? 0 : 1;
}
