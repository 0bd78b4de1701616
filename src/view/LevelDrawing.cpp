#include "LevelDrawing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace veltrane {

namespace {

// What names one file however its path is written: its device and inode where the file system
// knows it, else the path with its "." and "x/.." parts and doubled slashes taken out.
std::string fileKey(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    return "inode " + std::to_string(static_cast<unsigned long long>(status.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = !path.empty() && path[0] == '/' ? "path /" : "path ";
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "/" : "") + parts[i];
  return out;
}

// Reads a picture once however many tilesets name it; -1 (after a warning) when it cannot.
// A picture read with a colour key (0xffRRGGBB, or 0 for none) is a texture of its own, its
// pixels of that colour cleared.
int textureOf(LevelDrawing* self, const std::string& path, uint32_t transparentColor,
              const std::string& tileset, LevelImageLoader load,
              std::vector<std::string>* warnings) {
  const std::string file = fileKey(path);
  for (size_t i = 0; i < self->textures.size(); ++i) {
    if (self->textures[i].file == file && self->textures[i].transparentColor == transparentColor) {
      return static_cast<int>(i);
    }
  }
  // A picture that failed is not read again under another name, nor warned of again.
  for (const std::string& refused : self->refusedFiles) {
    if (refused == file) return -1;
  }
  levelTexture texture{path, file, Image{0, 0, {}}, transparentColor};
  std::string error;
  if (!load(&texture.image, path.c_str(), &error)) {
    warnings->push_back(error + "; the tiles of tileset \"" + tileset + "\" are drawn as boxes");
    self->refusedFiles.push_back(file);
    return -1;
  }
  int64_t pixels = int64_t{texture.image.width} * texture.image.height;
  for (const levelTexture& held : self->textures) {
    pixels += int64_t{held.image.width} * held.image.height;
  }
  if (pixels > LEVEL_DRAWING_MAX_PIXELS) {
    warnings->push_back(path + ": the level's pictures would hold more than " +
                        std::to_string(LEVEL_DRAWING_MAX_PIXELS) +
                        " pixels together; the tiles of tileset \"" + tileset +
                        "\" are drawn as boxes");
    self->refusedFiles.push_back(file);
    return -1;
  }
  if (transparentColor != 0) {
    const uint8_t red = static_cast<uint8_t>(transparentColor >> 16);
    const uint8_t green = static_cast<uint8_t>(transparentColor >> 8);
    const uint8_t blue = static_cast<uint8_t>(transparentColor);
    std::vector<uint8_t>& pixels = texture.image.pixels;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
      if (pixels[i] == red && pixels[i + 1] == green && pixels[i + 2] == blue) {
        pixels[i + 3] = 0;
      }
    }
  }
  self->textures.push_back(std::move(texture));
  return static_cast<int>(self->textures.size() - 1);
}

bool hasPictures(const LevelTileset& tileset) {
  return !tileset.image.empty() || !tileset.tileImages.empty();
}

// The corners of a tile's quad in the picture, flips applied: the diagonal flip (x and y
// swapped) first, then the horizontal and the vertical one, as the editor does.
void flipCorners(uint32_t gid, float u0, float v0, float u1, float v1, sceneTile* tile) {
  // Bottom-left, bottom-right, top-right, top-left, in the tile's own x right, y down.
  static const float cornerX[4] = {0.0f, 1.0f, 1.0f, 0.0f};
  static const float cornerY[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  const bool horizontal = (gid & LEVEL_FLIPPED_HORIZONTALLY) != 0;
  const bool vertical = (gid & LEVEL_FLIPPED_VERTICALLY) != 0;
  const bool diagonal = (gid & LEVEL_FLIPPED_DIAGONALLY) != 0;
  for (int k = 0; k < 4; ++k) {
    const float x = horizontal ? 1.0f - cornerX[k] : cornerX[k];
    const float y = vertical ? 1.0f - cornerY[k] : cornerY[k];
    const float s = diagonal ? y : x;
    const float t = diagonal ? x : y;
    tile->u[k] = u0 + s * (u1 - u0);
    tile->v[k] = v0 + t * (v1 - v0);
  }
}

// A tile's picture and extent: false for an id its tileset does not hold.
bool lookOf(const LevelDrawing* self, const levelSheet& sheet, uint32_t gid, int* texture,
            float* width, float* height, float uv[4]) {
  const uint32_t local = (gid & LEVEL_GID_MASK) - sheet.firstGid;
  if (sheet.columns == 0) {
    const auto found = std::lower_bound(
        sheet.collection.begin(), sheet.collection.end(), local,
        [](const levelCollectionTile& t, uint32_t id) { return static_cast<uint32_t>(t.id) < id; });
    if (found == sheet.collection.end() || static_cast<uint32_t>(found->id) != local) {
      return false;
    }
    *texture = found->texture;
    *width = found->width;
    *height = found->height;
    uv[0] = 0.0f;
    uv[1] = 0.0f;
    uv[2] = 1.0f;
    uv[3] = 1.0f;
    return true;
  }
  *texture = sheet.texture;
  *width = sheet.width;
  *height = sheet.height;
  if (sheet.texture < 0) {
    return true;
  }
  const Image& image = self->textures[static_cast<size_t>(sheet.texture)].image;
  const int64_t column = local % static_cast<uint32_t>(sheet.columns);
  const int64_t row = local / static_cast<uint32_t>(sheet.columns);
  const int64_t x = sheet.margin + column * (sheet.tileWidth + sheet.spacing);
  const int64_t y = sheet.margin + row * (sheet.tileHeight + sheet.spacing);
  // A tile beyond the picture's last row shows nothing, as in the editor.
  if (y + sheet.tileHeight > image.height || x + sheet.tileWidth > image.width) {
    return false;
  }
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  // A hair inside the tile's pixels: a fragment on the tile's edge, its coordinate rounded
  // past the edge, would otherwise sample the neighbouring tile of the sheet (a seam of another
  // tile's pixels, often transparent, along rows and columns of the map).
  const double inset = LEVEL_DRAWING_TEXEL_INSET;
  uv[0] = static_cast<float>((static_cast<double>(x) + inset) / w);
  uv[1] = static_cast<float>((static_cast<double>(y) + inset) / h);
  uv[2] = static_cast<float>((static_cast<double>(x + sheet.tileWidth) - inset) / w);
  uv[3] = static_cast<float>((static_cast<double>(y + sheet.tileHeight) - inset) / h);
  return true;
}

void addPlainQuad(Scene* scene, float left, float bottom, float right, float top, Color color) {
  sceneTile quad{};
  quad.corners[0] = Vector2{left, bottom};
  quad.corners[1] = Vector2{right, bottom};
  quad.corners[2] = Vector2{right, top};
  quad.corners[3] = Vector2{left, top};
  quad.texture = -1;
  quad.color = color;
  scene->tiles.push_back(quad);
}

// A tile whose picture could not be read: a box as the boxes of a map without pictures look.
void addBox(Scene* scene, float left, float bottom, float right, float top, float opacity) {
  const float b = BORDER_WIDTH;
  const Color border{BORDER_COLOR.red, BORDER_COLOR.green, BORDER_COLOR.blue, opacity};
  const Color fill{FILL_COLOR.red, FILL_COLOR.green, FILL_COLOR.blue, opacity};
  addPlainQuad(scene, left, bottom, left + b, top, border);
  addPlainQuad(scene, right - b, bottom, right, top, border);
  addPlainQuad(scene, left, bottom, right, bottom + b, border);
  addPlainQuad(scene, left, top - b, right, top, border);
  addPlainQuad(scene, left + b, bottom + b, right - b, top - b, fill);
}

// Adds the tile gid whose unflipped quad is (left, bottom) to (right, top), turned by rotation
// degrees clockwise about its bottom-left corner.
void addTile(Scene* scene, const LevelDrawing* self, const levelSheet& sheet, uint32_t gid,
             float left, float bottom, float width, float height, float rotation, float opacity) {
  int texture = -1;
  float tileWidth = 0.0f;
  float tileHeight = 0.0f;
  float uv[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (!lookOf(self, sheet, gid, &texture, &tileWidth, &tileHeight, uv)) {
    return;
  }
  if (width <= 0.0f) {
    width = tileWidth;
    height = tileHeight;
  }
  // The cell ranges are wide enough for the largest tile of the map: this one may fall outside.
  const View& view = scene->view;
  if (rotation == 0.0f && !(left + width > view.left && left < view.right &&
                            bottom + height > view.bottom && bottom < view.top)) {
    return;
  }
  if (texture < 0) {
    addBox(scene, left, bottom, left + width, bottom + height, opacity);
    return;
  }
  sceneTile tile{};
  tile.corners[0] = Vector2{left, bottom};
  tile.corners[1] = Vector2{left + width, bottom};
  tile.corners[2] = Vector2{left + width, bottom + height};
  tile.corners[3] = Vector2{left, bottom + height};
  if (rotation != 0.0f) {
    const double radians = static_cast<double>(rotation) * 3.14159265358979323846 / 180.0;
    const float c = static_cast<float>(std::cos(radians));
    const float s = static_cast<float>(std::sin(radians));
    for (Vector2& corner : tile.corners) {
      const float dx = corner.x - left;
      const float dy = corner.y - bottom;
      corner = Vector2{left + dx * c + dy * s, bottom - dx * s + dy * c};
    }
  }
  flipCorners(gid, uv[0], uv[1], uv[2], uv[3], &tile);
  tile.texture = texture;
  tile.color = Color{1.0f, 1.0f, 1.0f, opacity};
  scene->tiles.push_back(tile);
}

// The cells [first, end) of [0, count) whose tiles, reaching from reachLow to reachHigh of
// their cell's edge at origin + index, overlap the open interval (viewLow, viewHigh): those with
// origin + index + reachHigh > viewLow and origin + index + reachLow < viewHigh.
void cellRange(double origin, double reachLow, double reachHigh, double viewLow, double viewHigh,
               int64_t count, int64_t* first, int64_t* end) {
  const double from = std::floor(viewLow - origin - reachHigh) + 1.0;
  const double to = std::ceil(viewHigh - origin - reachLow);
  // Written so that a NaN (a broken file's reach) gives an empty range, never a conversion of it.
  const double limit = static_cast<double>(count);
  *first = from > 0.0 ? (from < limit ? static_cast<int64_t>(from) : count) : 0;
  *end = to > 0.0 ? (to < limit ? static_cast<int64_t>(to) : count) : 0;
  if (from != from || to != to) {
    *end = 0;
  }
}

// The tiles of one chunk that overlap the view.
void addChunk(Scene* scene, const LevelDrawing* self, const LevelTileChunk& chunk, float opacity,
              const levelSheet** cached) {
  const View& view = scene->view;
  int64_t firstColumn = 0;
  int64_t endColumn = 0;
  cellRange(chunk.topLeft.x, self->reachLeft, self->reachRight, view.left, view.right,
            chunk.columns, &firstColumn, &endColumn);
  int64_t firstRow = 0;
  int64_t endRow = 0;
  // Row r's bottom edge sits at top - 1 - r: rows counted from the top are cells counted down.
  cellRange(-(static_cast<double>(chunk.topLeft.y) - 1.0), -self->reachTop, -self->reachBottom,
            -static_cast<double>(view.top), -static_cast<double>(view.bottom), chunk.rows,
            &firstRow, &endRow);
  for (int64_t row = firstRow; row < endRow; ++row) {
    const float cellBottom = chunk.topLeft.y - static_cast<float>(row) - 1.0f;
    const uint32_t* cells = chunk.gids.data() + row * chunk.columns;
    for (int64_t column = firstColumn; column < endColumn; ++column) {
      const uint32_t gid = cells[column];
      const uint32_t id = gid & LEVEL_GID_MASK;
      if (id == 0) {
        continue;
      }
      // Neighbouring cells mostly share a tileset.
      if (*cached == nullptr || id < (*cached)->firstGid || id >= (*cached)->endGid) {
        *cached = LevelDrawing_sheetOf(self, gid);
        if (*cached == nullptr) {
          continue;
        }
      }
      const levelSheet& sheet = **cached;
      const float cellLeft = chunk.topLeft.x + static_cast<float>(column);
      addTile(scene, self, sheet, gid, cellLeft + sheet.offsetX, cellBottom + sheet.offsetY, 0.0f,
              0.0f, 0.0f, opacity);
    }
  }
}

struct chunkVisit {
  Scene* scene;
  const LevelDrawing* drawing;
  const LevelLayer* layer;
  const levelSheet* cached;
};

void addTileLayer(Scene* scene, const LevelDrawing* self, const LevelLayer& layer,
                  const levelChunkIndex* index) {
  const levelSheet* cached = nullptr;
  if (index == nullptr) {
    for (const LevelTileChunk& chunk : layer.chunks) {
      addChunk(scene, self, chunk, layer.opacity, &cached);
    }
    return;
  }
  // An infinite map's many chunks: only those under the view are visited, in their order.
  chunkVisit visit{scene, self, &layer, nullptr};
  CollisionGrid_forEachOverlapping(
      &index->grid, scene->view.left, scene->view.bottom, scene->view.right, scene->view.top,
      [](void* context, int entry) {
        chunkVisit* v = static_cast<chunkVisit*>(context);
        addChunk(v->scene, v->drawing, v->layer->chunks[static_cast<size_t>(entry)],
                 v->layer->opacity, &v->cached);
      },
      &visit);
}

struct objectVisit {
  Scene* scene;
  const LevelDrawing* drawing;
  const levelObjectIndex* index;
  float opacity;
};

void addTileObject(void* context, int entry) {
  const objectVisit* visit = static_cast<const objectVisit*>(context);
  const Level* level = visit->drawing->level;
  const int k = visit->index->objects[static_cast<size_t>(entry)];
  const std::vector<uint8_t>& elsewhere = visit->drawing->drawnWhereTheyAre;
  if (static_cast<size_t>(k) < elsewhere.size() && elsewhere[static_cast<size_t>(k)] != 0) {
    return;
  }
  const LevelObject& object = level->objects[static_cast<size_t>(k)];
  const levelSheet* sheet = LevelDrawing_sheetOf(visit->drawing, object.gid);
  if (sheet == nullptr) {
    return;
  }
  addTile(visit->scene, visit->drawing, *sheet, object.gid, object.position.x + sheet->offsetX,
          object.position.y + sheet->offsetY, object.width, object.height, object.rotation,
          visit->opacity);
}

// Indexes the chunks of an infinite map's layer by the rectangles their tiles may cover.
void indexChunks(LevelDrawing* self, const LevelLayer& layer, int layerIndex) {
  levelChunkIndex index{};
  index.layer = layerIndex;
  std::vector<staticObject> rectangles;
  rectangles.reserve(layer.chunks.size());
  for (const LevelTileChunk& chunk : layer.chunks) {
    const float left = chunk.topLeft.x + self->reachLeft;
    const float bottom = chunk.topLeft.y - static_cast<float>(chunk.rows) + self->reachBottom;
    const float width = static_cast<float>(chunk.columns) + self->reachRight - self->reachLeft;
    const float height = static_cast<float>(chunk.rows) + self->reachTop - self->reachBottom;
    // A chunk the grid cannot place is still visited: the grid tests such boxes always.
    rectangles.push_back(staticObject{Vector2{left, bottom}, width > 0.0f ? width : 1.0f,
                                      height > 0.0f ? height : 1.0f});
  }
  CollisionGrid_build(&index.grid, rectangles.data(), static_cast<int>(rectangles.size()));
  self->chunkLayers.push_back(std::move(index));
}

}  // namespace

const levelSheet* LevelDrawing_sheetOf(const LevelDrawing* self, uint32_t gid) {
  const uint32_t id = gid & LEVEL_GID_MASK;
  if (id == 0) {
    return nullptr;
  }
  // The last sheet starting at or below the id.
  const auto after =
      std::upper_bound(self->sheets.begin(), self->sheets.end(), id,
                       [](uint32_t value, const levelSheet& s) { return value < s.firstGid; });
  if (after == self->sheets.begin()) {
    return nullptr;
  }
  const levelSheet& sheet = *(after - 1);
  return id < sheet.endGid ? &sheet : nullptr;
}

void LevelDrawing_build(LevelDrawing* self, const Level* level, LevelImageLoader load,
                        std::vector<std::string>* warnings) {
  *self = LevelDrawing{};
  self->level = level;
  for (const LevelTileset& tileset : level->tilesets) {
    self->drawsTiles = self->drawsTiles || hasPictures(tileset);
  }
  if (!self->drawsTiles) {
    return;
  }
  // Behind the tiles, as the editor shows it; its alpha taken over the window's black.
  const uint32_t argb = level->backgroundColor;
  const float alpha = static_cast<float>(argb >> 24) / 255.0f;
  self->background = Color{static_cast<float>((argb >> 16) & 0xffu) / 255.0f * alpha,
                           static_cast<float>((argb >> 8) & 0xffu) / 255.0f * alpha,
                           static_cast<float>(argb & 0xffu) / 255.0f * alpha, 1.0f};
  const double cellWidth = level->tileWidth > 0.0f ? level->tileWidth : 1.0f;
  const double cellHeight = level->tileHeight > 0.0f ? level->tileHeight : 1.0f;
  // How far the tiles of any tileset reach from their cell's bottom-left corner.
  self->reachLeft = HUGE_VALF;
  self->reachRight = -HUGE_VALF;
  self->reachBottom = HUGE_VALF;
  self->reachTop = -HUGE_VALF;
  for (size_t i = 0; i < level->tilesets.size(); ++i) {
    const LevelTileset& tileset = level->tilesets[i];
    levelSheet sheet{};
    sheet.firstGid = tileset.firstGid;
    uint64_t end = static_cast<uint64_t>(tileset.firstGid) +
                   static_cast<uint64_t>(tileset.tileCount > 0 ? tileset.tileCount : 0);
    // Older files leave out the count, and the picture's size too (a sheet's tiles beyond its
    // picture show nothing): such a tileset holds every id up to the next one's first.
    if (tileset.tileCount <= 0) {
      end =
          i + 1 < level->tilesets.size() ? level->tilesets[i + 1].firstGid : LEVEL_GID_MASK + 1ull;
    }
    sheet.endGid = static_cast<uint32_t>(std::min<uint64_t>(end, LEVEL_GID_MASK + 1ull));
    sheet.texture = -1;
    sheet.columns = tileset.columns;
    sheet.tileWidth = tileset.tileWidth;
    sheet.tileHeight = tileset.tileHeight;
    sheet.spacing = tileset.spacing;
    sheet.margin = tileset.margin;
    sheet.width = tileset.renderAtGridSize
                      ? 1.0f
                      : static_cast<float>(static_cast<double>(tileset.tileWidth) / cellWidth);
    sheet.height = tileset.renderAtGridSize
                       ? 1.0f
                       : static_cast<float>(static_cast<double>(tileset.tileHeight) / cellHeight);
    sheet.offsetX = static_cast<float>(static_cast<double>(tileset.offsetX) / cellWidth);
    sheet.offsetY = static_cast<float>(-static_cast<double>(tileset.offsetY) / cellHeight);
    if (!tileset.image.empty()) {
      sheet.texture =
          textureOf(self, tileset.image, tileset.transparentColor, tileset.name, load, warnings);
      if (sheet.columns <= 0) {
        // A sheet that does not say how many tiles fit in a row: as many as the picture holds.
        const int step = tileset.tileWidth + tileset.spacing;
        const int64_t across =
            sheet.texture >= 0 && step > 0
                ? (self->textures[static_cast<size_t>(sheet.texture)].image.width -
                   2 * tileset.margin + tileset.spacing) /
                      step
                : 1;
        sheet.columns = static_cast<int>(std::max<int64_t>(across, 1));
      }
    } else {
      sheet.columns = 0;
      for (const LevelTileImage& tile : tileset.tileImages) {
        levelCollectionTile entry{};
        entry.id = tile.id;
        entry.texture = textureOf(self, tile.image, 0, tileset.name, load, warnings);
        const double w = entry.texture >= 0
                             ? self->textures[static_cast<size_t>(entry.texture)].image.width
                             : tile.width;
        const double h = entry.texture >= 0
                             ? self->textures[static_cast<size_t>(entry.texture)].image.height
                             : tile.height;
        entry.width = tileset.renderAtGridSize ? 1.0f : static_cast<float>(w / cellWidth);
        entry.height = tileset.renderAtGridSize ? 1.0f : static_cast<float>(h / cellHeight);
        self->reachRight = std::max(self->reachRight, sheet.offsetX + entry.width);
        self->reachTop = std::max(self->reachTop, sheet.offsetY + entry.height);
        sheet.collection.push_back(entry);
      }
      std::sort(
          sheet.collection.begin(), sheet.collection.end(),
          [](const levelCollectionTile& a, const levelCollectionTile& b) { return a.id < b.id; });
    }
    self->reachLeft = std::min(self->reachLeft, sheet.offsetX);
    self->reachRight = std::max(self->reachRight, sheet.offsetX + sheet.width);
    self->reachBottom = std::min(self->reachBottom, sheet.offsetY);
    self->reachTop = std::max(self->reachTop, sheet.offsetY + sheet.height);
    self->sheets.push_back(std::move(sheet));
  }
  std::stable_sort(
      self->sheets.begin(), self->sheets.end(),
      [](const levelSheet& a, const levelSheet& b) { return a.firstGid < b.firstGid; });

  // The most tiles a layer shows in the widest view: its cells in view, bounded by its cells.
  const double viewWidth = 2.0 * VIEW_HALF_HEIGHT * LEVEL_DRAWING_WIDEST_ASPECT;
  const double viewHeight = 2.0 * VIEW_HALF_HEIGHT;
  const double across = std::ceil(viewWidth + self->reachRight - self->reachLeft) + 2.0;
  const double down = std::ceil(viewHeight + self->reachTop - self->reachBottom) + 2.0;
  const double perLayer = across * down;
  bool anyBoxes = false;
  for (const levelSheet& sheet : self->sheets) {
    anyBoxes = anyBoxes || sheet.texture < 0;
    for (const levelCollectionTile& tile : sheet.collection) {
      anyBoxes = anyBoxes || tile.texture < 0;
    }
  }
  double bound = 0.0;
  double tileObjects = 0.0;
  for (size_t i = 0; i < level->layers.size(); ++i) {
    const LevelLayer& layer = level->layers[i];
    if (!layer.visible) {
      continue;
    }
    if (layer.kind == LEVEL_LAYER_TILES) {
      double cells = 0.0;
      for (const LevelTileChunk& chunk : layer.chunks) {
        cells += static_cast<double>(chunk.columns) * static_cast<double>(chunk.rows);
      }
      bound += std::min(cells, perLayer);
      if (layer.chunks.size() > 1) {
        indexChunks(self, layer, static_cast<int>(i));
      }
      continue;
    }
    if (layer.kind != LEVEL_LAYER_OBJECTS) {
      continue;
    }
    levelObjectIndex index{};
    index.layer = static_cast<int>(i);
    std::vector<staticObject> rectangles;
    for (int k = layer.firstObject; k < layer.firstObject + layer.objectCount; ++k) {
      const LevelObject& object = level->objects[static_cast<size_t>(k)];
      if (!object.visible || !(object.width > 0.0f && object.height > 0.0f)) {
        continue;
      }
      // Only tile objects have pictures. A shape is drawn by the editor as an outline for its
      // user and by a game not at all: solid or not, it stays off the art (F1 outlines the solid
      // boxes).
      const levelSheet* sheet = LevelDrawing_sheetOf(self, object.gid);
      if (object.shape != LEVEL_SHAPE_TILE || sheet == nullptr) {
        continue;
      }
      const float offsetX = sheet->offsetX;
      const float offsetY = sheet->offsetY;
      // A turned object may reach as far as its diagonal in any direction.
      const float reach = object.rotation != 0.0f ? std::hypot(object.width, object.height) : 0.0f;
      const float left = object.position.x + offsetX - reach;
      const float bottom = object.position.y + offsetY - reach;
      const float width = (reach > 0.0f ? 2.0f * reach : object.width);
      const float height = (reach > 0.0f ? 2.0f * reach : object.height);
      if (!std::isfinite(left) || !std::isfinite(bottom) || !std::isfinite(width) ||
          !std::isfinite(height)) {
        continue;
      }
      index.objects.push_back(k);
      rectangles.push_back(staticObject{Vector2{left, bottom}, width, height});
    }
    if (index.objects.empty()) {
      continue;
    }
    CollisionGrid_build(&index.grid, rectangles.data(), static_cast<int>(rectangles.size()));
    tileObjects += static_cast<double>(index.objects.size());
    self->objectLayers.push_back(std::move(index));
  }
  bound += tileObjects;
  self->tilesInViewBound = static_cast<size_t>(anyBoxes ? 5.0 * bound : bound);
}

void Scene_addLevelTiles(Scene* self, const LevelDrawing* drawing) {
  if (!self->view.projected || !drawing->drawsTiles) {
    return;
  }
  const Level* level = drawing->level;
  size_t nextObjects = 0;
  size_t nextChunks = 0;
  for (size_t i = 0; i < level->layers.size(); ++i) {
    const LevelLayer& layer = level->layers[i];
    const levelChunkIndex* chunks = nullptr;
    if (nextChunks < drawing->chunkLayers.size() &&
        drawing->chunkLayers[nextChunks].layer == static_cast<int>(i)) {
      chunks = &drawing->chunkLayers[nextChunks++];
    }
    if (layer.kind == LEVEL_LAYER_TILES && layer.visible) {
      addTileLayer(self, drawing, layer, chunks);
    }
    if (nextObjects < drawing->objectLayers.size() &&
        drawing->objectLayers[nextObjects].layer == static_cast<int>(i)) {
      const levelObjectIndex& index = drawing->objectLayers[nextObjects++];
      objectVisit visit{self, drawing, &index, layer.opacity};
      CollisionGrid_forEachOverlapping(&index.grid, self->view.left, self->view.bottom,
                                       self->view.right, self->view.top, addTileObject, &visit);
    }
  }
}

void LevelDrawing_drawWhereItIs(LevelDrawing* self, int32_t object) {
  if (!self->drawsTiles || object < 0 ||
      static_cast<size_t>(object) >= self->level->objects.size()) {
    return;
  }
  self->drawnWhereTheyAre.resize(self->level->objects.size(), 0);
  self->drawnWhereTheyAre[static_cast<size_t>(object)] = 1;
}

bool Scene_addLevelObjectAt(Scene* self, const LevelDrawing* drawing, int32_t object, Vector2 at) {
  const Level* level = drawing->level;
  if (!self->view.projected || !drawing->drawsTiles || object < 0 ||
      static_cast<size_t>(object) >= level->objects.size()) {
    return false;
  }
  const LevelObject& o = level->objects[static_cast<size_t>(object)];
  const levelSheet* sheet = LevelDrawing_sheetOf(drawing, o.gid);
  if (o.shape != LEVEL_SHAPE_TILE || sheet == nullptr) {
    return false;
  }
  // Its layer's visibility and opacity; a tile object hidden in the editor stays hidden here.
  for (const LevelLayer& layer : level->layers) {
    if (layer.kind == LEVEL_LAYER_OBJECTS && object >= layer.firstObject &&
        object < layer.firstObject + layer.objectCount) {
      if (layer.visible && o.visible) {
        addTile(self, drawing, *sheet, o.gid, at.x + sheet->offsetX, at.y + sheet->offsetY, o.width,
                o.height, o.rotation, layer.opacity);
      }
      return true;
    }
  }
  return false;
}

void Scene_reserveFor(Scene* self, const LevelDrawing* drawing) {
  if (!drawing->drawsTiles) {
    return;
  }
  self->tiles.reserve(drawing->tilesInViewBound);
  // The overlay outlines each solid box in view with four edges, an edge in two where the panel
  // cuts it, over its own few hundred lines.
  const size_t boxes =
      std::min(drawing->level->staticObjects.size(), drawing->tilesInViewBound + 1024);
  self->lines.reserve(8 * boxes + 512);
}

}  // namespace veltrane
