#include <veltrane/Character.h>

namespace veltrane {

CharacterConfig CharacterConfig_default() {
  CharacterConfig config{};
  config.walkAcceleration = 0.0078125f;
  config.walkDeceleration = 0.015625f;
  config.maxWalkSpeed = 0.125f;
  config.airAcceleration = 0.00390625f;
  config.gravity = 0.00390625f;
  config.maxFallSpeed = 0.5f;
  config.jumpSpeed = 0.1640625f;
  config.jumpCutSpeed = 0.09375f;
  // About 100 ms at 120 steps a second, what players of today's platformers are used to.
  config.jumpBufferSteps = 12;
  config.ledgeGraceSteps = 12;
  config.dropThrough = true;
  config.dropSteps = 8;
  config.riding = true;
  config.standingDistance = 0.00390625f;
  config.liftMomentum = true;
  config.cornerCorrection = true;
  config.cornerFraction = 0.25f;
  config.apexHang = true;
  config.apexBand = 0.03125f;
  config.apexGravityScale = 0.5f;
  return config;
}

CharacterConfig CharacterConfig_classic() {
  CharacterConfig config = CharacterConfig_default();
  config.jumpBufferSteps = 8;
  config.ledgeGraceSteps = 8;
  config.liftMomentum = false;
  config.cornerCorrection = false;
  config.apexHang = false;
  return config;
}

bool Character_onFloor(const Character* self) { return (self->flags & COLLISION_ON_FLOOR) != 0; }

static Vector2 positionOf(const CollisionWorld* world, int32_t mover) {
  const movingObject* m = CollisionWorld_moverAt(world, mover);
  return m != nullptr ? m->position : Vector2{0.0f, 0.0f};
}

// The static box within the standing distance below the character, noted with its place so that
// the next step sees how far it moved in between.
static void findStanding(Character* self, const CollisionWorld* world) {
  self->standingOn = -1;
  self->standingPlace = Vector2{0.0f, 0.0f};
  if (!self->config.riding) {
    return;
  }
  collisionContact under{};
  if (CollisionWorld_boxBeside(world, self->mover, COLLISION_FACE_BOTTOM,
                               self->config.standingDistance, &under) &&
      under.kind == COLLISION_CONTACT_STATIC) {
    self->standingOn = under.index;
    self->standingPlace = CollisionWorld_staticObject(world, under.index)->position;
  }
}

void Character_place(Character* self, CollisionWorld* world, Vector2 position) {
  movingObject* m = CollisionWorld_mover(world, self->mover);
  if (m != nullptr) {
    m->position = position;
    m->lastPosition = position;
    m->velocity = Vector2{0.0f, 0.0f};
  }
  self->velocity = Vector2{0.0f, 0.0f};
  self->flags = 0;
  self->floorObject = -1;
  self->place = position;
  self->liftMotion = Vector2{0.0f, 0.0f};
  // Large enough that neither a buffered jump nor the ledge grace is pending at the start.
  self->stepsSincePress = self->config.jumpBufferSteps + 1;
  self->stepsSinceFloor = self->config.ledgeGraceSteps + 1;
  self->jumpHeld = false;
  self->jumpedSinceFloor = false;
  self->dropStepsLeft = 0;
  CollisionWorld_setMoverIgnoresOneWay(world, self->mover, false);
  findStanding(self, world);
}

void Character_init(Character* self, CollisionWorld* world, int32_t mover, CharacterConfig config) {
  *self = Character{};
  self->mover = mover;
  self->config = config;
  Character_place(self, world, positionOf(world, mover));
}

// One velocity component of the walk: accelerate from rest or along the motion, brake against it,
// and with no key held slow to rest, never past it.
static float steerWalk(const CharacterConfig* c, float velocity, int32_t move) {
  float v = velocity;
  if (move == 0) {
    if (v < 0.0f) {
      v = v + c->walkDeceleration;
      if (v > 0.0f) {
        v = 0.0f;
      }
    } else if (v > 0.0f) {
      v = v - c->walkDeceleration;
      if (v < 0.0f) {
        v = 0.0f;
      }
    }
    return v;
  }
  if (v * static_cast<float>(move) < 0.0f) {
    v = v + static_cast<float>(move) * c->walkDeceleration;
  } else {
    v = v + static_cast<float>(move) * c->walkAcceleration;
  }
  if (v < -c->maxWalkSpeed) {
    v = -c->maxWalkSpeed;
  } else if (v > c->maxWalkSpeed) {
    v = c->maxWalkSpeed;
  }
  return v;
}

// In the air only the gain along the motion is smaller; braking works as on the floor.
static float walk(const CharacterConfig* c, float velocity, int32_t move, bool onFloor) {
  if (onFloor || move == 0 || velocity * static_cast<float>(move) < 0.0f) {
    return steerWalk(c, velocity, move);
  }
  float v = velocity + static_cast<float>(move) * c->airAcceleration;
  if (v < -c->maxWalkSpeed) {
    v = -c->maxWalkSpeed;
  } else if (v > c->maxWalkSpeed) {
    v = c->maxWalkSpeed;
  }
  return v;
}

static float fall(const CharacterConfig* c, float velocity, bool jumpHeld) {
  float gravity = c->gravity;
  if (c->apexHang && jumpHeld && velocity <= c->apexBand && velocity >= -c->apexBand) {
    gravity = gravity * c->apexGravityScale;
  }
  const float v = velocity - gravity;
  return v < -c->maxFallSpeed ? -c->maxFallSpeed : v;
}

// Whether a cast of the character's box from position by translation meets nothing.
static bool clear(const CollisionWorld* world, int32_t mover, Vector2 position,
                  Vector2 translation) {
  const movingObject* m = CollisionWorld_moverAt(world, mover);
  return !CollisionWorld_castBox(world, position, m->width, m->height, translation,
                                 CollisionWorld_moverQueryFilter(world, mover), nullptr);
}

// A rising head that would meet a static box's bottom corner by a sliver: the sideways shift that
// clears it, when the shifted box can get there and rise unhindered; (0, 0) otherwise.
static Vector2 headCorrection(const Character* self, const CollisionWorld* world, Vector2 motion) {
  const movingObject* m = CollisionWorld_moverAt(world, self->mover);
  const collisionQueryFilter filter = CollisionWorld_moverQueryFilter(world, self->mover);
  collisionCastHit hit{};
  const Vector2 up{0.0f, motion.y};
  if (!CollisionWorld_castBox(world, m->position, m->width, m->height, up, filter, &hit) ||
      hit.kind != COLLISION_CONTACT_STATIC || hit.face != COLLISION_FACE_BOTTOM) {
    return Vector2{0.0f, 0.0f};
  }
  const staticObject* box = CollisionWorld_staticObject(world, hit.index);
  const float limit = m->width * self->config.cornerFraction;
  float shift = 0.0f;
  if (box->position.x <= m->position.x) {
    // The box reaches in from the left: move right, clear of its right edge.
    shift = box->position.x + box->width - m->position.x;
  } else {
    shift = box->position.x - (m->position.x + m->width);
  }
  if (!(shift != 0.0f && shift <= limit && -shift <= limit)) {
    return Vector2{0.0f, 0.0f};
  }
  const Vector2 moved{m->position.x + shift, m->position.y};
  if (!clear(world, self->mover, m->position, Vector2{shift, 0.0f}) ||
      !clear(world, self->mover, moved, up)) {
    return Vector2{0.0f, 0.0f};
  }
  return Vector2{shift, 0.0f};
}

// Feet moving sideways that would meet a static box's top corner by a sliver: the rise that puts
// them on its top, when there is room above and the raised box can go on; (0, 0) otherwise.
static Vector2 feetCorrection(const Character* self, const CollisionWorld* world, Vector2 motion) {
  const movingObject* m = CollisionWorld_moverAt(world, self->mover);
  const collisionQueryFilter filter = CollisionWorld_moverQueryFilter(world, self->mover);
  collisionCastHit hit{};
  const Vector2 across{motion.x, 0.0f};
  if (!CollisionWorld_castBox(world, m->position, m->width, m->height, across, filter, &hit) ||
      hit.kind != COLLISION_CONTACT_STATIC ||
      (hit.face != COLLISION_FACE_LEFT && hit.face != COLLISION_FACE_RIGHT)) {
    return Vector2{0.0f, 0.0f};
  }
  const staticObject* box = CollisionWorld_staticObject(world, hit.index);
  const float rise = box->position.y + box->height - m->position.y;
  if (!(rise > 0.0f && rise <= m->height * self->config.cornerFraction)) {
    return Vector2{0.0f, 0.0f};
  }
  const Vector2 raised{m->position.x, m->position.y + rise};
  if (!clear(world, self->mover, m->position, Vector2{0.0f, rise}) ||
      !clear(world, self->mover, raised, across)) {
    return Vector2{0.0f, 0.0f};
  }
  return Vector2{0.0f, rise};
}

// Notes a mover the step met, once; a stomp from any of its contacts makes it a stomp.
static void noteMet(characterStepResult* result, int32_t mover, bool stomp) {
  const int kept =
      result->numberOfMet < CHARACTER_MET_CAPACITY ? result->numberOfMet : CHARACTER_MET_CAPACITY;
  for (int i = 0; i < kept; ++i) {
    if (result->met[i].mover == mover) {
      result->met[i].stomp = static_cast<uint8_t>(result->met[i].stomp | (stomp ? 1 : 0));
      return;
    }
  }
  if (result->numberOfMet < CHARACTER_MET_CAPACITY) {
    result->met[result->numberOfMet] = characterMet{mover, static_cast<uint8_t>(stomp ? 1 : 0)};
  }
  ++result->numberOfMet;
}

characterStepResult Character_step(Character* self, CollisionWorld* world, characterIntent intent) {
  const CharacterConfig* c = &self->config;
  characterStepResult result{};

  // What the box it stood on did since the last step, less what pushed the character meanwhile,
  // is how far that box carries it in this one.
  Vector2 carry{0.0f, 0.0f};
  Vector2 liftMotion{0.0f, 0.0f};
  if (self->standingOn >= 0 && CollisionWorld_staticObjectPresent(world, self->standingOn)) {
    const Vector2 boxNow = CollisionWorld_staticObject(world, self->standingOn)->position;
    liftMotion = Vector2{boxNow.x - self->standingPlace.x, boxNow.y - self->standingPlace.y};
    if (liftMotion.x != 0.0f || liftMotion.y != 0.0f) {
      const Vector2 now = positionOf(world, self->mover);
      carry.x = liftMotion.x - (now.x - self->place.x);
      carry.y = liftMotion.y - (now.y - self->place.y);
    }
  }

  // The jump: pressed within the buffer, from the floor or within the ledge grace.
  const bool onFloor = Character_onFloor(self);
  if (onFloor) {
    self->stepsSinceFloor = 0;
    self->jumpedSinceFloor = false;
    self->liftMotion = Vector2{0.0f, 0.0f};
  } else if (self->stepsSinceFloor <= c->ledgeGraceSteps) {
    ++self->stepsSinceFloor;
  }
  // The sideways motion kept from a lift jumped off in an earlier step; in the jump's own step
  // the lift still carries the character.
  const float momentum = self->liftMotion.x;
  if (intent.jump != 0 && !self->jumpHeld) {
    self->stepsSincePress = 0;
  }
  Vector2 v = self->velocity;
  if (self->stepsSincePress <= c->jumpBufferSteps && !self->jumpedSinceFloor &&
      self->stepsSinceFloor <= c->ledgeGraceSteps) {
    v.y = c->jumpSpeed;
    self->jumpedSinceFloor = true;
    self->stepsSincePress = c->jumpBufferSteps + 1;
    result.jumped = true;
    // The lift's rise goes into the jump once; its sideways motion stays with the character
    // until it lands or meets a wall.
    if (c->liftMomentum && (liftMotion.x != 0.0f || liftMotion.y != 0.0f)) {
      v.y = v.y + liftMotion.y;
      self->liftMotion = Vector2{liftMotion.x, 0.0f};
    }
  }
  if (intent.jump == 0 && v.y > c->jumpCutSpeed) {
    v.y = c->jumpCutSpeed;
  }
  v.x = walk(c, v.x, intent.moveX, onFloor);
  v.y = fall(c, v.y, intent.jump != 0);

  // Down on a one-way box lets go of it for a few steps.
  if (c->dropThrough && onFloor && intent.moveY < 0 && self->floorObject >= 0 &&
      CollisionWorld_staticObjectOneWay(world, self->floorObject)) {
    self->dropStepsLeft = c->dropSteps;
  }
  CollisionWorld_setMoverIgnoresOneWay(world, self->mover, self->dropStepsLeft > 0);
  if (self->dropStepsLeft > 0) {
    --self->dropStepsLeft;
  }

  Vector2 motion{v.x + carry.x, v.y + carry.y};
  if (momentum != 0.0f) {
    motion.x = motion.x + momentum;
  }
  if (c->cornerCorrection) {
    Vector2 shift{0.0f, 0.0f};
    if (motion.y > 0.0f) {
      shift = headCorrection(self, world, motion);
    }
    if (shift.x == 0.0f && motion.x != 0.0f) {
      shift = feetCorrection(self, world, motion);
    }
    if (shift.y > 0.0f && motion.y < 0.0f) {
      // Stepped up, it moves level onto the top this step rather than down into the corner.
      motion.y = 0.0f;
    }
    if (shift.x != 0.0f || shift.y != 0.0f) {
      movingObject* m = CollisionWorld_mover(world, self->mover);
      m->position = Vector2{m->position.x + shift.x, m->position.y + shift.y};
      m->lastPosition = m->position;
      result.cornerCorrected = true;
    }
  }
  const float fallingSpeed = motion.y;
  CollisionWorld_mover(world, self->mover)->velocity = motion;
  self->stepped = *CollisionWorld_moverAt(world, self->mover);

  CollisionWorld_step(world);

  // A component the world stopped is stopped in the character's own velocity too.
  movingObject* m = CollisionWorld_mover(world, self->mover);
  if (m->velocity.x == 0.0f && motion.x != 0.0f) {
    v.x = 0.0f;
    self->liftMotion.x = 0.0f;
  }
  if (m->velocity.y == 0.0f && motion.y != 0.0f) {
    v.y = 0.0f;
  }
  self->velocity = v;
  m->velocity = v;
  self->place = m->position;
  self->flags = CollisionWorld_contactFlags(world, self->mover);
  self->floorObject = Character_onFloor(self) ? CollisionWorld_floorObject(world, self->mover) : -1;
  self->jumpHeld = intent.jump != 0;
  if (self->stepsSincePress <= c->jumpBufferSteps) {
    ++self->stepsSincePress;
  }
  findStanding(self, world);

  result.landed = !onFloor && Character_onFloor(self);
  result.leftFloor = onFloor && !Character_onFloor(self);
  result.hitCeiling = (self->flags & COLLISION_ON_CEILING) != 0;
  int count = 0;
  const collisionContact* contacts = CollisionWorld_contacts(world, self->mover, &count);
  for (int i = 0; i < count; ++i) {
    if (contacts[i].kind != COLLISION_CONTACT_MOVER || contacts[i].sensor != 0) {
      continue;
    }
    const bool stomp = contacts[i].face == COLLISION_FACE_BOTTOM && fallingSpeed < 0.0f;
    noteMet(&result, contacts[i].index, stomp);
  }
  return result;
}

void Character_bounce(Character* self, CollisionWorld* world, float speed) {
  self->velocity.y = speed;
  CollisionWorld_mover(world, self->mover)->velocity.y = speed;
  // What it bounced off is no floor: the next step starts in the air, and the bounce has used
  // the jump that standing there would give.
  self->flags = static_cast<uint8_t>(self->flags & ~COLLISION_ON_FLOOR);
  self->floorObject = -1;
  self->jumpedSinceFloor = true;
}

}  // namespace veltrane
