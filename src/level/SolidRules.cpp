// The map's tree into a level: which layers, tiles and objects are solid and where their boxes
// go, the start, the bounds, and the record of layers, objects and tilesets for drawing.
//
// What is solid, in order: a layer's or an object's bool property collides (false takes it out;
// if any layer says true, only those layers); then, for a tile, its tileset: the tile's collision
// shapes, else the tile's or the tileset's collides; a map whose tilesets say nothing about
// collision makes every non-empty cell one box. Everything is read twice: a first pass checks
// the whole file and counts, so that the boxes are allocated once at their final size.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {

// Layer and chunk sizes: the product of two such stays far inside 64 bits.
constexpr int64_t MAX_SIDE = 2147483647;

constexpr int COLLIDES_UNSET = -1;

// The property collides of a properties array or older object: 0, 1, or COLLIDES_UNSET.
int collidesOf(const json& owner, const std::string& ownerPath) {
  const json* properties = member(owner, "properties");
  if (properties == nullptr) return COLLIDES_UNSET;
  const std::string path = join(ownerPath, "properties");
  if (properties->is_array()) {
    int result = COLLIDES_UNSET;
    for (size_t i = 0; i < properties->size(); ++i) {
      const json& property = (*properties)[i];
      const std::string propertyPath = index(path, i);
      requireObject(property, propertyPath);
      const json& name = requireMember(property, propertyPath, "name");
      if (!name.is_string())
        fail(join(propertyPath, "name"), "expected a string, got " + described(name));
      if (name.get_ref<const std::string&>() != "collides") continue;
      const json& value = requireMember(property, propertyPath, "value");
      if (!value.is_boolean()) {
        fail(join(propertyPath, "value"),
             "collides must be a bool property (true or false), got " + described(value));
      }
      result = value.get<bool>() ? 1 : 0;
    }
    return result;
  }
  if (properties->is_object()) {
    const json* value = member(*properties, "collides");
    if (value == nullptr) return COLLIDES_UNSET;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_string() && value->get_ref<const std::string&>() == "true") return 1;
    if (value->is_string() && value->get_ref<const std::string&>() == "false") return 0;
    fail(join(path, "collides"), "collides must be true or false, got " + described(*value));
  }
  fail(path, "expected an array or an object, got " + described(*properties));
}

// Every custom property: the array of { name, type, value } or the older object of name to value.
std::vector<LevelProperty> propertiesOf(const json& owner) {
  std::vector<LevelProperty> out;
  const json* properties = member(owner, "properties");
  if (properties == nullptr) return out;
  auto add = [&](const std::string& name, const std::string& declared, const json& value) {
    LevelProperty property{name, declared, std::string(), 0.0};
    if (value.is_boolean()) {
      if (property.type.empty()) property.type = "bool";
      property.text = value.get<bool>() ? "true" : "false";
      property.number = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
      if (property.type.empty()) property.type = value.is_number_integer() ? "int" : "float";
      property.number = value.get<double>();
      property.text = value.dump();
    } else if (value.is_string()) {
      property.text = value.get<std::string>();
      if (property.type.empty()) property.type = "string";
      if (property.type == "bool") property.number = property.text == "true" ? 1.0 : 0.0;
      if (property.type == "int" || property.type == "float" || property.type == "object")
        property.number = std::strtod(property.text.c_str(), nullptr);
    } else if (property.type.empty()) {
      property.type = "class";
    }
    if (!std::isfinite(property.number)) property.number = 0.0;
    out.push_back(std::move(property));
  };
  if (properties->is_array()) {
    for (const json& property : *properties) {
      if (!property.is_object()) continue;
      const json* value = member(property, "value");
      add(stringOr(property, "name"), stringOr(property, "type"),
          value == nullptr ? json() : *value);
    }
  } else if (properties->is_object()) {
    for (auto it = properties->begin(); it != properties->end(); ++it)
      add(it.key(), "", it.value());
  }
  return out;
}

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

// A collision shape of a tile, in the tileset's pixels from the tile's top-left, y down.
struct tileShape {
  double x;
  double y;
  double width;
  double height;
};

// What a tileset says about one of its tiles.
struct tileRule {
  int id;                                 // local id
  int collides;                           // its own collides, or COLLIDES_UNSET
  bool hasShapes;                         // its collision editor's object group holds shapes
  std::vector<tileShape> shapes;          // the boxes they make
  int approximated;                       // ellipses, polygons, polylines made their bounding boxes
  bool warned;                            // the approximation was reported
  std::vector<LevelProperty> properties;  // its own, which tile objects of it take
  std::string type;                       // its class, which tile objects without one take
};

// A tileset as the rules need it.
struct tilesetRule {
  uint32_t firstGid;
  double tileWidth;   // pixels as drawn
  double tileHeight;  // pixels as drawn
  double scaleX;      // drawn pixels per tileset pixel (tilerendersize grid)
  double scaleY;
  double offsetX;               // pixels, right
  double offsetY;               // pixels, down
  int collides;                 // the tileset's own collides, or COLLIDES_UNSET
  std::string name;             // for warnings
  std::string source;           // the external file, normalised, or empty
  std::vector<tileRule> tiles;  // by increasing id
};

struct Loader {
  std::string name;      // the file, as errors name it
  std::string folder;    // where the map lies, for what it names
  Documents* documents;  // the files read
  bool emit;             // false: a first pass that only validates and counts
  int64_t count;         // boxes found so far in this pass
  int64_t cellCount;     // tile cells found so far in this pass
  Level* level;          // filled in the second pass
  double tileWidth;      // pixels
  double tileHeight;     // pixels
  double originX;        // the world origin, in cells from the map's top-left cell
  double originY;        // downwards
  bool infinite;         // tile layers hold chunks
  bool anyCollidesTrue;  // some layer says collides = true
  bool tilesetsSay;      // some tileset says what of it is solid
  bool haveStart;        // a point named start was found
  double startX;         // its world position
  double startY;
  std::string startPath;                      // its path
  std::vector<tilesetRule> tilesets;          // by increasing firstGid
  std::vector<std::vector<uint8_t>> decoded;  // base64 data decoded in the first pass
  size_t nextDecoded;                         // the second pass's place in decoded
  std::vector<bool> floors;                   // per tile layer: taken as the floor
  size_t nextFloor;                           // the second pass's place in floors
  int currentObject;                          // index in level->objects of the object read, or -1
  uint64_t mapCells;                          // width x height
  bool haveContent;                           // an infinite map's extent has begun
  double contentLeft, contentTop, contentRight, contentBottom;  // in cells, y down
};

void warn(Loader* self, const std::string& text) {
  if (self->emit) self->level->warnings.push_back(self->name + ": warning: " + text);
}

void addBox(Loader* self, const std::string& path, float x, float y, float width, float height) {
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
}

// A box from world doubles, each rounded to float once.
void addWorldBox(Loader* self, const std::string& path, double left, double bottom, double width,
                 double height) {
  const float x = toFloat(left, path);
  const float y = toFloat(bottom, path);
  const float w = toFloat(width, path);
  const float h = toFloat(height, path);
  if (!(w > 0.0f) || !(h > 0.0f)) fail(path, "the box is too small to be one once in world units");
  addBox(self, path, x, y, w, h);
}

const tilesetRule* tilesetFor(const Loader* self, uint32_t gid) {
  const uint32_t id = gid & LEVEL_GID_MASK;
  const tilesetRule* found = nullptr;
  for (const tilesetRule& tileset : self->tilesets) {
    if (tileset.firstGid <= id) found = &tileset;
  }
  return found;
}

tileRule* tileFor(tilesetRule* tileset, int id) {
  auto it = std::lower_bound(tileset->tiles.begin(), tileset->tiles.end(), id,
                             [](const tileRule& rule, int wanted) { return rule.id < wanted; });
  return it != tileset->tiles.end() && it->id == id ? &*it : nullptr;
}

// A tile drawn over the world rectangle whose bottom-left is (left, bottom), of drawn pixel size
// scaled by (toWorldX, toWorldY) world units a pixel: its boxes by the tileset's rules. Returns
// false when the tileset says nothing of this tile.
void placeTile(Loader* self, const std::string& path, uint32_t gid, double left, double bottom,
               double toWorldX, double toWorldY) {
  const uint32_t id = gid & LEVEL_GID_MASK;
  tilesetRule* tileset = const_cast<tilesetRule*>(tilesetFor(self, gid));
  if (tileset == nullptr) return;
  tileRule* tile = tileFor(tileset, static_cast<int>(id - tileset->firstGid));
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
      warn(self, "tile " + std::to_string(tile->id) + " of tileset " +
                     level::quoted(tileset->name) + ": " + std::to_string(tile->approximated) +
                     (tile->approximated == 1 ? " ellipse, polygon or polyline is"
                                              : " ellipses, polygons or polylines are") +
                     " solid as its bounding rectangle");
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
      addWorldBox(self, path, x0 + x * toWorldX, top - (y + h) * toWorldY, w * toWorldX,
                  h * toWorldY);
    }
    return;
  }
  const int collides =
      tile != nullptr && tile->collides != COLLIDES_UNSET ? tile->collides : tileset->collides;
  if (collides == 1) addWorldBox(self, path, x0, y0, drawnWidth * toWorldX, drawnHeight * toWorldY);
}

// One cell of a tile layer in a solid layer.
void putCell(Loader* self, const std::string& path, uint32_t gid, double left, double top) {
  if ((gid & LEVEL_GID_MASK) == 0) return;
  if (!self->tilesetsSay) {
    // The whole tile as drawn: one cell for a tile of the grid's size.
    const tilesetRule* tileset = tilesetFor(self, gid);
    if (tileset == nullptr) {
      addBox(self, path, toFloat(left, path), toFloat(top - 1.0, path), 1.0f, 1.0f);
      return;
    }
    const bool diagonal = (gid & LEVEL_FLIPPED_DIAGONALLY) != 0;
    const double toWorldX = 1.0 / self->tileWidth;
    const double toWorldY = 1.0 / self->tileHeight;
    addWorldBox(self, path, left + tileset->offsetX * toWorldX,
                top - 1.0 - tileset->offsetY * toWorldY,
                (diagonal ? tileset->tileHeight : tileset->tileWidth) * toWorldX,
                (diagonal ? tileset->tileWidth : tileset->tileHeight) * toWorldY);
    return;
  }
  placeTile(self, path, gid, left, top - 1.0, 1.0 / self->tileWidth, 1.0 / self->tileHeight);
}

// An infinite map's extent grows over what it holds, in cells from its top-left, y down.
void extendContent(Loader* self, double left, double top, double right, double bottom) {
  if (!self->haveContent) {
    self->haveContent = true;
    self->contentLeft = left;
    self->contentTop = top;
    self->contentRight = right;
    self->contentBottom = bottom;
    return;
  }
  self->contentLeft = std::fmin(self->contentLeft, left);
  self->contentTop = std::fmin(self->contentTop, top);
  self->contentRight = std::fmax(self->contentRight, right);
  self->contentBottom = std::fmax(self->contentBottom, bottom);
}

// One layer's or chunk's data, of columns x rows cells, whatever its encoding.
void readCells(Loader* self, const json& layer, const std::string& layerPath, const json& data,
               const std::string& dataPath, int64_t columns, int64_t rows, int64_t firstColumn,
               int64_t firstRow, double offsetX, double offsetY, bool solid, bool* floor) {
  const uint64_t cells = static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows);
  if (!self->emit) {
    self->cellCount += static_cast<int64_t>(std::min<uint64_t>(cells, uint64_t{1} << 62));
    if (self->cellCount > LEVEL_MAX_CELLS) {
      fail(dataPath, "more than " + std::to_string(LEVEL_MAX_CELLS) +
                         " tile cells in all layers together, the most a level may have");
    }
  }
  const std::string encoding = optionalString(layer, layerPath, "encoding");
  const std::string compression = optionalString(layer, layerPath, "compression");
  std::vector<uint32_t> ids;
  const uint8_t* bytes = nullptr;
  if ((encoding.empty() || encoding == "csv") && data.is_binary()) {
    const std::vector<uint8_t>& packed = data.get_binary();
    if (packed.size() / 4 != cells) {
      fail(dataPath, "holds " + cellsWord(packed.size() / 4) + ", but width x height is " +
                         std::to_string(cells));
    }
    bytes = packed.data();
  } else if (encoding.empty() || encoding == "csv") {
    if (!data.is_array()) fail(dataPath, "expected an array of tile ids, got " + described(data));
    if (data.size() != cells) {
      fail(dataPath,
           "holds " + cellsWord(data.size()) + ", but width x height is " + std::to_string(cells));
    }
    ids.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      const json& id = data[i];
      if (!id.is_number_unsigned() || id.get<uint64_t>() > 0xFFFFFFFFu) {
        if (id.is_number_integer() && id.get<int64_t>() == 0) {
          ids.push_back(0);
          continue;
        }
        fail(index(dataPath, i),
             "expected a tile id (an integer from 0 to 4294967295), got " + described(id));
      }
      ids.push_back(static_cast<uint32_t>(id.get<uint64_t>()));
    }
  } else {
    if (encoding != "base64") {
      fail(join(layerPath, "encoding"),
           "unknown encoding " + level::quoted(encoding) + " (expected csv or base64)");
    }
    if (!data.is_string()) fail(dataPath, "expected a base64 string, got " + described(data));
    if (!self->emit) {
      self->decoded.push_back(TileData_decodeBase64(data.get_ref<const std::string&>(), compression,
                                                    cells, dataPath,
                                                    join(layerPath, "compression")));
      bytes = self->decoded.back().data();
    } else {
      bytes = self->decoded[self->nextDecoded++].data();
    }
  }
  auto idAt = [&](size_t i) { return bytes != nullptr ? TileData_id(bytes, i) : ids[i]; };
  if (!self->emit) {
    if (self->infinite) {
      for (size_t i = 0; i < cells; ++i) {
        if ((idAt(i) & LEVEL_GID_MASK) != 0) {
          extendContent(self, static_cast<double>(firstColumn), static_cast<double>(firstRow),
                        static_cast<double>(firstColumn + columns),
                        static_cast<double>(firstRow + rows));
          break;
        }
      }
    }
    // Only the count matters here; boxes are placed in the second pass.
    if (solid && !self->tilesetsSay) {
      uint64_t filled = 0;
      for (size_t i = 0; i < cells; ++i) filled += (idAt(i) & LEVEL_GID_MASK) != 0 ? 1 : 0;
      if (floor != nullptr && filled == cells && cells == self->mapCells && cells > 0) {
        *floor = true;
        return;
      }
      for (uint64_t i = 0; i < filled; ++i) addBox(self, dataPath, 0.0f, 0.0f, 1.0f, 1.0f);
      return;
    }
  }
  // Tiles sit on the map's grid, shifted by the layer's pixel offset; row 0 is the top.
  const double left = static_cast<double>(firstColumn) - self->originX + offsetX / self->tileWidth;
  const double top = self->originY - static_cast<double>(firstRow) - offsetY / self->tileHeight;
  std::vector<uint32_t>* gids = nullptr;
  if (self->emit) {
    LevelTileChunk chunk{};
    chunk.column = firstColumn;
    chunk.row = firstRow;
    chunk.columns = columns;
    chunk.rows = rows;
    chunk.topLeft = Vector2{recordFloat(left), recordFloat(top)};
    self->level->layers.back().chunks.push_back(std::move(chunk));
    gids = &self->level->layers.back().chunks.back().gids;
    gids->resize(static_cast<size_t>(cells));
  }
  const int64_t stride = columns > 0 ? columns : 1;
  for (size_t i = 0; i < cells; ++i) {
    const uint32_t gid = idAt(i);
    if (gids != nullptr) (*gids)[i] = gid;
    if (!solid) continue;
    const int64_t column = static_cast<int64_t>(i) % stride;
    const int64_t row = static_cast<int64_t>(i) / stride;
    putCell(self, dataPath, gid, left + static_cast<double>(column),
            top - static_cast<double>(row));
  }
}

void readTileLayer(Loader* self, const json& layer, const std::string& path, double offsetX,
                   double offsetY, bool solid, bool* floor) {
  if (self->infinite) {
    const json& chunks = requireArray(layer, path, "chunks");
    for (size_t i = 0; i < chunks.size(); ++i) {
      const std::string chunkPath = index(join(path, "chunks"), i);
      const json& chunk = chunks[i];
      requireObject(chunk, chunkPath);
      const int64_t x = requireInteger(chunk, chunkPath, "x", -MAX_SIDE, MAX_SIDE);
      const int64_t y = requireInteger(chunk, chunkPath, "y", -MAX_SIDE, MAX_SIDE);
      const int64_t width = requireInteger(chunk, chunkPath, "width", 0, MAX_SIDE);
      const int64_t height = requireInteger(chunk, chunkPath, "height", 0, MAX_SIDE);
      readCells(self, layer, path, requireMember(chunk, chunkPath, "data"), join(chunkPath, "data"),
                width, height, x, y, offsetX, offsetY, solid, nullptr);
    }
    return;
  }
  const int64_t width = requireInteger(layer, path, "width", 0, MAX_SIDE);
  const int64_t height = requireInteger(layer, path, "height", 0, MAX_SIDE);
  const json* x = member(layer, "x");
  const json* y = member(layer, "y");
  const int64_t column = x == nullptr ? 0 : integerValue(*x, join(path, "x"), -MAX_SIDE, MAX_SIDE);
  const int64_t row = y == nullptr ? 0 : integerValue(*y, join(path, "y"), -MAX_SIDE, MAX_SIDE);
  readCells(self, layer, path, requireMember(layer, path, "data"), join(path, "data"), width,
            height, column, row, offsetX, offsetY, solid, floor);
}

std::string objectName(const json& object, const std::string& path) {
  const json* id = member(object, "id");
  if (id != nullptr && id->is_number_integer()) return "object " + id->dump();
  return "the object at " + path;
}

// The object with its template's fields filled in: what the instance sets wins, properties are
// merged by name.
json withTemplate(Loader* self, const json& object, const std::string& path);

// The object as a game reads it: its class, name, rectangle in world units and properties.
void recordObject(Loader* self, const json& object, double offsetX, double offsetY) {
  LevelObject record{};
  const json* id = member(object, "id");
  record.id = id != nullptr && id->is_number_integer() ? intOr(object, "id", 0) : 0;
  record.name = stringOr(object, "name");
  record.type = stringOr(object, "class");
  if (record.type.empty()) record.type = stringOr(object, "type");
  const json* gid = member(object, "gid");
  double width = numberOr(object, "width", 0.0);
  double height = numberOr(object, "height", 0.0);
  double left = numberOr(object, "x", 0.0);
  double top = numberOr(object, "y", 0.0);
  record.shape = LEVEL_SHAPE_RECTANGLE;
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
    record.shape = LEVEL_SHAPE_POLYGON;
    if (points == nullptr) {
      points = member(object, "polyline");
      record.shape = LEVEL_SHAPE_POLYLINE;
    }
    if (points == nullptr) {
      record.shape = LEVEL_SHAPE_RECTANGLE;
    } else if (points->is_array() && !points->empty()) {
      double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
      for (const json& point : *points) {
        if (!point.is_object()) continue;
        x0 = std::fmin(x0, numberOr(point, "x", 0.0));
        y0 = std::fmin(y0, numberOr(point, "y", 0.0));
        x1 = std::fmax(x1, numberOr(point, "x", 0.0));
        y1 = std::fmax(y1, numberOr(point, "y", 0.0));
      }
      if (x0 <= x1) {
        left += x0;
        top += y0;
        width = x1 - x0;
        height = y1 - y0;
      }
    }
  }
  if (!self->emit) {
    if (self->infinite) {
      extendContent(self, std::floor((left + offsetX) / self->tileWidth),
                    std::floor((top + offsetY) / self->tileHeight),
                    std::ceil((left + offsetX + width) / self->tileWidth),
                    std::ceil((top + offsetY + height) / self->tileHeight));
    }
    return;
  }
  record.position =
      Vector2{recordFloat((left + offsetX) / self->tileWidth - self->originX),
              recordFloat(self->originY - (top + offsetY + height) / self->tileHeight)};
  record.width = recordFloat(width / self->tileWidth);
  record.height = recordFloat(height / self->tileHeight);
  record.rotation = recordFloat(numberOr(object, "rotation", 0.0));
  const json* visible = member(object, "visible");
  record.visible = visible == nullptr || !visible->is_boolean() || visible->get<bool>();
  record.layer = static_cast<int>(self->level->layers.size()) - 1;
  record.properties = propertiesOf(object);
  // A tile object takes the properties of its tile that it does not set itself.
  if (record.shape == LEVEL_SHAPE_TILE) {
    tilesetRule* tileset = const_cast<tilesetRule*>(tilesetFor(self, record.gid));
    const tileRule* tile =
        tileset == nullptr || (record.gid & LEVEL_GID_MASK) == 0
            ? nullptr
            : tileFor(tileset, static_cast<int>((record.gid & LEVEL_GID_MASK) - tileset->firstGid));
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

void readObjectLayer(Loader* self, const json& layer, const std::string& path, double offsetX,
                     double offsetY, bool solid) {
  const json& objects = requireArray(layer, path, "objects");
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string objectPath = index(join(path, "objects"), i);
    requireObject(objects[i], objectPath);
    const json merged = member(objects[i], "template") != nullptr
                            ? withTemplate(self, objects[i], objectPath)
                            : json();
    const json& object = merged.is_null() ? objects[i] : merged;
    recordObject(self, object, offsetX, offsetY);
    self->currentObject = static_cast<int>(self->level->objects.size()) - 1;
    const std::string who = objectName(object, objectPath);
    const std::string name = optionalString(object, objectPath, "name");
    const int collides = collidesOf(object, objectPath);
    const bool isSolid = collides == COLLIDES_UNSET ? solid : collides == 1;
    if (optionalBool(object, objectPath, "point")) {
      if (name != "start") {
        if (isSolid) warn(self, who + " is a point; only rectangles are solid, skipped");
        continue;
      }
      const double x = (requireNumber(object, objectPath, "x") + offsetX) / self->tileWidth;
      const double y = (requireNumber(object, objectPath, "y") + offsetY) / self->tileHeight;
      if (self->haveStart) {
        warn(self, who + " is a second point named start; the first one, at " + self->startPath +
                       ", is used");
        continue;
      }
      self->haveStart = true;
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
      const tilesetRule* tileset = tilesetFor(self, static_cast<uint32_t>(id));
      if (tileset == nullptr || (id & LEVEL_GID_MASK) == 0) continue;
      const double width = optionalNumber(object, objectPath, "width", tileset->tileWidth);
      const double height = optionalNumber(object, objectPath, "height", tileset->tileHeight);
      if (!(width > 0.0) || !(height > 0.0)) continue;
      const double x = (requireNumber(object, objectPath, "x") + offsetX) / self->tileWidth;
      const double y = (requireNumber(object, objectPath, "y") + offsetY) / self->tileHeight;
      const bool diagonal = (id & LEVEL_FLIPPED_DIAGONALLY) != 0;
      const double drawnWidth = diagonal ? tileset->tileHeight : tileset->tileWidth;
      const double drawnHeight = diagonal ? tileset->tileWidth : tileset->tileHeight;
      placeTile(self, objectPath, static_cast<uint32_t>(id), x - self->originX, self->originY - y,
                width / drawnWidth / self->tileWidth, height / drawnHeight / self->tileHeight);
      continue;
    }
    const char* skipped = nullptr;
    if (gid != nullptr) {
      skipped = "is a tile object";
    } else if (optionalBool(object, objectPath, "ellipse")) {
      skipped = "is an ellipse";
    } else if (member(object, "polygon") != nullptr) {
      skipped = "is a polygon";
    } else if (member(object, "polyline") != nullptr) {
      skipped = "is a polyline";
    } else if (member(object, "text") != nullptr) {
      skipped = "is a text";
    } else if (rotated) {
      skipped = "is rotated";
    }
    if (gid != nullptr && rotated) skipped = "is rotated";
    if (skipped != nullptr) {
      if (isSolid)
        warn(self, who + " " + skipped + "; only unrotated rectangles are solid, skipped");
      continue;
    }
    const double x = requireNumber(object, objectPath, "x");
    const double y = requireNumber(object, objectPath, "y");
    const double width = requireNumber(object, objectPath, "width");
    const double height = requireNumber(object, objectPath, "height");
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
    const float boxBottom = toFloat(top - worldHeight, join(objectPath, "y"));
    if (boxWidth <= 0.0f || boxHeight <= 0.0f) {
      fail(objectPath, "the rectangle is too small to be a box once in world units");
    }
    if (!std::isfinite(boxLeft + boxWidth) || !std::isfinite(boxBottom + boxHeight)) {
      fail(objectPath, "the rectangle reaches beyond the range of a float in world units");
    }
    if (isSolid) addBox(self, objectPath, boxLeft, boxBottom, boxWidth, boxHeight);
  }
  self->currentObject = -1;
}

// Whether any layer, however deep in groups, says collides = true.
bool anyCollidesTrue(const json& layers, const std::string& path, int depth) {
  if (depth > MAX_GROUP_DEPTH)
    fail(path, "groups nested deeper than " + std::to_string(MAX_GROUP_DEPTH));
  bool found = false;
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string layerPath = index(path, i);
    const json& layer = layers[i];
    requireObject(layer, layerPath);
    if (collidesOf(layer, layerPath) == 1) found = true;
    if (kindOf(layer, layerPath) == LAYER_GROUP) {
      const json& children = requireArray(layer, layerPath, "layers");
      if (anyCollidesTrue(children, join(layerPath, "layers"), depth + 1)) found = true;
    }
  }
  return found;
}

// Walks the layers in file order, groups in place, passing a group's offsets, collides,
// visibility and opacity down.
void readLayers(Loader* self, const json& layers, const std::string& path, double offsetX,
                double offsetY, bool underFalse, bool underTrue, bool visible, double opacity) {
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string layerPath = index(path, i);
    const json& layer = layers[i];
    const layerKind kind = kindOf(layer, layerPath);
    const int collides = collidesOf(layer, layerPath);
    const bool isFalse = underFalse || collides == 0;
    const bool isTrue = underTrue || collides == 1;
    const double x = offsetX + optionalNumber(layer, layerPath, "offsetx", 0.0);
    const double y = offsetY + optionalNumber(layer, layerPath, "offsety", 0.0);
    const bool solid = !isFalse && (self->anyCollidesTrue ? isTrue : kind != LAYER_IMAGE);
    const json* visibleFlag = member(layer, "visible");
    const bool isVisible = visible && (visibleFlag == nullptr || !visibleFlag->is_boolean() ||
                                       visibleFlag->get<bool>());
    const double layerOpacity =
        opacity * std::fmin(1.0, std::fmax(0.0, numberOr(layer, "opacity", 1.0)));
    if (self->emit && kind != LAYER_GROUP) {
      LevelLayer record{};
      record.kind = kind == LAYER_TILES     ? LEVEL_LAYER_TILES
                    : kind == LAYER_OBJECTS ? LEVEL_LAYER_OBJECTS
                                            : LEVEL_LAYER_IMAGE;
      record.name = stringOr(layer, "name");
      record.visible = isVisible;
      record.opacity = static_cast<float>(layerOpacity);
      record.offset = Vector2{recordFloat(x / self->tileWidth), recordFloat(-y / self->tileHeight)};
      record.solid = solid && kind != LAYER_IMAGE;
      record.firstObject = static_cast<int>(self->level->objects.size());
      if (kind == LAYER_IMAGE && !stringOr(layer, "image").empty())
        record.image = resolvedFrom(self->folder, stringOr(layer, "image"));
      record.properties = propertiesOf(layer);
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
        if (!self->emit) {
          bool floor = false;
          readTileLayer(self, layer, layerPath, x, y, solid, mayBeFloor ? &floor : nullptr);
          self->floors.push_back(floor);
          break;
        }
        const bool floor = self->floors[self->nextFloor++];
        if (floor) {
          self->level->layers.back().solid = false;
          self->level->warnings.push_back(
              self->name + ": note: " + layerPath + " (" + level::quoted(stringOr(layer, "name")) +
              ") has a tile in every cell, so it is taken as the floor, not as walls; give the "
              "wall layers the bool property collides = true to say otherwise");
        }
        readTileLayer(self, layer, layerPath, x, y, solid && !floor, nullptr);
        break;
      }
      case LAYER_OBJECTS:
        readObjectLayer(self, layer, layerPath, x, y, solid);
        if (self->emit) {
          LevelLayer* record = &self->level->layers.back();
          record->objectCount = static_cast<int>(self->level->objects.size()) - record->firstObject;
        }
        break;
      case LAYER_IMAGE: break;
    }
  }
}

// ---- Tilesets ----

// A shape's size: finite and not negative.
double shapeSize(const json& shape, const std::string& path, const char* key) {
  const json* value = member(shape, key);
  if (value == nullptr) return 0.0;
  const double size = numberValue(*value, join(path, key));
  if (size < 0.0)
    fail(join(path, key), "a collision shape's size must not be negative, got " + value->dump());
  return size;
}

// The collision shapes of a tile's object group, as boxes in the tile's pixels.
void readShapes(tileRule* rule, const json& group, const std::string& path) {
  const json& objects = requireArray(group, path, "objects");
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string shapePath = index(join(path, "objects"), i);
    const json& shape = objects[i];
    requireObject(shape, shapePath);
    double x = requireNumber(shape, shapePath, "x");
    double y = requireNumber(shape, shapePath, "y");
    double width = shapeSize(shape, shapePath, "width");
    double height = shapeSize(shape, shapePath, "height");
    if (optionalBool(shape, shapePath, "point")) continue;
    if (optionalNumber(shape, shapePath, "rotation", 0.0) != 0.0) {
      fail(join(shapePath, "rotation"), "a rotated collision shape cannot be a box");
    }
    const json* points = member(shape, "polygon");
    if (points == nullptr) points = member(shape, "polyline");
    const bool ellipse = optionalBool(shape, shapePath, "ellipse");
    rule->hasShapes = true;
    if (points != nullptr) {
      if (!points->is_array() || points->empty())
        fail(shapePath, "expected a polygon or polyline with points");
      double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
      for (size_t p = 0; p < points->size(); ++p) {
        const std::string pointPath = index(shapePath, p);
        requireObject((*points)[p], pointPath);
        const double px = requireNumber((*points)[p], pointPath, "x");
        const double py = requireNumber((*points)[p], pointPath, "y");
        x0 = std::fmin(x0, px);
        y0 = std::fmin(y0, py);
        x1 = std::fmax(x1, px);
        y1 = std::fmax(y1, py);
      }
      x += x0;
      y += y0;
      width = x1 - x0;
      height = y1 - y0;
      ++rule->approximated;
    } else if (ellipse) {
      ++rule->approximated;
    }
    if (!(width > 0.0) || !(height > 0.0)) continue;  // a line or a dot bounds no area
    if (!std::isfinite(x + width) || !std::isfinite(y + height))
      fail(shapePath, "the collision shape reaches beyond the range of a double");
    rule->shapes.push_back(tileShape{x, y, width, height});
  }
}

// The tileset's rules and its record for drawing; folder is where its file lies.
// A colour as the editor writes it, "#RRGGBB" or "#AARRGGBB" (the "#" may be left out), as
// 0xAARRGGBB (opaque when it gives no alpha); 0 when owner has no key. One that reads as neither
// is a warning naming path and what is done instead, and 0.
uint32_t colorOf(Loader* self, const json& owner, const std::string& path, const char* key,
                 const char* otherwise) {
  const json* value = member(owner, key);
  if (value == nullptr) return 0;
  std::string text = value->is_string() ? value->get<std::string>() : std::string();
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  const bool hex =
      !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!hex || (text.size() != 6 && text.size() != 8)) {
    self->level->warnings.push_back(self->name + ": warning: " + join(path, key) +
                                    ": expected #RRGGBB or #AARRGGBB, got " + described(*value) +
                                    "; " + otherwise);
    return 0;
  }
  const uint32_t bits = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return text.size() == 6 ? 0xff000000u | bits : bits;
}

void readTileset(Loader* self, const json& tileset, const std::string& path, uint32_t firstGid,
                 const std::string& folder, const std::string& source) {
  requireObject(tileset, path);
  tilesetRule rule{};
  rule.firstGid = firstGid;
  rule.name = stringOr(tileset, "name");
  rule.source = source;
  const double tileWidth = numberOr(tileset, "tilewidth", self->tileWidth);
  const double tileHeight = numberOr(tileset, "tileheight", self->tileHeight);
  if (!(tileWidth > 0.0) || !(tileHeight > 0.0) || !std::isfinite(tileWidth + tileHeight))
    fail(join(path, "tilewidth"), "a tileset's tiles must have a size greater than zero");
  const bool grid = stringOr(tileset, "tilerendersize") == "grid";
  rule.tileWidth = grid ? self->tileWidth : tileWidth;
  rule.tileHeight = grid ? self->tileHeight : tileHeight;
  rule.scaleX = rule.tileWidth / tileWidth;
  rule.scaleY = rule.tileHeight / tileHeight;
  const json* offset = member(tileset, "tileoffset");
  if (offset != nullptr && offset->is_object()) {
    rule.offsetX = optionalNumber(*offset, join(path, "tileoffset"), "x", 0.0);
    rule.offsetY = optionalNumber(*offset, join(path, "tileoffset"), "y", 0.0);
  }
  rule.collides = collidesOf(tileset, path);
  bool says = rule.collides != COLLIDES_UNSET;
  const json* tiles = member(tileset, "tiles");
  if (tiles != nullptr && tiles->is_array()) {
    for (size_t i = 0; i < tiles->size(); ++i) {
      const std::string tilePath = index(join(path, "tiles"), i);
      const json& tile = (*tiles)[i];
      requireObject(tile, tilePath);
      tileRule entry{};
      entry.id = static_cast<int>(requireInteger(tile, tilePath, "id", 0, LEVEL_GID_MASK));
      entry.collides = collidesOf(tile, tilePath);
      const json* group = member(tile, "objectgroup");
      if (group != nullptr) {
        requireObject(*group, join(tilePath, "objectgroup"));
        readShapes(&entry, *group, join(tilePath, "objectgroup"));
      }
      entry.properties = propertiesOf(tile);
      entry.type =
          stringOr(tile, "class").empty() ? stringOr(tile, "type") : stringOr(tile, "class");
      if (entry.collides != COLLIDES_UNSET || entry.hasShapes) says = true;
      if (entry.collides != COLLIDES_UNSET || entry.hasShapes || !entry.properties.empty() ||
          !entry.type.empty())
        rule.tiles.push_back(std::move(entry));
    }
  }
  std::sort(rule.tiles.begin(), rule.tiles.end(),
            [](const tileRule& a, const tileRule& b) { return a.id < b.id; });
  if (says) self->tilesetsSay = true;
  self->tilesets.push_back(std::move(rule));

  LevelTileset record{};
  record.firstGid = firstGid;
  record.name = stringOr(tileset, "name");
  record.tileWidth = intOr(tileset, "tilewidth", 0);
  record.tileHeight = intOr(tileset, "tileheight", 0);
  record.tileCount = intOr(tileset, "tilecount", 0);
  record.columns = intOr(tileset, "columns", 0);
  record.spacing = intOr(tileset, "spacing", 0);
  record.margin = intOr(tileset, "margin", 0);
  if (offset != nullptr && offset->is_object()) {
    record.offsetX = recordFloat(numberOr(*offset, "x", 0.0));
    record.offsetY = recordFloat(numberOr(*offset, "y", 0.0));
  }
  record.renderAtGridSize = grid;
  // The sheet's colour key: its pixels of that colour are not drawn. The alpha is always set,
  // so that a key of black is told from none.
  const uint32_t key =
      colorOf(self, tileset, path, "transparentcolor", "every pixel of the sheet is drawn");
  record.transparentColor = key != 0 ? 0xff000000u | key : 0;
  if (!stringOr(tileset, "image").empty()) {
    record.image = resolvedFrom(folder, stringOr(tileset, "image"));
    record.imageWidth = intOr(tileset, "imagewidth", 0);
    record.imageHeight = intOr(tileset, "imageheight", 0);
    // Files from before the editor wrote them leave the sheet's columns and count to its size.
    const int64_t strideX = int64_t{record.tileWidth} + record.spacing;
    const int64_t strideY = int64_t{record.tileHeight} + record.spacing;
    const int64_t usableX =
        int64_t{record.imageWidth} - 2 * int64_t{record.margin} + record.spacing;
    const int64_t usableY =
        int64_t{record.imageHeight} - 2 * int64_t{record.margin} + record.spacing;
    if (strideX > 0 && strideY > 0 && usableX > 0 && usableY > 0) {
      const int64_t columns = usableX / strideX;
      const int64_t count = columns * (usableY / strideY);
      if (member(tileset, "columns") == nullptr && columns <= 2147483647)
        record.columns = static_cast<int>(columns);
      if (member(tileset, "tilecount") == nullptr && count <= 2147483647)
        record.tileCount = static_cast<int>(count);
    }
  }
  if (tiles != nullptr && tiles->is_array()) {
    for (const json& tile : *tiles) {
      if (!tile.is_object() || stringOr(tile, "image").empty()) continue;
      record.tileImages.push_back(
          LevelTileImage{intOr(tile, "id", 0), resolvedFrom(folder, stringOr(tile, "image")),
                         intOr(tile, "imagewidth", 0), intOr(tile, "imageheight", 0)});
    }
  } else if (tiles != nullptr && tiles->is_object()) {
    // JSON from before the editor's 1.2 keeps a collection's tiles in an object keyed by id.
    for (auto it = tiles->begin(); it != tiles->end(); ++it) {
      const std::string& key = it.key();
      const json& tile = it.value();
      if (key.empty() || key.size() > 9 ||
          key.find_first_not_of("0123456789") != std::string::npos || !tile.is_object() ||
          stringOr(tile, "image").empty())
        continue;
      record.tileImages.push_back(
          LevelTileImage{std::atoi(key.c_str()), resolvedFrom(folder, stringOr(tile, "image")),
                         intOr(tile, "imagewidth", 0), intOr(tile, "imageheight", 0)});
    }
  }
  // By id, as the drawing looks them up (the keys above come in text order: "10" before "2").
  std::stable_sort(record.tileImages.begin(), record.tileImages.end(),
                   [](const LevelTileImage& a, const LevelTileImage& b) { return a.id < b.id; });
  self->level->tilesets.push_back(std::move(record));
}

// A tileset entry of a map or template: inline, or a file (which may itself name another).
void readTilesetEntry(Loader* self, const json& entry, const std::string& path, uint32_t firstGid,
                      const std::string& folder) {
  const json* source = member(entry, "source");
  if (source == nullptr) {
    readTileset(self, entry, path, firstGid, folder, std::string());
    return;
  }
  if (!source->is_string())
    fail(join(path, "source"), "expected a string, got " + described(*source));
  const std::string file = resolvedFrom(folder, source->get<std::string>());
  const json& tileset =
      Documents_load(self->documents, file, join(path, "source"), DOCUMENT_TILESET);
  Documents_enter(self->documents, file);
  try {
    const std::string type = stringOr(tileset, "type");
    if (!type.empty() && type != "tileset")
      fail("type", "this is a " + level::quoted(type) + ", not a tileset");
    if (member(tileset, "source") != nullptr) {
      readTilesetEntry(self, tileset, "", firstGid, folderOf(file));
    } else {
      readTileset(self, tileset, "", firstGid, folderOf(file), Documents_normalised(file));
    }
  } catch (const Failure& failure) {
    Documents_leave(self->documents);
    fail(join(path, "source"), file + ": " + failure.message);
  }
  Documents_leave(self->documents);
}

void readTilesets(Loader* self, const json& root) {
  const json* tilesets = member(root, "tilesets");
  if (tilesets == nullptr) return;
  if (!tilesets->is_array()) fail("tilesets", "expected an array, got " + described(*tilesets));
  for (size_t i = 0; i < tilesets->size(); ++i) {
    const std::string path = index("tilesets", i);
    const json& entry = (*tilesets)[i];
    requireObject(entry, path);
    const uint32_t firstGid =
        static_cast<uint32_t>(requireInteger(entry, path, "firstgid", 1, LEVEL_GID_MASK));
    readTilesetEntry(self, entry, path, firstGid, self->folder);
  }
  // Ids are looked up by the largest first id not above them.
  std::vector<size_t> order(self->tilesets.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return self->tilesets[a].firstGid < self->tilesets[b].firstGid;
  });
  std::vector<tilesetRule> rules;
  std::vector<LevelTileset> records;
  for (size_t i : order) {
    rules.push_back(std::move(self->tilesets[i]));
    records.push_back(std::move(self->level->tilesets[i]));
  }
  self->tilesets = std::move(rules);
  self->level->tilesets = std::move(records);
}

json withTemplate(Loader* self, const json& object, const std::string& path) {
  const json& name = object["template"];
  if (!name.is_string()) fail(join(path, "template"), "expected a string, got " + described(name));
  const std::string file = resolvedFrom(self->folder, name.get<std::string>());
  const json& document =
      Documents_load(self->documents, file, join(path, "template"), DOCUMENT_TEMPLATE);
  json merged;
  try {
    requireObject(document, "");
    const std::string type = stringOr(document, "type");
    if (!type.empty() && type != "template")
      fail("type", "this is a " + level::quoted(type) + ", not a template");
    const json& base = requireMember(document, "", "object");
    requireObject(base, "object");
    merged = base;
    // A template's tile is numbered by the template's own tileset: renumber it for the map.
    const json* gid = member(base, "gid");
    const json* tileset = member(document, "tileset");
    if (gid != nullptr && tileset != nullptr && tileset->is_object() &&
        member(object, "gid") == nullptr) {
      const int64_t id = integerValue(*gid, "object.gid", 0, 0xFFFFFFFFll);
      const int64_t first = requireInteger(*tileset, "tileset", "firstgid", 1, LEVEL_GID_MASK);
      const std::string source = Documents_normalised(
          resolvedFrom(folderOf(file), optionalString(*tileset, "tileset", "source")));
      uint32_t mapFirst = 0;
      for (const tilesetRule& rule : self->tilesets) {
        if (!rule.source.empty() && rule.source == source) mapFirst = rule.firstGid;
      }
      if (mapFirst == 0) {
        warn(self, join(path, "template") + ": the template's tileset " + level::quoted(source) +
                       " is not one of the map's; its tile is not drawn or solid");
        merged.erase("gid");
      } else {
        const int64_t local = (id & LEVEL_GID_MASK) - first;
        merged["gid"] =
            static_cast<uint64_t>((static_cast<uint64_t>(id) & ~uint64_t{LEVEL_GID_MASK}) |
                                  static_cast<uint64_t>(mapFirst + local));
      }
    }
  } catch (const Failure& failure) {
    fail(join(path, "template"), file + ": " + failure.message);
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == "template" || it.key() == "properties") continue;
    merged[it.key()] = it.value();
  }
  // Properties by name: the instance's win, the template's others follow.
  const json* own = member(object, "properties");
  const json* inherited = member(merged, "properties");
  if (own != nullptr && own->is_array() && inherited != nullptr && inherited->is_array()) {
    json properties = *own;
    for (const json& property : *inherited) {
      bool overridden = false;
      for (const json& mine : *own) {
        if (mine.is_object() && property.is_object() &&
            stringOr(mine, "name") == stringOr(property, "name"))
          overridden = true;
      }
      if (!overridden) properties.push_back(property);
    }
    merged["properties"] = std::move(properties);
  } else if (own != nullptr) {
    merged["properties"] = *own;
  }
  // The editor leaves a template's zero fields out of its XML.
  for (const char* key : {"x", "y"}) {
    if (member(merged, key) == nullptr) merged[key] = 0;
  }
  return merged;
}

}  // namespace

void SolidRules_build(Level* level, const json& root, const std::string& name,
                      Documents* documents) {
  if (!root.is_object()) fail("", "expected a JSON object (a map), got " + described(root));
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
  Loader loader{};
  loader.name = name;
  loader.folder = folderOf(name);
  loader.documents = documents;
  loader.level = level;
  const int64_t width = requireInteger(root, "", "width", 0, MAX_SIDE);
  const int64_t height = requireInteger(root, "", "height", 0, MAX_SIDE);
  loader.tileWidth = requireNumber(root, "", "tilewidth");
  loader.tileHeight = requireNumber(root, "", "tileheight");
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
  loader.anyCollidesTrue = anyCollidesTrue(layers, "layers", 0);
  level->tileWidth = static_cast<float>(loader.tileWidth);
  level->tileHeight = static_cast<float>(loader.tileHeight);
  level->properties = propertiesOf(root);
  level->backgroundColor =
      colorOf(&loader, root, "", "backgroundcolor", "the map has no background colour");
  readTilesets(&loader, root);

  // A first pass validates everything and counts the boxes, so that the array is allocated once
  // at its final size: no doubling, no peak of twice the boxes.
  loader.emit = false;
  readLayers(&loader, layers, "layers", 0.0, 0.0, false, false, true, 1.0);
  double halfWidth = static_cast<double>(width) * 0.5;
  double halfHeight = static_cast<double>(height) * 0.5;
  if (loader.infinite) {
    if (loader.haveContent) {
      loader.originX = (loader.contentLeft + loader.contentRight) * 0.5;
      loader.originY = (loader.contentTop + loader.contentBottom) * 0.5;
      halfWidth = (loader.contentRight - loader.contentLeft) * 0.5;
      halfHeight = (loader.contentBottom - loader.contentTop) * 0.5;
    } else {
      halfWidth = 0.0;
      halfHeight = 0.0;
    }
    if (!(std::fabs(loader.originX) + halfWidth <= MAX_COORDINATE &&
          std::fabs(loader.originY) + halfHeight <= MAX_COORDINATE)) {
      fail("", "what the infinite map holds spans more than 16777216 cells");
    }
  }
  level->staticObjects.reserve(static_cast<size_t>(loader.count));
  level->staticObjectLayers.reserve(static_cast<size_t>(loader.count));
  level->staticObjectObjects.reserve(static_cast<size_t>(loader.count));
  loader.currentObject = -1;
  loader.emit = true;
  loader.count = 0;
  loader.nextDecoded = 0;
  loader.nextFloor = 0;
  loader.haveStart = false;
  readLayers(&loader, layers, "layers", 0.0, 0.0, false, false, true, 1.0);
  loader.decoded.clear();

  Bounds bounds{static_cast<float>(-halfWidth), static_cast<float>(-halfHeight),
                static_cast<float>(halfWidth), static_cast<float>(halfHeight)};
  for (const staticObject& s : level->staticObjects) {
    bounds.left = std::fmin(bounds.left, s.position.x);
    bounds.bottom = std::fmin(bounds.bottom, s.position.y);
    bounds.right = std::fmax(bounds.right, s.position.x + s.width);
    bounds.top = std::fmax(bounds.top, s.position.y + s.height);
  }
  level->bounds = bounds;

  if (level->staticObjects.empty()) {
    level->warnings.push_back(name + ": warning: the level has no solid box; the box flies freely");
  }
  double x = 0.0;
  double y = 0.0;
  if (loader.haveStart) {
    x = loader.startX;
    y = loader.startY;
    if (!(std::fabs(x) + 0.5 <= MAX_COORDINATE && std::fabs(y) + 0.5 <= MAX_COORDINATE)) {
      fail(loader.startPath, "the start lies beyond 16777216 units from the centre");
    }
    if (StartSearch_overlapsAny(level->staticObjects, StartSearch_unitBoxAround(x, y))) {
      fail(loader.startPath, "the start (" + Level_formatNumber(static_cast<float>(x)) + ", " +
                                 Level_formatNumber(static_cast<float>(y)) +
                                 ") puts the box inside a solid box");
    }
  } else if (StartSearch_overlapsAny(level->staticObjects, StartSearch_unitBoxAround(0.0, 0.0))) {
    StartSearch_findFreeTile(level->staticObjects, bounds, halfWidth, halfHeight, &x, &y);
    level->warnings.push_back(name +
                              ": note: the centre of the map is inside a solid box, so the "
                              "box starts at the nearest free tile, (" +
                              Level_formatNumber(static_cast<float>(x)) + ", " +
                              Level_formatNumber(static_cast<float>(y)) + ")");
  }
  level->start = StartSearch_unitBoxAround(x, y).position;
}

}  // namespace level
}  // namespace veltrane
