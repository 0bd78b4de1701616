// The map's tree into a level: the layers walked in order, the bounds and the start. Everything
// is read twice: a first pass checks the whole file and counts, so that the boxes are allocated
// once at their final size.
#include <cmath>
#include <string>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {

// The first, second and last kinds become layer records in the level; a group only hands its
// settings down to its children.
enum layerKind { LAYER_TILES, LAYER_OBJECTS, LAYER_GROUP, LAYER_IMAGE };

// Current layer type names, and the capitalised ones of files from before 1.0.
layerKind kindOf(const json& layer, const std::string& path) {
  const json& type = requireMember(layer, path, "type");
  if (!type.is_string()) fail(join(path, "type"), "expected a string, got " + described(type));
  const std::string& name = type.get_ref<const std::string&>();
  if (name == "tilelayer" || name == "Layer") return LAYER_TILES;
  if (name == "objectgroup" || name == "ObjectGroup") return LAYER_OBJECTS;
  if (name == "group" || name == "Group") return LAYER_GROUP;
  if (name == "imagelayer" || name == "ImageLayer") return LAYER_IMAGE;
  fail(join(path, "type"), "unknown layer type " + level::quoted(name));
}

// Whether any layer, however deep in groups, says collides = true.
bool anyCollidesTrue(const json& layers, const std::string& path, int depth) {
  // This is the only depth check. readLayers recurses without one and relies on this walk having
  // been over the whole tree first.
  if (depth > MAX_GROUP_DEPTH)
    fail(path, "groups nested deeper than " + std::to_string(MAX_GROUP_DEPTH));
  bool found = false;
  // The loop does not stop at the first true, because it also checks that each layer is an object
  // of a known type, however deep it lies.
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string layerPath = index(path, i);
    const json& layer = layers[i];
    requireObject(layer, layerPath);
    if (Properties_collides(layer, layerPath) == 1) found = true;
    if (kindOf(layer, layerPath) == LAYER_GROUP) {
      const json& children = requireArray(layer, layerPath, "layers");
      if (anyCollidesTrue(children, join(layerPath, "layers"), depth + 1)) found = true;
    }
  }
  return found;
}

// Walks the layers in file order, groups in place, passing a group's offsets, collides,
// visibility and opacity down.
void readLayers(MapBuilder* self, const json& layers, const std::string& path, double offsetX,
                double offsetY, bool underFalse, bool underTrue, bool visible, double opacity) {
  // Runs once to check and count and once to emit. Both passes must visit the layers in the same
  // order, since the second looks up results the first stored by position.
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string layerPath = index(path, i);
    const json& layer = layers[i];
    const layerKind kind = kindOf(layer, layerPath);
    const int collides = Properties_collides(layer, layerPath);
    // False beats true anywhere on the way down: a layer with collides = true inside a group with
    // collides = false is not solid, and neither is the reverse.
    const bool isFalse = underFalse || collides == 0;
    const bool isTrue = underTrue || collides == 1;
    const double x = offsetX + optionalNumber(layer, layerPath, "offsetx", 0.0);
    const double y = offsetY + optionalNumber(layer, layerPath, "offsety", 0.0);
    // One collides = true anywhere changes the default for the whole map: then only layers at or
    // under a true are solid. Without one, tile and object layers are solid unless told otherwise.
    const bool solid = !isFalse && (self->anyCollidesTrue ? isTrue : kind != LAYER_IMAGE);
    const json* visibleFlag = member(layer, "visible");
    // A layer shows only if all the groups around it show too. A flag that is missing or not a
    // bool counts as visible.
    const bool isVisible = visible && (visibleFlag == nullptr || !visibleFlag->is_boolean() ||
                                       visibleFlag->get<bool>());
    // Each layer's own value is held to 0..1 before it is multiplied in, so a layer at 0.5 inside
    // a group at 0.5 ends at 0.25, and a value of 3 cannot brighten a faded group.
    const double layerOpacity =
        opacity * std::fmin(1.0, std::fmax(0.0, numberOr(layer, "opacity", 1.0)));
    // Records are written in the second pass only, or each layer would appear twice.
    if (self->emit && kind != LAYER_GROUP) {
      LevelLayer record{};
      record.kind = kind == LAYER_TILES     ? LEVEL_LAYER_TILES
                    : kind == LAYER_OBJECTS ? LEVEL_LAYER_OBJECTS
                                            : LEVEL_LAYER_IMAGE;
      record.name = stringOr(layer, "name");
      record.visible = isVisible;
      record.opacity = static_cast<float>(layerOpacity);
      // Offsets turn from pixels into tiles, and y changes sign because the file counts downwards
      // and the level upwards: with tiles of 16 by 16, an offset of (32, 16) becomes (2, -1).
      record.offset = Vector2{recordFloat(x / self->tileWidth), recordFloat(-y / self->tileHeight)};
      record.solid = solid && kind != LAYER_IMAGE;
      // The objects present so far mark where this layer's own will begin; the count is filled in
      // once they have been read.
      record.firstObject = static_cast<int>(self->level->objects.size());
      if (kind == LAYER_IMAGE && !stringOr(layer, "image").empty())
        record.image = resolvedFrom(self->folder, stringOr(layer, "image"));
      record.properties = Properties_all(layer);
      record.type = stringOr(layer, "class");
      self->level->layers.push_back(std::move(record));
    }
    switch (kind) {
      case LAYER_GROUP:
        readLayers(self, requireArray(layer, layerPath, "layers"), join(layerPath, "layers"), x, y,
                   isFalse, isTrue, isVisible, layerOpacity);
        break;
      case LAYER_TILES: {
        // With nothing in the map saying what is solid, a layer with a tile in every cell can
        // only be the ground under everything: as walls it would leave no room to move.
        const bool mayBeFloor = !self->tilesetsSay && !self->anyCollidesTrue && !self->infinite;
        // The first pass stores one verdict for each tile layer, false where the floor question
        // does not arise, so that the second can match them up by order alone.
        if (!self->emit) {
          bool floor = false;
          TileLayers_read(self, layer, layerPath, x, y, solid, mayBeFloor ? &floor : nullptr);
          self->floors.push_back(floor);
          break;
        }
        // The index must advance for every tile layer, solid or not, or later layers would take
        // another layer's verdict.
        const bool floor = self->floors[self->nextFloor++];
        if (floor) {
          self->level->layers.back().solid = false;
          self->level->warnings.push_back(
              self->name + ": note: " + layerPath + " (" + level::quoted(stringOr(layer, "name")) +
              ") has a tile in every cell, so it is taken as the floor, not as walls; give the "
              "wall layers the bool property collides = true to say otherwise");
        }
        TileLayers_read(self, layer, layerPath, x, y, solid && !floor, nullptr);
        break;
      }
      case LAYER_OBJECTS:
        ObjectLayers_read(self, layer, layerPath, x, y, solid);
        if (self->emit) {
          // The record is fetched after the objects are read. It is still the last one, since an
          // object layer has no child layers to add more.
          LevelLayer* record = &self->level->layers.back();
          record->objectCount = static_cast<int>(self->level->objects.size()) - record->firstObject;
        }
        break;
      case LAYER_IMAGE: break;
    }
  }
}

}  // namespace

// Starts from the map's rectangle centred on zero and only ever grows it. With a half width of 10,
// a box at x = 9 that is 3 wide moves the right edge to 12; boxes inside leave it alone.
Bounds MapBuilder_bounds(double halfWidth, double halfHeight,
                         const std::vector<staticObject>& boxes) {
  Bounds bounds{static_cast<float>(-halfWidth), static_cast<float>(-halfHeight),
                static_cast<float>(halfWidth), static_cast<float>(halfHeight)};
  for (const staticObject& s : boxes) {
    bounds.left = std::fmin(bounds.left, s.position.x);
    bounds.bottom = std::fmin(bounds.bottom, s.position.y);
    bounds.right = std::fmax(bounds.right, s.position.x + s.width);
    bounds.top = std::fmax(bounds.top, s.position.y + s.height);
  }
  return bounds;
}

// Expects an empty level and fills it in place. A failure throws with the level partly filled, so
// the caller has to discard it, as loadGuarded does.
void MapBuilder_build(Level* level, const json& root, const std::string& name,
                      Documents* documents) {
  if (!root.is_object()) fail("", "expected a JSON object (a map), got " + described(root));
  // A file with no type is accepted as a map; only one that names another type is turned away
  // here.
  const std::string type = optionalString(root, "", "type");
  if (!type.empty() && type != "map")
    fail("type", "this is a " + level::quoted(type) + ", not a map");
  const json& orientation = requireMember(root, "", "orientation");
  if (!orientation.is_string())
    fail("orientation", "expected a string, got " + described(orientation));
  if (orientation.get_ref<const std::string&>() != "orthogonal") {
    fail("orientation", "only orthogonal maps are supported, not " +
                            level::quoted(orientation.get_ref<const std::string&>()));
  }
  MapBuilder loader{};
  loader.name = name;
  loader.folder = folderOf(name);
  loader.documents = documents;
  loader.level = level;
  const int64_t width = requireInteger(root, "", "width", 0, MAX_SIDE);
  const int64_t height = requireInteger(root, "", "height", 0, MAX_SIDE);
  loader.tileWidth = requireNumber(root, "", "tilewidth");
  loader.tileHeight = requireNumber(root, "", "tileheight");
  // Offsets are divided by the tile size later, so zero has to be stopped here. Written as a
  // negation, the test would refuse a NaN as well.
  if (!(loader.tileWidth > 0.0))
    fail("tilewidth", "the tile width must be greater than zero, got " + root["tilewidth"].dump());
  if (!(loader.tileHeight > 0.0))
    fail("tileheight",
         "the tile height must be greater than zero, got " + root["tileheight"].dump());
  loader.infinite = optionalBool(root, "", "infinite");
  loader.mapCells = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // An infinite map's width and height mean nothing: its extent is found in the first pass.
  loader.originX = loader.infinite ? 0.0 : static_cast<double>(width) * 0.5;
  loader.originY = loader.infinite ? 0.0 : static_cast<double>(height) * 0.5;
  const json& layers = requireArray(root, "", "layers");
  // This has to come before readLayers, which needs the answer from the whole tree to judge even
  // the first layer.
  loader.anyCollidesTrue = anyCollidesTrue(layers, "layers", 0);
  level->tileWidth = static_cast<float>(loader.tileWidth);
  level->tileHeight = static_cast<float>(loader.tileHeight);
  level->properties = Properties_all(root);
  level->backgroundColor =
      Properties_color(&loader, root, "", "backgroundcolor", "the map has no background colour");
  Tilesets_read(&loader, root);

  // A first pass validates everything and counts the boxes, so that the array is allocated once
  // at its final size: no doubling, no peak of twice the boxes.
  loader.emit = false;
  readLayers(&loader, layers, "layers", 0.0, 0.0, false, false, true, 1.0);
  double halfWidth = static_cast<double>(width) * 0.5;
  double halfHeight = static_cast<double>(height) * 0.5;
  if (loader.infinite) {
    // The extent found in the first pass is centred on zero: content from column -4 to 12 gives an
    // origin of 4 and a half width of 8. Boxes are emitted only afterwards, so they are placed
    // with the final origin.
    if (loader.haveContent) {
      loader.originX = (loader.contentLeft + loader.contentRight) * 0.5;
      loader.originY = (loader.contentTop + loader.contentBottom) * 0.5;
      halfWidth = (loader.contentRight - loader.contentLeft) * 0.5;
      halfHeight = (loader.contentBottom - loader.contentTop) * 0.5;
    } else {
      halfWidth = 0.0;
      halfHeight = 0.0;
    }
    // The distance to the farthest edge is tested, not just the size, so a small map far from zero
    // fails too. Beyond 16777216 a float can no longer hold every whole number.
    if (!(std::fabs(loader.originX) + halfWidth <= MAX_COORDINATE &&
          std::fabs(loader.originY) + halfHeight <= MAX_COORDINATE)) {
      fail("", "what the infinite map holds spans more than 16777216 cells");
    }
  }
  // The four arrays run in parallel, one entry to a box, so all get the same reserve.
  level->staticObjects.reserve(static_cast<size_t>(loader.count));
  level->staticObjectTiles.reserve(static_cast<size_t>(loader.count));
  level->staticObjectLayers.reserve(static_cast<size_t>(loader.count));
  level->staticObjectObjects.reserve(static_cast<size_t>(loader.count));
  // Whatever the first pass counted or found is reset before the second. The decoded and floor
  // lists are rewound, not emptied, because their entries are still wanted; a new counter that
  // both passes use needs its reset here as well.
  loader.currentObject = -1;
  loader.emit = true;
  loader.count = 0;
  loader.nextDecoded = 0;
  loader.nextFloor = 0;
  loader.haveStart = false;
  readLayers(&loader, layers, "layers", 0.0, 0.0, false, false, true, 1.0);
  loader.decoded.clear();
  SolidRules_warnCounted(&loader);

  // The bounds need the emitted boxes, since one that sticks out of the map widens them.
  level->bounds = MapBuilder_bounds(halfWidth, halfHeight, level->staticObjects);

  if (level->staticObjects.empty()) {
    level->warnings.push_back(name + ": warning: the level has no solid box; the box flies freely");
  }
  // The extra 0.5 is half the width of the one-unit box, so its edges must lie within the limit
  // and not just the point itself.
  if (loader.haveStart && !(std::fabs(loader.startX) + 0.5 <= MAX_COORDINATE &&
                            std::fabs(loader.startY) + 0.5 <= MAX_COORDINATE)) {
    fail(loader.startPath, "the start lies beyond 16777216 units from the centre");
  }
  // Comes last, when the level already has its boxes and bounds, and is called even if the map
  // names no start.
  StartSearch_place(level, name, loader.haveStart, loader.startX, loader.startY, loader.startPath,
                    halfWidth, halfHeight, "map");
}

}  // namespace level
}  // namespace veltrane
