// Object layers: each object recorded as a game reads it, the start, and the solid rectangles and
// tile objects as boxes.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {

// The start marker's name, class or type, in any case.
bool isStartName(const std::string& text) {
  // The length is settled first, so the loop can index five characters without a bounds check;
  // folding touches only A to Z, independent of locale.
  if (text.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != "start"[i]) return false;
  }
  return true;
}

// An object with integer id 7 becomes "object 7"; one without such an id is named by its place in
// the file.
std::string objectName(const json& object, const std::string& path) {
  const json* id = member(object, "id");
  if (id != nullptr && id->is_number_integer()) return "object " + id->dump();
  return "the object at " + path;
}

// The object as a game reads it: its class, name, rectangle in world units and properties.
void recordObject(MapBuilder* self, const json& object, double offsetX, double offsetY) {
  LevelObject record{};
  const json* id = member(object, "id");
  // 0 stands for a missing or non-integer id.
  record.id = id != nullptr && id->is_number_integer() ? intOr(object, "id", 0) : 0;
  record.name = stringOr(object, "name");
  record.type = stringOr(object, "class");
  // class wins over type; type is read only when class is absent or empty.
  if (record.type.empty()) record.type = stringOr(object, "type");
  const json* gid = member(object, "gid");
  double width = numberOr(object, "width", 0.0);
  double height = numberOr(object, "height", 0.0);
  double left = numberOr(object, "x", 0.0);
  double top = numberOr(object, "y", 0.0);
  record.shape = LEVEL_SHAPE_RECTANGLE;
  // The shape tests run in a fixed order and the first match wins, so an object with a usable gid
  // is a tile whatever else it carries. A gid that is not unsigned or exceeds 32 bits falls
  // through to the other shapes.
  if (gid != nullptr && gid->is_number_unsigned() && gid->get<uint64_t>() <= 0xFFFFFFFFu) {
    record.shape = LEVEL_SHAPE_TILE;
    record.gid = static_cast<uint32_t>(gid->get<uint64_t>());
    top -= height;  // a tile object's y is its bottom
  } else if (member(object, "point") != nullptr && object["point"] == true) {
    record.shape = LEVEL_SHAPE_POINT;
    width = 0.0;
    height = 0.0;
  } else if (member(object, "ellipse") != nullptr && object["ellipse"] == true) {
    record.shape = LEVEL_SHAPE_ELLIPSE;
  } else if (member(object, "text") != nullptr) {
    record.shape = LEVEL_SHAPE_TEXT;
  } else {
    const json* points = member(object, "polygon");
    // Polygon is assumed first, then polyline; only when neither member exists does the shape go
    // back to rectangle.
    record.shape = LEVEL_SHAPE_POLYGON;
    if (points == nullptr) {
      points = member(object, "polyline");
      record.shape = LEVEL_SHAPE_POLYLINE;
    }
    if (points == nullptr) {
      record.shape = LEVEL_SHAPE_RECTANGLE;
    } else if (points->is_array() && !points->empty()) {
      // Vertices are relative to the object's x, y and may be negative, so the rectangle is
      // rebuilt from their extremes. With x = 100 and vertex x values 0, -20 and 40, left becomes
      // 80 and width 60. The infinities let the first vertex set all four.
      double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
      for (const json& point : *points) {
        if (!point.is_object()) continue;
        x0 = std::fmin(x0, numberOr(point, "x", 0.0));
        y0 = std::fmin(y0, numberOr(point, "y", 0.0));
        x1 = std::fmax(x1, numberOr(point, "x", 0.0));
        y1 = std::fmax(y1, numberOr(point, "y", 0.0));
      }
      // False when no element was an object: the extremes are still infinite, and the rectangle
      // keeps the object's own numbers.
      if (x0 <= x1) {
        left += x0;
        top += y0;
        width = x1 - x0;
        height = y1 - y0;
      }
    }
  }
  // The first pass records nothing. On an infinite map it only grows the extent, rounded outwards
  // to whole cells: with 16 pixel tiles, left 20 and width 30 cover cells 1 to 4. The origin is
  // not subtracted here, as the extent is counted from the map's top-left.
  if (!self->emit) {
    if (self->infinite) {
      TileLayers_extendContent(self, std::floor((left + offsetX) / self->tileWidth),
                               std::floor((top + offsetY) / self->tileHeight),
                               std::ceil((left + offsetX + width) / self->tileWidth),
                               std::ceil((top + offsetY + height) / self->tileHeight));
    }
    return;
  }
  // The position is the bottom-left corner with y upwards, hence the height is added before the
  // flip. With originY 10, 16 pixel tiles, top 32 and height 16, y is 10 - 48 / 16 = 7.
  record.position =
      Vector2{recordFloat((left + offsetX) / self->tileWidth - self->originX),
              recordFloat(self->originY - (top + offsetY + height) / self->tileHeight)};
  record.width = recordFloat(width / self->tileWidth);
  record.height = recordFloat(height / self->tileHeight);
  record.rotation = recordFloat(numberOr(object, "rotation", 0.0));
  const json* visible = member(object, "visible");
  // Hidden only by an explicit boolean false.
  record.visible = visible == nullptr || !visible->is_boolean() || visible->get<bool>();
  // The index of the last layer in the level, so the caller must have added this object's layer
  // before reading its objects.
  record.layer = static_cast<int>(self->level->layers.size()) - 1;
  record.properties = Properties_all(object);
  // A tile object takes the properties of its tile that it does not set itself.
  if (record.shape == LEVEL_SHAPE_TILE) {
    // The lookup returns a pointer to const while SolidRules_tileFor takes a mutable one; nothing
    // is modified through it here.
    tilesetRule* tileset = const_cast<tilesetRule*>(SolidRules_tilesetFor(self, record.gid));
    // The flip flags are masked off before the local id is taken: gid 105 in a tileset starting at
    // 101 is tile 4. A masked gid of 0 is no tile.
    const tileRule* tile =
        tileset == nullptr || (record.gid & LEVEL_GID_MASK) == 0
            ? nullptr
            : SolidRules_tileFor(
                  tileset, static_cast<int>((record.gid & LEVEL_GID_MASK) - tileset->firstGid));
    if (tile != nullptr) {
      if (record.type.empty()) record.type = tile->type;
      for (const LevelProperty& property : tile->properties) {
        if (Level_findProperty(record.properties, property.name.c_str()) == nullptr)
          record.properties.push_back(property);
      }
    }
  }
  self->level->objects.push_back(std::move(record));
}

}  // namespace

// Runs in both passes. recordObject reads each object leniently, then the strict reads here fail
// with a path on wrong types. solid is the layer's default, which an object's own collides
// overrides.
void ObjectLayers_read(MapBuilder* self, const json& layer, const std::string& path, double offsetX,
                       double offsetY, bool solid) {
  const json& objects = requireArray(layer, path, "objects");
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string objectPath = index(join(path, "objects"), i);
    requireObject(objects[i], objectPath);
    const json merged = member(objects[i], "template") != nullptr
                            ? Templates_apply(self, objects[i], objectPath)
                            : json();
    // merged lives for the whole iteration because object may refer to it; null means the object
    // names no template.
    const json& object = merged.is_null() ? objects[i] : merged;
    recordObject(self, object, offsetX, offsetY);
    // Must follow recordObject, which in the second pass has just appended this object.
    self->currentObject = static_cast<int>(self->level->objects.size()) - 1;
    const std::string who = objectName(object, objectPath);
    const std::string name = optionalString(object, objectPath, "name");
    const int collides = Properties_collides(object, objectPath);
    const bool isSolid = collides == COLLIDES_UNSET ? solid : collides == 1;
    if (optionalBool(object, objectPath, "point")) {
      // A point is a marker, never a box: only the start means something to the loader.
      if (!isStartName(name) && !isStartName(stringOr(object, "class")) &&
          !isStartName(stringOr(object, "type")))
        continue;
      const double x = (requireNumber(object, objectPath, "x") + offsetX) / self->tileWidth;
      const double y = (requireNumber(object, objectPath, "y") + offsetY) / self->tileHeight;
      // The first marker wins. haveStart has to be clear when a pass begins, or that pass's first
      // marker would count as a second one.
      if (self->haveStart) {
        SolidRules_count(self, WARN_SECOND_START, who);
        continue;
      }
      self->haveStart = true;
      // Stored as double but rounded through float, so the start has float precision; toFloat is
      // given the member's path for its error.
      self->startX = static_cast<double>(toFloat(x - self->originX, join(objectPath, "x")));
      self->startY = static_cast<double>(toFloat(self->originY - y, join(objectPath, "y")));
      self->startPath = objectPath;
      continue;
    }
    const bool rotated = optionalNumber(object, objectPath, "rotation", 0.0) != 0.0;
    const json* gid = member(object, "gid");
    if (gid != nullptr && self->tilesetsSay && !rotated) {
      // A tile object is solid as its tile, stretched over the object's rectangle.
      const int64_t id = integerValue(*gid, join(objectPath, "gid"), 0, 0xFFFFFFFFll);
      if (!isSolid) continue;
      const tilesetRule* tileset = SolidRules_tilesetFor(self, static_cast<uint32_t>(id));
      if (tileset == nullptr || (id & LEVEL_GID_MASK) == 0) continue;
      // A missing size falls back to the tileset's drawn tile size.
      const double width = optionalNumber(object, objectPath, "width", tileset->tileWidth);
      const double height = optionalNumber(object, objectPath, "height", tileset->tileHeight);
      // A tile object without a positive size gets no box and no error, unlike a plain rectangle
      // below.
      if (!(width > 0.0) || !(height > 0.0)) continue;
      const double x = (requireNumber(object, objectPath, "x") + offsetX) / self->tileWidth;
      const double y = (requireNumber(object, objectPath, "y") + offsetY) / self->tileHeight;
      // A diagonal flip swaps the tile's axes, so the object's width spans the tile's height. For
      // a 16 x 32 tile flipped this way, an object 64 wide on 16 pixel map tiles gets 64 / 32 / 16
      // = 0.125 world units a pixel, and 32 pixels make 4 units.
      const bool diagonal = (id & LEVEL_FLIPPED_DIAGONALLY) != 0;
      const double drawnWidth = diagonal ? tileset->tileHeight : tileset->tileWidth;
      const double drawnHeight = diagonal ? tileset->tileWidth : tileset->tileHeight;
      // y is already the bottom edge of a tile object, so no height is subtracted.
      SolidRules_placeTile(self, objectPath, static_cast<uint32_t>(id), x - self->originX,
                           self->originY - y, width / drawnWidth / self->tileWidth,
                           height / drawnHeight / self->tileHeight);
      continue;
    }
    // A tile object the rules do not make solid is a picture, as a point is a marker: neither
    // is worth a warning. The shapes that would be solid but cannot be boxes are counted.
    if (gid != nullptr) continue;
    // -1 means the shape can be a box. Rotation is tested last, so a rotated ellipse counts as an
    // ellipse.
    int skipped = -1;
    if (optionalBool(object, objectPath, "ellipse")) {
      skipped = WARN_ELLIPSE;
    } else if (member(object, "polygon") != nullptr) {
      skipped = WARN_POLYGON;
    } else if (member(object, "polyline") != nullptr) {
      skipped = WARN_POLYLINE;
    } else if (member(object, "text") != nullptr) {
      skipped = WARN_TEXT;
    } else if (rotated) {
      skipped = WARN_ROTATED;
    }
    if (skipped >= 0) {
      if (isSolid) SolidRules_count(self, skipped, who);
      continue;
    }
    const double x = requireNumber(object, objectPath, "x");
    const double y = requireNumber(object, objectPath, "y");
    const double width = requireNumber(object, objectPath, "width");
    const double height = requireNumber(object, objectPath, "height");
    // Written as a negation so that NaN is refused too. Solidity is not looked at until the end,
    // so a bad rectangle fails in any layer.
    if (!(width > 0.0))
      fail(join(objectPath, "width"), "a rectangle's width must be greater than zero, got " +
                                          requireMember(object, objectPath, "width").dump());
    if (!(height > 0.0))
      fail(join(objectPath, "height"), "a rectangle's height must be greater than zero, got " +
                                           requireMember(object, objectPath, "height").dump());
    // Tiled puts a rectangle's x, y at its top-left corner, with y growing downwards.
    const double left = (x + offsetX) / self->tileWidth - self->originX;
    const double top = self->originY - (y + offsetY) / self->tileHeight;
    const double worldWidth = width / self->tileWidth;
    const double worldHeight = height / self->tileHeight;
    const float boxLeft = toFloat(left, join(objectPath, "x"));
    const float boxWidth = toFloat(worldWidth, join(objectPath, "width"));
    const float boxHeight = toFloat(worldHeight, join(objectPath, "height"));
    // The bottom is worked out in doubles and rounded once, rather than subtracting two rounded
    // floats.
    const float boxBottom = toFloat(top - worldHeight, join(objectPath, "y"));
    // A positive double can still round to 0 as a float, so the sizes are tested again after
    // conversion.
    if (boxWidth <= 0.0f || boxHeight <= 0.0f) {
      fail(objectPath, "the rectangle is too small to be a box once in world units");
    }
    // Each value may be finite while the far edge is not: 3e38 + 3e38 overflows a float.
    if (!std::isfinite(boxLeft + boxWidth) || !std::isfinite(boxBottom + boxHeight)) {
      fail(objectPath, "the rectangle reaches beyond the range of a float in world units");
    }
    // A plain rectangle comes from no tile, so a gid left by an earlier tile must not stick to its
    // box.
    self->currentGid = 0;
    if (isSolid) SolidRules_addBox(self, objectPath, boxLeft, boxBottom, boxWidth, boxHeight);
  }
  // Boxes placed after this layer belong to no object.
  self->currentObject = -1;
}

}  // namespace level
}  // namespace veltrane
