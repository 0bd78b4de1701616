#pragma once
// The collision world: many moving boxes (movers) among static boxes that can be added, moved and
// removed, stepped together with exactly the swept test's results, with filters, responses and
// each step's contacts. A mover is resolved against the static boxes present, in ascending index,
// then against every other mover in ascending id at its current position: with the default
// filters and the slide response a step gives, bit for bit, what resolveCollisions gives for
// each mover in turn over that array. A grid over the static boxes and one over the movers
// visit only the boxes a motion can reach, in that same order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <veltrane/CollisionJobs.h>
#include <veltrane/CollisionSystem.h>

namespace veltrane {

// Every category: the default mask of a mover, which collides with everything.
static const uint32_t COLLISION_ALL_CATEGORIES = 0xffffffffu;

// The category of a box or mover that was given none.
static const uint32_t COLLISION_DEFAULT_CATEGORY = 1u;

// How a mover answers a contact that stops it.
enum collisionResponse : uint8_t {
  COLLISION_SLIDE = 0,   // stop at the face, zero the velocity across it, slide on (the default)
  COLLISION_TOUCH = 1,   // stop at the first contact, the velocity zero
  COLLISION_BOUNCE = 2,  // reverse the velocity across the face, go on with the rest of the step
};

// A face of a mover.
enum collisionFace : uint8_t {
  COLLISION_FACE_LEFT = 0,    // its left face, met moving left
  COLLISION_FACE_RIGHT = 1,   // its right face, met moving right
  COLLISION_FACE_BOTTOM = 2,  // its bottom face: it landed on something
  COLLISION_FACE_TOP = 3,     // its top face: it hit something above
  COLLISION_FACE_NONE = 4,    // a sensor the mover was already inside when the step began
};

// What a contact was with.
enum collisionContactKind : uint8_t {
  COLLISION_CONTACT_STATIC = 0,  // a static box, by index
  COLLISION_CONTACT_MOVER = 1,   // another mover, by id
};

// One thing a mover met during the last step.
struct collisionContact {
  int32_t index;          // the static box's index or the other mover's id, as kind says
  uint8_t kind;           // a collisionContactKind
  uint8_t face;           // the collisionFace of this mover that touched
  uint8_t sensor;         // 1: a box of the mover's sensor mask, passed through and not stopped at
  uint8_t pushed;         // 1: another mover ran into this one (it did not move into the other)
  float time;             // when in the step, 0 at its start to 1 at its end
  uint8_t pushedOut = 0;  // 1: the mover began the step inside this box and was moved out of it
  uint8_t unused[3] = {0, 0, 0};  // padding, kept zero so that contacts compare byte for byte
};

// No cap on a mover's contacts: a step reports every one, each mover's list laid out with the
// others' in one array. Kept for programs that sized a buffer of their own by it.
static const int COLLISION_CONTACT_CAPACITY = 4;

// A pair that began or ended between the last two steps: a mover touching a box or mover (any
// contact of a step, stopped or pushed) or overlapping a sensor (a sensor contact).
struct collisionEvent {
  int32_t mover;           // the mover's id
  int32_t other;           // the static box's index or the other mover's id, as otherKind says
  uint64_t moverUserData;  // the mover's user data (0 once removed)
  uint64_t otherUserData;  // the other side's user data (0 once removed)
  uint8_t otherKind;       // a collisionContactKind
  uint8_t sensor;          // 1: a sensor overlap; 0: a touch
  uint8_t face;            // the mover's face of the pair's first contact; NONE for an end
  uint8_t began;           // 1: in the begin list; 0: in the end list
};

// Flags of a mover's last step, from all its contacts (not only the ones kept).
static const uint8_t COLLISION_ON_FLOOR = 1;    // its bottom face met something that stopped it
static const uint8_t COLLISION_ON_CEILING = 2;  // its top face did
static const uint8_t COLLISION_ON_WALL = 4;     // its left or right face did
static const uint8_t COLLISION_CRUSHED = 8;     // a static box moved into it and could not push it
                                                // clear (set by the move, cleared by the next step)
static const uint8_t COLLISION_NOT_FINITE = 16;  // its position, velocity or size was not finite
                                                 // after the step: a game's bug, to find and fix

static const uint8_t COLLISION_PUSHED_OUT = 32;  // it began the step inside a box it collides with
                                                 // and was moved out of it first
static const uint8_t COLLISION_STUCK = 64;  // it began the step inside and there was no room to
                                            // move it out: its motion went on from where it was

// The world's boxes, grids, step records and threads: private to the library.
struct WorldState;

// The world. Value-initialised (CollisionWorld world{};) it is empty and ready to use. A copy is a
// whole world of its own (the same boxes, movers, records and thread count); two worlds never
// share state.
struct CollisionWorld {
  WorldState* state;  // owned, never null: read and changed only through the calls below
  CollisionWorld();
  CollisionWorld(const CollisionWorld& other);
  CollisionWorld& operator=(const CollisionWorld& other);
  ~CollisionWorld();
};

// Replaces the static boxes with the array's (a box keeps its array index as its index), all of
// category COLLISION_DEFAULT_CATEGORY; the movers stay.
void CollisionWorld_build(CollisionWorld* self, const staticObject* staticObjects,
                          int numberOfStaticObjects);

// Adds a mover (its position, velocity and size are copied): ids are 0, 1, 2, ... in order, and
// never given twice, removed movers' included (-1 once 2^31 - 1 ids were given out).
// Its category is COLLISION_DEFAULT_CATEGORY, it collides with all, slides and senses nothing.
int32_t CollisionWorld_addMover(CollisionWorld* self, const movingObject* mover);

// Makes room for count movers in all, those present and those to be added, so that adding them
// one by one allocates no more and a world built for a crowd holds no more room than it needs
// (added one by one without it, each array keeps up to twice its movers' room). Removals keep
// that room: movers added again up to count take none anew. False, and nothing changed, for a
// negative count.
bool CollisionWorld_reserveMovers(CollisionWorld* self, int32_t count);

// Removes a present mover: its id is invalid for ever and every call given it does nothing (and
// says so); its storage and its share of a step are given back (down to the room reserved for
// movers; a world a snapshot was restored into keeps its room). False for an id that is not a
// present mover's. The other movers keep their ids and their order.
bool CollisionWorld_removeMover(CollisionWorld* self, int32_t id);

// The mover, to read or write its position, velocity and size between steps; null for an id that
// is not a present mover's. The setters below check what they are given; this does not.
movingObject* CollisionWorld_mover(CollisionWorld* self, int32_t id);

// Sets a mover's velocity; false, and nothing changed, for a bad id or a value not finite.
bool CollisionWorld_setMoverVelocity(CollisionWorld* self, int32_t id, Vector2 velocity);

// Puts a mover at position (its bottom-left corner) as a teleport: it does not sweep there, and
// its last position is the new one. False, and nothing changed, for a bad id or a value not
// finite.
bool CollisionWorld_setMoverPosition(CollisionWorld* self, int32_t id, Vector2 position);

// Sets a mover's width and height, its bottom-left corner staying; false, and nothing changed,
// for a bad id or a size not finite or not above zero.
bool CollisionWorld_setMoverSize(CollisionWorld* self, int32_t id, float width, float height);

// Sets a mover's steering intent (moveX, moveY: -1, 0 or +1 each), which the world keeps for the
// game and does not read; false, and nothing changed, for a bad id or another value.
bool CollisionWorld_setMoverIntent(CollisionWorld* self, int32_t id, int32_t moveX, int32_t moveY);

// Sets the value a game keeps with a mover (a pointer as uintptr_t, or any 64-bit value; 0 at
// first); false for a bad id.
bool CollisionWorld_setMoverUserData(CollisionWorld* self, int32_t id, uint64_t userData);

// A mover's user data; 0 for a bad id.
uint64_t CollisionWorld_moverUserData(const CollisionWorld* self, int32_t id);

// The mover, only to read: unlike CollisionWorld_mover it leaves the world's mover grid as it is,
// so reading every mover each frame costs the next step and queries nothing. Null for a bad id.
const movingObject* CollisionWorld_moverAt(const CollisionWorld* self, int32_t id);

// The number of mover ids given out, removed movers included: every id below it was a mover's.
int32_t CollisionWorld_numberOfMovers(const CollisionWorld* self);

// The number of movers present.
int32_t CollisionWorld_numberOfMoversPresent(const CollisionWorld* self);

// Adds a static box at the next index, of category COLLISION_DEFAULT_CATEGORY.
int32_t CollisionWorld_addStaticObject(CollisionWorld* self, const staticObject* box);

// Moves a present static box (nothing for an index that is not a present box's). A carrying box
// first takes the movers standing on it along by its motion (see
// CollisionWorld_setStaticObjectCarries); then the box pushes the movers in its way along its
// motion. A mover pushed or carried along an axis and not stopped on it ends exactly against the
// box's face: on its top, for one standing on it, at any height.
void CollisionWorld_moveStaticObject(CollisionWorld* self, int32_t index, Vector2 position);

// Makes a static box carry (or not, the default): moved with CollisionWorld_moveStaticObject, it
// takes each mover standing on it (one whose floor box it was in the last step and whose bottom
// is still on its top, within the swept test's epsilon) along by its motion on both axes, as a
// swept move against everything but the box, before it pushes what is in its way. A rider
// stopped on the way (a wall beside it, a ceiling above) stays where it stopped; one stopped
// below the box's new top is then pushed, and crushed if it cannot be pushed clear. False, and
// nothing changed, for an index that is not a present box's.
bool CollisionWorld_setStaticObjectCarries(CollisionWorld* self, int32_t index, bool carries);

// Whether a present static box carries; false for an index that is not a present box's.
bool CollisionWorld_staticObjectCarries(const CollisionWorld* self, int32_t index);

// Removes a present static box; its index is never reused, the others keep theirs, and its
// storage is given back (nothing for an index that is not a present box's).
void CollisionWorld_removeStaticObject(CollisionWorld* self, int32_t index);

// The number of static box indices given out, removed boxes included.
int32_t CollisionWorld_numberOfStaticObjects(const CollisionWorld* self);

// The present static box at index, or null for an index that is not a present box's.
const staticObject* CollisionWorld_staticObject(const CollisionWorld* self, int32_t index);

// Sets the value a game keeps with a present static box (0 at first); false for a bad index.
bool CollisionWorld_setStaticObjectUserData(CollisionWorld* self, int32_t index, uint64_t userData);

// A present static box's user data; 0 for a bad index.
uint64_t CollisionWorld_staticObjectUserData(const CollisionWorld* self, int32_t index);

// Whether the index is that of a box not removed.
bool CollisionWorld_staticObjectPresent(const CollisionWorld* self, int32_t index);

// One step: each mover in ascending id moves by its velocity and is resolved.
void CollisionWorld_step(CollisionWorld* self);

// Moves a mover that begins a step inside a box it collides with out of it first (or not, the
// default, which keeps the plain loop's bits: such a mover passes through what it is inside).
// The rule, at each mover's turn in the step, against the boxes where they are then:
// - Inside means that the two boxes overlap by more than the swept test's epsilon on both axes
//   (a box resting on a floor is not inside it), among the static boxes present that it stops at
//   (one-way boxes never count: a mover jumps up through them) and the movers it meets.
// - Each of the four directions gives the least move along it that leaves the mover inside none
//   of them, ending exactly against the farthest face it clears; if that place is inside other
//   boxes, the move goes on past them too, up to 8 times. The shortest move wins; equal ones go
//   up, down, left, right in that order, so that a box sunk as deep into a floor as into a wall
//   comes out on top of the floor.
// - The mover is flagged COLLISION_PUSHED_OUT and given a contact for each box it began inside
//   (pushedOut 1, time 0, the face of its own that now touches), then its motion is resolved as
//   usual from the new place, its velocity unchanged.
// - With no room in any direction it stays, flagged COLLISION_STUCK, and moves as if off.
// Only movers inside something when the step begins are considered, so the step of a world where
// none is gives the same bits as with it off, on every number of threads; two movers that begin
// inside each other: the lower id is moved out of the other, which then is inside nothing. A step
// with a mover to move out runs on one thread (the move leaves the rectangle by which threads
// share out the movers), with the same bits. Snapshots keep the setting.
void CollisionWorld_setPushOut(CollisionWorld* self, bool pushesOut);

// Sets a static box's category bits.
void CollisionWorld_setStaticObjectCategory(CollisionWorld* self, int32_t index, uint32_t category);

// Makes a static box one-way (or solid again): it stops a mover only through its top face, and
// only one whose bottom was at or above that top, within the swept test's epsilon, when the
// step began.
void CollisionWorld_setStaticObjectOneWay(CollisionWorld* self, int32_t index, bool oneWay);

// A present static box's category bits; 0 for an index that is not a present box's.
uint32_t CollisionWorld_staticObjectCategory(const CollisionWorld* self, int32_t index);

// Whether a present static box is one-way; false for an index that is not a present box's.
bool CollisionWorld_staticObjectOneWay(const CollisionWorld* self, int32_t index);

// Sets a mover's category and the categories it collides with. Two movers meet only if each
// one's mask holds the other's category.
void CollisionWorld_setMoverFilter(CollisionWorld* self, int32_t id, uint32_t category,
                                   uint32_t mask);

// Sets the categories a mover passes through and reports as sensor contacts.
void CollisionWorld_setMoverSensors(CollisionWorld* self, int32_t id, uint32_t sensorMask);

// Sets how a mover answers a contact.
void CollisionWorld_setMoverResponse(CollisionWorld* self, int32_t id, collisionResponse response);

// Lets a mover pass through one-way boxes (while it drops through a platform) or not.
void CollisionWorld_setMoverIgnoresOneWay(CollisionWorld* self, int32_t id, bool ignores);

// Every contact of a mover's last step: the boxes it stopped at or was pushed by in the order they
// happened, then the sensors it passed through, static boxes in ascending index and then movers
// in ascending id (each with its time); *count gets how many (0 and null for an id that is not a
// present mover's).
const collisionContact* CollisionWorld_contacts(const CollisionWorld* self, int32_t id, int* count);

// The pairs that began in the last step (touching in it, not in the step before), and those that
// ended (touching in the step before, not in it, or a side removed). Ordered by the mover's id,
// then touches before sensors, static boxes before movers, ascending index or id: the same on
// every thread count. Two movers touching give a pair on each side. The lists hold until the
// next step.
const collisionEvent* CollisionWorld_beginEvents(const CollisionWorld* self, int* count);
const collisionEvent* CollisionWorld_endEvents(const CollisionWorld* self, int* count);

// COLLISION_ON_FLOOR, COLLISION_ON_CEILING, COLLISION_ON_WALL and COLLISION_CRUSHED of a mover.
uint8_t CollisionWorld_contactFlags(const CollisionWorld* self, int32_t id);

// The static box a mover's bottom met in its last step (the last one, if several); -1 if none.
int32_t CollisionWorld_floorObject(const CollisionWorld* self, int32_t id);

// Whether a box the mover collides with lies within distance beyond one of its faces: the first
// such box, static boxes in ascending index before movers in ascending id, goes into *contact
// (which may be null) with its time 0. A box counts when it overlaps the strip of that depth
// along the face (open at its sides), so a mover resting on a floor finds it with any distance
// greater than zero, and boxes merely touching its corners do not count.
bool CollisionWorld_boxBeside(const CollisionWorld* self, int32_t id, collisionFace face,
                              float distance, collisionContact* contact);

// Writes the world's state (boxes, movers, records of the last step, events) into buffer when
// capacity suffices, and returns the bytes it needs either way (0 for a world whose movers have
// more than 65535 kinds of filter). Static boxes unchanged since the build are named by a hash,
// not copied. The format is little-endian and the same on every build (docs/snapshots.md); the
// thread count is not part of it.
size_t CollisionWorld_saveSnapshot(const CollisionWorld* self, void* buffer, size_t capacity);

// Makes the world as it was when the snapshot was saved: every call answers as it did then, and
// stepping on gives the same bits. False, and nothing changed, for bytes that are corrupt, of
// another version, or of another world (one not built from the same boxes).
bool CollisionWorld_restoreSnapshot(CollisionWorld* self, const void* data, size_t size);

// The bytes the world holds on the heap.
size_t CollisionWorld_memoryBytes(const CollisionWorld* self);

// ---------------------------------------------------------------------------------------------
// Queries: what lies at a point, in a rectangle, along a segment or in the way of a moving box,
// among the static boxes present and the movers at their current places. A query moves nothing,
// allocates nothing and answers in one order: static boxes in ascending index, then movers in
// ascending id. A mover handed out by CollisionWorld_mover may be changed before a query: the
// query sees it where it is. Results are computed in single precision, the same on every build.

// Kinds of box a query looks at, for collisionQueryFilter::kinds.
static const uint8_t COLLISION_QUERY_STATIC = 1;  // the static boxes present
static const uint8_t COLLISION_QUERY_MOVERS = 2;  // the movers

// What a query sees. A static box is seen when its category shares a bit with mask; a mover when
// its category shares a bit with mask and its own mask shares one with category, as two movers
// meet in a step.
struct collisionQueryFilter {
  uint32_t mask;          // the categories seen
  uint32_t category;      // the asker's category: a mover is seen only if its mask holds it
  int32_t ignoredMover;   // a mover never seen, such as the one asking; -1 for none
  uint8_t kinds;          // COLLISION_QUERY_STATIC, COLLISION_QUERY_MOVERS, or both
  uint8_t ignoresOneWay;  // 1: one-way boxes are not seen at all, as by a mover dropping through
                          // (else points and rectangles find them as any box)
};

// Sees every static box and every mover.
static const collisionQueryFilter COLLISION_QUERY_EVERYTHING = {
    COLLISION_ALL_CATEGORIES, COLLISION_ALL_CATEGORIES, -1,
    COLLISION_QUERY_STATIC | COLLISION_QUERY_MOVERS, 0};

// What mover id collides with in a step: its mask less its sensors, its category, every mover but
// itself, its way with one-way boxes. An id that is not a mover's gives COLLISION_QUERY_EVERYTHING.
collisionQueryFilter CollisionWorld_moverQueryFilter(const CollisionWorld* self, int32_t id);

// Called for each box a point or rectangle query finds, with its collisionContactKind and its
// static index or mover id; returns false to stop the query there.
typedef bool (*collisionQueryVisitor)(void* context, uint8_t kind, int32_t index);

// Calls visit (which may be null, to count only) for each box the filter sees that holds the
// point, and returns how many it was called for. A box holds its left and bottom edges but not
// its right and top ones: a point on the seam between two boxes is in exactly one of them, a point
// on a floor's top is above it, and a box of zero or negative size holds nothing.
int32_t CollisionWorld_queryPoint(const CollisionWorld* self, Vector2 point,
                                  collisionQueryFilter filter, collisionQueryVisitor visit,
                                  void* context);

// The same for each box whose inside meets the inside of the rectangle: boxes that only touch
// it along an edge or at a corner are not found, so the rectangle of a box resting on a floor
// does not find the floor. A rectangle of zero width or height is a segment, finding the boxes it
// passes through the inside of; one with left > right or bottom > top, or a NaN bound, finds none.
int32_t CollisionWorld_queryRectangle(const CollisionWorld* self, float left, float bottom,
                                      float right, float top, collisionQueryFilter filter,
                                      collisionQueryVisitor visit, void* context);

// The first box a cast meets.
struct collisionCastHit {
  int32_t index;     // the static box's index or the mover's id, as kind says
  uint8_t kind;      // a collisionContactKind
  uint8_t face;      // the face of the box met that the cast ran into; see each cast
  float fraction;    // how far along the translation it was met: 0 at the start, 1 at the end
  Vector2 position;  // where: the segment's point, or the cast box's bottom-left corner
};

// The first box the filter sees that the segment from start to start + translation reaches, in
// *hit (which may be null); false when none. The segment reaches a box where a point of it, both
// ends included, lies in the box as CollisionWorld_queryPoint has it, and fraction is the least
// such point's (the point where it crosses the face it enters by). face is that face (a cast
// down onto a floor meets its top; entering at a corner, the left or right face), or
// COLLISION_FACE_NONE when the start lies inside the box beyond the faces it could enter by (a
// start on such a face gives that face at fraction 0); a zero translation is the point query at
// start. A segment along a floor's top passes over it; one along the seam between two boxes
// meets one of them; one through a box's bottom-left corner meets it, through another corner
// not. Equal fractions go to static boxes before movers, then to the lower index. A one-way box is
// met only through its top face. A segment that is not finite meets nothing. The segment's cells
// are visited in order from its start, so a long cast costs what lies near it, not its rectangle.
bool CollisionWorld_castSegment(const CollisionWorld* self, Vector2 start, Vector2 translation,
                                collisionQueryFilter filter, collisionCastHit* hit);

// Where a box at position, of width and height, moving by translation, would first stop, in *hit
// (which may be null); false when nothing stops it. The contact is exactly the first one a step
// of a mover with that box, that motion and that filter would stop at (the swept test, its
// epsilon and its tie rule, over the boxes in the step's order; one-way boxes as the step has
// them), and position is where that step would put the box at the contact. face is the face of
// the box met (the cast box's own touching face is the opposite one: a cast down onto a floor
// meets its top). As in a step, a box the cast box already overlaps is not met, one it touches is
// met at fraction 0 if the motion goes into it, and a zero translation meets nothing. Movers of
// positive size are met as a step meets them. A long cast is walked along its cells from its
// start, as a segment is, so it costs what lies near its path up to its first contact.
bool CollisionWorld_castBox(const CollisionWorld* self, Vector2 position, float width, float height,
                            Vector2 translation, collisionQueryFilter filter,
                            collisionCastHit* hit);

// Whether a box of width and height with its bottom-left corner at position fits there: no box the
// filter sees is inside it as CollisionWorld_setPushOut has it (overlapping by more than the
// swept test's epsilon on both axes; one-way boxes never count), so a mover of that size put
// there would not be pushed out. With CollisionWorld_moverQueryFilter(world, id) it answers for
// that mover: a crouching player asks it with its standing height before it stands up. A box
// that is not finite or not of positive size fits nowhere.
bool CollisionWorld_boxFits(const CollisionWorld* self, Vector2 position, float width, float height,
                            collisionQueryFilter filter);

// Runs each step on numberOfThreads threads, the caller's among them (0 or 1: the caller's alone,
// the default). Every count gives the bits of one thread; builds without threads use one.
void CollisionWorld_setThreads(CollisionWorld* self, int numberOfThreads);

// Runs each step on a game's job system instead of the built-in pool, with the same bits; null
// (or a job system without both callbacks) goes back to the caller's thread alone.
void CollisionWorld_setJobSystem(CollisionWorld* self, const CollisionJobSystem* jobs);

// The threads a step runs on: the pool's, or the job system's workers.
int CollisionWorld_numberOfThreads(const CollisionWorld* self);

}  // namespace veltrane
