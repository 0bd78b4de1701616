// An installed character on a floor: it walks right, jumps, and lands back on the floor.
#include <veltrane/Character.h>
#include <veltrane/CollisionWorld.h>

#include <cstdio>

int main() {
  using namespace veltrane;
  // Spans x from -10 to 30 with its top at y = 0, so the zero-initialised box starts resting
  // exactly on it.
  const staticObject floor{{-10.0f, -1.0f}, 40.0f, 1.0f};
  CollisionWorld world{};
  CollisionWorld_build(&world, &floor, 1);
  movingObject box{};
  box.width = 1.0f;
  box.height = 1.0f;
  const int32_t id = CollisionWorld_addMover(&world, &box);
  Character character{};
  Character_init(&character, &world, id, CharacterConfig_default());
  bool jumped = false;
  bool landed = false;
  for (int step = 0; step < 240; ++step) {
    // The third value is 1 for steps 10 to 19 and 0 otherwise.
    const characterIntent intent{1, 0, step >= 10 && step < 20 ? 1 : 0};
    const characterStepResult result = Character_step(&character, &world, intent);
    jumped |= result.jumped;
    // Counts a landing only once a jump has been seen, so contact with the floor before it cannot
    // satisfy the check.
    landed |= jumped && result.landed;
  }
  const movingObject* at = CollisionWorld_moverAt(&world, id);
  std::printf("character at %g %g, jumped %d, landed %d\n", static_cast<double>(at->position.x),
              static_cast<double>(at->position.y), jumped ? 1 : 0, landed ? 1 : 0);
  return jumped && landed && at->position.y == 0.0f && at->position.x > 20.0f ? 0 : 1;
}
