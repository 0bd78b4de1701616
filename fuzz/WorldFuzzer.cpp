// Turns arbitrary bytes into a collision world (static boxes and movers) and a run of commands:
// steps, static boxes added, moved and removed, velocities and places written, and walks over the
// boxes overlapping a rectangle. Every step must give the plain loop's bits (each mover in
// ascending id resolved by the full scan over the static boxes present, then the other movers);
// every walk the brute-force answer in ascending order; and a face's neighbour
// what a scan of every box finds. Any input at all must return without crashing or hanging.
//
// Input: a byte of static boxes (at most 48) and a byte of movers (at most 24), each box then
// given by four values and each mover by six (see valueFrom: most values land on a 1/8 grid so
// that edges meet and contacts tie, some are raw float bits), then commands of a byte each with
// their values, until the input ends or 64 commands have run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <veltrane/CollisionWorld.h>

#include "WorldInput.h"

#include "BoxChecks.h"
#include "CollisionWorldInternal.h"
#include "WorldReference.h"
#include "WorldState.h"

using namespace veltrane;

namespace {

struct collected {
  std::vector<int32_t> indices;
};

bool collect(void* context, int32_t index) {
  static_cast<collected*>(context)->indices.push_back(index);
  return true;
}

bool overlapsOpen(staticObject s, float left, float bottom, float right, float top) {
  return s.position.x < right && s.position.x + s.width > left && s.position.y < top &&
         s.position.y + s.height > bottom;
}

bool moderate(const movingObject& m) {
  return std::fabs(m.position.x) <= 1.0e4f && std::fabs(m.position.y) <= 1.0e4f &&
         std::fabs(m.velocity.x) <= 1.0e3f && std::fabs(m.velocity.y) <= 1.0e3f && m.width > 0.0f &&
         m.height > 0.0f && m.width <= 1.0e3f && m.height <= 1.0e3f;
}

bool moderateBox(const staticObject& s) {
  return std::fabs(s.position.x) <= 1.0e4f && std::fabs(s.position.y) <= 1.0e4f && s.width > 0.0f &&
         s.height > 0.0f && s.width <= 1.0e4f && s.height <= 1.0e4f;
}

bool clearOf(const movingObject& m, const staticObject& s) {
  movingObject atStart = m;
  return !(overlapDepth(atStart, s) > 0.0f);
}

// Whether mover a stops at mover b in its resolution.
bool stopsAt(const collisionMoverInfo& a, const collisionMoverInfo& b) {
  return (a.mask & b.category) != 0 && (b.mask & a.category) != 0 &&
         (a.sensorMask & b.category) == 0;
}

// After a step: a moderate mover that began it clear of a solid box it collides with, or of a
// moderate mover both stop at, ends at most the swept test's tolerance inside it.
void checkNothingEntered(const CollisionWorld& world, const std::vector<movingObject>& before) {
  for (size_t i = 0; i < world.state->movers.size(); ++i) {
    const movingObject& m = world.state->movers[i];
    const collisionMoverInfo info = world.state->moverInfo[i];
    if (!moderate(before[i]) || !moderate(m)) continue;
    for (size_t k = 0; k < world.state->staticObjects.size(); ++k) {
      const staticObject s = world.state->staticObjects[k];
      const collisionStaticInfo box = world.state->staticInfo[k];
      if (box.present == 0 || box.oneWay != 0 || (info.mask & box.category) == 0 ||
          (info.sensorMask & box.category) != 0 || !moderateBox(s) || !clearOf(before[i], s)) {
        continue;
      }
      if (overlapDepth(m, s) > allowedDepth(m, s)) violated("a mover stepped into a box");
    }
    for (size_t j = 0; j < world.state->movers.size(); ++j) {
      const movingObject& o = world.state->movers[j];
      if (j == i || !moderate(before[j]) || !moderate(o) ||
          !stopsAt(info, world.state->moverInfo[j]) || !stopsAt(world.state->moverInfo[j], info)) {
        continue;
      }
      const staticObject startBox{before[j].position, before[j].width, before[j].height};
      const staticObject endBox{o.position, o.width, o.height};
      if (!clearOf(before[i], startBox)) continue;
      if (overlapDepth(m, endBox) > allowedDepth(m, endBox))
        violated("movers stepped into each other");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byteReader in{data, size, 0};
  // A first byte of 128 or more gives the boxes and movers filters, responses, sensors and
  // one-way boxes, and checks properties of each step instead of the plain loop's bits.
  const uint8_t first = in.byte();
  const bool features = first >= 128;
  const int numberOfStatics = (first & 127) % (kMaxStatics + 1);
  const int numberOfMovers = in.byte() % (kMaxMovers + 1);
  std::vector<staticObject> statics;
  std::vector<uint8_t> present;
  for (int i = 0; i < numberOfStatics; ++i) {
    statics.push_back(readBox(&in));
    present.push_back(1);
  }
  std::vector<movingObject> movers;
  CollisionWorld world{};
  CollisionWorld_build(&world, statics.data(), static_cast<int>(statics.size()));
  for (int i = 0; i < numberOfMovers; ++i) {
    movingObject m{};
    m.position = Vector2{in.value(1.0f), in.value(1.0f)};
    m.velocity = Vector2{in.value(0.25f), in.value(0.25f)};
    m.width = in.extent();
    m.height = in.extent();
    movers.push_back(m);
    if (CollisionWorld_addMover(&world, &m) != i) violated("mover ids in order");
  }
  if (features) {
    for (int32_t i = 0; i < numberOfStatics; ++i) {
      const uint8_t b = in.byte();
      CollisionWorld_setStaticObjectCategory(&world, i, 1u << (b % 3));
      CollisionWorld_setStaticObjectOneWay(&world, i, b % 5 == 0);
    }
    for (int32_t i = 0; i < numberOfMovers; ++i) {
      const uint8_t b = in.byte();
      const uint8_t c = in.byte();
      CollisionWorld_setMoverFilter(&world, i, 1u << (b % 3), c % 8 == 0 ? 0u : 0xffu & ~(c >> 5));
      CollisionWorld_setMoverSensors(&world, i, (c % 8 == 1) ? 1u << (b % 4) : 0u);
      CollisionWorld_setMoverResponse(&world, i, static_cast<collisionResponse>((b / 3) % 3));
      CollisionWorld_setMoverIgnoresOneWay(&world, i, b % 7 == 0);
    }
  }

  std::vector<staticObject> obstacles;
  for (int command = 0; command < kMaxCommands && !in.done(); ++command) {
    const uint8_t what = in.byte() % 8;
    const int32_t n = static_cast<int32_t>(statics.size());
    if (what <= 2 && features) {
      // A step, after which no mover that began it clear of a box it stops at overlaps it.
      const std::vector<movingObject> before(world.state->movers.begin(),
                                             world.state->movers.end());
      CollisionWorld_step(&world);
      checkNothingEntered(world, before);
      movers.assign(world.state->movers.begin(), world.state->movers.end());
    } else if (what <= 2) {
      // A step of both, compared bit for bit.
      std::vector<staticObject> boxesPresent;
      for (int32_t i = 0; i < n; ++i) {
        if (present[static_cast<size_t>(i)] != 0)
          boxesPresent.push_back(statics[static_cast<size_t>(i)]);
      }
      referenceStep(&movers, boxesPresent, &obstacles);
      // Saved before the step, restored after it and stepped again: the same bits again.
      std::vector<uint8_t> snapshot(CollisionWorld_saveSnapshot(&world, nullptr, 0));
      CollisionWorld_saveSnapshot(&world, snapshot.data(), snapshot.size());
      CollisionWorld_step(&world);
      for (size_t i = 0; i < movers.size(); ++i) {
        if (!sameMoverBits(world.state->movers[i], movers[i])) violated("a step's bits");
      }
      if (!CollisionWorld_restoreSnapshot(&world, snapshot.data(), snapshot.size())) {
        violated("a snapshot restored");
      }
      CollisionWorld_step(&world);
      for (size_t i = 0; i < movers.size(); ++i) {
        if (!sameMoverBits(world.state->movers[i], movers[i])) violated("a restored step's bits");
      }
    } else if (what == 3) {
      const staticObject box = readBox(&in);
      if (CollisionWorld_addStaticObject(&world, &box) != n) violated("static indices in order");
      statics.push_back(box);
      present.push_back(1);
    } else if (what == 4 && n > 0) {
      // A move pushes movers; the plain loop has no push, so it takes the world's movers after.
      const int32_t index = in.byte() % n;
      const Vector2 to{in.value(1.0f), in.value(1.0f)};
      CollisionWorld_moveStaticObject(&world, index, to);
      if (present[static_cast<size_t>(index)] != 0)
        statics[static_cast<size_t>(index)].position = to;
      for (size_t i = 0; i < movers.size(); ++i) movers[i] = world.state->movers[i];
    } else if (what == 5 && n > 0) {
      const int32_t index = in.byte() % n;
      CollisionWorld_removeStaticObject(&world, index);
      present[static_cast<size_t>(index)] = 0;
    } else if (what == 6 && !movers.empty()) {
      const size_t id = in.byte() % movers.size();
      movingObject* m = CollisionWorld_mover(&world, static_cast<int32_t>(id));
      if (in.byte() % 2 == 0) {
        m->velocity = Vector2{in.value(0.25f), in.value(0.25f)};
      } else {
        m->position = Vector2{in.value(1.0f), in.value(1.0f)};
      }
      movers[id] = *m;
    } else if (what == 7) {
      // The walks over a rectangle, and the neighbour beyond a face.
      const float left = in.value(1.0f);
      const float bottom = in.value(1.0f);
      const float right = left + std::fabs(in.value(1.0f));
      const float top = bottom + std::fabs(in.value(1.0f));
      collected got;
      CollisionWorld_forEachStaticOverlapping(world.state, left, bottom, right, top, collect, &got);
      for (int32_t& slot : got.indices) slot = WorldState_staticIndex(world.state, slot);
      collected expected;
      for (int32_t i = 0; i < n; ++i) {
        if (present[static_cast<size_t>(i)] != 0 &&
            overlapsOpen(statics[static_cast<size_t>(i)], left, bottom, right, top)) {
          expected.indices.push_back(i);
        }
      }
      if (got.indices != expected.indices) violated("the static boxes overlapping a rectangle");
      got.indices.clear();
      expected.indices.clear();
      CollisionWorld_forEachMoverOverlapping(world.state, left, bottom, right, top, collect, &got);
      for (size_t j = 0; j < movers.size(); ++j) {
        const movingObject& m = movers[j];
        if (overlapsOpen(staticObject{m.position, m.width, m.height}, left, bottom, right, top)) {
          expected.indices.push_back(static_cast<int32_t>(j));
        }
      }
      if (got.indices != expected.indices) violated("the movers overlapping a rectangle");
      if (!movers.empty() && !features) {
        const int32_t id = static_cast<int32_t>(in.byte() % movers.size());
        const collisionFace face = static_cast<collisionFace>(in.byte() % 4);
        const float distance = static_cast<float>(1 + in.byte() % 16) * 0.125f;
        collisionContact contact{};
        const bool found = CollisionWorld_boxBeside(&world, id, face, distance, &contact);
        // The first box, static boxes before movers, overlapping the strip beyond the face.
        const movingObject& m = movers[static_cast<size_t>(id)];
        float l = m.position.x, r = m.width + m.position.x, b = m.position.y,
              t = m.height + m.position.y;
        if (face == COLLISION_FACE_LEFT) r = l, l = l - distance;
        if (face == COLLISION_FACE_RIGHT) l = r, r = r + distance;
        if (face == COLLISION_FACE_BOTTOM) t = b, b = b - distance;
        if (face == COLLISION_FACE_TOP) b = t, t = t + distance;
        int32_t first = -1;
        bool firstIsMover = false;
        for (int32_t i = 0; i < n && first < 0; ++i) {
          if (present[static_cast<size_t>(i)] != 0 &&
              overlapsOpen(statics[static_cast<size_t>(i)], l, b, r, t)) {
            first = i;
          }
        }
        for (size_t j = 0; j < movers.size() && first < 0; ++j) {
          const movingObject& o = movers[j];
          if (static_cast<int32_t>(j) != id &&
              overlapsOpen(staticObject{o.position, o.width, o.height}, l, b, r, t)) {
            first = static_cast<int32_t>(j);
            firstIsMover = true;
          }
        }
        if (found != (first >= 0) ||
            (found && (contact.index != first ||
                       (contact.kind == COLLISION_CONTACT_MOVER) != firstIsMover))) {
          violated("the box beside a face");
        }
      }
    }
  }
  return 0;
}
