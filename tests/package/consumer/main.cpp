// Moves a box right along a floor of unit tiles until a wall stops it, through the grid.
#include <veltrane/CollisionGrid.h>

#include <cstdio>
#include <vector>

bool dropsOntoTheFloorBesideAGlobalVector2();

int main() {
  using namespace veltrane;
  std::vector<staticObject> boxes;
  for (int column = 0; column < 20; ++column) {
    boxes.push_back(staticObject{Vector2{static_cast<float>(column), 0.0f}, 1.0f, 1.0f});
  }
  boxes.push_back(staticObject{Vector2{10.0f, 1.0f}, 1.0f, 3.0f});  // a wall on the floor

  CollisionGrid grid{};
  CollisionGrid_build(&grid, boxes.data(), static_cast<int>(boxes.size()));

  movingObject box{};
  box.position = Vector2{2.0f, 1.0f};
  box.width = 1.0f;
  box.height = 1.0f;
  box.velocity = Vector2{0.125f, -0.125f};  // along the floor and pressing into it
  for (int step = 0; step < 120; ++step) {
    box.lastPosition = box.position;
    box.position.x = box.position.x + box.velocity.x;
    box.position.y = box.position.y + box.velocity.y;
    CollisionGrid_resolveCollisions(&grid, &box);
    box.velocity.y = -0.125f;  // gravity of a kind: keep pressing into the floor
  }
  std::printf("stopped at %g, %g\n", box.position.x, box.position.y);
  // Against the wall's left face and on the floor's top.
  const bool stopped = box.position.x == 9.0f && box.position.y == 1.0f;
  const bool dropped = dropsOntoTheFloorBesideAGlobalVector2();
  std::printf("beside a global Vector2: %s\n", dropped ? "landed" : "did not land");
  return stopped && dropped ? 0 : 1;
}
