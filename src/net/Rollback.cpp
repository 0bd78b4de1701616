#include "Rollback.h"

#include <cstring>
#include <string>

#include "StateBytes.h"

namespace veltrane {

// What a state is of: a state of one kind is never restored into a demo of another.
enum demoStateKind : uint8_t {
  DEMO_STATE_ARENA = 1,
  DEMO_STATE_LEVEL = 2,
  DEMO_STATE_CROWD = 3,
  DEMO_STATE_PLATFORMER = 4,
};

static uint8_t kindOf(const Demo* self) {
  const DemoMode* mode = Demo_mode(self);
  return mode == &DEMO_PLATFORMER_MODE ? DEMO_STATE_PLATFORMER
         : mode == &DEMO_CROWD_MODE    ? DEMO_STATE_CROWD
         : mode == &DEMO_LEVEL_MODE    ? DEMO_STATE_LEVEL
                                       : DEMO_STATE_ARENA;
}

// The fields one at a time, never a record with padding, so that equal states have equal bytes.
template <typename Visit>
static void eachReplayField(Visit* visit, Replay* replay, bool* replaying) {
  uint64_t nextChange = replay->nextChange;
  visit->value(&nextChange);
  replay->nextChange = static_cast<size_t>(nextChange);
  visit->value(&replay->intent.step);
  visit->value(&replay->intent.moveX);
  visit->value(&replay->intent.moveY);
  visit->value(&replay->intent.jump);
  visit->value(&replay->hash);
  uint8_t playing = *replaying ? 1 : 0;
  visit->value(&playing);
  *replaying = playing != 0;
}

template <typename Visit>
static void eachFlag(Visit* visit, bool* flag) {
  uint8_t byte = *flag ? 1 : 0;
  visit->value(&byte);
  *flag = byte != 0;
}

// The character's numbers and mover are fixed by the level; what it carries from step to step is
// its state.
template <typename Visit>
static void eachCharacterField(Visit* visit, Character* c) {
  visit->value(&c->velocity);
  visit->value(&c->flags);
  visit->value(&c->floorObject);
  visit->value(&c->standingOn);
  visit->value(&c->standingPlace);
  visit->value(&c->place);
  visit->value(&c->liftMotion);
  visit->value(&c->stepsSinceFloor);
  visit->value(&c->stepsSincePress);
  eachFlag(visit, &c->jumpHeld);
  eachFlag(visit, &c->jumpedSinceFloor);
  visit->value(&c->dropStepsLeft);
  visit->value(&c->stepped);
}

template <typename Visit>
static void eachStepResultField(Visit* visit, characterStepResult* r) {
  eachFlag(visit, &r->jumped);
  eachFlag(visit, &r->landed);
  eachFlag(visit, &r->leftFloor);
  eachFlag(visit, &r->hitCeiling);
  eachFlag(visit, &r->cornerCorrected);
  visit->value(&r->numberOfMet);
  for (characterMet& met : r->met) {
    visit->value(&met.mover);
    visit->value(&met.stomp);
  }
}

template <typename Visit>
static void eachPlatformerField(Visit* visit, Platformer* p) {
  visit->value(&p->intent.moveX);
  visit->value(&p->intent.moveY);
  visit->value(&p->intent.jump);
  eachCharacterField(visit, &p->character);
  eachStepResultField(visit, &p->result);
  visit->value(&p->floorPlatform);
  visit->value(&p->stomps);
  visit->value(&p->sentBack);
  visit->value(&p->steps);
  visit->value(&p->playerStepped);
  // The level fixes how many platforms, walkers and drawn boxes there are; their state changes.
  for (platformerPlatform& platform : p->platforms) {
    visit->value(&platform.phase);
    visit->value(&platform.moved);
  }
  for (platformerWalker& walker : p->walkers) {
    visit->value(&walker.direction);
    eachFlag(visit, &walker.removed);
  }
  for (staticObject& box : p->drawn) {
    visit->value(&box);
  }
  // A session's second player; a run of one player's states have none of its bytes.
  if (p->twoPlayers) {
    visit->value(&p->secondIntent.moveX);
    visit->value(&p->secondIntent.moveY);
    visit->value(&p->secondIntent.jump);
    eachCharacterField(visit, &p->second);
    eachStepResultField(visit, &p->secondResult);
  }
}

namespace {

struct Saver {
  StateWriter writer;
  template <typename T>
  void value(T* v) {
    StateWriter_value(&writer, *v);
  }
};

struct Loader {
  StateReader reader;
  template <typename T>
  void value(T* v) {
    StateReader_value(&reader, v);
  }
};

}  // namespace

static const CollisionWorld* worldOf(const Demo* self) {
  const DemoMode* mode = Demo_mode(self);
  return mode == &DEMO_PLATFORMER_MODE ? &self->platformer.world
         : mode == &DEMO_CROWD_MODE    ? &self->crowd.world
                                       : nullptr;
}

// Every field but the world's snapshot, which follows them as its length and its bytes.
template <typename Visit>
static void eachDemoField(Visit* visit, Demo* demo) {
  uint8_t kind = kindOf(demo);
  visit->value(&kind);
  visit->value(&demo->simulation.box);
  visit->value(&demo->simulation.steps);
  eachReplayField(visit, &demo->replay, &demo->replaying);
  const DemoMode* mode = Demo_mode(demo);
  if (mode == &DEMO_PLATFORMER_MODE) {
    eachPlatformerField(visit, &demo->platformer);
  } else if (mode == &DEMO_CROWD_MODE) {
    visit->value(&demo->crowd.steps);
    visit->value(&demo->crowd.stepped);
  }
}

// The bytes of the fields before the world's: the same for every state of one demo.
static size_t fieldsSize(const Demo* self) {
  Saver counter{StateWriter{nullptr, 0, 0}};
  eachDemoField(&counter, const_cast<Demo*>(self));
  return counter.writer.size;
}

size_t DemoState_save(const Demo* self, void* buffer, size_t capacity) {
  const CollisionWorld* world = worldOf(self);
  const size_t fields = fieldsSize(self);
  const uint64_t worldSize = world != nullptr ? CollisionWorld_saveSnapshot(world, nullptr, 0) : 0;
  const size_t size = fields + (world != nullptr ? sizeof worldSize + worldSize : 0);
  if (buffer == nullptr || size > capacity) {
    return size;
  }
  // The visitors write through pointers; saving reads them only.
  Saver saver{StateWriter{static_cast<uint8_t*>(buffer), capacity, 0}};
  eachDemoField(&saver, const_cast<Demo*>(self));
  if (world != nullptr) {
    StateWriter_value(&saver.writer, worldSize);
    CollisionWorld_saveSnapshot(world, static_cast<uint8_t*>(buffer) + saver.writer.size,
                                static_cast<size_t>(worldSize));
  }
  return size;
}

bool DemoState_restore(Demo* self, const void* data, size_t size) {
  // Everything is checked before anything is written, so that refused bytes change nothing.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  CollisionWorld* world = const_cast<CollisionWorld*>(worldOf(self));
  const size_t fields = fieldsSize(self);
  if (size < fields || bytes[0] != kindOf(self)) {
    return false;
  }
  uint64_t worldSize = 0;
  if (world != nullptr) {
    if (size - fields < sizeof worldSize) {
      return false;
    }
    std::memcpy(&worldSize, bytes + fields, sizeof worldSize);
    // The world checks its snapshot whole and changes nothing when it refuses it, so it goes
    // first: the demo's own fields are written only once it has been taken.
    if (worldSize != size - fields - sizeof worldSize ||
        !CollisionWorld_restoreSnapshot(world, bytes + fields + sizeof worldSize,
                                        static_cast<size_t>(worldSize))) {
      return false;
    }
  } else if (size != fields) {
    return false;
  }
  Loader loader{StateReader{bytes, fields, 0, false}};
  eachDemoField(&loader, self);
  return true;
}

uint64_t DemoState_hash(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint64_t hash = REPLAY_HASH_BASIS;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * REPLAY_HASH_PRIME;
  }
  return hash;
}

void SnapshotRing_reset(SnapshotRing* self, size_t bytes) {
  for (rollbackState& slot : self->slots) {
    slot.bytes.resize(bytes);
    slot.size = 0;
    slot.step = -1;
  }
}

void SnapshotRing_save(SnapshotRing* self, int64_t step, const Demo* demo) {
  rollbackState* slot = &self->slots[step % ROLLBACK_RING_SIZE];
  size_t size = DemoState_save(demo, slot->bytes.data(), slot->bytes.size());
  if (size > slot->bytes.size()) {
    // A state that outgrew the room given at the start (a world whose cells grew): room for
    // twice as much, so that this happens a few times at most.
    slot->bytes.resize(size * 2);
    size = DemoState_save(demo, slot->bytes.data(), slot->bytes.size());
  }
  slot->size = size;
  slot->step = step;
}

const rollbackState* SnapshotRing_find(const SnapshotRing* self, int64_t step) {
  if (step < 0) {
    return nullptr;
  }
  const rollbackState* slot = &self->slots[step % ROLLBACK_RING_SIZE];
  return slot->step == step ? slot : nullptr;
}

bool SnapshotRing_restore(const SnapshotRing* self, int64_t step, Demo* demo) {
  const rollbackState* slot = SnapshotRing_find(self, step);
  return slot != nullptr && DemoState_restore(demo, slot->bytes.data(), slot->size);
}

int Rollback_runSyncTest(const char* path, int32_t steps, int32_t numberOfMovers,
                         int32_t numberOfThreads, FILE* out, FILE* err) {
  // Static, as the headless replay's: the demo is large and lives for the whole run.
  static Demo demo;
  static SnapshotRing ring;
  char error[1024] = "";
  if (!Demo_startReplay(&demo, path, err, error, sizeof error)) {
    std::fprintf(err, "veltrane: %s\n", error);
    return 2;
  }
  if (numberOfMovers > 0) {
    std::string fault;
    if (!Demo_startCrowd(&demo, numberOfMovers, numberOfThreads, &fault)) {
      std::fprintf(err, "veltrane: %s\n", fault.c_str());
      return 2;
    }
  }
  Demo_start(&demo);
  const size_t room = DemoState_save(&demo, nullptr, 0);
  SnapshotRing_reset(&ring, room * 2);
  std::vector<uint8_t> straight(room * 2);
  while (!Replay_finishedAt(&demo.replay, Demo_steps(&demo))) {
    const int64_t step = Demo_steps(&demo);
    SnapshotRing_save(&ring, step, &demo);
    Demo_step(&demo);
    const int64_t now = step + 1;
    if (now < steps) {
      continue;
    }
    size_t size = DemoState_save(&demo, straight.data(), straight.size());
    if (size > straight.size()) {
      straight.resize(size * 2);
      size = DemoState_save(&demo, straight.data(), straight.size());
    }
    const uint64_t expected = DemoState_hash(straight.data(), size);
    if (!SnapshotRing_restore(&ring, now - steps, &demo)) {
      std::fprintf(err, "veltrane: sync test: the state of step %lld could not be restored\n",
                   static_cast<long long>(now - steps));
      return 1;
    }
    for (int32_t i = 0; i < steps; ++i) {
      Demo_step(&demo);
    }
    const size_t againSize = DemoState_save(&demo, ring.slots[0].bytes.data(), 0);
    std::vector<uint8_t>& again = ring.slots[(now - steps) % ROLLBACK_RING_SIZE].bytes;
    // The restored slot is free again: the next save of that step overwrites it anyway.
    if (againSize > again.size()) {
      again.resize(againSize * 2);
    }
    DemoState_save(&demo, again.data(), again.size());
    const uint64_t actual = DemoState_hash(again.data(), againSize);
    if (actual != expected || againSize != size) {
      std::fprintf(err,
                   "veltrane: sync test: step %lld differs when stepped again from step %lld "
                   "(state hash %016llx straight on, %016llx again)\n",
                   static_cast<long long>(now), static_cast<long long>(now - steps),
                   static_cast<unsigned long long>(expected),
                   static_cast<unsigned long long>(actual));
      return 1;
    }
  }
  Replay_printPlayerResult(&demo.replay, Demo_player(&demo), Demo_steps(&demo),
                           Demo_mode(&demo) == &DEMO_CROWD_MODE ? &demo.crowd : nullptr, out);
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace veltrane
