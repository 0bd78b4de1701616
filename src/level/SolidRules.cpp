// What is solid, and where its boxes go. In order: a layer's or an object's bool property
// collides (false takes it out; if any layer says true, only those layers); then, for a tile, its
// tileset: the tile's collision shapes, else the tile's or the tileset's collides; a map whose
// tilesets say nothing about collision makes every non-empty cell one box.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

void SolidRules_warn(MapBuilder* self, const std::string& text) {
  if (self->emit) self->level->warnings.push_back(self->name + ": warning: " + text);
}

void SolidRules_count(MapBuilder* self, int kind, const std::string& who) {
  if (!self->emit) return;
  if (self->warningCounts[kind]++ == 0) self->warningFirst[kind] = who;
}

void SolidRules_warnCounted(MapBuilder* self) {
  struct kindText {
    const char* one;
    const char* many;
    const char* rest;
  };
  static const kindText TEXTS[WARN_KINDS] = {
      {"1 ellipse is", " ellipses are", " not solid; only unrotated rectangles are"},
      {"1 polygon is", " polygons are", " not solid; only unrotated rectangles are"},
      {"1 polyline is", " polylines are", " not solid; only unrotated rectangles are"},
      {"1 text is", " texts are", " not solid; only unrotated rectangles are"},
      {"1 rotated rectangle is", " rotated rectangles are", " not solid; only unrotated ones are"},
      {"1 tile has", " tiles have",
       " ellipses, polygons or polylines, solid as their bounding rectangles"},
      {"1 more point marks", " more points mark", " the start; the first one is used"},
  };
  for (int kind = 0; kind < WARN_KINDS; ++kind) {
    const int64_t count = self->warningCounts[kind];
    if (count == 0) continue;
    const kindText& text = TEXTS[kind];
    const std::string counted = count == 1 ? text.one : std::to_string(count) + text.many;
    const std::string first =
        kind == WARN_SECOND_START
            ? " (the first at " + self->startPath + ", the next " + self->warningFirst[kind] + ")"
            : " (the first: " + self->warningFirst[kind] + ")";
    SolidRules_warn(self, counted + text.rest + first);
  }
}

void SolidRules_addBox(MapBuilder* self, const std::string& path, float x, float y, float width,
                       float height) {
  if (++self->count > LEVEL_MAX_BOXES) {
    fail(path, "more than " + std::to_string(LEVEL_MAX_BOXES) +
                   " solid boxes, the most a level may have");
  }
  if (!self->emit) return;
  const double limit = MAX_COORDINATE;
  if (!(std::fabs(x) <= limit && std::fabs(y) <= limit && std::fabs(x + width) <= limit &&
        std::fabs(y + height) <= limit)) {
    fail(path,
         "the box reaches beyond 16777216 units from the centre, where a float can no "
         "longer place a unit box exactly");
  }
  if (x + width == x || y + height == y) {
    fail(path, "the box's size vanishes beside its position in single precision (" +
                   Level_formatNumber(x) + " + " + Level_formatNumber(width) + ")");
  }
  self->level->staticObjects.push_back(staticObject{{x, y}, width, height});
  self->level->staticObjectLayers.push_back(static_cast<int>(self->level->layers.size()) - 1);
  self->level->staticObjectObjects.push_back(self->currentObject);
  self->level->staticObjectTiles.push_back(self->currentGid);
}

// A box from world doubles, each rounded to float once.
void SolidRules_addWorldBox(MapBuilder* self, const std::string& path, double left, double bottom,
                            double width, double height) {
  const float x = toFloat(left, path);
  const float y = toFloat(bottom, path);
  const float w = toFloat(width, path);
  const float h = toFloat(height, path);
  if (!(w > 0.0f) || !(h > 0.0f)) fail(path, "the box is too small to be one once in world units");
  SolidRules_addBox(self, path, x, y, w, h);
}

const tilesetRule* SolidRules_tilesetFor(const MapBuilder* self, uint32_t gid) {
  const uint32_t id = gid & LEVEL_GID_MASK;
  // A binary search, so that a map of many tilesets loads in time proportional to its cells.
  auto after = std::upper_bound(
      self->tilesets.begin(), self->tilesets.end(), id,
      [](uint32_t wanted, const tilesetRule& tileset) { return wanted < tileset.firstGid; });
  return after == self->tilesets.begin() ? nullptr : &*(after - 1);
}

tileRule* SolidRules_tileFor(tilesetRule* tileset, int id) {
  auto it = std::lower_bound(tileset->tiles.begin(), tileset->tiles.end(), id,
                             [](const tileRule& rule, int wanted) { return rule.id < wanted; });
  return it != tileset->tiles.end() && it->id == id ? &*it : nullptr;
}

// A tile drawn over the world rectangle whose bottom-left is (left, bottom), of drawn pixel size
// scaled by (toWorldX, toWorldY) world units a pixel: its boxes by the tileset's rules. Returns
// false when the tileset says nothing of this tile.
void SolidRules_placeTile(MapBuilder* self, const std::string& path, uint32_t gid, double left,
                          double bottom, double toWorldX, double toWorldY) {
  self->currentGid = gid;
  const uint32_t id = gid & LEVEL_GID_MASK;
  tilesetRule* tileset = const_cast<tilesetRule*>(SolidRules_tilesetFor(self, gid));
  if (tileset == nullptr) return;
  tileRule* tile = SolidRules_tileFor(tileset, static_cast<int>(id - tileset->firstGid));
  const bool diagonal = (gid & LEVEL_FLIPPED_DIAGONALLY) != 0;
  // A diagonal flip swaps the drawn tile's sides.
  const double drawnWidth = diagonal ? tileset->tileHeight : tileset->tileWidth;
  const double drawnHeight = diagonal ? tileset->tileWidth : tileset->tileHeight;
  const double x0 = left + tileset->offsetX * toWorldX;
  const double y0 = bottom - tileset->offsetY * toWorldY;
  const double top = y0 + drawnHeight * toWorldY;
  if (tile != nullptr && tile->hasShapes) {
    if (tile->approximated > 0 && !tile->warned && self->emit) {
      tile->warned = true;
      SolidRules_count(
          self, WARN_APPROXIMATED,
          "tile " + std::to_string(tile->id) + " of tileset " + level::quoted(tileset->name));
    }
    for (const tileShape& shape : tile->shapes) {
      double x = shape.x * tileset->scaleX;
      double y = shape.y * tileset->scaleY;
      double w = shape.width * tileset->scaleX;
      double h = shape.height * tileset->scaleY;
      if (diagonal) {
        std::swap(x, y);
        std::swap(w, h);
      }
      if ((gid & LEVEL_FLIPPED_HORIZONTALLY) != 0) x = drawnWidth - x - w;
      if ((gid & LEVEL_FLIPPED_VERTICALLY) != 0) y = drawnHeight - y - h;
      SolidRules_addWorldBox(self, path, x0 + x * toWorldX, top - (y + h) * toWorldY, w * toWorldX,
                             h * toWorldY);
    }
    return;
  }
  const int collides =
      tile != nullptr && tile->collides != COLLIDES_UNSET ? tile->collides : tileset->collides;
  if (collides == 1)
    SolidRules_addWorldBox(self, path, x0, y0, drawnWidth * toWorldX, drawnHeight * toWorldY);
}

// One cell of a tile layer in a solid layer.
void SolidRules_putCell(MapBuilder* self, const std::string& path, uint32_t gid, double left,
                        double top) {
  if ((gid & LEVEL_GID_MASK) == 0) return;
  self->currentGid = gid;
  if (!self->tilesetsSay) {
    // The whole tile as drawn: one cell for a tile of the grid's size.
    const tilesetRule* tileset = SolidRules_tilesetFor(self, gid);
    if (tileset == nullptr) {
      SolidRules_addBox(self, path, toFloat(left, path), toFloat(top - 1.0, path), 1.0f, 1.0f);
      return;
    }
    const bool diagonal = (gid & LEVEL_FLIPPED_DIAGONALLY) != 0;
    const double toWorldX = 1.0 / self->tileWidth;
    const double toWorldY = 1.0 / self->tileHeight;
    SolidRules_addWorldBox(self, path, left + tileset->offsetX * toWorldX,
                           top - 1.0 - tileset->offsetY * toWorldY,
                           (diagonal ? tileset->tileHeight : tileset->tileWidth) * toWorldX,
                           (diagonal ? tileset->tileWidth : tileset->tileHeight) * toWorldY);
    return;
  }
  SolidRules_placeTile(self, path, gid, left, top - 1.0, 1.0 / self->tileWidth,
                       1.0 / self->tileHeight);
}

}  // namespace level
}  // namespace veltrane
