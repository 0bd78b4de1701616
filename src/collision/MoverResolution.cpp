// One mover's resolution in the world: its passes over the static boxes and movers its motion can
// meet, its contacts, its move out of what it begins a step inside, and its sensors.
#include <veltrane/CollisionWorld.h>

#include <algorithm>
#include <cmath>

#include "CollisionCells.h"
#include "CollisionPass.h"
#include "CollisionWorldInternal.h"
#include "Limits.h"
#include "MoverGrid.h"
#include "WorldState.h"

namespace veltrane {

// The world runs the shared pass over one array a pass: the static boxes its motion can reach in
// ascending index, then the movers its motion can reach in ascending id, copied out of the world.
// That is the order of the array the plain loop builds (static boxes present, then the other
// movers), less boxes that cannot be met, and a box that cannot be met changes nothing of a pass,
// so each pass finds the contact the plain loop's pass finds, to the bit, tie rule included.

// Times a push-out goes on past boxes it would end inside before that direction has no room.
static const int MAX_PUSH_OUT_ROUNDS = 8;

// Movers moved out of their hulls in a step before the grid over the hulls is laid out again.
static const size_t MAX_MOVED_OUT_BEFORE_LAYOUT = 64;

// A mover's id among the candidates: negative, so that it never equals a static box's index.
static int32_t encodedMover(int32_t id) { return ~id; }

// ---------------------------------------------------------------------------------------------
// One mover's resolution.

namespace {

// A resolution's candidates, on its own stack: reused by the passes after a contact, which move
// within the motion of the pass that gathered them.
struct worldCandidates {
  extent x;                                // the motion's extent they were gathered for
  extent y;                                // along y
  int count;                               // entries; -1: the whole world is scanned
  int numberOneWay;                        // one-way boxes among them
  int32_t ids[CANDIDATE_CAPACITY];         // static index, or encodedMover(id)
  staticObject boxes[CANDIDATE_CAPACITY];  // their boxes, movers at their current places
  uint8_t oneWay[CANDIDATE_CAPACITY];      // 1: a one-way box
};

// What a resolution needs of its mover besides the box.
struct resolutionContext {
  WorldState* world;        // the world
  int32_t id;               // the mover
  collisionMoverInfo info;  // its filters and response
  float stepBottom;         // its bottom where the step began, for one-way boxes
  int32_t excludedStatic;   // a static box it does not meet (the one pushing it); -1 none
  uint8_t response;         // the collisionResponse to apply
  bool recordsContacts;     // false for a push, which reports no contacts
};

}  // namespace

// A one-way box stops a mover only moving down through its top face; every other contact of the
// swept test with it is dropped.
static inline void considerOneWay(const movingObject* movingObject, staticObject box, int index,
                                  float tieWindow, collision* bestCollision, int* bestIndex,
                                  bool* collided) {
  collision contact{};
  if (!movingToStaticIntersectionTest(movingObject, box, &contact)) return;
  if (contact.axis != 1 || !(movingObject->position.y < movingObject->lastPosition.y)) return;
  if (takesPrecedence(contact, *bestCollision, *collided, tieWindow)) {
    *bestCollision = contact;
    *bestIndex = index;
    *collided = true;
  }
}

// Whether a one-way box can stop this mover in this step.
static bool oneWayApplies(const resolutionContext* context, staticObject box) {
  return context->info.ignoresOneWay == 0 &&
         context->stepBottom >= (box.height + box.position.y) - COLLISION_EPSILON;
}

template <bool xTowardsLower, bool yTowardsLower>
static bool findAmongCandidates(const movingObject* movingObject, const worldCandidates* c,
                                passMotion motion, collision* bestCollision, int* bestK) {
  bool collided = false;
  if (c->numberOneWay == 0) {
    for (int k = 0; k < c->count; ++k) {
      considerStaticObject<xTowardsLower, yTowardsLower, true>(
          movingObject, c->boxes[k], k, motion.sweepX, motion.sweepY, motion.tieWindow,
          bestCollision, bestK, &collided);
    }
    return collided;
  }
  for (int k = 0; k < c->count; ++k) {
    if (c->oneWay[k] != 0) {
      considerOneWay(movingObject, c->boxes[k], k, motion.tieWindow, bestCollision, bestK,
                     &collided);
    } else {
      considerStaticObject<xTowardsLower, yTowardsLower, true>(
          movingObject, c->boxes[k], k, motion.sweepX, motion.sweepY, motion.tieWindow,
          bestCollision, bestK, &collided);
    }
  }
  return collided;
}

// The pass over the whole world, for a motion too large or not finite for the cells.
template <bool xTowardsLower, bool yTowardsLower>
static bool findInWholeWorld(const resolutionContext* context, const movingObject* movingObject,
                             passMotion motion, collision* bestCollision, int* bestIndex) {
  const WorldState* self = context->world;
  bool collided = false;
  const int32_t n = static_cast<int32_t>(self->staticObjects.size());
  for (int32_t i = 0; i < n; ++i) {
    const collisionStaticInfo info = self->staticInfo[static_cast<size_t>(i)];
    const staticObject box = self->staticObjects[static_cast<size_t>(i)];
    if (info.present == 0 || i == context->excludedStatic ||
        !CollisionWorld_collidesWithStatic(context->info, info)) {
      continue;
    }
    if (info.oneWay != 0) {
      if (oneWayApplies(context, box)) {
        considerOneWay(movingObject, box, i, motion.tieWindow, bestCollision, bestIndex, &collided);
      }
      continue;
    }
    considerStaticObject<xTowardsLower, yTowardsLower, true>(movingObject, box, i, motion.sweepX,
                                                             motion.sweepY, motion.tieWindow,
                                                             bestCollision, bestIndex, &collided);
  }
  const int32_t numberOfMovers = static_cast<int32_t>(self->movers.size());
  for (int32_t j = 0; j < numberOfMovers; ++j) {
    if (j == context->id ||
        !CollisionWorld_moversMeet(context->info, self->moverInfo[static_cast<size_t>(j)])) {
      continue;
    }
    const struct movingObject& other = self->movers[static_cast<size_t>(j)];
    considerStaticObject<xTowardsLower, yTowardsLower, true>(
        movingObject, staticObject{other.position, other.width, other.height}, encodedMover(j),
        motion.sweepX, motion.sweepY, motion.tieWindow, bestCollision, bestIndex, &collided);
  }
  return collided;
}

// The candidates of a motion over x, y: the static boxes it can meet that the mover stops at,
// then the movers. Leaves count -1 when the whole world must be scanned.
static void gatherCandidates(const resolutionContext* context, extent x, extent y,
                             worldCandidates* c) {
  const WorldState* self = context->world;
  c->x = x;
  c->y = y;
  c->numberOneWay = 0;
  const int found = StaticCells_gather(self, x, y, c->ids, CANDIDATE_CAPACITY);
  if (found < 0) {
    c->count = -1;
    return;
  }
  int count = 0;
  // Every box of the default category and none one-way, and a mover that collides with that
  // category: every box found is a candidate, as it is.
  const bool allCollide = self->staticFiltersUsed == 0 && context->excludedStatic < 0 &&
                          (context->info.mask & COLLISION_DEFAULT_CATEGORY) != 0 &&
                          (context->info.sensorMask & COLLISION_DEFAULT_CATEGORY) == 0;
  if (allCollide) {
    for (int k = 0; k < found; ++k) {
      c->boxes[k] = self->staticObjects[static_cast<size_t>(c->ids[k])];
      c->oneWay[k] = 0;
    }
    count = found;
  }
  for (int k = allCollide ? found : 0; k < found; ++k) {
    const int32_t index = c->ids[k];
    const collisionStaticInfo info = self->staticInfo[static_cast<size_t>(index)];
    if (!CollisionWorld_collidesWithStatic(context->info, info) || index == context->excludedStatic)
      continue;
    const staticObject box = self->staticObjects[static_cast<size_t>(index)];
    uint8_t oneWay = 0;
    if (info.oneWay != 0) {
      if (!oneWayApplies(context, box)) continue;
      oneWay = 1;
      ++c->numberOneWay;
    }
    c->ids[count] = index;
    c->boxes[count] = box;
    c->oneWay[count] = oneWay;
    ++count;
  }
  if (self->movers.size() > 1) {
    const extent wideX = CollisionWorld_widened(x);
    const extent wideY = CollisionWorld_widened(y);
    const int movers = MoverGrid_gather(self, context->id, context->info, true,
                                        collisionHull{wideX.low, wideY.low, wideX.high, wideY.high},
                                        c->ids + count, CANDIDATE_CAPACITY - count);
    if (movers < 0) {
      c->count = -1;
      return;
    }
    for (int k = count; k < count + movers; ++k) {
      const int32_t j = c->ids[k];
      const movingObject& other = self->movers[static_cast<size_t>(j)];
      c->ids[k] = encodedMover(j);
      c->boxes[k] = staticObject{other.position, other.width, other.height};
      c->oneWay[k] = 0;
    }
    count += movers;
  }
  c->count = count;
}

// One pass: the earliest contact of the mover's current motion; *bestIndex gets the static box's
// index or the encoded mover's id.
static bool findEarliestContactInWorld(const resolutionContext* context,
                                       const movingObject* movingObject, passMotion motion,
                                       collision* bestCollision, int* bestIndex,
                                       worldCandidates* c) {
  extent x{};
  extent y{};
  const bool finite = motionExtentOf(movingObject, &x, &y);
  bool whole = !finite;
  if (finite) {
    const bool within = c->count != -2 && x.low >= c->x.low && x.high <= c->x.high &&
                        y.low >= c->y.low && y.high <= c->y.high;
    if (!within) gatherCandidates(context, x, y, c);
    whole = c->count < 0;
  }
  if (whole) {
    if (motion.sweepX.towardsLower) {
      return motion.sweepY.towardsLower
                 ? findInWholeWorld<true, true>(context, movingObject, motion, bestCollision,
                                                bestIndex)
                 : findInWholeWorld<true, false>(context, movingObject, motion, bestCollision,
                                                 bestIndex);
    }
    return motion.sweepY.towardsLower
               ? findInWholeWorld<false, true>(context, movingObject, motion, bestCollision,
                                               bestIndex)
               : findInWholeWorld<false, false>(context, movingObject, motion, bestCollision,
                                                bestIndex);
  }
  int bestK = -1;
  bool collided = false;
  if (motion.sweepX.towardsLower) {
    collided =
        motion.sweepY.towardsLower
            ? findAmongCandidates<true, true>(movingObject, c, motion, bestCollision, &bestK)
            : findAmongCandidates<true, false>(movingObject, c, motion, bestCollision, &bestK);
  } else {
    collided =
        motion.sweepY.towardsLower
            ? findAmongCandidates<false, true>(movingObject, c, motion, bestCollision, &bestK)
            : findAmongCandidates<false, false>(movingObject, c, motion, bestCollision, &bestK);
  }
  if (collided) *bestIndex = c->ids[bestK];
  return collided;
}

static uint8_t faceOf(const movingObject* movingObject, int32_t axis) {
  if (axis == 0) {
    return movingObject->position.x > movingObject->lastPosition.x ? COLLISION_FACE_RIGHT
                                                                   : COLLISION_FACE_LEFT;
  }
  return movingObject->position.y > movingObject->lastPosition.y ? COLLISION_FACE_TOP
                                                                 : COLLISION_FACE_BOTTOM;
}

static uint8_t oppositeFace(uint8_t face) {
  switch (face) {
    case COLLISION_FACE_LEFT: return COLLISION_FACE_RIGHT;
    case COLLISION_FACE_RIGHT: return COLLISION_FACE_LEFT;
    case COLLISION_FACE_BOTTOM: return COLLISION_FACE_TOP;
    case COLLISION_FACE_TOP: return COLLISION_FACE_BOTTOM;
    default: return COLLISION_FACE_NONE;
  }
}

thread_local int32_t collisionWorkerNow = 0;

// Into the outbox of the worker running the step's mover: nothing one mover writes lands in
// another's record during the step, and the merge after it lays every list out in the serial
// order (CollisionWorld_mergeContacts).
static void keepContact(WorldState* self, int32_t id, collisionContact contact) {
  contactOutbox* box = &self->outboxes[static_cast<size_t>(collisionWorkerNow)];
  const int32_t chunks = static_cast<int32_t>(self->outbox.size() / OUTBOX_CHUNK);
  if (box->fill == OUTBOX_CHUNK) {
    // Its chunk is full (or it has none yet): the next free one, or once the room has run out
    // (in a step busier than any before) this worker's own list for the rest of the step.
    box->chunk = __atomic_fetch_add(&self->outboxNextChunk, 1, __ATOMIC_RELAXED);
    box->fill = 0;
  }
  if (box->chunk >= chunks) {
    box->overflow.push_back(outboxContact_of(id, contact));
    return;
  }
  self->outbox[static_cast<size_t>(box->chunk) * OUTBOX_CHUNK + static_cast<size_t>(box->fill++)] =
      outboxContact_of(id, contact);
}

// The index of the static box in a slot. The indices held are ascending and below the next one
// to be given out, so while there are as many slots as indices given out, each slot holds its own
// index: no read of the indices, which a crowd spread over a large level misses at nearly every
// contact with a wall.
static int32_t staticIndexOfSlot(const WorldState* self, int32_t slot) {
  if (self->staticIds.size() == static_cast<size_t>(self->nextStaticIndex)) return slot;
  return WorldState_staticIndex(self, slot);
}

// The id of the mover in a slot, by the same rule: while there are as many slots as ids given
// out, each slot holds its own id, and the other mover's id is not read at its contact, where a
// crowd missed it in the cache at nearly every contact between two movers.
static int32_t moverIdOfSlot(const WorldState* self, int32_t slot) {
  if (self->moverIds.size() == static_cast<size_t>(self->nextMoverId)) return slot;
  return WorldState_moverId(self, slot);
}

// A contact that stopped the mover: kept, flagged, and told to the mover it met.
static void recordContact(WorldState* self, int32_t id, int32_t encoded, uint8_t face, float time) {
  const bool isMover = encoded < 0;
  const int32_t index = isMover ? ~encoded : encoded;
  // Contacts name boxes by index and movers by id, which outlive the slots.
  const int32_t named = isMover ? moverIdOfSlot(self, index) : staticIndexOfSlot(self, index);
  keepContact(self, id,
              collisionContact{named, isMover ? COLLISION_CONTACT_MOVER : COLLISION_CONTACT_STATIC,
                               face, 0, 0, time});
  collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
  if (face == COLLISION_FACE_BOTTOM) {
    info->flags |= COLLISION_ON_FLOOR;
    info->floorIndex = isMover ? info->floorIndex : named;
  } else if (face == COLLISION_FACE_TOP) {
    info->flags |= COLLISION_ON_CEILING;
  } else {
    info->flags |= COLLISION_ON_WALL;
  }
  if (isMover) {
    keepContact(self, index,
                collisionContact{moverIdOfSlot(self, id), COLLISION_CONTACT_MOVER,
                                 oppositeFace(face), 0, 1, time});
  }
}

// Bounce: as the slide, with the velocity across the face reversed instead of zeroed.
static void resolveBounce(movingObject* object, collision contact, float timesliceRemaining) {
  object->position.x =
      object->lastPosition.x + (object->position.x - object->lastPosition.x) * contact.time;
  object->position.y =
      object->lastPosition.y + (object->position.y - object->lastPosition.y) * contact.time;
  if (contact.axis == 0) {
    object->velocity.x = -object->velocity.x;
  } else {
    object->velocity.y = -object->velocity.y;
  }
  object->lastPosition = object->position;
  object->position.x =
      object->position.x + object->velocity.x * (1.0f - contact.time) * timesliceRemaining;
  object->position.y =
      object->position.y + object->velocity.y * (1.0f - contact.time) * timesliceRemaining;
}

// Touch: the box stays where it met the face, at rest.
static void resolveTouch(movingObject* object, collision contact) {
  object->position.x =
      object->lastPosition.x + (object->position.x - object->lastPosition.x) * contact.time;
  object->position.y =
      object->lastPosition.y + (object->position.y - object->lastPosition.y) * contact.time;
  object->velocity = Vector2{0.0f, 0.0f};
  object->lastPosition = object->position;
}

// The resolution, with candidates gathered for the mover's motion already (count -2: none yet).
static void resolveMover(const resolutionContext* context, movingObject* movingObject,
                         worldCandidates* given) {
  worldCandidates& candidates = *given;
  // The axis of the last contact met at once (time 0), for a bounce wedged between two faces,
  // and the contacts met so far, for one bouncing back and forth in a gap hardly wider than it.
  int32_t axisMetAtOnce = -1;
  int contactsMet = 0;
  resolveInPassesResponding(
      movingObject,
      [context, &candidates](const struct movingObject* object, passMotion motion,
                             collision* bestCollision, int* bestIndex, collisionTrace*) {
        return findEarliestContactInWorld(context, object, motion, bestCollision, bestIndex,
                                          &candidates);
      },
      [context, &axisMetAtOnce, &contactsMet](struct movingObject* object, collision contact,
                                              int bestIndex, float timesliceRemaining) {
        ++contactsMet;
        if (context->recordsContacts) {
          const float time =
              std::min(1.0f, (1.0f - timesliceRemaining) + contact.time * timesliceRemaining);
          recordContact(context->world, context->id, bestIndex, faceOf(object, contact.axis), time);
        }
        switch (context->response) {
          case COLLISION_TOUCH: resolveTouch(object, contact); return false;
          case COLLISION_BOUNCE: {
            // Reversed into a face at once after a face met at once on the same axis, the box is
            // wedged between the two: it stops on that axis rather than bounce there for ever.
            // So does one that has bounced nearly as often as a step resolves, so that the rest
            // of its step (two more contacts at most) is resolved too.
            const bool wedged = (contact.time <= 0.0f && contact.axis == axisMetAtOnce) ||
                                contactsMet > MAX_TIMESLICE_SUBDIVISIONS - 3;
            axisMetAtOnce = contact.time <= 0.0f && !wedged ? contact.axis : -1;
            if (wedged) {
              resolveStaticCollision(object, contact, timesliceRemaining);
            } else {
              resolveBounce(object, contact, timesliceRemaining);
            }
            return true;
          }
          default: resolveStaticCollision(object, contact, timesliceRemaining); return true;
        }
      },
      nullptr);
}

static void resolveMover(const resolutionContext* context, movingObject* movingObject) {
  worldCandidates candidates;
  candidates.count = -2;
  resolveMover(context, movingObject, &candidates);
}

// ---------------------------------------------------------------------------------------------
// Moving a mover out of what it begins a step inside.

namespace {

// The faces a push-out must clear: the extremes of the boxes a mover's box is inside.
struct insideExtremes {
  const WorldState* world;  // the world
  bool found;               // the box is inside something
  float left;               // the least left face of those boxes
  float bottom;             // the least bottom face
  float right;              // the greatest right face
  float top;                // the greatest top face
};

// The contacts of a push-out: one for each box the mover began inside.
struct pushOutReport {
  WorldState* world;  // the world
  int32_t id;         // the mover's slot
  uint8_t face;       // its face that touches what it was moved out of
};

}  // namespace

static bool stopAtFirstInside(void*, uint8_t, int32_t) { return false; }

static staticObject boxOf(const WorldState* self, uint8_t kind, int32_t index) {
  if (kind == COLLISION_CONTACT_STATIC) return self->staticObjects[static_cast<size_t>(index)];
  const movingObject& m = self->movers[static_cast<size_t>(index)];
  return staticObject{m.position, m.width, m.height};
}

static bool widenExtremes(void* context, uint8_t kind, int32_t index) {
  insideExtremes* e = static_cast<insideExtremes*>(context);
  const staticObject b = boxOf(e->world, kind, index);
  const float right = b.width + b.position.x;
  const float top = b.height + b.position.y;
  if (!e->found) {
    *e = insideExtremes{e->world, true, b.position.x, b.position.y, right, top};
    return true;
  }
  e->left = std::min(e->left, b.position.x);
  e->bottom = std::min(e->bottom, b.position.y);
  e->right = std::max(e->right, right);
  e->top = std::max(e->top, top);
  return true;
}

// Whether the box is inside anything the filter sees, with the extremes of what it is inside.
static bool insideAt(const WorldState* self, staticObject box, collisionQueryFilter filter,
                     insideExtremes* e) {
  *e = insideExtremes{self, false, 0.0f, 0.0f, 0.0f, 0.0f};
  CollisionWorld_forEachInside(self, box, filter, widenExtremes, e);
  return e->found;
}

// The directions of a push-out, in the order that wins a tie.
enum pushOutDirection { PUSH_UP = 0, PUSH_DOWN = 1, PUSH_LEFT = 2, PUSH_RIGHT = 3 };

// The place just beyond the extremes in a direction: exactly against the farthest face.
static Vector2 placeBeyond(const movingObject* m, insideExtremes e, int direction) {
  switch (direction) {
    case PUSH_UP: return Vector2{m->position.x, e.top};
    case PUSH_DOWN: return Vector2{m->position.x, e.bottom - m->height};
    case PUSH_LEFT: return Vector2{e.left - m->width, m->position.y};
    default: return Vector2{e.right, m->position.y};
  }
}

static bool reportPushOut(void* context, uint8_t kind, int32_t index) {
  pushOutReport* report = static_cast<pushOutReport*>(context);
  const WorldState* self = report->world;
  const int32_t named = kind == COLLISION_CONTACT_STATIC ? WorldState_staticIndex(self, index)
                                                         : WorldState_moverId(self, index);
  collisionContact contact{named, kind, report->face, 0, 0, 0.0f};
  contact.pushedOut = 1;
  keepContact(report->world, report->id, contact);
  return true;
}

// What the mover in a slot collides with in a step, as a filter over slots.
static collisionQueryFilter stepFilterOf(const WorldState* self, int32_t id) {
  const collisionMoverInfo info = self->moverInfo[static_cast<size_t>(id)];
  return collisionQueryFilter{info.mask & ~info.sensorMask, info.category, id,
                              COLLISION_QUERY_STATIC | COLLISION_QUERY_MOVERS, info.ignoresOneWay};
}

bool CollisionWorld_beginsInside(const WorldState* self, int32_t id) {
  const movingObject& m = self->movers[static_cast<size_t>(id)];
  return CollisionWorld_forEachInside(self, staticObject{m.position, m.width, m.height},
                                      stepFilterOf(self, id), stopAtFirstInside, nullptr) > 0;
}

void CollisionWorld_markPushOut(WorldState* self, int32_t id) {
  // Until its turn the flag says that it is to be moved out; from then on, that it was.
  self->moverInfo[static_cast<size_t>(id)].flags |= COLLISION_PUSHED_OUT;
}

// Moves a mover out of the boxes it is inside, by the rule CollisionWorld_setPushOut documents.
static void pushOut(WorldState* self, int32_t id, movingObject* m) {
  const collisionQueryFilter filter = stepFilterOf(self, id);
  const staticObject start{m->position, m->width, m->height};
  insideExtremes inside{};
  // Inside something when the step began, it may have been left clear by a mover before it.
  if (!insideAt(self, start, filter, &inside)) return;
  collisionMoverInfo* info = &self->moverInfo[static_cast<size_t>(id)];
  bool found = false;
  float shortest = 0.0f;
  Vector2 best{};
  int bestDirection = PUSH_UP;
  for (int direction = PUSH_UP; direction <= PUSH_RIGHT; ++direction) {
    insideExtremes e = inside;
    for (int round = 0; round < MAX_PUSH_OUT_ROUNDS; ++round) {
      const Vector2 to = placeBeyond(m, e, direction);
      const float distance = direction <= PUSH_DOWN ? std::fabs(to.y - m->position.y)
                                                    : std::fabs(to.x - m->position.x);
      if (!(std::isfinite(to.x) && std::isfinite(to.y) && std::isfinite(distance))) break;
      // Already longer than the best: going on past more boxes cannot make it shorter.
      if (found && !(distance < shortest)) break;
      insideExtremes next{};
      if (!insideAt(self, staticObject{to, m->width, m->height}, filter, &next)) {
        found = true;
        shortest = distance;
        best = to;
        bestDirection = direction;
        break;
      }
      e = next;
    }
  }
  if (!found) {
    info->flags |= COLLISION_STUCK;
    return;
  }
  const uint8_t faces[] = {COLLISION_FACE_BOTTOM, COLLISION_FACE_TOP, COLLISION_FACE_RIGHT,
                           COLLISION_FACE_LEFT};
  pushOutReport report{self, id, faces[bestDirection]};
  CollisionWorld_forEachInside(self, start, filter, reportPushOut, &report);
  info->flags |= COLLISION_PUSHED_OUT;
  m->position = best;
  // It leaves the hull the mover grid holds it in: the hull of its motion from where it is now
  // takes the old one's place, and once many have moved out the grid is laid out again over the
  // hulls, so that the passes after it do not each look at every mover moved out.
  const size_t n = self->movers.size();
  if (static_cast<int32_t>(n) > MAX_MOVERS_LISTED_IN_FULL) {
    self->hulls[static_cast<size_t>(id)] =
        CollisionWorld_gatheredHull(CollisionWorld_hullOf(m, info->response == COLLISION_BOUNCE));
    MoverGrid_markChanged(self, id);
    if (static_cast<size_t>(self->numberOfChangedMovers) > MAX_MOVED_OUT_BEFORE_LAYOUT) {
      MoverGrid_layOut(self, nullptr, nullptr);
    }
  }
}

// Whether the mover's box where its motion begins is inside a static box it stops at, from the
// candidates its first pass gathers (left in *c for that pass), or by a query where the pass
// would scan the whole world.
static bool insideStaticAmongCandidates(const resolutionContext* context, const movingObject* m,
                                        worldCandidates* c) {
  const staticObject start{m->lastPosition, m->width, m->height};
  extent x{};
  extent y{};
  if (motionExtentOf(m, &x, &y)) {
    gatherCandidates(context, x, y, c);
    if (c->count >= 0) {
      for (int k = 0; k < c->count; ++k) {
        if (c->ids[k] >= 0 && c->oneWay[k] == 0 && CollisionWorld_boxesInside(start, c->boxes[k])) {
          return true;
        }
      }
      return false;
    }
  }
  collisionQueryFilter filter = stepFilterOf(context->world, context->id);
  filter.kinds = COLLISION_QUERY_STATIC;
  return CollisionWorld_forEachInside(context->world, start, filter, stopAtFirstInside, nullptr) >
         0;
}

// ---------------------------------------------------------------------------------------------
// A step's turn of one mover, and a mover moved by a static box.

static bool keepSensor(void* context, int32_t index);

namespace {

// A sensor search: the mover's motion over the step, and what it reports.
struct sensorSearch {
  WorldState* world;    // the world
  int32_t id;           // the mover
  movingObject motion;  // from the step's start to where it ended
  bool movers;          // the search is over movers, not static boxes
};

}  // namespace

static bool keepSensor(void* context, int32_t index) {
  sensorSearch* search = static_cast<sensorSearch*>(context);
  WorldState* self = search->world;
  const collisionMoverInfo info = self->moverInfo[static_cast<size_t>(search->id)];
  staticObject box{};
  if (search->movers) {
    if (index == search->id) return true;
    const collisionMoverInfo other = self->moverInfo[static_cast<size_t>(index)];
    if ((info.sensorMask & other.category) == 0) return true;
    const movingObject& m = self->movers[static_cast<size_t>(index)];
    box = staticObject{m.position, m.width, m.height};
  } else {
    if ((info.sensorMask & self->staticInfo[static_cast<size_t>(index)].category) == 0) return true;
    box = self->staticObjects[static_cast<size_t>(index)];
  }
  collision contact{};
  collisionContact kept{
      search->movers ? WorldState_moverId(self, index) : WorldState_staticIndex(self, index),
      search->movers ? COLLISION_CONTACT_MOVER : COLLISION_CONTACT_STATIC,
      COLLISION_FACE_NONE,
      1,
      0,
      0.0f};
  if (movingToStaticIntersectionTest(&search->motion, box, &contact)) {
    kept.face = faceOf(&search->motion, contact.axis);
    kept.time = std::min(contact.time, 1.0f);
  }
  keepContact(self, search->id, kept);
  return true;
}

void CollisionWorld_stepMover(WorldState* self, int32_t id) {
  movingObject* m = &self->movers[static_cast<size_t>(id)];
  collisionMoverInfo* record = &self->moverInfo[static_cast<size_t>(id)];
  // Flagged by the preparation: inside another mover (or, on threads, any box) at the start.
  bool inside = (record->flags & COLLISION_PUSHED_OUT) != 0;
  record->flags &= static_cast<uint8_t>(~COLLISION_PUSHED_OUT);
  const collisionMoverInfo info = *record;
  m->lastPosition = m->position;
  m->position = Vector2{m->position.x + m->velocity.x, m->position.y + m->velocity.y};
  worldCandidates candidates;
  candidates.count = -2;
  if (self->pushesOut != 0 && !inside) {
    // Nothing has moved it or any static box since the step began, so a static box it is inside
    // now it was inside then: the first pass's candidates tell, and the pass then uses them.
    const resolutionContext before{self, id, info, m->lastPosition.y, -1, info.response, true};
    inside = insideStaticAmongCandidates(&before, m, &candidates);
  }
  if (inside) {
    m->position = m->lastPosition;
    pushOut(self, id, m);
    m->lastPosition = m->position;
    m->position = Vector2{m->position.x + m->velocity.x, m->position.y + m->velocity.y};
    candidates.count = -2;
  }
  const Vector2 start = m->lastPosition;
  const resolutionContext context{self, id, info, start.y, -1, info.response, true};
  resolveMover(&context, m, &candidates);
  if (!std::isfinite((m->position.x + m->position.y) + (m->velocity.x + m->velocity.y) +
                     (m->width + m->height))) {
    self->moverInfo[static_cast<size_t>(id)].flags |= COLLISION_NOT_FINITE;
  }
  if (info.sensorMask == 0) return;
  // Sensors: every box of the sensor mask the box overlapped between its start and its end.
  sensorSearch search{self, id, *m, false};
  search.motion.lastPosition = start;
  const float left = std::min(start.x, m->position.x);
  const float right = std::max(start.x, m->position.x) + m->width;
  const float bottom = std::min(start.y, m->position.y);
  const float top = std::max(start.y, m->position.y) + m->height;
  CollisionWorld_forEachStaticOverlapping(self, left, bottom, right, top, keepSensor, &search);
  search.movers = true;
  CollisionWorld_forEachMoverOverlapping(self, left, bottom, right, top, keepSensor, &search);
}

// Moves a mover by a motion as a swept move against everything but the static box index, its
// velocity and lastPosition kept; returns the motion left after the resolution (an axis stopped
// is zero).
Vector2 CollisionWorld_moveMoverAlong(WorldState* self, int32_t id, int32_t index, Vector2 motion) {
  movingObject* m = &self->movers[static_cast<size_t>(id)];
  const Vector2 velocity = m->velocity;
  const Vector2 lastPosition = m->lastPosition;
  // Past so many pushes the grid over the movers is laid out again over their boxes, rather
  // than every later push looking at every mover; this one then leaves its place in it.
  if (self->moverGridValid == 0) CollisionWorld_layOutMoverGridOverBoxes(self);
  MoverGrid_markChanged(self, id);
  m->lastPosition = m->position;
  m->position = Vector2{m->position.x + motion.x, m->position.y + motion.y};
  m->velocity = motion;
  const resolutionContext context{
      self, id, self->moverInfo[static_cast<size_t>(id)], m->lastPosition.y, index, COLLISION_SLIDE,
      false};
  resolveMover(&context, m);
  const Vector2 left = m->velocity;
  m->velocity = velocity;
  m->lastPosition = lastPosition;
  return left;
}

}  // namespace veltrane
