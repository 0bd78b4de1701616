#pragma once
// Seeded scenes where the collision's rules are easiest to get subtly wrong: far from the origin,
// where epsilon is below a float's spacing; on maps whose tiles are 24 pixels, where coordinates
// are not binary fractions; and motion of tens of units a step. The resolution tests compare the
// shipped pass on them with a plain form of it.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <veltrane/CollisionSystem.h>

namespace hardScenes {

using veltrane::movingObject;
using veltrane::staticObject;
using veltrane::Vector2;

// A moving box on one step and the static boxes around it.
struct Scene {
  movingObject box;                   // lastPosition, position and velocity set as a step leaves it
  std::vector<staticObject> statics;  // in array order
};

// Where scenes are put: the demo's arena, just past 256 units (where epsilon first rounds away),
// the edge of a 1000 x 1000 maze, and on up to the levels' limit of 2^24 units.
static const float OFFSETS[] = {0.0f,      300.0f,     -500.0f,    511.0f,       4096.0f,
                                -65536.0f, 1048576.0f, 8388608.0f, -16777152.0f, 16777215.0f};

inline void startStep(movingObject* box, Vector2 from, Vector2 velocity) {
  box->lastPosition = from;
  box->velocity = velocity;
  box->position = Vector2{from.x + velocity.x, from.y + velocity.y};
}

// Makes the kinds of scene from one seed.
struct Maker {
  std::mt19937 random;

  explicit Maker(uint32_t seed) : random(seed) {}

  int between(int low, int high) {
    return low + static_cast<int>(random() % static_cast<uint32_t>(high - low + 1));
  }
  float uniform(float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(random);
  }

  // Unit tiles about an offset, and a box standing on one, pressed into it, sliding, or flying by
  // on the demo's grid of 1/8 (or the float spacing, where that is coarser): the demo's motion
  // moved far from the origin.
  Scene farFromTheOrigin() {
    Scene scene{};
    const float offset = OFFSETS[random() % (sizeof OFFSETS / sizeof OFFSETS[0])];
    const float spacing = std::nextafter(std::fabs(offset), INFINITY) - std::fabs(offset);
    const float step = std::max(0.125f, spacing);
    const float oy = offset == 0.0f ? 0.0f : offset - 7.0f;
    for (int i = between(1, 12); i > 0; --i) {
      const float x = offset + static_cast<float>(between(-4, 4));
      const float y = oy + static_cast<float>(between(-4, 4));
      scene.statics.push_back(staticObject{Vector2{x, y}, 1.0f, 1.0f});
    }
    const staticObject& on = scene.statics[random() % scene.statics.size()];
    Vector2 from{offset + step * static_cast<float>(between(-40, 40)),
                 oy + step * static_cast<float>(between(-40, 40))};
    if (random() % 2 == 0) {
      // Standing on, or against a side of, one of the tiles, shifted along that face.
      const int side = between(0, 3);
      const float along = step * static_cast<float>(between(-8, 8));
      from = side == 0   ? Vector2{on.position.x + along, on.position.y + on.height}
             : side == 1 ? Vector2{on.position.x + along, on.position.y - 1.0f}
             : side == 2 ? Vector2{on.position.x - 1.0f, on.position.y + along}
                         : Vector2{on.position.x + on.width, on.position.y + along};
    }
    const float speed = random() % 4 == 0 ? 2.0f : 0.125f;
    const Vector2 velocity{std::round(uniform(-1.0f, 1.0f) * speed / step) * step,
                           std::round(uniform(-1.0f, 1.0f) * speed / step) * step};
    scene.box.width = 1.0f;
    scene.box.height = 1.0f;
    startStep(&scene.box, from, velocity);
    return scene;
  }

  // A map of 24-pixel tiles: unit tiles, and a box at coordinates read from pixels such as 37.3,
  // often aimed so that its corner meets a tile's corner on the way.
  Scene pixelCoordinates() {
    Scene scene{};
    const float offset = static_cast<float>(between(-600, 600));
    for (int i = between(1, 8); i > 0; --i) {
      scene.statics.push_back(staticObject{
          Vector2{offset + static_cast<float>(between(-3, 3)), static_cast<float>(between(-3, 3))},
          1.0f, 1.0f});
    }
    const float pixels = 24.0f;
    scene.box.width = static_cast<float>(between(8, 30)) / pixels;
    scene.box.height = static_cast<float>(between(8, 30)) / pixels;
    const Vector2 velocity{static_cast<float>(between(-60, 60)) * 0.1f / pixels,
                           static_cast<float>(between(-60, 60)) * 0.1f / pixels};
    Vector2 from{offset + (37.3f + static_cast<float>(between(-72, 72))) / pixels,
                 (37.3f + static_cast<float>(between(-72, 72))) / pixels};
    if (random() % 2 == 0) {
      // The box's leading corner passes through a corner of a tile at a fraction of the step.
      const staticObject& t = scene.statics[random() % scene.statics.size()];
      const float cornerX = random() % 2 == 0 ? t.position.x : t.width + t.position.x;
      const float cornerY = random() % 2 == 0 ? t.position.y : t.height + t.position.y;
      const float leadX = velocity.x > 0.0f ? scene.box.width : 0.0f;
      const float leadY = velocity.y > 0.0f ? scene.box.height : 0.0f;
      const float fraction = static_cast<float>(between(1, 23)) / pixels;
      from =
          Vector2{cornerX - fraction * velocity.x - leadX, cornerY - fraction * velocity.y - leadY};
    }
    startStep(&scene.box, from, velocity);
    return scene;
  }

  // Motion of 20 to 300 units a step through walls and blocks laid along it, some of them with
  // their near face a few float steps before where the motion ends.
  Scene fastMotion() {
    Scene scene{};
    scene.box.width = uniform(0.05f, 3.0f);
    scene.box.height = uniform(0.05f, 3.0f);
    const Vector2 from{uniform(-1000.0f, 1000.0f), uniform(-1000.0f, 1000.0f)};
    const float speed = uniform(20.0f, 300.0f);
    const float slope = random() % 3 == 0 ? 0.0f : uniform(-1.0f, 1.0f);
    Vector2 velocity =
        random() % 2 == 0 ? Vector2{speed, speed * slope} : Vector2{speed * slope, speed};
    if (random() % 2 == 0) velocity.x = -velocity.x;
    if (random() % 2 == 0) velocity.y = -velocity.y;
    startStep(&scene.box, from, velocity);
    const bool alongX = std::fabs(velocity.x) >= std::fabs(velocity.y);
    for (int i = between(1, 6); i > 0; --i) {
      const float f = uniform(0.0f, 1.1f);
      const float thickness = random() % 2 == 0 ? uniform(0.01f, 0.5f) : uniform(0.5f, 40.0f);
      const float across = uniform(0.5f, 60.0f);
      const Vector2 at{from.x + velocity.x * f, from.y + velocity.y * f};
      staticObject wall =
          alongX ? staticObject{Vector2{at.x, at.y - across * 0.5f}, thickness, across}
                 : staticObject{Vector2{at.x - across * 0.5f, at.y}, across, thickness};
      if (random() % 3 == 0) {
        // The near face a few float steps inside the motion's end, where a contact's time rounds
        // to 1.
        const movingObject& b = scene.box;
        float face = 0.0f;
        if (alongX) {
          face = velocity.x > 0.0f ? b.width + b.position.x : b.position.x;
        } else {
          face = velocity.y > 0.0f ? b.height + b.position.y : b.position.y;
        }
        const bool forwards = alongX ? velocity.x > 0.0f : velocity.y > 0.0f;
        for (int k = between(0, 40); k > 0; --k)
          face = std::nextafter(face, forwards ? -INFINITY : INFINITY);
        float* low = alongX ? &wall.position.x : &wall.position.y;
        const float size = alongX ? wall.width : wall.height;
        *low = forwards ? face : face - size;
      }
      scene.statics.push_back(wall);
    }
    return scene;
  }
};

}  // namespace hardScenes
