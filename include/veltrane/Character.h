#pragma once
// A platformer character: one mover of a collision world, a state and a configuration. One call a
// step takes the intent (left or right, jump held, down) and moves the character through the
// world, with the walk, gravity, jumps and the rules that make them feel right. Every number is
// per step and in world units; every rule beyond the walk, the fall and the jump can be turned
// off, and with them off and CharacterConfig_classic's numbers a character moves as the demo's
// platformer did before the rules existed, to the bit.
#include <cstdint>

#include <veltrane/CollisionSystem.h>
#include <veltrane/CollisionWorld.h>

namespace veltrane {

// The numbers and switches of a character's motion.
struct CharacterConfig {
  // Walking: the velocity grows by walkAcceleration a step towards the key held, shrinks by
  // walkDeceleration against it or with no key held, and stays within maxWalkSpeed.
  float walkAcceleration;  // 1/128
  float walkDeceleration;  // 1/64
  float maxWalkSpeed;      // 1/8: 15 units a second
  // In the air the walk gains airAcceleration a step instead (braking is as on the floor).
  float airAcceleration;  // 1/256

  // Gravity, taken off the vertical speed every step, and the fastest fall.
  float gravity;       // 1/256 a step, 56.25 units a second squared
  float maxFallSpeed;  // 1/2: no fall passes a floor one unit thick

  // The jump: its starting speed, and the speed a release while rising faster is cut to, which
  // makes the height follow how long the jump is held (3.36 units held, 1.24 tapped).
  float jumpSpeed;     // 21/128
  float jumpCutSpeed;  // 3/32

  // Jump buffer: a jump pressed up to this many steps before a step that starts on the floor
  // still jumps then; 0 turns it off.
  int32_t jumpBufferSteps;  // 12 (100 ms); 8 before
  // Ledge grace: a jump pressed up to this many steps after the last step that started on the
  // floor still jumps; 0 turns it off.
  int32_t ledgeGraceSteps;  // 12 (100 ms); 8 before

  // One-way boxes: down, held on one, lets the character fall through one-way boxes for dropSteps
  // steps (from rest it is then 0.140625 below the top, clear of it).
  bool dropThrough;   // on
  int32_t dropSteps;  // 8

  // Riding: a box the character stands on (its bottom within standingDistance of the box's top
  // when the step starts) that moved since the last step takes it along on both axes.
  bool riding;             // on
  float standingDistance;  // 1/256
  // Lift momentum: a jump off a box that moved adds that box's last motion to the velocity.
  bool liftMomentum;  // on; off before

  // Corner correction: a rising character whose head would meet a box's bottom corner with at
  // most cornerFraction of its width overlapping moves sideways clear of it and keeps rising; one
  // moving sideways whose feet would meet a box's top corner with at most cornerFraction of its
  // height overlapping steps up onto it.
  bool cornerCorrection;  // on; off before
  float cornerFraction;   // 1/4

  // Apex: while the jump is held and the vertical speed is within apexBand of 0, gravity is
  // scaled by apexGravityScale, for a floatier top of the jump.
  bool apexHang;           // on; off before
  float apexBand;          // 1/32
  float apexGravityScale;  // 1/2
};

// The numbers and rules a new character gets.
CharacterConfig CharacterConfig_default();

// The demo's first platformer: 8 steps of buffer and grace, no lift momentum, no corner
// correction, no apex hang; the rest as CharacterConfig_default.
CharacterConfig CharacterConfig_classic();

// The intent of one step.
struct characterIntent {
  int32_t moveX;  // -1 left, 0 none, +1 right
  int32_t moveY;  // -1 down (drop through a one-way box), 0 otherwise
  int32_t jump;   // 1 while the jump is held
};

// Movers met in one step that a result keeps; more are counted but not kept.
static const int CHARACTER_MET_CAPACITY = 4;

// A mover the character met in a step.
struct characterMet {
  int32_t mover;  // its id
  uint8_t stomp;  // 1: the character's bottom met its top while falling; 0: a hit from a side
};

// What one step did.
struct characterStepResult {
  bool jumped;           // a jump started
  bool landed;           // on the floor after the step, not before it
  bool leftFloor;        // on the floor before the step, not after it
  bool hitCeiling;       // its top met something that stopped it
  bool cornerCorrected;  // it was moved clear of a corner, head or feet
  int32_t numberOfMet;   // movers met, up to CHARACTER_MET_CAPACITY of them kept in met
  characterMet met[CHARACTER_MET_CAPACITY];  // in the order the world reported them
};

// A character: its mover in a world, its configuration and what it carries from step to step.
struct Character {
  int32_t mover;            // its mover's id in the world
  CharacterConfig config;   // its numbers and rules
  Vector2 velocity;         // its own velocity, without what carries it
  uint8_t flags;            // the world's contact flags of its last step
  int32_t floorObject;      // the static box it stood on after its last step, or -1
  int32_t standingOn;       // the static box within standingDistance below it, or -1
  Vector2 standingPlace;    // that box's place when it was found
  Vector2 place;            // the character's place after its last step
  Vector2 liftMotion;       // the motion of the box it rode in its last step
  int32_t stepsSinceFloor;  // steps since one started on the floor, up to the grace plus one
  int32_t stepsSincePress;  // steps since the jump was pressed, up to the buffer plus one
  bool jumpHeld;            // the last step's jump intent
  bool jumpedSinceFloor;    // a jump used the floor since it was last stood on
  int32_t dropStepsLeft;    // steps left falling through one-way boxes
  movingObject stepped;     // its box as it entered the world's last step (velocity the motion)
};

// Makes mover (already in world) a character at rest with config, ready for its first step.
void Character_init(Character* self, CollisionWorld* world, int32_t mover, CharacterConfig config);

// Puts the character at rest at position, as at its start: no jump pending, nothing ridden.
void Character_place(Character* self, CollisionWorld* world, Vector2 position);

// One step: the jump, the walk and gravity from intent, then world's step, which moves every
// mover. A game moves its lifts and steers its other movers before the call.
characterStepResult Character_step(Character* self, CollisionWorld* world, characterIntent intent);

// Sets the vertical speed, as a bounce off a stomped mover does; the jump's cut still applies.
void Character_bounce(Character* self, CollisionWorld* world, float speed);

// Whether the character's last step ended on the floor.
bool Character_onFloor(const Character* self);

}  // namespace veltrane
