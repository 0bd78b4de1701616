#include "Rollback.h"

#include <string>

#include "StateBytes.h"
#include "WorldSnapshot.h"

namespace veltrane {

// What a state is of: a state of one kind is never restored into a demo of another.
enum demoStateKind : uint8_t {
  DEMO_STATE_ARENA = 1,
  DEMO_STATE_LEVEL = 2,
  DEMO_STATE_CROWD = 3,
  DEMO_STATE_PLATFORMER = 4,
};

static uint8_t kindOf(const Demo* self) {
  return self->platforming    ? DEMO_STATE_PLATFORMER
         : self->playingCrowd ? DEMO_STATE_CROWD
         : self->playingLevel ? DEMO_STATE_LEVEL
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
static void eachPlatformerField(Visit* visit, Platformer* p) {
  visit->value(&p->intent.moveX);
  visit->value(&p->intent.moveY);
  visit->value(&p->intent.jump);
  visit->value(&p->velocity);
  visit->value(&p->flags);
  visit->value(&p->floorObject);
  visit->value(&p->floorPlatform);
  visit->value(&p->stepsSinceFloor);
  visit->value(&p->stepsSincePress);
  uint8_t flags[2] = {static_cast<uint8_t>(p->jumpHeld), static_cast<uint8_t>(p->jumpedSinceFloor)};
  visit->value(&flags);
  p->jumpHeld = flags[0] != 0;
  p->jumpedSinceFloor = flags[1] != 0;
  visit->value(&p->dropSteps);
  visit->value(&p->steps);
  // The level fixes how many platforms, walkers and drawn boxes there are; their state changes.
  for (platformerPlatform& platform : p->platforms) {
    visit->value(&platform.phase);
    visit->value(&platform.moved);
  }
  for (platformerWalker& walker : p->walkers) {
    visit->value(&walker.direction);
  }
  for (staticObject& box : p->drawn) {
    visit->value(&box);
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

// The world's snapshot as its length and then its bytes.
static void saveWorld(Saver* saver, const CollisionWorld* world) {
  StateWriter* w = &saver->writer;
  const size_t at = w->size + sizeof(uint64_t);
  const size_t room = w->data != nullptr && at <= w->capacity ? w->capacity - at : 0;
  const uint64_t size =
      WorldSnapshot_save(world, w->data != nullptr ? w->data + at : nullptr, room);
  StateWriter_value(w, size);
  w->size += static_cast<size_t>(size);
}

size_t DemoState_save(const Demo* self, void* buffer, size_t capacity) {
  // The visitors write through pointers; saving changes nothing.
  Demo* demo = const_cast<Demo*>(self);
  Saver saver{StateWriter{static_cast<uint8_t*>(buffer), capacity, 0}};
  uint8_t kind = kindOf(self);
  saver.value(&kind);
  saver.value(&demo->simulation.box);
  saver.value(&demo->simulation.steps);
  eachReplayField(&saver, &demo->replay, &demo->replaying);
  if (self->platforming) {
    eachPlatformerField(&saver, &demo->platformer);
    saveWorld(&saver, &self->platformer.world);
  } else if (self->playingCrowd) {
    saver.value(&demo->crowd.steps);
    saveWorld(&saver, &self->crowd.world);
  }
  return saver.writer.size;
}

bool DemoState_restore(Demo* self, const void* data, size_t size) {
  // Read into a copy of the small fields first, so that a refused state changes nothing.
  Loader loader{StateReader{static_cast<const uint8_t*>(data), size, 0, false}};
  uint8_t kind = 0;
  loader.value(&kind);
  if (loader.reader.failed || kind != kindOf(self)) {
    return false;
  }
  Simulation simulation = self->simulation;
  loader.value(&simulation.box);
  loader.value(&simulation.steps);
  Replay* replay = &self->replay;
  const size_t nextChange = replay->nextChange;
  const recordingChange intent = replay->intent;
  const uint64_t hash = replay->hash;
  const bool replaying = self->replaying;
  eachReplayField(&loader, replay, &self->replaying);
  bool restored = !loader.reader.failed && replay->nextChange <= replay->recording.changes.size();
  CollisionWorld* world = self->platforming    ? &self->platformer.world
                          : self->playingCrowd ? &self->crowd.world
                                               : nullptr;
  if (restored && self->platforming) {
    // The platformer's fields are checked for room before any is written.
    const size_t start = loader.reader.offset;
    Saver sizer{StateWriter{nullptr, 0, 0}};
    eachPlatformerField(&sizer, &self->platformer);
    restored = sizer.writer.size <= size - start;
    if (restored) {
      eachPlatformerField(&loader, &self->platformer);
    }
  } else if (restored && self->playingCrowd) {
    loader.value(&self->crowd.steps);
  }
  uint64_t worldSize = 0;
  if (restored && world != nullptr) {
    loader.value(&worldSize);
    restored = !loader.reader.failed && worldSize == size - loader.reader.offset &&
               WorldSnapshot_restore(world, loader.reader.data + loader.reader.offset,
                                     static_cast<size_t>(worldSize));
  } else if (restored) {
    restored = loader.reader.offset == size;
  }
  if (!restored) {
    // Only the replay's fields and the crowd's count may have been written: put them back. A
    // platformer's fields are written only once the world's bytes are known to fit, below.
    replay->nextChange = nextChange;
    replay->intent = intent;
    replay->hash = hash;
    self->replaying = replaying;
    return false;
  }
  self->simulation = simulation;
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
  while (!Replay_finished(&demo.replay, &demo.simulation)) {
    const int64_t step = demo.simulation.steps;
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
  Replay_printCrowdResult(&demo.replay, &demo.simulation, demo.playingCrowd ? &demo.crowd : nullptr,
                          out);
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace veltrane
