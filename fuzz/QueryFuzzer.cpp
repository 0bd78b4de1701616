// Turns arbitrary bytes into a collision world and a run of commands: steps, static boxes added,
// moved and removed, categories, one-way boxes, mover filters, movers handed out and written, and
// the world's queries. Every point, rectangle, segment and box query must give the brute-force
// answer over plain arrays (tests/support/QueryReference.h), the box cast the full scan's own first
// contact. Any input at all must return without crashing or hanging.
//
// Input: as the world fuzzer's (a byte of static boxes, at most 48, and a byte of movers, at most
// 24, then each box by four values and each mover by six; most values on a 1/8 grid so that
// edges meet and contacts tie, some raw float bits), so that its seeds serve here too; then
// commands of a byte each with their values, until the input ends or 64 commands have run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <veltrane/CollisionWorld.h>

#include "WorldInput.h"

#include "QueryReference.h"

using namespace veltrane;

namespace {

// A filter: everything, or one of its fields narrowed, or a mover's own.
collisionQueryFilter readFilter(byteReader* in, const CollisionWorld* world, size_t movers) {
  collisionQueryFilter f = COLLISION_QUERY_EVERYTHING;
  const uint8_t what = in->byte();
  switch (what % 6) {
    case 0: f.mask = 1u << (what / 6 % 3); break;
    case 1: f.category = 1u << (what / 6 % 3); break;
    case 2: f.kinds = static_cast<uint8_t>(1 + what / 6 % 2); break;
    case 3: f.ignoresOneWay = 1; break;
    case 4:
      if (movers > 0) {
        f = CollisionWorld_moverQueryFilter(world, static_cast<int32_t>(what / 6 % movers));
      }
      break;
    default: break;
  }
  return f;
}

struct visitLog {
  std::vector<found> boxes;  // in the order visited
  size_t stopAfter;          // the visitor returns false on this visit (from 1); 0 never
};

bool logVisit(void* context, uint8_t kind, int32_t index) {
  visitLog* log = static_cast<visitLog*>(context);
  log->boxes.push_back(found{kind, index});
  return log->boxes.size() != log->stopAfter;
}

void copyMovers(const CollisionWorld& world, plainWorld* plain) {
  for (size_t j = 0; j < plain->movers.size(); ++j)
    plain->movers[j] = *CollisionWorld_moverAt(&world, static_cast<int32_t>(j));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byteReader in{data, size, 0};
  const int numberOfStatics = in.byte() % (kMaxStatics + 1);
  const int numberOfMovers = in.byte() % (kMaxMovers + 1);
  plainWorld plain;
  for (int i = 0; i < numberOfStatics; ++i) {
    plain.statics.push_back(readBox(&in));
    plain.present.push_back(1);
    plain.staticCategory.push_back(COLLISION_DEFAULT_CATEGORY);
    plain.oneWay.push_back(0);
  }
  CollisionWorld world{};
  CollisionWorld_build(&world, plain.statics.data(), static_cast<int>(plain.statics.size()));
  for (int i = 0; i < numberOfMovers; ++i) {
    movingObject m{};
    m.position = Vector2{in.value(1.0f), in.value(1.0f)};
    m.velocity = Vector2{in.value(0.25f), in.value(0.25f)};
    m.width = in.extent();
    m.height = in.extent();
    CollisionWorld_addMover(&world, &m);
    plain.movers.push_back(m);
    plain.moverCategory.push_back(COLLISION_DEFAULT_CATEGORY);
    plain.moverMask.push_back(COLLISION_ALL_CATEGORIES);
  }

  for (int command = 0; command < kMaxCommands && !in.done(); ++command) {
    const uint8_t what = in.byte() % 10;
    const int32_t n = static_cast<int32_t>(plain.statics.size());
    const size_t movers = plain.movers.size();
    if (what <= 1) {
      CollisionWorld_step(&world);
      copyMovers(world, &plain);
    } else if (what == 2) {
      const staticObject box = readBox(&in);
      CollisionWorld_addStaticObject(&world, &box);
      plain.statics.push_back(box);
      plain.present.push_back(1);
      plain.staticCategory.push_back(COLLISION_DEFAULT_CATEGORY);
      plain.oneWay.push_back(0);
    } else if (what == 3 && n > 0) {
      const int32_t index = in.byte() % n;
      const Vector2 to{in.value(1.0f), in.value(1.0f)};
      CollisionWorld_moveStaticObject(&world, index, to);
      if (plain.present[static_cast<size_t>(index)] != 0) {
        plain.statics[static_cast<size_t>(index)].position = to;
      }
      copyMovers(world, &plain);
    } else if (what == 4 && n > 0) {
      const int32_t index = in.byte() % n;
      CollisionWorld_removeStaticObject(&world, index);
      plain.present[static_cast<size_t>(index)] = 0;
    } else if (what == 5) {
      // Categories, one-way boxes, a mover's filter, or a mover handed out and written.
      const uint8_t how = in.byte();
      const uint8_t which = in.byte();
      if (how % 4 == 0 && n > 0) {
        const uint32_t category = 1u << (how / 4 % 3);
        CollisionWorld_setStaticObjectCategory(&world, which % n, category);
        plain.staticCategory[static_cast<size_t>(which % n)] = category;
      } else if (how % 4 == 1 && n > 0) {
        const bool oneWay = how / 4 % 2 != 0;
        CollisionWorld_setStaticObjectOneWay(&world, which % n, oneWay);
        plain.oneWay[static_cast<size_t>(which % n)] = oneWay ? 1 : 0;
      } else if (how % 4 == 2 && movers > 0) {
        const uint32_t category = 1u << (how / 4 % 3);
        const uint32_t mask = 1u + how / 12 % 7;
        CollisionWorld_setMoverFilter(&world, static_cast<int32_t>(which % movers), category, mask);
        plain.moverCategory[which % movers] = category;
        plain.moverMask[which % movers] = mask;
      } else if (movers > 0) {
        movingObject* m = CollisionWorld_mover(&world, static_cast<int32_t>(which % movers));
        if (how / 4 % 2 == 0) m->position = Vector2{in.value(1.0f), in.value(1.0f)};
        plain.movers[which % movers] = *m;
      }
    } else if (what == 6) {
      const collisionQueryFilter filter = readFilter(&in, &world, movers);
      const Vector2 point{in.value(1.0f), in.value(1.0f)};
      visitLog log{{}, 0};
      const int32_t count = CollisionWorld_queryPoint(&world, point, filter, logVisit, &log);
      const std::vector<found> expected =
          everySeen(plain, filter, [&](staticObject box) { return holds(box, point); });
      if (log.boxes != expected || count != static_cast<int32_t>(expected.size())) {
        violated("the boxes holding a point");
      }
    } else if (what == 7) {
      const collisionQueryFilter filter = readFilter(&in, &world, movers);
      const float left = in.value(1.0f);
      const float bottom = in.value(1.0f);
      const float right = left + in.value(1.0f);
      const float top = bottom + in.value(1.0f);
      std::vector<found> expected = everySeen(plain, filter, [&](staticObject box) {
        return insidesMeet(box, left, bottom, right, top);
      });
      visitLog log{{}, static_cast<size_t>(in.byte() % 4)};
      const int32_t count =
          CollisionWorld_queryRectangle(&world, left, bottom, right, top, filter, logVisit, &log);
      if (log.stopAfter != 0 && expected.size() > log.stopAfter) expected.resize(log.stopAfter);
      if (log.boxes != expected || count != static_cast<int32_t>(expected.size())) {
        violated("the boxes meeting a rectangle");
      }
    } else if (what == 8) {
      const collisionQueryFilter filter = readFilter(&in, &world, movers);
      const Vector2 start{in.value(1.0f), in.value(1.0f)};
      const Vector2 d{in.value(2.0f), in.value(2.0f)};
      collisionCastHit got{};
      collisionCastHit expected{};
      const bool gotAny = CollisionWorld_castSegment(&world, start, d, filter, &got);
      const bool expectedAny = plainSegment(plain, start, d, filter, &expected);
      if (gotAny != expectedAny || (gotAny && !sameHit(got, expected))) {
        violated("the first box a segment meets");
      }
    } else if (what == 9) {
      // One-way boxes are the full scan's to ignore: it knows none.
      collisionQueryFilter filter = readFilter(&in, &world, movers);
      filter.ignoresOneWay = 1;
      const Vector2 at{in.value(1.0f), in.value(1.0f)};
      const float width = in.extent();
      const float height = in.extent();
      const Vector2 d{in.value(0.5f), in.value(0.5f)};
      collisionCastHit got{};
      collisionCastHit expected{};
      const bool gotAny = CollisionWorld_castBox(&world, at, width, height, d, filter, &got);
      const bool expectedAny = plainBoxCast(plain, at, width, height, d, filter, &expected);
      if (gotAny != expectedAny || (gotAny && !sameHit(got, expected))) {
        violated("where a box cast stops");
      }
    }
  }
  return 0;
}
