#include "Platformer.h"

#include <cmath>
#include <cstring>
#include <string>

namespace veltrane {

void PlatformerKeys_key(PlatformerKeys* self, platformerKey key, bool down) {
  switch (key) {
    case PLATFORMER_KEY_LEFT:
      self->left = down;
      if (down) self->latestX = -1;
      break;
    case PLATFORMER_KEY_RIGHT:
      self->right = down;
      if (down) self->latestX = 1;
      break;
    case PLATFORMER_KEY_UP: self->jumpUp = down; break;
    case PLATFORMER_KEY_DOWN: self->down = down; break;
    case PLATFORMER_KEY_SPACE: self->jumpSpace = down; break;
  }
}

platformerIntent PlatformerKeys_intent(const PlatformerKeys* self) {
  platformerIntent intent{};
  // Releasing the latest of the two gives the other one back while it is still held.
  if (self->left && self->right) {
    intent.moveX = self->latestX;
  } else if (self->left) {
    intent.moveX = -1;
  } else if (self->right) {
    intent.moveX = 1;
  }
  intent.moveY = self->down ? -1 : 0;
  intent.jump = self->jumpSpace || self->jumpUp ? 1 : 0;
  return intent;
}

bool Platformer_wanted(const Level* level) {
  return Level_boolProperty(level->properties, "platformer", false);
}

static bool isClass(const std::string& type, const char* name) { return type == name; }

// Beyond this many units from the centre a float can no longer place a unit box exactly: a
// level's boxes stay inside it, and so does a platform's far end.
static const double PLATFORMER_MAX_REACH = 16777216.0;

// A platform's travel along one axis, held so that its box (at start, of size) stays within the
// level's reach at the far end too; what is not a number travels nowhere.
static float heldTravel(float travel, float start, float size) {
  if (travel != travel) {
    return 0.0f;
  }
  const double low = -PLATFORMER_MAX_REACH - static_cast<double>(start);
  const double high = PLATFORMER_MAX_REACH - static_cast<double>(start) - static_cast<double>(size);
  const double held = std::fmin(high, std::fmax(low, static_cast<double>(travel)));
  return held < low || held > high ? 0.0f : static_cast<float>(held);
}

// Where a platform is after phase steps of its back-and-forth.
static Vector2 platformPlace(const platformerPlatform* p, int64_t phase) {
  const int64_t k = phase <= p->steps ? phase : 2 * p->steps - phase;
  const float along = static_cast<float>(k) / static_cast<float>(p->steps);
  return Vector2{p->origin.x + p->travel.x * along, p->origin.y + p->travel.y * along};
}

void Platformer_build(Platformer* self, const Level* level, platformerRules rules) {
  *self = Platformer{};
  self->rules = rules;
  self->floorPlatform = -1;
  self->start = level->start;

  // The solid boxes that stay where they are, in the level's order; the boxes of platform and
  // walker objects become those instead.
  std::vector<staticObject> fixed;
  std::vector<uint8_t> oneWay;
  for (size_t i = 0; i < level->staticObjects.size(); ++i) {
    const int object = i < level->staticObjectObjects.size() ? level->staticObjectObjects[i] : -1;
    const int layer = i < level->staticObjectLayers.size() ? level->staticObjectLayers[i] : -1;
    const std::string* objectClass =
        object >= 0 ? &level->objects[static_cast<size_t>(object)].type : nullptr;
    if (objectClass != nullptr &&
        (isClass(*objectClass, "platform") || isClass(*objectClass, "walker"))) {
      continue;
    }
    const bool layerOneWay =
        layer >= 0 && isClass(level->layers[static_cast<size_t>(layer)].type, "one-way");
    const bool objectOneWay = objectClass != nullptr && isClass(*objectClass, "one-way");
    const uint32_t gid = i < level->staticObjectTiles.size() ? level->staticObjectTiles[i] : 0;
    const LevelTile* tile = gid != 0 ? Level_tileOf(level, gid) : nullptr;
    const bool tileOneWay = tile != nullptr && isClass(tile->type, "one-way");
    fixed.push_back(level->staticObjects[i]);
    oneWay.push_back(layerOneWay || objectOneWay || tileOneWay ? 1 : 0);
  }
  CollisionGrid_build(&self->fixedGrid, fixed.data(), static_cast<int>(fixed.size()));
  CollisionWorld_build(&self->world, fixed.data(), static_cast<int>(fixed.size()));
  for (size_t i = 0; i < oneWay.size(); ++i) {
    if (oneWay[i] != 0) {
      CollisionWorld_setStaticObjectOneWay(&self->world, static_cast<int32_t>(i), true);
    }
  }

  movingObject player{};
  player.position = level->start;
  player.lastPosition = level->start;
  player.width = 1.0f;
  player.height = 1.0f;
  CollisionWorld_addMover(&self->world, &player);
  CollisionWorld_setMoverFilter(&self->world, 0, PLATFORMER_PLAYER_CATEGORY,
                                COLLISION_ALL_CATEGORIES);

  for (size_t k = 0; k < level->objects.size(); ++k) {
    const LevelObject& object = level->objects[k];
    if (!(object.width > 0.0f && object.height > 0.0f)) {
      continue;
    }
    if (isClass(object.type, "platform")) {
      platformerPlatform p{};
      const staticObject box{object.position, object.width, object.height};
      p.index = CollisionWorld_addStaticObject(&self->world, &box);
      p.origin = object.position;
      p.travel = Vector2{heldTravel(Level_floatProperty(object.properties, "dx", 0.0f),
                                    object.position.x, object.width),
                         heldTravel(Level_floatProperty(object.properties, "dy", 0.0f),
                                    object.position.y, object.height)};
      p.steps = Level_intProperty(object.properties, "steps", 120);
      p.object = static_cast<int32_t>(k);
      if (p.steps < 1) {
        p.steps = 1;
      }
      // Under the current rules the world carries what stands on a lift, walkers too; the first
      // rules' runs were made with the character carried by its own reckoning alone.
      if (rules == PLATFORMER_RULES_CURRENT) {
        CollisionWorld_setStaticObjectCarries(&self->world, p.index, true);
      }
      self->platforms.push_back(p);
    } else if (isClass(object.type, "walker")) {
      movingObject walker{};
      walker.position = object.position;
      walker.lastPosition = object.position;
      walker.width = object.width;
      walker.height = object.height;
      platformerWalker w{};
      w.mover = CollisionWorld_addMover(&self->world, &walker);
      w.object = static_cast<int32_t>(k);
      w.direction =
          Level_floatProperty(object.properties, "direction", -1.0f) < 0.0f ? -1.0f : 1.0f;
      CollisionWorld_setMoverFilter(&self->world, w.mover, PLATFORMER_WALKER_CATEGORY,
                                    PLATFORMER_WORLD_CATEGORY | PLATFORMER_PLAYER_CATEGORY);
      self->walkers.push_back(w);
    }
  }
  Character_init(
      &self->character, &self->world, 0,
      rules == PLATFORMER_RULES_CLASSIC ? CharacterConfig_classic() : CharacterConfig_default());
  self->drawn.assign(static_cast<size_t>(CollisionWorld_numberOfStaticObjects(&self->world)),
                     staticObject{});
  for (size_t i = 0; i < self->drawn.size(); ++i) {
    self->drawn[i] = *CollisionWorld_staticObject(&self->world, static_cast<int32_t>(i));
  }
}

const movingObject* Platformer_player(const Platformer* self) {
  return CollisionWorld_moverAt(&self->world, 0);
}

const movingObject* Platformer_secondPlayer(const Platformer* self) {
  return self->twoPlayers ? CollisionWorld_moverAt(&self->world, self->second.mover) : nullptr;
}

static void noteOverlap(void* context, int) { *static_cast<bool*>(context) = true; }

// Whether a unit box at place lies within the level and clear of every box and mover there.
static bool tileFree(const Platformer* self, const Level* level, Vector2 place) {
  const Bounds& b = level->bounds;
  if (!(place.x >= b.left && place.x + 1.0f <= b.right && place.y >= b.bottom &&
        place.y + 1.0f <= b.top)) {
    return false;
  }
  bool taken = false;
  CollisionGrid_forEachOverlapping(&self->fixedGrid, place.x, place.y, place.x + 1.0f,
                                   place.y + 1.0f, noteOverlap, &taken);
  const auto overlaps = [&place](Vector2 at, float width, float height) {
    return at.x < place.x + 1.0f && at.x + width > place.x && at.y < place.y + 1.0f &&
           at.y + height > place.y;
  };
  for (const platformerPlatform& p : self->platforms) {
    const staticObject* box = CollisionWorld_staticObject(&self->world, p.index);
    taken = taken || overlaps(box->position, box->width, box->height);
  }
  for (int32_t id = 0; id < CollisionWorld_numberOfMovers(&self->world); ++id) {
    const movingObject* m = CollisionWorld_moverAt(&self->world, id);
    taken = taken || overlaps(m->position, m->width, m->height);
  }
  return !taken;
}

// How far from the start a free tile is looked for, in tiles.
static const int PLATFORMER_SECOND_PLAYER_REACH = 64;

bool Platformer_addSecondPlayer(Platformer* self, const Level* level, std::string* error) {
  bool found = false;
  Vector2 place{};
  for (int row = 0; row <= PLATFORMER_SECOND_PLAYER_REACH && !found; ++row) {
    for (int d = row == 0 ? 1 : 0; d <= PLATFORMER_SECOND_PLAYER_REACH && !found; ++d) {
      for (int side : {1, -1}) {
        const Vector2 at{self->start.x + static_cast<float>(side * d),
                         self->start.y + static_cast<float>(row)};
        if (!found && tileFree(self, level, at)) {
          place = at;
          found = true;
        }
        if (d == 0) {
          break;
        }
      }
    }
  }
  if (!found) {
    *error = "the level has no free tile near its start for the second player";
    return false;
  }
  movingObject box{};
  box.position = place;
  box.lastPosition = place;
  box.width = 1.0f;
  box.height = 1.0f;
  const int32_t mover = CollisionWorld_addMover(&self->world, &box);
  CollisionWorld_setMoverFilter(&self->world, mover, PLATFORMER_PLAYER_CATEGORY,
                                COLLISION_ALL_CATEGORIES);
  Character_init(&self->second, &self->world, mover, self->character.config);
  self->secondStart = place;
  self->twoPlayers = true;
  return true;
}

// Whether a box of the fixed grid lies just ahead of the walker's leading bottom corner.
static bool floorAhead(const Platformer* self, const movingObject* box, float direction) {
  const float front =
      direction > 0.0f ? box->position.x + box->width : box->position.x - PLATFORMER_LEDGE_PROBE;
  bool found = false;
  CollisionGrid_forEachOverlapping(
      &self->fixedGrid, front, box->position.y - PLATFORMER_LEDGE_PROBE,
      front + PLATFORMER_LEDGE_PROBE, box->position.y,
      [](void* context, int) { *static_cast<bool*>(context) = true; }, &found);
  return found;
}

static float fall(float velocity) {
  const float v = velocity - PLATFORMER_WALKER_GRAVITY;
  return v < -PLATFORMER_WALKER_MAX_FALL_SPEED ? -PLATFORMER_WALKER_MAX_FALL_SPEED : v;
}

// A stomped walker leaves the world.
static void removeWalker(Platformer* self, platformerWalker* w) {
  w->removed = true;
  CollisionWorld_removeMover(&self->world, w->mover);
}

// Under the current rules a walker landed on is stomped and the player bounces; one met from a
// side (or from below) sends the player back to the level's start.
static void meetWalkers(Platformer* self, Character* character, const characterStepResult* result,
                        Vector2 start) {
  const int kept =
      result->numberOfMet < CHARACTER_MET_CAPACITY ? result->numberOfMet : CHARACTER_MET_CAPACITY;
  bool stomped = false;
  bool hit = false;
  for (int i = 0; i < kept; ++i) {
    for (platformerWalker& w : self->walkers) {
      if (w.mover != result->met[i].mover || w.removed) {
        continue;
      }
      if (result->met[i].stomp != 0) {
        removeWalker(self, &w);
        stomped = true;
        ++self->stomps;
      } else {
        hit = true;
      }
    }
  }
  if (hit) {
    Character_place(character, &self->world, start);
    ++self->sentBack;
  } else if (stomped) {
    Character_bounce(character, &self->world, PLATFORMER_STOMP_SPEED);
  }
}

void Platformer_step(Platformer* self) {
  CollisionWorld* world = &self->world;

  // The platforms move first, pushing what is in their way; the character finds what carried it.
  for (platformerPlatform& p : self->platforms) {
    const Vector2 from = platformPlace(&p, p.phase);
    p.phase = (p.phase + 1) % (2 * static_cast<int64_t>(p.steps));
    const Vector2 to = platformPlace(&p, p.phase);
    p.moved = Vector2{to.x - from.x, to.y - from.y};
    CollisionWorld_moveStaticObject(world, p.index, to);
    self->drawn[static_cast<size_t>(p.index)].position = to;
  }
  for (const platformerWalker& w : self->walkers) {
    if (w.removed) {
      continue;
    }
    movingObject* walker = CollisionWorld_mover(world, w.mover);
    walker->velocity = Vector2{w.direction * PLATFORMER_WALKER_SPEED, fall(walker->velocity.y)};
  }

  if (self->twoPlayers) {
    // Both characters decide their motion on the world as it is, then it moves them together.
    const characterStep first = Character_beginStep(&self->character, world, self->intent);
    const characterStep second = Character_beginStep(&self->second, world, self->secondIntent);
    CollisionWorld_step(world);
    self->result = Character_endStep(&self->character, world, &first);
    self->secondResult = Character_endStep(&self->second, world, &second);
  } else {
    self->result = Character_step(&self->character, world, self->intent);
  }
  self->playerStepped = self->character.stepped;
  if (self->rules == PLATFORMER_RULES_CURRENT) {
    // The first player's meetings go first: a walker both landed on is the first's stomp.
    meetWalkers(self, &self->character, &self->result, self->start);
    if (self->twoPlayers) {
      meetWalkers(self, &self->second, &self->secondResult, self->secondStart);
    }
  }
  self->floorPlatform = -1;
  for (size_t i = 0; i < self->platforms.size(); ++i) {
    if (self->platforms[i].index == self->character.floorObject) {
      self->floorPlatform = static_cast<int32_t>(i);
    }
  }

  for (platformerWalker& w : self->walkers) {
    if (w.removed) {
      continue;
    }
    const uint8_t flags = CollisionWorld_contactFlags(world, w.mover);
    const movingObject* walker = CollisionWorld_moverAt(world, w.mover);
    if ((flags & COLLISION_ON_WALL) != 0 ||
        ((flags & COLLISION_ON_FLOOR) != 0 && !floorAhead(self, walker, w.direction))) {
      w.direction = -w.direction;
    }
  }
  ++self->steps;
}

}  // namespace veltrane
