// Tile layers and an infinite map's chunks: their cells, whatever the encoding, and the boxes of
// the solid ones.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

// An infinite map's extent grows over what it holds, in cells from its top-left, y down.
void TileLayers_extendContent(MapBuilder* self, double left, double top, double right,
                              double bottom) {
  // The first box is taken as it stands: whatever the four fields held before must not widen the
  // extent, and only haveContent tells that they are unset.
  if (!self->haveContent) {
    self->haveContent = true;
    self->contentLeft = left;
    self->contentTop = top;
    self->contentRight = right;
    self->contentBottom = bottom;
    return;
  }
  // From then on the extent only grows: columns -16 to 0 followed by 32 to 48 give -16 to 48, the
  // gap between them included.
  self->contentLeft = std::fmin(self->contentLeft, left);
  self->contentTop = std::fmin(self->contentTop, top);
  self->contentRight = std::fmax(self->contentRight, right);
  self->contentBottom = std::fmax(self->contentBottom, bottom);
}

namespace {

// One layer's or chunk's data, of columns x rows cells, whatever its encoding.
void readCells(MapBuilder* self, const json& layer, const std::string& layerPath, const json& data,
               const std::string& dataPath, int64_t columns, int64_t rows, int64_t firstColumn,
               int64_t firstRow, double offsetX, double offsetY, bool solid, bool* floor) {
  const uint64_t cells = static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows);
  // Only the pass with emit unset counts, so no cell is charged twice. The cap at 2^62 keeps the
  // cast from turning negative, and checking after each addition stops the sum before it can
  // overflow.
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
  // Ids already packed at four bytes each, as the JSON and XML parsers leave them. An XML layer
  // lands here whatever its encoding was, because cellsOf has undone it and the layer object
  // carries no encoding member.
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
        // The literal -0 parses as a signed integer and so fails the unsigned test, yet it is a
        // plain empty cell.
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
    // The first pass decodes and keeps the bytes; the second takes them back by position alone, so
    // both must reach the base64 data in the same order.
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
      // One filled cell is enough to count the whole chunk's rectangle, so the search stops there;
      // a chunk of empty cells leaves the extent alone.
      for (size_t i = 0; i < cells; ++i) {
        if ((idAt(i) & LEVEL_GID_MASK) != 0) {
          TileLayers_extendContent(
              self, static_cast<double>(firstColumn), static_cast<double>(firstRow),
              static_cast<double>(firstColumn + columns), static_cast<double>(firstRow + rows));
          break;
        }
      }
    }
    // Only the count matters here; boxes are placed in the second pass.
    if (solid && !self->tilesetsSay) {
      uint64_t filled = 0;
      for (size_t i = 0; i < cells; ++i) filled += (idAt(i) & LEVEL_GID_MASK) != 0 ? 1 : 0;
      // A layer that fills the whole of a finite map is reported as floor and adds no boxes.
      // Chunks pass a null floor, so they never take this way out.
      if (floor != nullptr && filled == cells && cells == self->mapCells && cells > 0) {
        *floor = true;
        return;
      }
      for (uint64_t i = 0; i < filled; ++i)
        SolidRules_addBox(self, dataPath, 0.0f, 0.0f, 1.0f, 1.0f);
      return;
    }
  }
  // Tiles sit on the map's grid, shifted by the layer's pixel offset; row 0 is the top.
  const double left = static_cast<double>(firstColumn) - self->originX + offsetX / self->tileWidth;
  // In tiles, with y up while the file's rows run down: with originY 5, row 2 and an offset of 8
  // pixels on 16-pixel tiles, top is 5 - 2 - 0.5 = 2.5.
  const double top = self->originY - static_cast<double>(firstRow) - offsetY / self->tileHeight;
  std::vector<uint32_t>* gids = nullptr;
  // The chunk goes to the layer record added last, so the caller must have pushed that record
  // first. The pointer to the ids is taken after the move, from the chunk that stays in the
  // vector.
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
    // In a layer 5 columns wide, cell 7 is column 2 of row 1, so its corner is left + 2, top - 1.
    const int64_t column = static_cast<int64_t>(i) % stride;
    const int64_t row = static_cast<int64_t>(i) / stride;
    SolidRules_putCell(self, dataPath, gid, left + static_cast<double>(column),
                       top - static_cast<double>(row));
  }
}

}  // namespace

// Feeds readCells one block at a time: each chunk of an infinite map, or a finite map's whole
// layer. It has to run after Tilesets_read, whose tilesetsSay decides how solid cells are judged.
void TileLayers_read(MapBuilder* self, const json& layer, const std::string& path, double offsetX,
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
      // The layer goes along with the chunk's data because encoding and compression are members of
      // the layer, not of the chunk.
      readCells(self, layer, path, requireMember(chunk, chunkPath, "data"), join(chunkPath, "data"),
                width, height, x, y, offsetX, offsetY, solid, nullptr);
    }
    return;
  }
  const int64_t width = requireInteger(layer, path, "width", 0, MAX_SIDE);
  const int64_t height = requireInteger(layer, path, "height", 0, MAX_SIDE);
  // A finite layer may leave out its position, which then is 0, 0; a chunk must give its own.
  const json* x = member(layer, "x");
  const json* y = member(layer, "y");
  const int64_t column = x == nullptr ? 0 : integerValue(*x, join(path, "x"), -MAX_SIDE, MAX_SIDE);
  const int64_t row = y == nullptr ? 0 : integerValue(*y, join(path, "y"), -MAX_SIDE, MAX_SIDE);
  readCells(self, layer, path, requireMember(layer, path, "data"), join(path, "data"), width,
            height, column, row, offsetX, offsetY, solid, floor);
}

}  // namespace level
}  // namespace veltrane
