// The world's state as bytes, for rollback: saved and restored in the format docs/snapshots.md
// sets out (little-endian, the same on every build). Static boxes not changed since the build are
// named by the build's hash instead of copied, so a snapshot holds the movers, their contacts
// and the event lists: a few tens of bytes a mover, copied in microseconds.
#include <veltrane/CollisionWorld.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "CollisionWorldInternal.h"
#include "WorldState.h"

namespace veltrane {

namespace {

const uint32_t SNAPSHOT_MAGIC = 0x53544c56u;  // "VLTS" as little-endian bytes
const uint32_t SNAPSHOT_VERSION = 1u;
const size_t HEADER_BYTES = 64;
const size_t MOVER_BYTES = 60;
const size_t FILTER_BYTES = 16;
const size_t CONTACT_BYTES = 12;
const size_t EVENT_BYTES = 32;
const size_t STATIC_BYTES = 40;
const uint32_t WITH_STATICS = 1u;  // the header's flag: the static boxes are copied
const uint32_t PUSHES_OUT = 2u;    // the header's flag: the world pushes movers out
const uint8_t PUSHED = 1u;         // a contact's byte of how it came about: another mover ran in
const uint8_t PUSHED_OUT = 2u;     // and: the mover began the step inside the box

// Filters shared by more movers than this are named in a table; a world with more kinds than
// the table holds is refused by save (it returns 0).
const size_t MAX_FILTERS = 65535;

struct filterKey {
  uint32_t category;
  uint32_t mask;
  uint32_t sensorMask;
  uint8_t response;
  uint8_t ignoresOneWay;
};

bool sameFilter(filterKey a, filterKey b) {
  return a.category == b.category && a.mask == b.mask && a.sensorMask == b.sensorMask &&
         a.response == b.response && a.ignoresOneWay == b.ignoresOneWay;
}

filterKey filterOf(const collisionMoverInfo& info) {
  return filterKey{info.category, info.mask, info.sensorMask, info.response, info.ignoresOneWay};
}

static_assert(sizeof(movingObject) == 40 && offsetof(movingObject, lastPosition) == 8 &&
                  offsetof(movingObject, position) == 16 &&
                  offsetof(movingObject, velocity) == 24 && offsetof(movingObject, width) == 32,
              "a mover's box is written as it lies in memory");

template <typename T>
void put(uint8_t* out, size_t* at, T value) {
  std::memcpy(out + *at, &value, sizeof(T));
  *at += sizeof(T);
}

template <typename T>
T take(const uint8_t* in, size_t* at) {
  T value{};
  std::memcpy(&value, in + *at, sizeof(T));
  *at += sizeof(T);
  return value;
}

// Eight lanes of add and multiply by an odd number over 8-byte words, then the tail: each step
// is a bijection of the lane, so a change of any one word always changes the sum, and eight
// independent lanes keep it near the speed of a copy.
uint64_t checksumOf(const uint8_t* data, size_t size) {
  const uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t lanes[8] = {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u};
  size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    uint64_t words[8];
    std::memcpy(words, data + at, 64);
    for (int lane = 0; lane < 8; ++lane) lanes[lane] = (lanes[lane] + words[lane]) * k;
  }
  uint64_t h = size;
  for (; at < size; ++at) h = (h ^ data[at]) * 0x100000001B3ull;
  for (uint64_t lane : lanes) {
    h = (h ^ lane) * k;
    h ^= h >> 29;
  }
  return h ^ (h >> 31);
}

// The filters of the movers present, each once, in the order first met; and their contacts.
bool filtersOf(const WorldState* self, std::vector<filterKey>* filters, int64_t* contacts) {
  filters->clear();
  size_t last = 0;
  for (size_t slot = 0; slot < self->movers.size(); ++slot) {
    if (self->moverIds[slot] < 0) continue;
    *contacts += self->contactStarts[slot + 1] - self->contactStarts[slot];
    const filterKey key = filterOf(self->moverInfo[slot]);
    if (!filters->empty() && sameFilter((*filters)[last], key)) continue;
    size_t found = 0;
    while (found < filters->size() && !sameFilter((*filters)[found], key)) ++found;
    if (found == filters->size()) {
      if (filters->size() == MAX_FILTERS) return false;
      filters->push_back(key);
    }
    last = found;
  }
  return true;
}

void putEvent(uint8_t* out, size_t* at, const collisionEvent& e) {
  put(out, at, e.mover);
  put(out, at, e.other);
  put(out, at, e.moverUserData);
  put(out, at, e.otherUserData);
  put(out, at, e.otherKind);
  put(out, at, e.sensor);
  put(out, at, e.face);
  put(out, at, e.began);
  put(out, at, uint32_t{0});
}

collisionEvent takeEvent(const uint8_t* in, size_t* at) {
  collisionEvent e{};
  e.mover = take<int32_t>(in, at);
  e.other = take<int32_t>(in, at);
  e.moverUserData = take<uint64_t>(in, at);
  e.otherUserData = take<uint64_t>(in, at);
  e.otherKind = take<uint8_t>(in, at);
  e.sensor = take<uint8_t>(in, at);
  e.face = take<uint8_t>(in, at);
  e.began = take<uint8_t>(in, at);
  *at += 4;
  return e;
}

}  // namespace

size_t CollisionWorld_saveSnapshot(const CollisionWorld* world, void* buffer, size_t capacity) {
  const WorldState* self = world->state;
  // The filter table is scratch of the save; its room is kept in a thread's own copy.
  static thread_local std::vector<filterKey> filters;
  int64_t contacts = 0;
  if (!filtersOf(self, &filters, &contacts)) return 0;
  const int32_t present = static_cast<int32_t>(self->movers.size()) - self->removedMoverSlots;
  const bool withStatics = self->staticEdited != 0;
  const size_t statics = withStatics ? self->staticObjects.size() : 0;
  int ends = 0;
  const collisionEvent* endEvents = CollisionWorld_endEventsOf(self, &ends);
  int begins = 0;
  const collisionEvent* beginEvents = CollisionWorld_beginEventsOf(self, &begins);
  const size_t size =
      HEADER_BYTES + filters.size() * FILTER_BYTES +
      static_cast<size_t>(present) * (MOVER_BYTES + 4) +
      static_cast<size_t>(contacts) * CONTACT_BYTES +
      (self->pairs.size() + static_cast<size_t>(begins) + static_cast<size_t>(ends)) * EVENT_BYTES +
      (withStatics ? 16 + statics * STATIC_BYTES : 0);
  if (buffer == nullptr || capacity < size) return size;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t at = 0;
  put(out, &at, SNAPSHOT_MAGIC);
  put(out, &at, SNAPSHOT_VERSION);
  put(out, &at, static_cast<uint64_t>(size));
  put(out, &at, uint64_t{0});  // the checksum, written last
  put(out, &at, self->staticBuildHash);
  put(out, &at, (withStatics ? WITH_STATICS : 0u) | (self->pushesOut != 0 ? PUSHES_OUT : 0u));
  put(out, &at, self->nextMoverId);
  put(out, &at, present);
  put(out, &at, static_cast<int32_t>(filters.size()));
  put(out, &at, static_cast<int32_t>(contacts));
  put(out, &at, static_cast<int32_t>(self->pairs.size()));
  put(out, &at, static_cast<int32_t>(begins));
  put(out, &at, static_cast<int32_t>(ends));
  for (const filterKey& f : filters) {
    put(out, &at, f.category);
    put(out, &at, f.mask);
    put(out, &at, f.sensorMask);
    put(out, &at, f.response);
    put(out, &at, f.ignoresOneWay);
    put(out, &at, uint16_t{0});
  }
  size_t last = 0;
  // Read through a plain pointer: the thread's own table is not looked up again each mover.
  const filterKey* table = filters.data();
  const size_t slots = self->movers.size();
  for (size_t slot = 0; slot < slots; ++slot) {
    if (self->moverIds[slot] < 0) continue;
    const collisionMoverInfo& info = self->moverInfo[slot];
    const filterKey key = filterOf(info);
    if (!sameFilter(table[last], key)) {
      last = 0;
      while (!sameFilter(table[last], key)) ++last;
    }
    // The box's fields are ten 4-byte numbers in the format's order, without padding.
    put(out, &at, self->movers[slot]);
    put(out, &at, info.floorIndex);
    put(out, &at, self->moverIds[slot]);
    put(out, &at, self->moverUserData[slot]);
    put(out, &at, static_cast<uint16_t>(last));
    put(out, &at, info.flags);
    put(out, &at, info.numberOfContacts);
  }
  for (size_t slot = 0; slot < self->movers.size(); ++slot) {
    if (self->moverIds[slot] >= 0) {
      put(out, &at, self->contactStarts[slot + 1] - self->contactStarts[slot]);
    }
  }
  for (size_t slot = 0; slot < self->movers.size(); ++slot) {
    if (self->moverIds[slot] < 0) continue;
    const int32_t count = self->contactStarts[slot + 1] - self->contactStarts[slot];
    const collisionContact* list = self->contacts.data() + self->contactStarts[slot];
    for (int32_t k = 0; k < count; ++k) {
      put(out, &at, list[k].index);
      put(out, &at, list[k].kind);
      put(out, &at, list[k].face);
      put(out, &at, list[k].sensor);
      put(out, &at,
          static_cast<uint8_t>((list[k].pushed != 0 ? PUSHED : 0u) |
                               (list[k].pushedOut != 0 ? PUSHED_OUT : 0u)));
      put(out, &at, list[k].time);
    }
  }
  // The world keeps its pairs without user data; the format stores them as events with none.
  for (const collisionPair& p : self->pairs) {
    putEvent(out, &at, collisionEvent{p.mover, p.other, 0, 0, p.otherKind, p.sensor, p.face, 0});
  }
  for (int k = 0; k < begins; ++k) putEvent(out, &at, beginEvents[k]);
  for (int k = 0; k < ends; ++k) putEvent(out, &at, endEvents[k]);
  if (withStatics) {
    put(out, &at, static_cast<int32_t>(statics));
    put(out, &at, self->nextStaticIndex);
    put(out, &at, static_cast<uint32_t>(self->staticFiltersUsed));
    put(out, &at, uint32_t{0});
    for (size_t slot = 0; slot < statics; ++slot) {
      const staticObject& s = self->staticObjects[slot];
      const collisionStaticInfo& info = self->staticInfo[slot];
      put(out, &at, s.position);
      put(out, &at, s.width);
      put(out, &at, s.height);
      put(out, &at, info.category);
      put(out, &at, info.present);
      put(out, &at, info.oneWay);
      put(out, &at, info.carries);
      put(out, &at, uint8_t{0});
      put(out, &at, self->staticIds[slot]);
      put(out, &at, uint32_t{0});
      put(out, &at, self->staticUserData[slot]);
    }
  }
  const uint64_t checksum = checksumOf(out + 24, size - 24);
  std::memcpy(out + 16, &checksum, 8);
  return size;
}

bool CollisionWorld_restoreSnapshot(CollisionWorld* world, const void* data, size_t size) {
  WorldState* self = world->state;
  if (data == nullptr || size < HEADER_BYTES) return false;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t at = 0;
  const uint32_t magic = take<uint32_t>(in, &at);
  const uint32_t version = take<uint32_t>(in, &at);
  const uint64_t total = take<uint64_t>(in, &at);
  const uint64_t checksum = take<uint64_t>(in, &at);
  const uint64_t buildHash = take<uint64_t>(in, &at);
  const uint32_t flags = take<uint32_t>(in, &at);
  const int32_t nextMoverId = take<int32_t>(in, &at);
  const int32_t present = take<int32_t>(in, &at);
  const int32_t numberOfFilters = take<int32_t>(in, &at);
  const int32_t contacts = take<int32_t>(in, &at);
  const int32_t pairs = take<int32_t>(in, &at);
  const int32_t begins = take<int32_t>(in, &at);
  const int32_t ends = take<int32_t>(in, &at);
  if (magic != SNAPSHOT_MAGIC || version != SNAPSHOT_VERSION || total != size ||
      checksum != checksumOf(in + 24, size - 24) || buildHash != self->staticBuildHash ||
      (flags & ~(WITH_STATICS | PUSHES_OUT)) != 0) {
    return false;
  }
  if (present < 0 || numberOfFilters < 0 || contacts < 0 || pairs < 0 || begins < 0 || ends < 0 ||
      present > nextMoverId) {
    return false;
  }
  const bool withStatics = (flags & WITH_STATICS) != 0;
  const uint64_t known =
      HEADER_BYTES + static_cast<uint64_t>(numberOfFilters) * FILTER_BYTES +
      static_cast<uint64_t>(present) * (MOVER_BYTES + 4) +
      static_cast<uint64_t>(contacts) * CONTACT_BYTES +
      (static_cast<uint64_t>(pairs) + static_cast<uint64_t>(begins) + static_cast<uint64_t>(ends)) *
          EVENT_BYTES;
  if (known + (withStatics ? 16 : 0) > size) return false;
  const size_t moversAt = HEADER_BYTES + static_cast<size_t>(numberOfFilters) * FILTER_BYTES;
  const size_t countsAt = moversAt + static_cast<size_t>(present) * MOVER_BYTES;
  const size_t contactsAt = countsAt + static_cast<size_t>(present) * 4;
  const size_t eventsAt = contactsAt + static_cast<size_t>(contacts) * CONTACT_BYTES;
  const size_t staticsAt = static_cast<size_t>(known);
  int32_t statics = 0;
  if (withStatics) {
    size_t s = staticsAt;
    statics = take<int32_t>(in, &s);
    if (statics < 0 || known + 16 + static_cast<uint64_t>(statics) * STATIC_BYTES != size) {
      return false;
    }
  } else if (known != size) {
    return false;
  }
  // Everything the restore relies on is checked before anything changes: ids ascending and below
  // the next, filters named, counts adding up.
  {
    size_t m = moversAt;
    int32_t lastId = -1;
    int64_t sum = 0;
    size_t c = countsAt;
    for (int32_t k = 0; k < present; ++k) {
      size_t f = m + 40 + 4;
      const int32_t id = take<int32_t>(in, &f);
      f += 8;
      const uint16_t filter = take<uint16_t>(in, &f);
      if (id <= lastId || id >= nextMoverId || filter >= numberOfFilters) return false;
      lastId = id;
      m += MOVER_BYTES;
      const int32_t count = take<int32_t>(in, &c);
      if (count < 0) return false;
      sum += count;
    }
    if (sum != contacts) return false;
    if (withStatics) {
      size_t s = staticsAt + 4;
      const int32_t nextStatic = take<int32_t>(in, &s);
      s = staticsAt + 16;
      int32_t lastIndex = -1;
      for (int32_t k = 0; k < statics; ++k) {
        size_t f = s + 24;
        const int32_t index = take<int32_t>(in, &f);
        const int32_t named = index < 0 ? ~index : index;
        if (named <= lastIndex || named >= nextStatic) return false;
        lastIndex = named;
        s += STATIC_BYTES;
      }
    }
  }

  // A world rolled back keeps the room of its busiest state from now on, so that no later
  // restore takes again what a removal gave back.
  self->keepsRoom = 1;

  // The static boxes: as copied, or as built when the snapshot has them unchanged.
  if (withStatics) {
    // The build's boxes are kept, for a later snapshot that names them.
    if (self->staticEdited == 0) self->builtStatics = self->staticObjects;
    size_t s = staticsAt + 4;
    self->nextStaticIndex = take<int32_t>(in, &s);
    self->staticFiltersUsed = static_cast<uint8_t>(take<uint32_t>(in, &s));
    s += 4;
    // A rollback restores a state a few steps old: most boxes are where they are now, and keep
    // their cells.
    staticCellsRestore cells{};
    StaticCells_beginRestore(self, &cells, static_cast<size_t>(statics));
    self->staticObjects.resize(static_cast<size_t>(statics));
    self->staticInfo.resize(static_cast<size_t>(statics));
    self->staticIds.resize(static_cast<size_t>(statics));
    self->staticUserData.resize(static_cast<size_t>(statics));
    int32_t presentBoxes = 0;
    int32_t removed = 0;
    for (size_t slot = 0; slot < static_cast<size_t>(statics); ++slot) {
      staticObject box{};
      box.position = take<Vector2>(in, &s);
      box.width = take<float>(in, &s);
      box.height = take<float>(in, &s);
      collisionStaticInfo info{};
      info.category = take<uint32_t>(in, &s);
      info.present = take<uint8_t>(in, &s) != 0 ? 1 : 0;
      info.oneWay = take<uint8_t>(in, &s) != 0 ? 1 : 0;
      info.carries = take<uint8_t>(in, &s) != 0 ? 1 : 0;
      s += 1;
      StaticCells_restoreSlot(self, &cells, slot, box, info);
      self->staticIds[slot] = take<int32_t>(in, &s);
      s += 4;
      self->staticUserData[slot] = take<uint64_t>(in, &s);
      presentBoxes += info.present;
      removed += self->staticIds[slot] < 0 ? 1 : 0;
    }
    self->numberOfStaticObjectsPresent = presentBoxes;
    self->removedStaticSlots = removed;
    self->staticEdited = 1;
    StaticCells_endRestore(self, &cells);
  } else if (self->staticEdited != 0) {
    CollisionWorld_restoreBuiltStatics(self);
  }

  self->pushesOut = (flags & PUSHES_OUT) != 0 ? 1 : 0;

  // The movers, packed: the slots of removed ones are not saved.
  const size_t n = static_cast<size_t>(present);
  self->movers.resize(n);
  self->moverInfo.resize(n);
  self->moverIds.resize(n);
  self->moverUserData.resize(n);
  self->contactStarts.resize(n + 1);
  self->nextMoverId = nextMoverId;
  self->removedMoverSlots = 0;
  size_t m = moversAt;
  size_t c = countsAt;
  size_t k = contactsAt;
  int32_t more = 0;
  for (size_t slot = 0; slot < n; ++slot) {
    size_t f = HEADER_BYTES;
    // Field by field: a copy of the whole record becomes a slow string move on some compilers.
    movingObject& box = self->movers[slot];
    box.moveX = take<int32_t>(in, &m);
    box.moveY = take<int32_t>(in, &m);
    box.lastPosition = take<Vector2>(in, &m);
    box.position = take<Vector2>(in, &m);
    box.velocity = take<Vector2>(in, &m);
    box.width = take<float>(in, &m);
    box.height = take<float>(in, &m);
    collisionMoverInfo& info = self->moverInfo[slot];
    info.floorIndex = take<int32_t>(in, &m);
    self->moverIds[slot] = take<int32_t>(in, &m);
    self->moverUserData[slot] = take<uint64_t>(in, &m);
    f += static_cast<size_t>(take<uint16_t>(in, &m)) * FILTER_BYTES;
    info.flags = take<uint8_t>(in, &m);
    info.numberOfContacts = take<uint8_t>(in, &m);
    info.category = take<uint32_t>(in, &f);
    info.mask = take<uint32_t>(in, &f);
    info.sensorMask = take<uint32_t>(in, &f);
    info.response = take<uint8_t>(in, &f);
    info.ignoresOneWay = take<uint8_t>(in, &f);
    self->contactStarts[slot] = more;
    more += take<int32_t>(in, &c);
  }
  self->contactStarts[n] = more;
  self->contacts.resize(static_cast<size_t>(more));
  for (size_t slot = 0; slot < n; ++slot) {
    const int32_t count = self->contactStarts[slot + 1] - self->contactStarts[slot];
    collisionContact* list = self->contacts.data() + self->contactStarts[slot];
    for (int32_t j = 0; j < count; ++j) {
      list[j].index = take<int32_t>(in, &k);
      list[j].kind = take<uint8_t>(in, &k);
      list[j].face = take<uint8_t>(in, &k);
      list[j].sensor = take<uint8_t>(in, &k);
      const uint8_t how = take<uint8_t>(in, &k);
      list[j].pushed = (how & PUSHED) != 0 ? 1 : 0;
      list[j].pushedOut = (how & PUSHED_OUT) != 0 ? 1 : 0;
      list[j].time = take<float>(in, &k);
    }
  }
  size_t e = eventsAt;
  self->pairs.resize(static_cast<size_t>(pairs));
  for (collisionPair& pair : self->pairs) {
    const collisionEvent event = takeEvent(in, &e);
    pair = collisionPair{event.mover, event.other, event.otherKind, event.sensor, event.face, 0};
  }
  // The end events come first in the world's room, the begin events after them.
  collisionEvent* events = CollisionWorld_roomForEvents(self, ends, begins);
  for (int32_t k = 0; k < begins; ++k) new (&events[ends + k]) collisionEvent(takeEvent(in, &e));
  for (int32_t k = 0; k < ends; ++k) new (&events[k]) collisionEvent(takeEvent(in, &e));
  CollisionWorld_sizeMoverGrid(self);
  return true;
}

}  // namespace veltrane
