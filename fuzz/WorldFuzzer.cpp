// Turns arbitrary bytes into a collision world (static boxes and movers) and a run of commands:
// steps, static boxes added, moved and removed, movers added and removed, velocities and places
// written, push-out switched, and walks over the boxes overlapping a rectangle. Every step must
// give the plain loop's bits (each mover in ascending id resolved by the full scan over the static
// boxes present, then the other movers); every walk the brute-force answer in ascending order; and
// a face's neighbour what a scan of every box finds. A twin of the world, given every command too,
// steps through the threads' path (groups, ranges, merged contacts and events) on a job system
// that runs each task's ranges last first under other worker numbers: after every step its
// movers, contacts, flags and events must be the world's to the byte. Any input at all must
// return without crashing or hanging.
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

// The movers present, by id (null for a removed one), as they are now.
std::vector<const movingObject*> moversById(const CollisionWorld& world) {
  std::vector<const movingObject*> byId(static_cast<size_t>(CollisionWorld_numberOfMovers(&world)));
  for (size_t id = 0; id < byId.size(); ++id) {
    byId[id] = CollisionWorld_moverAt(&world, static_cast<int32_t>(id));
  }
  return byId;
}

collisionMoverInfo infoOf(const CollisionWorld& world, size_t id) {
  return world.state
      ->moverInfo[static_cast<size_t>(WorldState_moverSlot(world.state, static_cast<int32_t>(id)))];
}

// After a step: a moderate mover that began it clear of a solid box it collides with, or of a
// moderate mover both stop at, ends at most the swept test's tolerance inside it; one moved out
// of what it began inside (and not stuck) ends inside no solid box it collides with. before holds
// the movers present by id as the step began.
void checkNothingEntered(const CollisionWorld& world, const std::vector<movingObject>& before,
                         const std::vector<uint8_t>& present) {
  const std::vector<const movingObject*> after = moversById(world);
  for (size_t i = 0; i < after.size(); ++i) {
    if (i >= before.size() || present[i] == 0 || after[i] == nullptr) continue;
    const movingObject& m = *after[i];
    const collisionMoverInfo info = infoOf(world, i);
    if (!moderate(before[i]) || !moderate(m)) continue;
    const bool movedOut =
        (info.flags & COLLISION_PUSHED_OUT) != 0 && (info.flags & COLLISION_STUCK) == 0;
    for (size_t k = 0; k < world.state->staticObjects.size(); ++k) {
      const staticObject s = world.state->staticObjects[k];
      const collisionStaticInfo box = world.state->staticInfo[k];
      if (box.present == 0 || box.oneWay != 0 || (info.mask & box.category) == 0 ||
          (info.sensorMask & box.category) != 0 || !moderateBox(s)) {
        continue;
      }
      if (movedOut && CollisionWorld_boxesInside(staticObject{m.position, m.width, m.height}, s)) {
        violated("a mover moved out ended inside a box");
      }
      if (!clearOf(before[i], s)) continue;
      if (overlapDepth(m, s) > allowedDepth(m, s)) violated("a mover stepped into a box");
    }
    for (size_t j = 0; j < after.size(); ++j) {
      if (j == i || j >= before.size() || present[j] == 0 || after[j] == nullptr) continue;
      const movingObject& o = *after[j];
      const collisionMoverInfo other = infoOf(world, j);
      if (!moderate(before[j]) || !moderate(o) || !stopsAt(info, other) || !stopsAt(other, info)) {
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

// The twin's job system: a task's ranges run at once, the last first, each under another worker
// number, so that the threads' path runs whole with no thread and no order assumed.
constexpr int32_t kTwinWorkers = 3;

void* runRangesBackwards(CollisionTaskFunction task, int32_t itemCount, int32_t minRange,
                         void* taskContext, void*) {
  const int32_t range = std::max<int32_t>(1, minRange);
  const int32_t ranges = (itemCount + range - 1) / range;
  for (int32_t r = ranges - 1; r >= 0; --r) {
    task(r * range, std::min(itemCount, (r + 1) * range), r % kTwinWorkers, taskContext);
  }
  return nullptr;
}

void finishNothing(void*, void*) {}

bool sameBytes(const void* a, const void* b, size_t size) {
  return size == 0 || std::memcmp(a, b, size) == 0;
}

// After a step of both: the twin's movers, contacts, flags, floors and events are the world's.
void checkTwin(const CollisionWorld& world, const CollisionWorld& twin) {
  const std::vector<const movingObject*> a = moversById(world);
  const std::vector<const movingObject*> b = moversById(twin);
  if (a.size() != b.size()) violated("the twin's movers");
  for (size_t id = 0; id < a.size(); ++id) {
    if ((a[id] == nullptr) != (b[id] == nullptr)) violated("the twin's movers present");
    if (a[id] == nullptr) continue;
    if (!sameMoverBits(*a[id], *b[id])) violated("the twin's bits");
    const int32_t i = static_cast<int32_t>(id);
    int countA = 0;
    int countB = 0;
    const collisionContact* contactsA = CollisionWorld_contacts(&world, i, &countA);
    const collisionContact* contactsB = CollisionWorld_contacts(&twin, i, &countB);
    if (countA != countB ||
        !sameBytes(contactsA, contactsB, sizeof(collisionContact) * static_cast<size_t>(countA))) {
      violated("the twin's contacts");
    }
    if (CollisionWorld_contactFlags(&world, i) != CollisionWorld_contactFlags(&twin, i) ||
        CollisionWorld_floorObject(&world, i) != CollisionWorld_floorObject(&twin, i)) {
      violated("the twin's flags");
    }
  }
  for (int list = 0; list < 2; ++list) {
    int countA = 0;
    int countB = 0;
    const collisionEvent* eventsA = list == 0 ? CollisionWorld_beginEvents(&world, &countA)
                                              : CollisionWorld_endEvents(&world, &countA);
    const collisionEvent* eventsB = list == 0 ? CollisionWorld_beginEvents(&twin, &countB)
                                              : CollisionWorld_endEvents(&twin, &countB);
    if (countA != countB) violated("the twin's events");
    // Field by field: an event's last bytes are padding.
    for (int e = 0; e < countA; ++e) {
      const collisionEvent& x = eventsA[e];
      const collisionEvent& y = eventsB[e];
      if (x.mover != y.mover || x.other != y.other || x.moverUserData != y.moverUserData ||
          x.otherUserData != y.otherUserData || x.otherKind != y.otherKind ||
          x.sensor != y.sensor || x.face != y.face || x.began != y.began) {
        violated("the twin's events");
      }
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
  // Every edit goes to the world and its twin alike.
  const CollisionJobSystem backwards{runRangesBackwards, finishNothing, nullptr, kTwinWorkers};
  CollisionWorld world{};
  CollisionWorld twin{};
  CollisionWorld* const both[2] = {&world, &twin};
  for (CollisionWorld* w : both) {
    CollisionWorld_build(w, statics.data(), static_cast<int>(statics.size()));
  }
  CollisionWorld_setJobSystem(&twin, &backwards);
  CollisionWorld_setMinMoversInParallel(&twin, 1);
  // The movers by id as the plain loop has them, and whether each is still present.
  std::vector<movingObject> movers;
  std::vector<uint8_t> moverPresent;
  const auto addMover = [&]() {
    movingObject m{};
    m.position = Vector2{in.value(1.0f), in.value(1.0f)};
    m.velocity = Vector2{in.value(0.25f), in.value(0.25f)};
    m.width = in.extent();
    m.height = in.extent();
    for (CollisionWorld* w : both) {
      if (CollisionWorld_addMover(w, &m) != static_cast<int32_t>(movers.size())) {
        violated("mover ids in order");
      }
    }
    movers.push_back(m);
    moverPresent.push_back(1);
  };
  for (int i = 0; i < numberOfMovers; ++i) addMover();
  if (features) {
    for (int32_t i = 0; i < numberOfStatics; ++i) {
      const uint8_t b = in.byte();
      for (CollisionWorld* w : both) {
        CollisionWorld_setStaticObjectCategory(w, i, 1u << (b % 3));
        CollisionWorld_setStaticObjectOneWay(w, i, b % 5 == 0);
      }
    }
    for (int32_t i = 0; i < numberOfMovers; ++i) {
      const uint8_t b = in.byte();
      const uint8_t c = in.byte();
      for (CollisionWorld* w : both) {
        CollisionWorld_setMoverFilter(w, i, 1u << (b % 3), c % 8 == 0 ? 0u : 0xffu & ~(c >> 5));
        CollisionWorld_setMoverSensors(w, i, (c % 8 == 1) ? 1u << (b % 4) : 0u);
        CollisionWorld_setMoverResponse(w, i, static_cast<collisionResponse>((b / 3) % 3));
        CollisionWorld_setMoverIgnoresOneWay(w, i, b % 7 == 0);
      }
    }
  }
  // The plain loop's movers taken from the world again, after an edit that moves them.
  const auto takeMovers = [&]() {
    const std::vector<const movingObject*> now = moversById(world);
    for (size_t id = 0; id < movers.size(); ++id) {
      if (now[id] != nullptr) movers[id] = *now[id];
    }
  };

  std::vector<staticObject> obstacles;
  bool pushesOut = false;
  for (int command = 0; command < kMaxCommands && !in.done(); ++command) {
    const uint8_t what = in.byte() % 10;
    const int32_t n = static_cast<int32_t>(statics.size());
    const int32_t givenMovers = static_cast<int32_t>(movers.size());
    if (what <= 2 && features) {
      // A step, after which no mover that began it clear of a box it stops at overlaps it.
      takeMovers();
      for (CollisionWorld* w : both) CollisionWorld_step(w);
      checkNothingEntered(world, movers, moverPresent);
      checkTwin(world, twin);
      takeMovers();
    } else if (what <= 2) {
      // A step of both, compared bit for bit.
      std::vector<staticObject> boxesPresent;
      for (int32_t i = 0; i < n; ++i) {
        if (present[static_cast<size_t>(i)] != 0)
          boxesPresent.push_back(statics[static_cast<size_t>(i)]);
      }
      std::vector<movingObject> live;
      for (size_t id = 0; id < movers.size(); ++id) {
        if (moverPresent[id] != 0) live.push_back(movers[id]);
      }
      referenceStep(&live, boxesPresent, &obstacles);
      for (size_t id = 0, k = 0; id < movers.size(); ++id) {
        if (moverPresent[id] != 0) movers[id] = live[k++];
      }
      const auto expectReference = [&](const char* what) {
        const std::vector<const movingObject*> now = moversById(world);
        for (size_t id = 0; id < movers.size(); ++id) {
          if ((now[id] != nullptr) != (moverPresent[id] != 0)) violated("the movers present");
          if (now[id] != nullptr && !sameMoverBits(*now[id], movers[id])) violated(what);
        }
      };
      // Saved before the step, restored after it and stepped again: the same bits again.
      std::vector<uint8_t> snapshot(CollisionWorld_saveSnapshot(&world, nullptr, 0));
      CollisionWorld_saveSnapshot(&world, snapshot.data(), snapshot.size());
      for (CollisionWorld* w : both) CollisionWorld_step(w);
      expectReference("a step's bits");
      checkTwin(world, twin);
      if (!CollisionWorld_restoreSnapshot(&world, snapshot.data(), snapshot.size())) {
        violated("a snapshot restored");
      }
      CollisionWorld_step(&world);
      expectReference("a restored step's bits");
      checkTwin(world, twin);
    } else if (what == 3) {
      const staticObject box = readBox(&in);
      for (CollisionWorld* w : both) {
        if (CollisionWorld_addStaticObject(w, &box) != n) violated("static indices in order");
      }
      statics.push_back(box);
      present.push_back(1);
    } else if (what == 4 && n > 0) {
      // A move pushes movers; the plain loop has no push, so it takes the world's movers after.
      const int32_t index = in.byte() % n;
      const Vector2 to{in.value(1.0f), in.value(1.0f)};
      for (CollisionWorld* w : both) CollisionWorld_moveStaticObject(w, index, to);
      if (present[static_cast<size_t>(index)] != 0)
        statics[static_cast<size_t>(index)].position = to;
      takeMovers();
    } else if (what == 5 && n > 0) {
      const int32_t index = in.byte() % n;
      for (CollisionWorld* w : both) CollisionWorld_removeStaticObject(w, index);
      present[static_cast<size_t>(index)] = 0;
    } else if (what == 6 && givenMovers > 0) {
      const int32_t id = in.byte() % givenMovers;
      const bool velocity = in.byte() % 2 == 0;
      const Vector2 value = velocity ? Vector2{in.value(0.25f), in.value(0.25f)}
                                     : Vector2{in.value(1.0f), in.value(1.0f)};
      for (CollisionWorld* w : both) {
        movingObject* m = CollisionWorld_mover(w, id);
        if ((m != nullptr) != (moverPresent[static_cast<size_t>(id)] != 0)) {
          violated("a mover handed out");
        }
        if (m == nullptr) continue;
        if (velocity) {
          m->velocity = value;
        } else {
          m->position = value;
        }
        movers[static_cast<size_t>(id)] = *m;
      }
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
      // By slot, the slots of movers removed since the last step among them: the callers skip
      // those.
      collected ids;
      for (const int32_t slot : got.indices) {
        if (world.state->moverIds[static_cast<size_t>(slot)] >= 0) {
          ids.indices.push_back(WorldState_moverId(world.state, slot));
        }
      }
      got.indices.swap(ids.indices);
      for (size_t j = 0; j < movers.size(); ++j) {
        const movingObject& m = movers[j];
        if (moverPresent[j] != 0 &&
            overlapsOpen(staticObject{m.position, m.width, m.height}, left, bottom, right, top)) {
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
        // The first box, static boxes before movers, overlapping the strip beyond the face; none
        // for a mover removed.
        const movingObject& m = movers[static_cast<size_t>(id)];
        float l = m.position.x, r = m.width + m.position.x, b = m.position.y,
              t = m.height + m.position.y;
        if (face == COLLISION_FACE_LEFT) r = l, l = l - distance;
        if (face == COLLISION_FACE_RIGHT) l = r, r = r + distance;
        if (face == COLLISION_FACE_BOTTOM) t = b, b = b - distance;
        if (face == COLLISION_FACE_TOP) b = t, t = t + distance;
        int32_t first = -1;
        bool firstIsMover = false;
        const bool asked = moverPresent[static_cast<size_t>(id)] != 0;
        for (int32_t i = 0; i < n && first < 0 && asked; ++i) {
          if (present[static_cast<size_t>(i)] != 0 &&
              overlapsOpen(statics[static_cast<size_t>(i)], l, b, r, t)) {
            first = i;
          }
        }
        for (size_t j = 0; j < movers.size() && first < 0 && asked; ++j) {
          const movingObject& o = movers[j];
          if (static_cast<int32_t>(j) != id && moverPresent[j] != 0 &&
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
    } else if (what == 8 && givenMovers > 0) {
      // A mover removed: its id is never a mover's again, the others keep theirs.
      const int32_t id = in.byte() % givenMovers;
      const bool wasPresent = moverPresent[static_cast<size_t>(id)] != 0;
      for (CollisionWorld* w : both) {
        if (CollisionWorld_removeMover(w, id) != wasPresent) violated("a mover removed");
      }
      moverPresent[static_cast<size_t>(id)] = 0;
    } else if (what == 9 && features && in.byte() % 2 == 0) {
      // Push-out switched: the plain loop has none, so only the properties are checked.
      pushesOut = !pushesOut;
      for (CollisionWorld* w : both) CollisionWorld_setPushOut(w, pushesOut);
    } else if (what == 9 && givenMovers < 2 * kMaxMovers) {
      addMover();
    }
  }
  return 0;
}
