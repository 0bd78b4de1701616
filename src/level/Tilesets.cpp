// Tilesets, inline or in files: the rules of their tiles and their record for drawing.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {

// A shape's size: finite and not negative.
double shapeSize(const json& shape, const std::string& path, const char* key) {
  const json* value = member(shape, key);
  // A missing size is 0, which is normal for points and polygons; the area test in readShapes then
  // drops a plain shape without one.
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
    // A point has no area. Skipped before hasShapes is set, it leaves a tile that holds only
    // points as if it had no shapes at all.
    if (optionalBool(shape, shapePath, "point")) continue;
    if (optionalNumber(shape, shapePath, "rotation", 0.0) != 0.0) {
      fail(join(shapePath, "rotation"), "a rotated collision shape cannot be a box");
    }
    const json* points = member(shape, "polygon");
    if (points == nullptr) points = member(shape, "polyline");
    const bool ellipse = optionalBool(shape, shapePath, "ellipse");
    // Set before the area is known: a tile whose shapes are all lines has spoken about its
    // collision and ends up with no boxes.
    rule->hasShapes = true;
    if (points != nullptr) {
      if (!points->is_array() || points->empty())
        fail(shapePath, "expected a polygon or polyline with points");
      // Starting from infinities lets the first point set all four bounds. The points are relative
      // to the shape's own x and y, so a shape at 4, 2 with points (0, 0), (16, 0) and (16, 8)
      // becomes the box at 4, 2 of size 16 x 8.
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
      // Counts the shapes replaced by their bounds, ellipses below included, even one that is then
      // dropped for having no area.
      ++rule->approximated;
    } else if (ellipse) {
      ++rule->approximated;
    }
    if (!(width > 0.0) || !(height > 0.0)) continue;  // a line or a dot bounds no area
    // Finite parts can still add up to infinity, such as an x and a width of 1e308 each.
    if (!std::isfinite(x + width) || !std::isfinite(y + height))
      fail(shapePath, "the collision shape reaches beyond the range of a double");
    rule->shapes.push_back(tileShape{x, y, width, height});
  }
}

// The tileset's rules and its record for drawing; folder is where its file lies.
void readTileset(MapBuilder* self, const json& tileset, const std::string& path, uint32_t firstGid,
                 const std::string& folder, const std::string& source) {
  // One tileset gives two results, a tilesetRule and a LevelTileset. Each call adds exactly one of
  // each or fails, which keeps self->tilesets and self->level->tilesets in step, as Tilesets_read
  // needs to reorder them together.
  requireObject(tileset, path);
  tilesetRule rule{};
  rule.firstGid = firstGid;
  rule.name = stringOr(tileset, "name");
  rule.source = source;
  const double tileWidth = numberOr(tileset, "tilewidth", self->tileWidth);
  const double tileHeight = numberOr(tileset, "tileheight", self->tileHeight);
  // Written as "not greater than zero" so that a NaN fails too; these sizes are the divisors of
  // the scales below.
  if (!(tileWidth > 0.0) || !(tileHeight > 0.0) || !std::isfinite(tileWidth + tileHeight))
    fail(join(path, "tilewidth"), "a tileset's tiles must have a size greater than zero");
  // With grid, tiles take the map's cell size: a 32-pixel tile on a 16-pixel map gets a scale of
  // 0.5. Otherwise the tile keeps its own size and both scales are 1.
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
  rule.collides = Properties_collides(tileset, path);
  bool says = rule.collides != COLLIDES_UNSET;
  const json* tiles = member(tileset, "tiles");
  if (tiles != nullptr && tiles->is_array()) {
    for (size_t i = 0; i < tiles->size(); ++i) {
      const std::string tilePath = index(join(path, "tiles"), i);
      const json& tile = (*tiles)[i];
      requireObject(tile, tilePath);
      tileRule entry{};
      entry.id = static_cast<int>(requireInteger(tile, tilePath, "id", 0, LEVEL_GID_MASK));
      entry.collides = Properties_collides(tile, tilePath);
      const json* group = member(tile, "objectgroup");
      if (group != nullptr) {
        requireObject(*group, join(tilePath, "objectgroup"));
        readShapes(&entry, *group, join(tilePath, "objectgroup"));
      }
      entry.properties = Properties_all(tile);
      entry.type =
          stringOr(tile, "class").empty() ? stringOr(tile, "type") : stringOr(tile, "class");
      if (entry.collides != COLLIDES_UNSET || entry.hasShapes) says = true;
      // Tiles with nothing to say are left out, so an id missing from rule.tiles is normal.
      if (entry.collides != COLLIDES_UNSET || entry.hasShapes || !entry.properties.empty() ||
          !entry.type.empty())
        rule.tiles.push_back(std::move(entry));
    }
  }
  // Ascending by id; the record's tiles are filled from this list next and take over the same
  // order.
  std::sort(rule.tiles.begin(), rule.tiles.end(),
            [](const tileRule& a, const tileRule& b) { return a.id < b.id; });
  // One such tileset switches the whole map: readCells then asks SolidRules_putCell about each
  // cell of a solid layer instead of counting every filled one as a full box. A tileset that says
  // nothing must not clear the flag another has set.
  if (says) self->tilesetsSay = true;
  LevelTileset record{};
  // This has to come before the rule is moved away. Tiles with nothing but collision data stay out
  // of the record.
  for (const tileRule& tile : rule.tiles) {
    if (!tile.type.empty() || !tile.properties.empty())
      record.tiles.push_back(LevelTile{tile.id, tile.type, tile.properties});
  }
  self->tilesets.push_back(std::move(rule));

  record.firstGid = firstGid;
  record.name = stringOr(tileset, "name");
  // The record keeps the tileset's own tile size even when tiles are drawn at the map's;
  // renderAtGridSize carries that choice.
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
  const uint32_t key = Properties_color(self, tileset, path, "transparentcolor",
                                        "every pixel of the sheet is drawn");
  record.transparentColor = key != 0 ? 0xff000000u | key : 0;
  if (!stringOr(tileset, "image").empty()) {
    record.image = resolvedFrom(folder, stringOr(tileset, "image"));
    record.imageWidth = intOr(tileset, "imagewidth", 0);
    record.imageHeight = intOr(tileset, "imageheight", 0);
    // Files from before the editor wrote them leave the sheet's columns and count to its size.
    const int64_t strideX = int64_t{record.tileWidth} + record.spacing;
    const int64_t strideY = int64_t{record.tileHeight} + record.spacing;
    // A row of n tiles has n - 1 gaps, so one spacing is added back before dividing: a sheet 71
    // wide with margin 2, spacing 1 and 16-pixel tiles has 71 - 4 + 1 = 68 usable, and 68 / 17 = 4
    // columns.
    const int64_t usableX =
        int64_t{record.imageWidth} - 2 * int64_t{record.margin} + record.spacing;
    const int64_t usableY =
        int64_t{record.imageHeight} - 2 * int64_t{record.margin} + record.spacing;
    if (strideX > 0 && strideY > 0 && usableX > 0 && usableY > 0) {
      const int64_t columns = usableX / strideX;
      const int64_t count = columns * (usableY / strideY);
      // Only a missing member is filled in; a value that is written stands, even a 0.
      if (member(tileset, "columns") == nullptr && columns <= 2147483647)
        record.columns = static_cast<int>(columns);
      if (member(tileset, "tilecount") == nullptr && count <= 2147483647)
        record.tileCount = static_cast<int>(count);
    }
  }
  // A collection has a picture per tile instead of one sheet; tiles without an image add nothing
  // here.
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
      // At most nine digits, so atoi cannot overflow an int: 999999999 is below 2147483647.
      // Entries under other keys are passed over.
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
void readTilesetEntry(MapBuilder* self, const json& entry, const std::string& path,
                      uint32_t firstGid, const std::string& folder) {
  // firstGid comes from the outermost entry and is handed down unchanged, while folder becomes
  // that of each file entered, so relative paths resolve from the file that holds them.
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
  // Paths start anew at the root of the tileset file, hence the empty path passed on below.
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
    // The file is left first, so that the error is raised in the outer document, against its
    // source member and with the file's name in front. Each nested file adds its own name this
    // way.
    Documents_leave(self->documents);
    fail(join(path, "source"), file + ": " + failure.message);
  }
  Documents_leave(self->documents);
}

}  // namespace

// Reads the entries in file order, then puts rules and records in order of first id. A map without
// a tilesets member is accepted as having none.
void Tilesets_read(MapBuilder* self, const json& root) {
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
  // Sorting indices rather than the tilesets lets both vectors follow one order and keeps each
  // entry's place in the file for the error below. First ids 1, 101, 51 give the order 0, 2, 1,
  // and id 60 then falls to the tileset that starts at 51.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return self->tilesets[a].firstGid < self->tilesets[b].firstGid;
  });
  std::vector<tilesetRule> rules;
  std::vector<LevelTileset> records;
  for (size_t i : order) {
    rules.push_back(std::move(self->tilesets[i]));
    records.push_back(std::move(self->level->tilesets[i]));
  }
  // Two tilesets from one first id would both claim its tiles, and the map would mean neither.
  for (size_t i = 1; i < order.size(); ++i) {
    // After sorting, equal first ids are neighbours, so comparing pairs is enough. The error is
    // placed on the later entry in the file and refers to the earlier one.
    if (rules[i].firstGid == rules[i - 1].firstGid) {
      fail(index("tilesets", std::max(order[i], order[i - 1])) + ".firstgid",
           "firstgid " + std::to_string(rules[i].firstGid) + " is also the firstgid of tilesets[" +
               std::to_string(std::min(order[i], order[i - 1])) + "]");
    }
  }
  self->tilesets = std::move(rules);
  self->level->tilesets = std::move(records);
}

}  // namespace level
}  // namespace veltrane
