// Building the world and editing it: static boxes and movers added, moved, removed and changed,
// and the slots of removed ones packed away.
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CollisionCells.h"
#include "CollisionPass.h"
#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "MoverGrid.h"
#include "WorldState.h"

namespace veltrane {

// Called only when as many slots as are present were packed away, so that the copy costs a
// constant a removal on average. Keeps room for keep records: what CollisionWorld_reserveMovers
// asked for stays, so that movers added again after a removal take no room anew.
template <typename Vector>
static void giveBackRoom(Vector* v, size_t keep = 0) {
  if (v->capacity() <= std::max(v->size(), keep)) return;
  if (keep <= v->size()) {
    v->shrink_to_fit();
    return;
  }
  Vector kept;
  kept.reserve(keep);
  kept.assign(v->begin(), v->end());
  v->swap(kept);
}

// Moves the movers present down over the slots of removed ones, keeping their order (ascending
// id), with their records and contacts. giveBack lets the arrays shrink (an allocation, so only at
// a removal, never in a step).
void CollisionWorld_packMovers(WorldState* self, bool giveBack) {
  const size_t n = self->movers.size();
  if (self->contactStarts.size() != n + 1) self->contactStarts.assign(n + 1, 0);
  size_t to = 0;
  // The contacts' lists move down too, each after the one before it.
  int32_t listed = 0;
  for (size_t from = 0; from < n; ++from) {
    if (self->moverIds[from] < 0) continue;
    const int32_t first = self->contactStarts[from];
    const int32_t last = self->contactStarts[from + 1];
    if (first != listed) {
      std::copy(self->contacts.begin() + first, self->contacts.begin() + last,
                self->contacts.begin() + listed);
    }
    self->contactStarts[to] = listed;
    listed += last - first;
    if (to != from) {
      self->movers[to] = self->movers[from];
      self->moverInfo[to] = self->moverInfo[from];
      self->moverIds[to] = self->moverIds[from];
      self->moverUserData[to] = self->moverUserData[from];
    }
    ++to;
  }
  self->movers.resize(to);
  self->moverInfo.resize(to);
  self->moverIds.resize(to);
  self->moverUserData.resize(to);
  self->contactStarts[to] = listed;
  self->contactStarts.resize(to + 1);
  self->contacts.resize(static_cast<size_t>(listed));
  self->removedMoverSlots = 0;
  // The movers reserved for keep their room.
  const size_t keep = std::max(to, static_cast<size_t>(self->reservedMovers));
  if (giveBack) {
    giveBackRoom(&self->movers, keep);
    giveBackRoom(&self->moverInfo, keep);
    giveBackRoom(&self->moverIds, keep);
    giveBackRoom(&self->moverUserData, keep);
    giveBackRoom(&self->contactStarts, keep + 1);
  }
  MoverGrid_size(self, to);
  if (giveBack) {
    // The grid gives back only room past the reserve's, and takes the reserve's again.
    if (self->hulls.capacity() > keep) {
      MoverGrid_giveBackRoom(self);
      if (keep > to) MoverGrid_reserve(self, keep);
    }
    if (self->pairs.capacity() > 4 * (64 + 2 * keep)) self->pairs.shrink_to_fit();
    // The contacts and the step's outbox keep the room of a busy step of the movers left; the
    // outbox keeps the last step's events at its start.
    if (self->contacts.capacity() > 4 * (64 + keep)) self->contacts.shrink_to_fit();
    if (self->outbox.size() > 4 * (64 + 2 * keep + OUTBOX_CHUNK * self->outboxes.size())) {
      const size_t events = CollisionWorld_outboxEntriesHeld(self);
      largeVector<outboxContact> kept(self->outbox.begin(),
                                      self->outbox.begin() + static_cast<std::ptrdiff_t>(events));
      kept.swap(self->outbox);
      std::vector<int32_t>().swap(self->outboxFill);
    }
    if (keep > to) {
      CollisionWorld_reserveStepListsFor(self, keep);
    } else {
      CollisionWorld_reserveStepLists(self);
    }
  }
}

// A hash of a build's boxes, their bits and their number.
static uint64_t hashOfBoxes(const staticObject* boxes, int n) {
  uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(n);
  for (int i = 0; i < n; ++i) {
    uint32_t words[4] = {};
    std::memcpy(words, &boxes[i], sizeof(words));
    for (uint32_t w : words) h = (h ^ w) * 0x100000001b3ull;
  }
  return h;
}

// A box as a build leaves it: present, of the default category, neither one-way nor carrying.
static const collisionStaticInfo BUILT_BOX{COLLISION_DEFAULT_CATEGORY, 1, 0, 0, 0};

// The rest of the boxes in staticObjects as a build leaves them: indexed in order, without user
// data or filters, unedited.
static void numberBoxesAsBuilt(WorldState* self) {
  const int n = static_cast<int>(self->staticObjects.size());
  self->numberOfStaticObjectsPresent = n;
  self->staticIds.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) self->staticIds[static_cast<size_t>(i)] = i;
  self->staticUserData.assign(static_cast<size_t>(n), 0);
  self->nextStaticIndex = n;
  self->removedStaticSlots = 0;
  self->staticEdited = 0;
  self->staticFiltersUsed = 0;
}

void CollisionWorld_build(CollisionWorld* world, const staticObject* staticObjects,
                          int numberOfStaticObjects) {
  WorldState* self = world->state;
  const int n = numberOfStaticObjects > 0 ? numberOfStaticObjects : 0;
  self->staticObjects.assign(staticObjects, staticObjects + n);
  self->staticBuildHash = hashOfBoxes(staticObjects, n);
  largeVector<staticObject>().swap(self->builtStatics);
  self->staticInfo.assign(static_cast<size_t>(n), BUILT_BOX);
  numberBoxesAsBuilt(self);
  StaticCells_layOut(self);
}

void CollisionWorld_restoreBuiltStatics(WorldState* self) {
  // Most of the build's boxes are where they are now, and keep their cells.
  const size_t n = self->builtStatics.size();
  staticCellsRestore cells{};
  StaticCells_beginRestore(self, &cells, n);
  self->staticObjects.resize(n);
  self->staticInfo.resize(n);
  for (size_t slot = 0; slot < n; ++slot) {
    StaticCells_restoreSlot(self, &cells, slot, self->builtStatics[slot], BUILT_BOX);
  }
  numberBoxesAsBuilt(self);
  StaticCells_endRestore(self, &cells);
}

// The first edit since the build keeps the build's boxes, which a snapshot taken before it names
// by their hash alone.
static void noteStaticEdit(WorldState* self) {
  if (self->staticEdited != 0) return;
  self->staticEdited = 1;
  self->builtStatics = self->staticObjects;
}

// Removed movers' slots are packed away once they are this many and half the movers present,
// at the removal (which may give memory back), so that removals cost a constant on average; the
// rest go at the next step's start, which keeps the arrays' room.
static const int32_t MIN_REMOVED_SLOTS_PACKED = 64;

int32_t CollisionWorld_addMover(CollisionWorld* world, const movingObject* mover) {
  WorldState* self = world->state;
  StaticCells_ensure(self);
  if (self->nextMoverId == INT32_MAX) return -1;
  const int32_t id = self->nextMoverId++;
  self->moverIds.push_back(id);
  self->moverUserData.push_back(0);
  self->movers.push_back(*mover);
  self->moverInfo.push_back(collisionMoverInfo{COLLISION_DEFAULT_CATEGORY, COLLISION_ALL_CATEGORIES,
                                               0, COLLISION_SLIDE, 0, 0, 0, -1});
  // No contacts yet: its list ends where it begins.
  if (self->contactStarts.empty()) self->contactStarts.push_back(0);
  self->contactStarts.push_back(self->contactStarts.back());
  CollisionWorld_reserveStepLists(self);
  // The grid over the movers does not hold the new one until it is laid out again.
  MoverGrid_size(self, self->movers.size());
  return id;
}

bool CollisionWorld_reserveMovers(CollisionWorld* world, int32_t count) {
  if (count < 0) return false;
  WorldState* self = world->state;
  const size_t n = static_cast<size_t>(count);
  self->reservedMovers = std::max(self->reservedMovers, count);
  self->movers.reserve(n);
  self->moverInfo.reserve(n);
  self->moverIds.reserve(n);
  self->moverUserData.reserve(n);
  self->contactStarts.reserve(n + 1);
  MoverGrid_reserve(self, n);
  CollisionWorld_reserveStepListsFor(self, n);
  return true;
}

movingObject* CollisionWorld_mover(CollisionWorld* world, int32_t moverId) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return nullptr;
  // The caller may move it: the mover grid no longer knows where it is.
  MoverGrid_markChanged(self, id);
  return &self->movers[static_cast<size_t>(id)];
}

const movingObject* CollisionWorld_moverAt(const CollisionWorld* world, int32_t moverId) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return nullptr;
  return &self->movers[static_cast<size_t>(id)];
}

int32_t CollisionWorld_numberOfMovers(const CollisionWorld* world) {
  const WorldState* self = world->state;
  return self->nextMoverId;
}

int32_t CollisionWorld_numberOfMoversPresent(const CollisionWorld* world) {
  const WorldState* self = world->state;
  return static_cast<int32_t>(self->movers.size()) - self->removedMoverSlots;
}

int32_t CollisionWorld_addStaticObject(CollisionWorld* world, const staticObject* box) {
  WorldState* self = world->state;
  StaticCells_ensure(self);
  if (self->nextStaticIndex == INT32_MAX) return -1;
  noteStaticEdit(self);
  const int32_t index = static_cast<int32_t>(self->staticObjects.size());
  self->staticIds.push_back(self->nextStaticIndex);
  self->staticUserData.push_back(0);
  self->staticObjects.push_back(*box);
  self->staticInfo.push_back(collisionStaticInfo{COLLISION_DEFAULT_CATEGORY, 1, 0, 0, 0});
  ++self->numberOfStaticObjectsPresent;
  // The layout's scratch grows with the boxes here, not when a restore lays the cells out again.
  CollisionWorld_makeRoom(&self->cellSamples,
                          std::min(self->staticObjects.size(), size_t{2 * MEDIAN_SAMPLES}));
  StaticCells_place(self, index);
  StaticCells_layOutIfWorn(self);
  return self->nextStaticIndex++;
}

bool CollisionWorld_removeMover(CollisionWorld* world, int32_t moverId) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0) return false;
  // Until its slot is packed away the mover meets nothing and nothing sees it.
  self->moverIds[static_cast<size_t>(id)] = ~moverId;
  self->moverInfo[static_cast<size_t>(id)] =
      collisionMoverInfo{0, 0, 0, COLLISION_SLIDE, 0, 0, 0, -1};
  self->moverUserData[static_cast<size_t>(id)] = 0;
  ++self->removedMoverSlots;
  const int32_t present = static_cast<int32_t>(self->movers.size()) - self->removedMoverSlots;
  if (self->removedMoverSlots >= MIN_REMOVED_SLOTS_PACKED &&
      2 * self->removedMoverSlots >= present) {
    CollisionWorld_packMovers(self, self->keepsRoom == 0);
  }
  return true;
}

// Moves the boxes present down over the slots of removed ones, keeping their order (ascending
// index), and lays the cells out again over them: as the movers' slots, on average a constant a
// removal. giveBack lets the arrays shrink.
static void packStaticObjects(WorldState* self, bool giveBack) {
  const size_t n = self->staticObjects.size();
  size_t to = 0;
  for (size_t from = 0; from < n; ++from) {
    if (self->staticIds[from] < 0) continue;
    self->staticObjects[to] = self->staticObjects[from];
    self->staticInfo[to] = self->staticInfo[from];
    self->staticIds[to] = self->staticIds[from];
    self->staticUserData[to] = self->staticUserData[from];
    ++to;
  }
  self->staticObjects.resize(to);
  self->staticInfo.resize(to);
  self->staticIds.resize(to);
  self->staticUserData.resize(to);
  if (giveBack) {
    giveBackRoom(&self->staticObjects);
    giveBackRoom(&self->staticInfo);
    giveBackRoom(&self->staticIds);
    giveBackRoom(&self->staticUserData);
  }
  self->removedStaticSlots = 0;
  StaticCells_layOut(self);
  if (giveBack) {
    giveBackRoom(&self->alwaysTested);
    giveBackRoom(&self->cells);
  }
}

static bool validStatic(const WorldState* self, int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(self->staticObjects.size()) &&
         self->staticInfo[static_cast<size_t>(index)].present != 0;
}

void CollisionWorld_removeStaticObject(CollisionWorld* world, int32_t staticIndex) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (!validStatic(self, index)) return;
  noteStaticEdit(self);
  StaticCells_unplace(self, index);
  self->staticInfo[static_cast<size_t>(index)].present = 0;
  self->staticInfo[static_cast<size_t>(index)].placed = 0;
  --self->numberOfStaticObjectsPresent;
  self->staticIds[static_cast<size_t>(index)] = ~staticIndex;
  self->staticUserData[static_cast<size_t>(index)] = 0;
  ++self->removedStaticSlots;
  // Removed boxes at the end give their slots back at once: no box after them moves.
  while (!self->staticIds.empty() && self->staticIds.back() < 0) {
    self->staticObjects.pop_back();
    self->staticInfo.pop_back();
    self->staticIds.pop_back();
    self->staticUserData.pop_back();
    --self->removedStaticSlots;
  }
  if (self->removedStaticSlots >= MIN_REMOVED_SLOTS_PACKED &&
      2 * self->removedStaticSlots >= self->numberOfStaticObjectsPresent) {
    packStaticObjects(self, self->keepsRoom == 0);
  }
}

// The movers in a box's way, taken a batch at a time on the stack rather than in a list of room
// for every mover. A walk visits ascending ids, and moving one mover in the way moves no other,
// so a walk for the ids past the last batch's finds what one walk before any of them moved would.
struct moversInTheWay {
  int32_t after;  // ids up to this one were taken by the batches before
  int32_t count;
  bool more;  // the walk stopped with more to take
  int32_t ids[CANDIDATE_CAPACITY];
};

static bool collectMover(void* context, int32_t id) {
  moversInTheWay* batch = static_cast<moversInTheWay*>(context);
  if (id <= batch->after) return true;
  if (batch->count == CANDIDATE_CAPACITY) {
    batch->more = true;
    return false;
  }
  batch->ids[batch->count++] = id;
  return true;
}

// Calls move(id) for every mover whose box overlaps the rectangle before any of them moved, in
// ascending id.
template <typename Move>
static void forEachMoverInTheWay(WorldState* self, float left, float bottom, float right, float top,
                                 Move move) {
  moversInTheWay batch;
  batch.after = -1;
  do {
    batch.count = 0;
    batch.more = false;
    CollisionWorld_forEachMoverOverlapping(self, left, bottom, right, top, collectMover, &batch);
    for (int32_t k = 0; k < batch.count; ++k) move(batch.ids[k]);
    if (batch.count > 0) batch.after = batch.ids[batch.count - 1];
  } while (batch.more);
}

// How deep the mover's box reaches into the static box, as the swept test's thresholds see it.
static bool overlapsBeyondEpsilon(const movingObject& m, staticObject s) {
  const float overlapX = std::min(m.position.x + m.width, s.position.x + s.width) -
                         std::max(m.position.x, s.position.x);
  const float overlapY = std::min(m.position.y + m.height, s.position.y + s.height) -
                         std::max(m.position.y, s.position.y);
  return std::min(overlapX, overlapY) > COLLISION_EPSILON;
}

// A mover's own sum of its place and the box's motion rounds apart from the box's, by a float step
// once past y = 16: a mover pushed or carried ended a little off the face, a little more at each
// move, until the box no longer met it. Not stopped along the axis, it is put exactly at the face.
static void placeAgainstFace(movingObject* m, staticObject box, int32_t axis, Vector2 motion) {
  if (axis == 0) {
    if (motion.x > 0.0f) {
      m->position.x = box.width + box.position.x;
    } else if (motion.x < 0.0f) {
      m->position.x = box.position.x - m->width;
    }
  } else if (motion.y > 0.0f) {
    m->position.y = box.height + box.position.y;
  } else if (motion.y < 0.0f) {
    m->position.y = box.position.y - m->height;
  }
}

// Takes the movers standing on a carrying box along by its motion, before it pushes anything.
static void carryRiders(WorldState* self, int32_t index, int32_t staticIndex, staticObject before,
                        staticObject after) {
  const Vector2 motion{after.position.x - before.position.x, after.position.y - before.position.y};
  const float top = before.height + before.position.y;
  const float right = before.width + before.position.x;
  const extent wideX = queryExtent(before.position.x, right);
  const extent wideY = queryExtent(top, top);
  forEachMoverInTheWay(self, wideX.low, wideY.low, wideX.high, wideY.high, [&](int32_t id) {
    const collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
    if (info->floorIndex != staticIndex) return;
    const movingObject& m = self->movers[static_cast<size_t>(id)];
    // Still standing on it as the swept test sees a floor: its bottom on the top within epsilon,
    // and beside the top by more than epsilon.
    if (!(std::fabs(m.position.y - top) <= COLLISION_EPSILON &&
          m.position.x < right - COLLISION_EPSILON &&
          m.width + m.position.x > before.position.x + COLLISION_EPSILON)) {
      return;
    }
    const Vector2 left = CollisionWorld_moveMoverAlong(self, id, index, motion);
    // On the new top, unless something stopped it on the way.
    if (motion.y == 0.0f || left.y != 0.0f) {
      self->movers[static_cast<size_t>(id)].position.y = after.height + after.position.y;
    }
  });
}

void CollisionWorld_moveStaticObject(CollisionWorld* world, int32_t staticIndex, Vector2 position) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (!validStatic(self, index)) return;
  noteStaticEdit(self);
  const staticObject before = self->staticObjects[static_cast<size_t>(index)];
  StaticCells_unplace(self, index);
  self->staticObjects[static_cast<size_t>(index)].position = position;
  StaticCells_place(self, index);
  StaticCells_layOutIfWorn(self);
  if (self->movers.empty()) return;

  // The movers in the way: the box's motion, as a moving box, against each mover's box.
  const staticObject after = self->staticObjects[static_cast<size_t>(index)];
  const collisionStaticInfo boxInfo = self->staticInfo[static_cast<size_t>(index)];
  if (boxInfo.carries != 0) carryRiders(self, index, staticIndex, before, after);
  movingObject sweep{};
  sweep.lastPosition = before.position;
  sweep.position = position;
  sweep.velocity = Vector2{position.x - before.position.x, position.y - before.position.y};
  sweep.width = before.width;
  sweep.height = before.height;
  if (self->moverGridValid == 0) CollisionWorld_layOutMoverGridOverBoxes(self);
  const extent x = extentOf4(before.position.x, position.x, before.width + before.position.x,
                             before.width + position.x);
  const extent y = extentOf4(before.position.y, position.y, before.height + before.position.y,
                             before.height + position.y);
  const extent wideX = queryExtent(x.low, x.high);
  const extent wideY = queryExtent(y.low, y.high);
  forEachMoverInTheWay(self, wideX.low, wideY.low, wideX.high, wideY.high, [&](int32_t id) {
    collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
    if (!CollisionWorld_collidesWithStatic(*info, boxInfo)) return;
    if (boxInfo.oneWay != 0 && info->ignoresOneWay != 0) return;
    movingObject* m = &self->movers[static_cast<size_t>(id)];
    // A rider carried onto the new top went with the box: a box moving down further than it is
    // high would otherwise seem to sweep down onto it from where it was.
    if (boxInfo.carries != 0 && info->floorIndex == staticIndex &&
        m->position.y == after.height + after.position.y) {
      return;
    }
    collision contact{};
    if (!movingToStaticIntersectionTest(&sweep, staticObject{m->position, m->width, m->height},
                                        &contact)) {
      return;
    }
    // A one-way box carries only what stands on its top.
    if (boxInfo.oneWay != 0 && !(contact.axis == 1 && sweep.velocity.y > 0.0f)) return;
    // The rest of the box's motion after it met the mover, as a swept move of the mover against
    // everything but the box.
    const float rest = 1.0f - contact.time;
    const Vector2 push{sweep.velocity.x * rest, sweep.velocity.y * rest};
    const Vector2 left = CollisionWorld_moveMoverAlong(self, id, index, push);
    if ((contact.axis == 0 ? left.x : left.y) != 0.0f) {
      placeAgainstFace(m, after, contact.axis, push);
    }
    if (boxInfo.oneWay == 0 && overlapsBeyondEpsilon(*m, after)) {
      info->flags |= COLLISION_CRUSHED | CRUSH_PENDING;
    }
  });
}

int32_t CollisionWorld_numberOfStaticObjects(const CollisionWorld* world) {
  const WorldState* self = world->state;
  return self->nextStaticIndex;
}

const staticObject* CollisionWorld_staticObject(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (index < 0 || index >= static_cast<int32_t>(self->staticObjects.size())) return nullptr;
  return &self->staticObjects[static_cast<size_t>(index)];
}

bool CollisionWorld_staticObjectPresent(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return validStatic(self, index);
}

void CollisionWorld_setStaticObjectCategory(CollisionWorld* world, int32_t staticIndex,
                                            uint32_t category) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (index < 0 || index >= static_cast<int32_t>(self->staticObjects.size())) return;
  noteStaticEdit(self);
  self->staticInfo[static_cast<size_t>(index)].category = category;
  if (category != COLLISION_DEFAULT_CATEGORY) self->staticFiltersUsed = 1;
}

bool CollisionWorld_setStaticObjectCarries(CollisionWorld* world, int32_t staticIndex,
                                           bool carries) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (!validStatic(self, index)) return false;
  noteStaticEdit(self);
  self->staticInfo[static_cast<size_t>(index)].carries = carries ? 1 : 0;
  return true;
}

bool CollisionWorld_staticObjectCarries(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return validStatic(self, index) && self->staticInfo[static_cast<size_t>(index)].carries != 0;
}

void CollisionWorld_setPushOut(CollisionWorld* world, bool pushesOut) {
  world->state->pushesOut = pushesOut ? 1 : 0;
}

void CollisionWorld_setStaticObjectOneWay(CollisionWorld* world, int32_t staticIndex, bool oneWay) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (index < 0 || index >= static_cast<int32_t>(self->staticObjects.size())) return;
  noteStaticEdit(self);
  self->staticInfo[static_cast<size_t>(index)].oneWay = oneWay ? 1 : 0;
  if (oneWay) self->staticFiltersUsed = 1;
}

uint32_t CollisionWorld_staticObjectCategory(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return validStatic(self, index) ? self->staticInfo[static_cast<size_t>(index)].category : 0u;
}

bool CollisionWorld_staticObjectOneWay(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return validStatic(self, index) && self->staticInfo[static_cast<size_t>(index)].oneWay != 0;
}

bool CollisionWorld_setStaticObjectUserData(CollisionWorld* world, int32_t staticIndex,
                                            uint64_t userData) {
  WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  if (index < 0) return false;
  noteStaticEdit(self);
  self->staticUserData[static_cast<size_t>(index)] = userData;
  return true;
}

uint64_t CollisionWorld_staticObjectUserData(const CollisionWorld* world, int32_t staticIndex) {
  const WorldState* self = world->state;
  const int32_t index = WorldState_staticSlot(self, staticIndex);
  return index < 0 ? 0 : self->staticUserData[static_cast<size_t>(index)];
}

bool CollisionWorld_setMoverVelocity(CollisionWorld* world, int32_t moverId, Vector2 velocity) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || !std::isfinite(velocity.x) || !std::isfinite(velocity.y)) return false;
  // The velocity changes no box: the mover grid still holds the mover where it is.
  self->movers[static_cast<size_t>(id)].velocity = velocity;
  return true;
}

bool CollisionWorld_setMoverPosition(CollisionWorld* world, int32_t moverId, Vector2 position) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || !std::isfinite(position.x) || !std::isfinite(position.y)) return false;
  MoverGrid_markChanged(self, id);
  movingObject* m = &self->movers[static_cast<size_t>(id)];
  m->position = position;
  m->lastPosition = position;
  return true;
}

bool CollisionWorld_setMoverSize(CollisionWorld* world, int32_t moverId, float width,
                                 float height) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || !(std::isfinite(width) && width > 0.0f) ||
      !(std::isfinite(height) && height > 0.0f)) {
    return false;
  }
  MoverGrid_markChanged(self, id);
  self->movers[static_cast<size_t>(id)].width = width;
  self->movers[static_cast<size_t>(id)].height = height;
  return true;
}

bool CollisionWorld_setMoverIntent(CollisionWorld* world, int32_t moverId, int32_t moveX,
                                   int32_t moveY) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0 || moveX < -1 || moveX > 1 || moveY < -1 || moveY > 1) return false;
  self->movers[static_cast<size_t>(id)].moveX = moveX;
  self->movers[static_cast<size_t>(id)].moveY = moveY;
  return true;
}

bool CollisionWorld_setMoverUserData(CollisionWorld* world, int32_t moverId, uint64_t userData) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  if (id < 0) return false;
  self->moverUserData[static_cast<size_t>(id)] = userData;
  return true;
}

uint64_t CollisionWorld_moverUserData(const CollisionWorld* world, int32_t moverId) {
  const WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  return id < 0 ? 0 : self->moverUserData[static_cast<size_t>(id)];
}

static collisionMoverInfo* moverInfoOf(WorldState* self, int32_t id) {
  if (id < 0 || id >= static_cast<int32_t>(self->movers.size())) return nullptr;
  return &self->moverInfo[static_cast<size_t>(id)];
}

void CollisionWorld_setMoverFilter(CollisionWorld* world, int32_t moverId, uint32_t category,
                                   uint32_t mask) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  collisionMoverInfo* info = moverInfoOf(self, id);
  if (info == nullptr) return;
  info->category = category;
  info->mask = mask;
}

void CollisionWorld_setMoverSensors(CollisionWorld* world, int32_t moverId, uint32_t sensorMask) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  collisionMoverInfo* info = moverInfoOf(self, id);
  if (info != nullptr) info->sensorMask = sensorMask;
}

void CollisionWorld_setMoverResponse(CollisionWorld* world, int32_t moverId,
                                     collisionResponse response) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  collisionMoverInfo* info = moverInfoOf(self, id);
  if (info != nullptr) info->response = response;
}

void CollisionWorld_setMoverIgnoresOneWay(CollisionWorld* world, int32_t moverId, bool ignores) {
  WorldState* self = world->state;
  const int32_t id = WorldState_moverSlot(self, moverId);
  collisionMoverInfo* info = moverInfoOf(self, id);
  if (info != nullptr) info->ignoresOneWay = ignores ? 1 : 0;
}

}  // namespace veltrane
