// A level as a game's collision world: the solid boxes, one-way where a class says so, and the
// objects a filter names as walkers, sensors and platforms. Only the world's public calls.
#include <veltrane/Level.h>

#include <string>
#include <vector>

namespace veltrane {

namespace {

bool named(const std::vector<std::string>& classes, const std::string& type) {
  for (const std::string& name : classes) {
    if (name == type) return true;
  }
  return false;
}

// Decides whether an object leaves the fixed boxes, so it must cover the same three lists as the
// object loop in Level_buildWorld; a list missing here would place its objects twice.
bool filtered(const LevelWorldFilter* filter, const std::string& type) {
  return named(filter->walkers, type) || named(filter->sensors, type) ||
         named(filter->platforms, type);
}

const char ONE_WAY[] = "one-way";

}  // namespace

// The three arrays in out run parallel to the level's solids and objects, with -1 where nothing
// was placed. A null filter acts as an empty one, so every solid becomes a fixed box and no object
// is placed by class.
void Level_buildWorld(const Level* self, const LevelWorldFilter* filter, CollisionWorld* world,
                      LevelWorld* out) {
  const LevelWorldFilter none{};
  if (filter == nullptr) filter = &none;
  *out = LevelWorld{};
  out->boxOfSolid.assign(self->staticObjects.size(), -1);
  out->boxOfObject.assign(self->objects.size(), -1);
  out->moverOfObject.assign(self->objects.size(), -1);
  std::vector<staticObject> fixed;
  std::vector<int32_t> oneWay;
  fixed.reserve(self->staticObjects.size());
  for (size_t i = 0; i < self->staticObjects.size(); ++i) {
    // A box past the end of one of these arrays counts as having no object, no layer or no tile.
    const int object = i < self->staticObjectObjects.size() ? self->staticObjectObjects[i] : -1;
    const int layer = i < self->staticObjectLayers.size() ? self->staticObjectLayers[i] : -1;
    const uint32_t gid = i < self->staticObjectTiles.size() ? self->staticObjectTiles[i] : 0;
    const LevelObject* owner = object >= 0 ? &self->objects[static_cast<size_t>(object)] : nullptr;
    // An object the filter names is placed as the filter says, below.
    if (owner != nullptr && filtered(filter, owner->type)) continue;
    const LevelTile* tile = gid != 0 ? Level_tileOf(self, gid) : nullptr;
    const bool isOneWay = (tile != nullptr && tile->type == ONE_WAY) ||
                          (owner != nullptr && owner->type == ONE_WAY) ||
                          (layer >= 0 && self->layers[static_cast<size_t>(layer)].type == ONE_WAY);
    // Skipped solids shift the numbering, hence the map from solid to box: if solid 0 belongs to a
    // filtered object, solid 1 becomes box 0.
    out->boxOfSolid[i] = static_cast<int32_t>(fixed.size());
    if (isOneWay) oneWay.push_back(static_cast<int32_t>(fixed.size()));
    fixed.push_back(self->staticObjects[i]);
  }
  // The fixed boxes go in first and in order, so that the indices noted above hold when the
  // one-way flags are set, which needs the boxes to exist.
  CollisionWorld_build(world, fixed.data(), static_cast<int>(fixed.size()));
  for (int32_t index : oneWay) CollisionWorld_setStaticObjectOneWay(world, index, true);
  for (size_t i = 0; i < self->objects.size(); ++i) {
    const LevelObject& object = self->objects[i];
    // Points and lines have no area to collide with, so they keep -1 in both arrays.
    if (!(object.width > 0.0f && object.height > 0.0f)) continue;
    const staticObject box{object.position, object.width, object.height};
    // A class on several lists is placed once: platform comes before sensor, and sensor before
    // walker.
    if (named(filter->platforms, object.type)) {
      out->boxOfObject[i] = CollisionWorld_addStaticObject(world, &box);
    } else if (named(filter->sensors, object.type)) {
      out->boxOfObject[i] = CollisionWorld_addStaticObject(world, &box);
      CollisionWorld_setStaticObjectCategory(world, out->boxOfObject[i], LEVEL_SENSOR_CATEGORY);
    } else if (named(filter->walkers, object.type)) {
      // Both positions start the same, so the walker begins with no earlier movement recorded.
      movingObject walker{};
      walker.position = object.position;
      walker.lastPosition = object.position;
      walker.width = object.width;
      walker.height = object.height;
      out->moverOfObject[i] = CollisionWorld_addMover(world, &walker);
      // Walkers pass through pickups, as a game's player would once it senses them.
      CollisionWorld_setMoverSensors(world, out->moverOfObject[i], LEVEL_SENSOR_CATEGORY);
    }
  }
}

}  // namespace veltrane
