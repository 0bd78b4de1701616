// An LDtk project (JSON, format 1.0 and later) -> a level. One level of the project plays: its
// IntGrid cells become the solid boxes, its entities the objects and the start, and its Tiles
// and AutoLayer tiles the tile layers the Tiled maps draw through, flips and opacity included.
//
// Sections: value rules; cells to boxes (the run merge); tiles to drawing layers; entities and
// fields; the level (units, origin, layers); the project (definitions, choosing the level).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {

// A level's cells on a side beyond this cannot be placed exactly once in world units.
constexpr int64_t MAX_PIXELS = int64_t{1} << 30;

// Tiles stacked deeper than this on one cell are a broken or hostile file: each height is a
// layer of its own.
constexpr int64_t MAX_STACK = 64;

// A tile covering more of its layer's cells than this (256-pixel tiles on a 16-pixel grid) is
// refused: each tile visits the cells it covers.
constexpr int64_t MAX_TILE_CELLS = 256;

// ---- Value rules ----

// What an IntGrid value makes of its cell.
enum cellRule : uint8_t { CELL_EMPTY, CELL_SOLID, CELL_ONE_WAY };

// An identifier compared without case and without the separators editors' users put in names:
// "One_Way", "one-way" and "oneway" are one name.
std::string folded(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == '_' || c == ' ') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The identifiers of values a box passes through; any other value (named or not) is solid.
bool namesPassable(const std::string& name) {
  static const char* const passable[] = {"ladder",   "water",    "background", "decoration",
                                         "passable", "nonsolid", "notsolid"};
  for (const char* word : passable) {
    if (name == word) return true;
  }
  return false;
}

cellRule ruleOfName(const std::string& identifier) {
  const std::string name = folded(identifier);
  if (name == "oneway") return CELL_ONE_WAY;
  if (namesPassable(name)) return CELL_EMPTY;
  return CELL_SOLID;
}

struct valueRule {
  int64_t value;  // the IntGrid value
  cellRule rule;  // what it makes of a cell
};

struct layerDefinition {
  int64_t uid;                    // what instances name it by
  std::vector<valueRule> values;  // by increasing value
};

struct tilesetDefinition {
  int64_t uid;        // what layers name it by
  size_t index;       // in Level::tilesets
  int64_t gridSize;   // a tile's side, pixels
  int64_t columns;    // tiles in a row of the picture
  int64_t rows;       // rows of tiles
  int64_t spacing;    // pixels between tiles
  int64_t padding;    // pixels around them
  uint32_t firstGid;  // its first id among the level's tilesets
};

struct Project {
  std::string name;    // the file, as lines name it
  std::string folder;  // where it lies, for what it names
  Documents* documents;
  std::vector<layerDefinition> layers;      // by increasing uid
  std::vector<tilesetDefinition> tilesets;  // by increasing uid
};

template <typename T>
const T* byUid(const std::vector<T>& sorted, int64_t uid) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), uid,
                             [](const T& entry, int64_t wanted) { return entry.uid < wanted; });
  return it != sorted.end() && it->uid == uid ? &*it : nullptr;
}

cellRule ruleOf(const layerDefinition* definition, int64_t value) {
  if (value == 0) return CELL_EMPTY;
  // A value the definition does not list is what the editor would draw: a wall.
  if (definition == nullptr) return CELL_SOLID;
  auto it =
      std::lower_bound(definition->values.begin(), definition->values.end(), value,
                       [](const valueRule& entry, int64_t wanted) { return entry.value < wanted; });
  return it != definition->values.end() && it->value == value ? it->rule : CELL_SOLID;
}

// ---- The level being built ----

struct Builder {
  Project* project;
  std::string label;  // the level as warnings name it: FILE#Identifier
  Level* level;
  double unit;     // pixels in a world unit
  double originX;  // the level's centre, pixels from its top-left
  double originY;
  int64_t cells;          // tile cells of every chunk so far
  int64_t objectId;       // the next entity's id
  bool haveStart;         // an entity marked the start
  double startX, startY;  // its centre, world units
  std::string startPath;
};

double worldX(const Builder* self, double px) { return (px - self->originX) / self->unit; }
double worldY(const Builder* self, double py) { return (self->originY - py) / self->unit; }

void addBox(Builder* self, const std::string& path, double left, double top, double right,
            double bottom, int layer) {
  if (self->level->staticObjects.size() >= static_cast<size_t>(LEVEL_MAX_BOXES)) {
    fail(path, "more than " + std::to_string(LEVEL_MAX_BOXES) +
                   " solid boxes, the most a level may have");
  }
  const double x0 = worldX(self, left);
  const double y0 = worldY(self, bottom);
  const double x1 = worldX(self, right);
  const double y1 = worldY(self, top);
  if (!(std::fabs(x0) <= MAX_COORDINATE && std::fabs(x1) <= MAX_COORDINATE &&
        std::fabs(y0) <= MAX_COORDINATE && std::fabs(y1) <= MAX_COORDINATE)) {
    fail(path,
         "the box reaches beyond 16777216 units from the centre, where a float can no "
         "longer place a unit box exactly");
  }
  const float x = static_cast<float>(x0);
  const float y = static_cast<float>(y0);
  const float width = static_cast<float>(x1 - x0);
  const float height = static_cast<float>(y1 - y0);
  if (x + width == x || y + height == y) {
    fail(path, "the box's size vanishes beside its position in single precision (" +
                   Level_formatNumber(x) + " + " + Level_formatNumber(width) + ")");
  }
  self->level->staticObjects.push_back(staticObject{{x, y}, width, height});
  self->level->staticObjectLayers.push_back(layer);
  self->level->staticObjectObjects.push_back(-1);
}

// ---- Cells to boxes ----

// A box is tested face by face, and the tie between contacts that begin within a hair of each
// other compares how long each touches the moving box, then the order of the boxes. A box may end
// a step up to that hair inside a solid box, so a merged face would touch it along a sliver more
// than its cell would, and the tie could go the other way. Cells of a row therefore merge into
// one box only where a box cannot touch the tops and bottoms at all: every cell of the run has a
// solid cell above and below it. The run keeps its two end faces as they were and its place in
// the row-by-row order, so the level plays to the bit as its cells one by one do.
void addCellBoxes(Builder* self, const std::vector<uint8_t>& rules, int64_t columns, int64_t rows,
                  double left, double top, double grid, cellRule wanted, int layer,
                  const std::string& path) {
  auto solidAt = [&](int64_t column, int64_t row) {
    return row >= 0 && row < rows &&
           rules[static_cast<size_t>(column + row * columns)] == static_cast<uint8_t>(CELL_SOLID);
  };
  for (int64_t row = 0; row < rows; ++row) {
    int64_t column = 0;
    while (column < columns) {
      if (rules[static_cast<size_t>(column + row * columns)] != static_cast<uint8_t>(wanted)) {
        ++column;
        continue;
      }
      const int64_t first = column;
      ++column;
      // A one-way cell stops a box only through its top, and a box may stand inside the one
      // beside it: one-way cells stay one box each.
      const bool covered = solidAt(first, row - 1) && solidAt(first, row + 1);
      while (wanted == CELL_SOLID && covered && column < columns && solidAt(column, row) &&
             solidAt(column, row - 1) && solidAt(column, row + 1)) {
        ++column;
      }
      const std::string where = index(path, static_cast<size_t>(first + row * columns));
      addBox(self, where, left + static_cast<double>(first) * grid,
             top + static_cast<double>(row) * grid, left + static_cast<double>(column) * grid,
             top + static_cast<double>(row + 1) * grid, layer);
    }
  }
}

// ---- Tiles to drawing layers ----

struct placedTile {
  double px, py;   // top-left, pixels from the level's top-left
  uint32_t gid;    // with its flip flags
  float alpha;     // its own, times the layer's
  int64_t stack;   // how many earlier tiles of the layer it lies over, at most
  bool onGrid;     // fills exactly one cell of a grid of world units
  int64_t column;  // onGrid: its cell
  int64_t row;
};

LevelLayer tileLayer(const std::string& name, bool visible, float opacity) {
  LevelLayer layer{};
  layer.kind = LEVEL_LAYER_TILES;
  layer.name = name;
  layer.visible = visible;
  layer.opacity = opacity;
  return layer;
}

void countCells(Builder* self, int64_t cells, const std::string& path) {
  self->cells += cells;
  if (self->cells > LEVEL_MAX_CELLS) {
    fail(path, "more than " + std::to_string(LEVEL_MAX_CELLS) +
                   " tile cells in all layers together, the most a level may have");
  }
}

// The tiles of one array of a layer instance, read and checked.
void readTiles(const json& tiles, const std::string& path, const tilesetDefinition* tileset,
               double offsetX, double offsetY, float opacity, std::vector<placedTile>* out) {
  for (size_t i = 0; i < tiles.size(); ++i) {
    const std::string at = index(path, i);
    const json& tile = tiles[i];
    requireObject(tile, at);
    if (tileset == nullptr) fail(at, "a tile, but the layer names no tileset");
    const json& px = requireArray(tile, at, "px");
    if (px.size() != 2) fail(join(at, "px"), "expected [x, y], got " + px.dump());
    placedTile placed{};
    placed.px = offsetX + numberValue(px[0], index(join(at, "px"), 0));
    placed.py = offsetY + numberValue(px[1], index(join(at, "px"), 1));
    const int64_t count = tileset->columns * tileset->rows;
    int64_t id = requireInteger(tile, at, "t", 0, MAX_PIXELS);
    // The picture's rectangle is what the editor draws; t only repeats it.
    const json* src = member(tile, "src");
    if (src != nullptr && src->is_array() && src->size() == 2 && (*src)[0].is_number_integer() &&
        (*src)[1].is_number_integer()) {
      const int64_t step = tileset->gridSize + tileset->spacing;
      const int64_t x = (*src)[0].get<int64_t>() - tileset->padding;
      const int64_t y = (*src)[1].get<int64_t>() - tileset->padding;
      if (x >= 0 && y >= 0 && x % step == 0 && y % step == 0 && x / step < tileset->columns &&
          y / step < tileset->rows) {
        id = x / step + y / step * tileset->columns;
      }
    }
    if (id >= count) {
      fail(join(at, "t"), "tile " + std::to_string(id) + " is beyond the tileset's " +
                              std::to_string(count) + " tiles");
    }
    const int64_t flips = intOr(tile, "f", 0);
    if (flips < 0 || flips > 3) fail(join(at, "f"), "expected 0 to 3, got " + tile["f"].dump());
    placed.gid = tileset->firstGid + static_cast<uint32_t>(id);
    if ((flips & 1) != 0) placed.gid |= LEVEL_FLIPPED_HORIZONTALLY;
    if ((flips & 2) != 0) placed.gid |= LEVEL_FLIPPED_VERTICALLY;
    const double alpha = numberOr(tile, "a", 1.0);
    // In steps of 1/255, as a colour can show it, so that a layer has few opacities.
    const double steps = std::round(std::fmin(std::fmax(alpha, 0.0), 1.0) * 255.0);
    placed.alpha = opacity * static_cast<float>(steps / 255.0);
    if (!(std::fabs(placed.px) <= static_cast<double>(MAX_PIXELS) &&
          std::fabs(placed.py) <= static_cast<double>(MAX_PIXELS))) {
      fail(join(at, "px"), "the tile lies beyond 2^30 pixels from the level");
    }
    out->push_back(placed);
  }
}

// The layer's tiles as tile layers of the level, in the editor's order: later tiles over
// earlier. Tiles that stack over others go to a layer above theirs; tiles on the world's grid
// share one chunk of cells, tiles off it get a chunk of their own each.
void addTileLayers(Builder* self, std::vector<placedTile>* tiles, const tilesetDefinition* tileset,
                   const std::string& name, bool visible, double gridLeft, double gridTop,
                   int64_t columns, int64_t rows, double grid, const std::string& path) {
  if (tiles->empty()) return;
  const double size = static_cast<double>(tileset->gridSize);
  // Each cell of the layer's grid: how many layers of tiles lie over it so far.
  std::vector<uint8_t> height(static_cast<size_t>(columns * rows), 0);
  const bool worldGrid = grid == self->unit && size == self->unit;
  for (placedTile& tile : *tiles) {
    const double x = (tile.px - gridLeft) / grid;
    const double y = (tile.py - gridTop) / grid;
    const int64_t c0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(x)));
    const int64_t r0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(y)));
    const int64_t c1 = std::min<int64_t>(
        columns, static_cast<int64_t>(std::ceil((tile.px + size - gridLeft) / grid)));
    const int64_t r1 =
        std::min<int64_t>(rows, static_cast<int64_t>(std::ceil((tile.py + size - gridTop) / grid)));
    // Each tile visits the cells it covers: a bounded number, so that loading stays
    // proportional to the tiles.
    if (c1 > c0 && r1 > r0 && (c1 - c0) * (r1 - r0) > MAX_TILE_CELLS) {
      fail(path, "a tile of tileset " + level::quoted(self->level->tilesets[tileset->index].name) +
                     " covers more than " + std::to_string(MAX_TILE_CELLS) +
                     " cells of the layer's grid");
    }
    int64_t stack = 0;
    for (int64_t r = r0; r < r1; ++r) {
      for (int64_t c = c0; c < c1; ++c)
        stack = std::max<int64_t>(stack, height[static_cast<size_t>(c + r * columns)]);
    }
    if (stack >= MAX_STACK) {
      fail(path,
           "more than " + std::to_string(MAX_STACK) + " tiles of the layer lie over one another");
    }
    for (int64_t r = r0; r < r1; ++r) {
      for (int64_t c = c0; c < c1; ++c)
        height[static_cast<size_t>(c + r * columns)] = static_cast<uint8_t>(stack + 1);
    }
    tile.stack = stack;
    tile.onGrid = worldGrid && x == std::floor(x) && y == std::floor(y) && x >= 0.0 && y >= 0.0 &&
                  x < static_cast<double>(columns) && y < static_cast<double>(rows);
    tile.column = tile.onGrid ? static_cast<int64_t>(x) : 0;
    tile.row = tile.onGrid ? static_cast<int64_t>(y) : 0;
  }
  // One drawing layer per height and alpha, lowest first; tiles of one never overlap.
  std::vector<std::pair<int64_t, float>> keys;
  for (const placedTile& tile : *tiles) keys.emplace_back(tile.stack, tile.alpha);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const size_t firstLayer = self->level->layers.size();
  std::vector<size_t> onGridCount(keys.size(), 0);
  for (const placedTile& tile : *tiles) {
    const size_t k = static_cast<size_t>(
        std::lower_bound(keys.begin(), keys.end(), std::make_pair(tile.stack, tile.alpha)) -
        keys.begin());
    if (tile.onGrid) ++onGridCount[k];
  }
  const int64_t layerCells = columns * rows;
  // Cells counted from the level's top-left, for the chunks' records.
  const double halfWidth = self->originX / self->unit;
  const double halfHeight = self->originY / self->unit;
  std::vector<bool> gridChunk(keys.size(), false);
  for (size_t k = 0; k < keys.size(); ++k) {
    self->level->layers.push_back(tileLayer(name, visible, keys[k].second));
    // A layer mostly of the grid's tiles draws them from one chunk; a sparse one, tile by tile.
    if (onGridCount[k] > 0 && static_cast<int64_t>(onGridCount[k]) * 4 >= layerCells) {
      countCells(self, layerCells, path);
      gridChunk[k] = true;
      LevelTileChunk chunk{};
      chunk.column = static_cast<int64_t>(std::floor(gridLeft / self->unit));
      chunk.row = static_cast<int64_t>(std::floor(gridTop / self->unit));
      chunk.columns = columns;
      chunk.rows = rows;
      chunk.topLeft = Vector2{static_cast<float>(worldX(self, gridLeft)),
                              static_cast<float>(worldY(self, gridTop))};
      chunk.gids.assign(static_cast<size_t>(layerCells), 0u);
      self->level->layers.back().chunks.push_back(std::move(chunk));
    }
  }
  for (const placedTile& tile : *tiles) {
    const size_t k = static_cast<size_t>(
        std::lower_bound(keys.begin(), keys.end(), std::make_pair(tile.stack, tile.alpha)) -
        keys.begin());
    LevelLayer& layer = self->level->layers[firstLayer + k];
    if (tile.onGrid && gridChunk[k]) {
      layer.chunks[0].gids[static_cast<size_t>(tile.column + tile.row * columns)] = tile.gid;
      continue;
    }
    countCells(self, 1, path);
    // A tile is drawn up from its cell's bottom-left corner: the one-cell chunk sits so that
    // the tile's bottom edge is the bottom of that cell.
    LevelTileChunk chunk{};
    chunk.topLeft = Vector2{toFloat(worldX(self, tile.px), path),
                            toFloat(worldY(self, tile.py + size) + 1.0, path)};
    chunk.column =
        static_cast<int64_t>(std::floor(static_cast<double>(chunk.topLeft.x) + halfWidth));
    chunk.row = static_cast<int64_t>(std::floor(halfHeight - static_cast<double>(chunk.topLeft.y)));
    chunk.columns = 1;
    chunk.rows = 1;
    chunk.gids.assign(1, tile.gid);
    layer.chunks.push_back(std::move(chunk));
  }
}

// ---- Entities and fields ----

LevelProperty propertyOf(const json& field, const std::string& path) {
  requireObject(field, path);
  LevelProperty property{};
  property.name = optionalString(field, path, "__identifier");
  const std::string type = optionalString(field, path, "__type");
  const json* value = member(field, "__value");
  property.type = type;
  property.number = 0.0;
  if (value == nullptr || value->is_null()) return property;
  if (type == "Int" && value->is_number()) {
    property.type = "int";
    property.number = numberValue(*value, join(path, "__value"));
    property.text = value->dump();
  } else if (type == "Float" && value->is_number()) {
    property.type = "float";
    property.number = numberValue(*value, join(path, "__value"));
    property.text = value->dump();
  } else if (type == "Bool" && value->is_boolean()) {
    property.type = "bool";
    property.number = value->get<bool>() ? 1.0 : 0.0;
    property.text = value->get<bool>() ? "true" : "false";
  } else if (type == "Color" && value->is_string()) {
    property.type = "color";
    property.text = value->get<std::string>();
  } else if (type == "FilePath" && value->is_string()) {
    property.type = "file";
    property.text = value->get<std::string>();
  } else if (value->is_string()) {
    // Strings, multiline text and enum values.
    property.type = "string";
    property.text = value->get<std::string>();
  } else {
    // Points, references, tiles and arrays keep the editor's type, their value as JSON.
    property.text = value->dump();
  }
  return property;
}

std::vector<LevelProperty> fieldsOf(const json& owner, const std::string& path) {
  std::vector<LevelProperty> properties;
  const json* fields = member(owner, "fieldInstances");
  if (fields == nullptr || fields->is_null()) return properties;
  if (!fields->is_array())
    fail(join(path, "fieldInstances"), "expected an array, got " + described(*fields));
  for (size_t i = 0; i < fields->size(); ++i) {
    properties.push_back(propertyOf((*fields)[i], index(join(path, "fieldInstances"), i)));
  }
  return properties;
}

bool namesStart(const std::string& identifier) {
  const std::string name = folded(identifier);
  return name == "player" || name == "start" || name == "playerstart";
}

void readEntities(Builder* self, const json& entities, const std::string& path, double offsetX,
                  double offsetY, int layer) {
  for (size_t i = 0; i < entities.size(); ++i) {
    const std::string at = index(path, i);
    const json& entity = entities[i];
    requireObject(entity, at);
    LevelObject object{};
    object.id = static_cast<int>(++self->objectId);
    object.name = optionalString(entity, at, "__identifier");
    object.type = object.name;
    const json& px = requireArray(entity, at, "px");
    if (px.size() != 2) fail(join(at, "px"), "expected [x, y], got " + px.dump());
    const double x = offsetX + numberValue(px[0], index(join(at, "px"), 0));
    const double y = offsetY + numberValue(px[1], index(join(at, "px"), 1));
    const double width = static_cast<double>(requireInteger(entity, at, "width", 0, MAX_PIXELS));
    const double height = static_cast<double>(requireInteger(entity, at, "height", 0, MAX_PIXELS));
    double pivotX = 0.0;
    double pivotY = 0.0;
    const json* pivot = member(entity, "__pivot");
    if (pivot != nullptr && pivot->is_array() && pivot->size() == 2) {
      pivotX = numberValue((*pivot)[0], index(join(at, "__pivot"), 0));
      pivotY = numberValue((*pivot)[1], index(join(at, "__pivot"), 1));
    }
    const double left = x - pivotX * width;
    const double top = y - pivotY * height;
    if (!(std::fabs(left) <= static_cast<double>(MAX_PIXELS) &&
          std::fabs(top) <= static_cast<double>(MAX_PIXELS))) {
      fail(join(at, "px"), "the entity lies beyond 2^30 pixels from the level");
    }
    object.shape = width > 0.0 && height > 0.0 ? LEVEL_SHAPE_RECTANGLE : LEVEL_SHAPE_POINT;
    object.position =
        Vector2{toFloat(worldX(self, left), at), toFloat(worldY(self, top + height), at)};
    object.width = toFloat(width / self->unit, at);
    object.height = toFloat(height / self->unit, at);
    object.visible = true;
    object.layer = layer;
    object.properties = fieldsOf(entity, at);
    if (namesStart(object.name)) {
      if (self->haveStart) {
        self->level->warnings.push_back(self->label + ": warning: " + at +
                                        ": a second start entity is ignored");
      } else {
        // The box starts at the middle of the entity, whatever its pivot.
        self->haveStart = true;
        self->startX = worldX(self, left + width * 0.5);
        self->startY = worldY(self, top + height * 0.5);
        self->startPath = at;
      }
    }
    self->level->objects.push_back(std::move(object));
  }
}

// ---- The level ----

uint32_t colourOf(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return 0;
  uint32_t value = 0;
  for (size_t i = 1; i < 7; ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return 0;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return 0xFF000000u | value;
}

void readLayer(Builder* self, const json& instance, const std::string& path) {
  requireObject(instance, path);
  const json& typeValue = requireMember(instance, path, "__type");
  if (!typeValue.is_string())
    fail(join(path, "__type"), "expected a string, got " + described(typeValue));
  const std::string type = typeValue.get<std::string>();
  if (type != "IntGrid" && type != "Entities" && type != "Tiles" && type != "AutoLayer") {
    fail(join(path, "__type"),
         "expected IntGrid, Entities, Tiles or AutoLayer, got " + level::quoted(type));
  }
  const std::string name = optionalString(instance, path, "__identifier");
  const int64_t grid = requireInteger(instance, path, "__gridSize", 1, MAX_PIXELS);
  const int64_t columns = requireInteger(instance, path, "__cWid", 0, MAX_PIXELS);
  const int64_t rows = requireInteger(instance, path, "__cHei", 0, MAX_PIXELS);
  const double offsetX = static_cast<double>(
      requireInteger(instance, path, "__pxTotalOffsetX", -MAX_PIXELS, MAX_PIXELS));
  const double offsetY = static_cast<double>(
      requireInteger(instance, path, "__pxTotalOffsetY", -MAX_PIXELS, MAX_PIXELS));
  const float opacity =
      static_cast<float>(std::fmin(std::fmax(numberOr(instance, "__opacity", 1.0), 0.0), 1.0));
  const json* visibleValue = member(instance, "visible");
  const bool visible =
      visibleValue == nullptr || !visibleValue->is_boolean() || visibleValue->get<bool>();
  if (columns > 0 && rows > LEVEL_MAX_CELLS / columns) {
    fail(path, "the layer's " + std::to_string(columns) + " x " + std::to_string(rows) +
                   " cells are more than the " + std::to_string(LEVEL_MAX_CELLS) +
                   " a level may have");
  }

  // Tiles: those the rules made, then those painted by hand, which the editor draws over them.
  const tilesetDefinition* tileset = nullptr;
  const json* tilesetUid = member(instance, "__tilesetDefUid");
  if (tilesetUid != nullptr && !tilesetUid->is_null()) {
    const int64_t uid =
        integerValue(*tilesetUid, join(path, "__tilesetDefUid"), INT64_MIN / 2, INT64_MAX / 2);
    tileset = byUid(self->project->tilesets, uid);
    if (tileset == nullptr) {
      fail(join(path, "__tilesetDefUid"),
           "no tileset of uid " + std::to_string(uid) + " among defs.tilesets");
    }
  }
  std::vector<placedTile> tiles;
  for (const char* key : {"autoLayerTiles", "gridTiles"}) {
    const json* array = member(instance, key);
    if (array == nullptr || array->is_null()) continue;
    if (!array->is_array()) fail(join(path, key), "expected an array, got " + described(*array));
    readTiles(*array, join(path, key), tileset, offsetX, offsetY, opacity, &tiles);
  }
  addTileLayers(self, &tiles, tileset, name, visible, offsetX, offsetY, columns, rows,
                static_cast<double>(grid), path);

  if (type == "Entities") {
    LevelLayer layer{};
    layer.kind = LEVEL_LAYER_OBJECTS;
    layer.name = name;
    layer.visible = visible;
    layer.opacity = opacity;
    layer.firstObject = static_cast<int>(self->level->objects.size());
    const int at = static_cast<int>(self->level->layers.size());
    self->level->layers.push_back(layer);
    const json& entities = requireArray(instance, path, "entityInstances");
    readEntities(self, entities, join(path, "entityInstances"), offsetX, offsetY, at);
    self->level->layers[static_cast<size_t>(at)].objectCount =
        static_cast<int>(self->level->objects.size()) -
        self->level->layers[static_cast<size_t>(at)].firstObject;
    return;
  }
  if (type != "IntGrid") return;

  const json& csv = requireArray(instance, path, "intGridCsv");
  const std::string csvPath = join(path, "intGridCsv");
  const uint64_t cells = static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows);
  if (csv.size() != cells) {
    fail(csvPath, "holds " + std::to_string(csv.size()) + " values, but the layer's " +
                      std::to_string(columns) + " x " + std::to_string(rows) + " cells need " +
                      std::to_string(cells));
  }
  const int64_t definitionUid =
      requireInteger(instance, path, "layerDefUid", INT64_MIN / 2, INT64_MAX / 2);
  const layerDefinition* definition = byUid(self->project->layers, definitionUid);
  if (definition == nullptr) {
    fail(join(path, "layerDefUid"),
         "no layer of uid " + std::to_string(definitionUid) + " among defs.layers");
  }
  std::vector<uint8_t> rules(static_cast<size_t>(cells), static_cast<uint8_t>(CELL_EMPTY));
  bool anySolid = false;
  bool anyOneWay = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const int64_t value = integerValue(csv[i], index(csvPath, i), 0, INT32_MAX);
    rules[i] = static_cast<uint8_t>(ruleOf(definition, value));
    anySolid = anySolid || rules[i] == CELL_SOLID;
    anyOneWay = anyOneWay || rules[i] == CELL_ONE_WAY;
  }
  const double g = static_cast<double>(grid);
  if (anySolid) {
    LevelLayer layer = tileLayer(name, visible, opacity);
    layer.solid = true;
    self->level->layers.push_back(layer);
    addCellBoxes(self, rules, columns, rows, offsetX, offsetY, g, CELL_SOLID,
                 static_cast<int>(self->level->layers.size()) - 1, csvPath);
  }
  if (anyOneWay) {
    LevelLayer layer = tileLayer(name, visible, opacity);
    layer.solid = true;
    layer.type = "one-way";
    self->level->layers.push_back(layer);
    addCellBoxes(self, rules, columns, rows, offsetX, offsetY, g, CELL_ONE_WAY,
                 static_cast<int>(self->level->layers.size()) - 1, csvPath);
  }
}

void readLevel(Project* project, Level* level, const json& entry, const std::string& path) {
  const int64_t pxWid = requireInteger(entry, path, "pxWid", 0, MAX_PIXELS);
  const int64_t pxHei = requireInteger(entry, path, "pxHei", 0, MAX_PIXELS);
  level->properties = fieldsOf(entry, path);
  level->backgroundColor = colourOf(stringOr(entry, "__bgColor"));

  // The layers, from the project or from the level's own file.
  const json* layers = member(entry, "layerInstances");
  std::string layersPath = join(path, "layerInstances");
  if (layers == nullptr || layers->is_null()) {
    const json& relative = requireMember(entry, path, "externalRelPath");
    const std::string relativePath = join(path, "externalRelPath");
    if (!relative.is_string()) {
      fail(relativePath, "expected the level's file (a string) where layerInstances is null, got " +
                             described(relative));
    }
    const std::string file = resolvedFrom(project->folder, relative.get<std::string>());
    const json& tree = Documents_load(project->documents, file, relativePath, DOCUMENT_MAP);
    const std::string treePath = relativePath + ": " + file;
    if (!tree.is_object())
      fail(treePath, "expected a JSON object (a level), got " + described(tree));
    layers = member(tree, "layerInstances");
    if (layers == nullptr) fail(treePath + ": layerInstances", "missing");
    layersPath = treePath + ": layerInstances";
  }
  if (!layers->is_array()) fail(layersPath, "expected an array, got " + described(*layers));

  Builder builder{};
  builder.project = project;
  builder.label = project->name + "#" + stringOr(entry, "identifier");
  builder.level = level;
  // One world unit is the level's largest cell, so that the box is one cell of its main grid
  // and finer grids divide it.
  builder.unit = 0.0;
  for (size_t i = 0; i < layers->size(); ++i) {
    const json& layer = (*layers)[i];
    if (layer.is_object()) {
      const json* grid = member(layer, "__gridSize");
      if (grid != nullptr && grid->is_number_integer() && grid->get<int64_t>() > 0 &&
          grid->get<int64_t>() <= MAX_PIXELS) {
        builder.unit = std::fmax(builder.unit, grid->get<double>());
      }
    }
  }
  if (builder.unit == 0.0) builder.unit = 16.0;
  builder.originX = static_cast<double>(pxWid) * 0.5;
  builder.originY = static_cast<double>(pxHei) * 0.5;
  level->tileWidth = static_cast<float>(builder.unit);
  level->tileHeight = static_cast<float>(builder.unit);
  const double halfWidth = builder.originX / builder.unit;
  const double halfHeight = builder.originY / builder.unit;
  if (!(halfWidth <= MAX_COORDINATE && halfHeight <= MAX_COORDINATE)) {
    fail(path, "the level spans more than 16777216 units from its centre");
  }

  // The editor lists the top layer first; the level keeps drawing order, bottom first.
  for (size_t i = layers->size(); i-- > 0;) {
    readLayer(&builder, (*layers)[i], index(layersPath, i));
  }

  level->bounds = MapBuilder_bounds(halfWidth, halfHeight, level->staticObjects);
  if (level->staticObjects.empty()) {
    level->warnings.push_back(builder.label +
                              ": warning: the level has no solid box; the box flies freely");
  }
  StartSearch_place(level, builder.label, builder.haveStart, builder.startX, builder.startY,
                    builder.startPath, halfWidth, halfHeight, "level");
}

// ---- The project ----

void readDefinitions(Project* project, Level* level, const json& root) {
  const json& defs = requireMember(root, "", "defs");
  requireObject(defs, "defs");
  const json& layers = requireArray(defs, "defs", "layers");
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string at = index("defs.layers", i);
    requireObject(layers[i], at);
    layerDefinition definition{};
    definition.uid = requireInteger(layers[i], at, "uid", INT64_MIN / 2, INT64_MAX / 2);
    const json* values = member(layers[i], "intGridValues");
    if (values != nullptr && values->is_array()) {
      for (size_t v = 0; v < values->size(); ++v) {
        const std::string valueAt = index(join(at, "intGridValues"), v);
        requireObject((*values)[v], valueAt);
        valueRule rule{};
        rule.value = requireInteger((*values)[v], valueAt, "value", 0, INT32_MAX);
        rule.rule = ruleOfName(stringOr((*values)[v], "identifier"));
        definition.values.push_back(rule);
      }
    }
    std::sort(definition.values.begin(), definition.values.end(),
              [](const valueRule& a, const valueRule& b) { return a.value < b.value; });
    project->layers.push_back(std::move(definition));
  }
  const json& tilesets = requireArray(defs, "defs", "tilesets");
  uint32_t nextGid = 1;
  for (size_t i = 0; i < tilesets.size(); ++i) {
    const std::string at = index("defs.tilesets", i);
    const json& entry = tilesets[i];
    requireObject(entry, at);
    tilesetDefinition definition{};
    definition.uid = requireInteger(entry, at, "uid", INT64_MIN / 2, INT64_MAX / 2);
    definition.gridSize = requireInteger(entry, at, "tileGridSize", 1, MAX_PIXELS);
    definition.spacing = static_cast<int64_t>(std::max(0, intOr(entry, "spacing", 0)));
    definition.padding = static_cast<int64_t>(std::max(0, intOr(entry, "padding", 0)));
    const int64_t pxWid = requireInteger(entry, at, "pxWid", 0, MAX_PIXELS);
    const int64_t pxHei = requireInteger(entry, at, "pxHei", 0, MAX_PIXELS);
    const int64_t step = definition.gridSize + definition.spacing;
    definition.columns =
        std::max<int64_t>(0, (pxWid - 2 * definition.padding + definition.spacing) / step);
    definition.rows =
        std::max<int64_t>(0, (pxHei - 2 * definition.padding + definition.spacing) / step);
    const int64_t count = definition.columns * definition.rows;
    if (count > static_cast<int64_t>(LEVEL_GID_MASK - nextGid)) {
      fail(at, "the tilesets together hold more tiles than a tile id can number");
    }
    definition.firstGid = nextGid;
    definition.index = level->tilesets.size();
    nextGid += static_cast<uint32_t>(count);

    LevelTileset tileset{};
    tileset.firstGid = definition.firstGid;
    tileset.tileCount = static_cast<int>(count);
    tileset.name = stringOr(entry, "identifier");
    tileset.tileWidth = static_cast<int>(definition.gridSize);
    tileset.tileHeight = static_cast<int>(definition.gridSize);
    tileset.columns = static_cast<int>(definition.columns);
    tileset.spacing = static_cast<int>(definition.spacing);
    tileset.margin = static_cast<int>(definition.padding);
    tileset.imageWidth = static_cast<int>(pxWid);
    tileset.imageHeight = static_cast<int>(pxHei);
    // The editor's built-in icons have no file to read.
    const std::string relative = stringOr(entry, "relPath");
    if (!relative.empty() && stringOr(entry, "embedAtlas").empty()) {
      tileset.image = resolvedFrom(project->folder, relative);
    }
    level->tilesets.push_back(std::move(tileset));
    project->tilesets.push_back(definition);
  }
  auto byUidOrder = [](const auto& a, const auto& b) { return a.uid < b.uid; };
  std::sort(project->layers.begin(), project->layers.end(), byUidOrder);
  std::sort(project->tilesets.begin(), project->tilesets.end(), byUidOrder);
  for (size_t i = 1; i < project->tilesets.size(); ++i) {
    if (project->tilesets[i].uid == project->tilesets[i - 1].uid) {
      fail("defs.tilesets",
           "two tilesets have the uid " + std::to_string(project->tilesets[i].uid));
    }
  }
  for (size_t i = 1; i < project->layers.size(); ++i) {
    if (project->layers[i].uid == project->layers[i - 1].uid) {
      fail("defs.layers", "two layers have the uid " + std::to_string(project->layers[i].uid));
    }
  }
}

struct levelEntry {
  const json* level;  // the level object
  std::string path;   // its path in the project
};

// Every level of the project: of its worlds when it has several, else of its one world.
std::vector<levelEntry> levelsOf(const json& root) {
  std::vector<levelEntry> entries;
  const json* worlds = member(root, "worlds");
  if (worlds != nullptr && worlds->is_array() && !worlds->empty()) {
    for (size_t w = 0; w < worlds->size(); ++w) {
      const std::string at = index("worlds", w);
      requireObject((*worlds)[w], at);
      const json& levels = requireArray((*worlds)[w], at, "levels");
      for (size_t i = 0; i < levels.size(); ++i)
        entries.push_back(levelEntry{&levels[i], index(join(at, "levels"), i)});
    }
    return entries;
  }
  const json& levels = requireArray(root, "", "levels");
  for (size_t i = 0; i < levels.size(); ++i)
    entries.push_back(levelEntry{&levels[i], index("levels", i)});
  return entries;
}

}  // namespace

bool LdtkReader_isProject(const json& root) {
  return root.is_object() && member(root, "jsonVersion") != nullptr &&
         member(root, "defs") != nullptr;
}

bool LdtkReader_isLevelFile(const json& root) {
  return root.is_object() && member(root, "layerInstances") != nullptr &&
         member(root, "identifier") != nullptr && member(root, "orientation") == nullptr;
}

void LdtkReader_build(Level* level, const json& root, const std::string& name,
                      const std::string& wanted, Documents* documents) {
  const json& version = requireMember(root, "", "jsonVersion");
  if (!version.is_string()) fail("jsonVersion", "expected a string, got " + described(version));
  const std::string text = version.get<std::string>();
  if (text.empty() || text[0] == '0') {
    fail("jsonVersion", "format " + level::quoted(text) +
                            " is from before 1.0; open and save the project in a newer editor");
  }
  Project project{};
  project.name = name;
  project.folder = folderOf(name);
  project.documents = documents;
  readDefinitions(&project, level, root);

  const std::vector<levelEntry> entries = levelsOf(root);
  if (entries.empty()) fail("levels", "the project has no level");
  const levelEntry* chosen = nullptr;
  for (const levelEntry& entry : entries) {
    requireObject(*entry.level, entry.path);
    const json& identifier = requireMember(*entry.level, entry.path, "identifier");
    if (!identifier.is_string())
      fail(join(entry.path, "identifier"), "expected a string, got " + described(identifier));
    level->projectLevels.push_back(identifier.get<std::string>());
    if (chosen == nullptr && (wanted.empty() || identifier.get<std::string>() == wanted))
      chosen = &entry;
  }
  if (chosen == nullptr) {
    std::string names;
    for (size_t i = 0; i < level->projectLevels.size() && i < 8; ++i)
      names += (i > 0 ? ", " : "") + level::quoted(level->projectLevels[i]);
    if (level->projectLevels.size() > 8) names += ", ...";
    fail("", "no level named " + level::quoted(wanted) + " (the project has " + names + ")");
  }
  level->identifier = (*chosen->level)["identifier"].get<std::string>();
  readLevel(&project, level, *chosen->level, chosen->path);
}

}  // namespace level
}  // namespace veltrane
