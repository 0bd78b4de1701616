// A map drawn with its own tiles: exactly the tiles that overlap the view, against a scan of the
// whole map; each flip's texture corners; the pixels margin and spacing pick; layers, opacity and
// tile objects in order; shapes left off the art and outlined by F1 under its panel; a missing
// picture's tiles as boxes; a map without pictures as boxes; and frames that never grow the lists
// sized at load.
#include "view/LevelDrawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "view/Overlay.h"

using namespace veltrane;

namespace {

// The texture coordinate of a tile's edge at pixel edge of a picture size pixels across, moved
// inwards (direction 1 from a left or top edge, -1 from a right or bottom one) so that a
// fragment on the edge never samples the next tile of the sheet.
float inside(double edge, double size, int direction = 1) {
  return static_cast<float>((edge + direction * LEVEL_DRAWING_TEXEL_INSET) / size);
}

// The pictures the tests' maps name, by path; any other cannot be read.
bool fakeLoad(Image* out, const char* path, std::string* error) {
  struct Picture {
    const char* path;
    int width;
    int height;
  };
  static const Picture pictures[] = {
      {"t/sheet.png", 32, 16}, {"t/big.png", 64, 64}, {"t/spaced.png", 70, 36}};
  for (const Picture& p : pictures) {
    if (std::string(path) == p.path) {
      *out = Image{p.width, p.height, {}};
      return true;
    }
  }
  *error = std::string(path) + ": cannot be read: No such file or directory";
  return false;
}

// A tileset of tiles w x h pixels from picture (empty: none), with extra fields.
std::string tileset(int firstGid, const char* picture, int pictureWidth, int pictureHeight, int w,
                    int h, int columns, int count, const std::string& extra = "") {
  std::string s =
      "{\"firstgid\":" + std::to_string(firstGid) + ",\"name\":\"ts" + std::to_string(firstGid) +
      "\",\"tilewidth\":" + std::to_string(w) + ",\"tileheight\":" + std::to_string(h) +
      ",\"columns\":" + std::to_string(columns) + ",\"tilecount\":" + std::to_string(count);
  if (picture[0] != '\0') {
    s += std::string(",\"image\":\"") + picture +
         "\",\"imagewidth\":" + std::to_string(pictureWidth) +
         ",\"imageheight\":" + std::to_string(pictureHeight);
  }
  return s + extra + "}";
}

const char* const NOT_SOLID = R"(,"properties":[{"name":"collides","type":"bool","value":false}])";

// A tile layer of w x h cells; not solid unless said, so that any start is free.
std::string tileLayer(int w, int h, const std::vector<uint32_t>& gids, std::string extra = "",
                      bool solid = false) {
  if (!solid) {
    extra += NOT_SOLID;
  }
  std::string data;
  for (uint32_t g : gids) {
    data += (data.empty() ? "" : ",") + std::to_string(g);
  }
  return "{\"type\":\"tilelayer\",\"name\":\"tiles\",\"width\":" + std::to_string(w) +
         ",\"height\":" + std::to_string(h) + ",\"opacity\":1,\"visible\":true,\"data\":[" + data +
         "]" + extra + "}";
}

std::string objectLayer(const std::string& objects, const std::string& extra = "") {
  return "{\"type\":\"objectgroup\",\"name\":\"things\",\"opacity\":1,\"visible\":true,"
         "\"objects\":[" +
         objects + "]" + extra + "}";
}

// A map of w x h cells of 16 pixels, its folder t/, the start at pixel (x, y) in a layer of its
// own before the others.
std::string mapOf(int w, int h, const std::string& layers, const std::string& tilesets,
                  int startX = 0, int startY = 0) {
  const std::string start =
      objectLayer(R"({"id":99,"name":"start","point":true,"x":)" + std::to_string(startX) +
                      ",\"y\":" + std::to_string(startY) + "}",
                  NOT_SOLID);
  return "{\"type\":\"map\",\"orientation\":\"orthogonal\",\"width\":" + std::to_string(w) +
         ",\"height\":" + std::to_string(h) +
         ",\"tilewidth\":16,\"tileheight\":16,\"infinite\":false,\"layers\":[" + start + "," +
         layers + "],\"tilesets\":[" + tilesets + "]}";
}

struct Loaded {
  Level level;
  LevelDrawing drawing;
  std::vector<std::string> warnings;
};

void load(Loaded* out, const std::string& map) {
  std::string error;
  ASSERT_TRUE(Level_loadMemory(&out->level, map.data(), map.size(), "t/map.tmj", &error)) << error;
  LevelDrawing_build(&out->drawing, &out->level, fakeLoad, &out->warnings);
}

std::vector<sceneTile> tilesIn(const LevelDrawing* drawing, View view) {
  Scene scene{};
  Scene_begin(&scene, view);
  Scene_addLevelTiles(&scene, drawing);
  return scene.tiles;
}

TEST(LevelDrawing, DrawsExactlyTheTilesOverlappingTheViewInTheirOrder) {
  // 300 x 200 cells, holes every seventh; the origin is the map's centre, its top-left (-150, 100).
  const int w = 300;
  const int h = 200;
  std::vector<uint32_t> gids(static_cast<size_t>(w * h));
  for (size_t i = 0; i < gids.size(); ++i) {
    gids[i] = i % 7 == 3 ? 0u : static_cast<uint32_t>(1 + i % 2);
  }
  struct Geometry {
    const char* name;
    std::string tileset;
    float width;  // a tile's size in units
    float height;
    float offsetX;  // its offset in units, upwards
    float offsetY;
  };
  const Geometry geometries[] = {
      {"one cell", tileset(1, "sheet.png", 32, 16, 16, 16, 2, 2), 1.0f, 1.0f, 0.0f, 0.0f},
      // Two cells a side, bottom-left on the cell, moved 0.5 right and 0.25 up.
      {"larger and offset",
       tileset(1, "big.png", 64, 64, 32, 32, 2, 4, ",\"tileoffset\":{\"x\":8,\"y\":-4}"), 2.0f,
       2.0f, 0.5f, 0.25f},
  };
  const View views[] = {
      {true, -16.0f, 16.0f, -12.0f, 12.0f},       // the centre, on cell edges
      {true, -15.7f, 16.3f, -11.9f, 12.1f},       // between edges
      {true, -150.0f, -118.0f, 76.0f, 100.0f},    // the top-left corner
      {true, 130.25f, 162.25f, -112.5f, -88.5f},  // beyond the bottom-right corner
      {true, -400.0f, -368.0f, 0.0f, 24.0f},      // entirely left of the map
      {true, -200.0f, 200.0f, -150.0f, 150.0f},   // more than the whole map
  };
  for (const Geometry& g : geometries) {
    Loaded loaded;
    load(&loaded, mapOf(w, h, tileLayer(w, h, gids), g.tileset));
    ASSERT_TRUE(loaded.drawing.drawsTiles);
    for (const View& view : views) {
      SCOPED_TRACE(std::string(g.name) + " in view (" + std::to_string(view.left) + ", " +
                   std::to_string(view.bottom) + ")");
      // Every cell of the map, row by row from the top: those whose tile overlaps the open view.
      std::vector<Vector2> expected;
      for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
          if (gids[static_cast<size_t>(row * w + column)] == 0) {
            continue;
          }
          const float left = -150.0f + static_cast<float>(column) + g.offsetX;
          const float bottom = 100.0f - static_cast<float>(row) - 1.0f + g.offsetY;
          if (left + g.width > view.left && left < view.right && bottom + g.height > view.bottom &&
              bottom < view.top) {
            expected.push_back(Vector2{left, bottom});
          }
        }
      }
      const std::vector<sceneTile> tiles = tilesIn(&loaded.drawing, view);
      ASSERT_EQ(tiles.size(), expected.size());
      for (size_t i = 0; i < tiles.size(); ++i) {
        ASSERT_EQ(tiles[i].corners[0].x, expected[i].x) << i;
        ASSERT_EQ(tiles[i].corners[0].y, expected[i].y) << i;
        ASSERT_EQ(tiles[i].corners[2].x, expected[i].x + g.width) << i;
        ASSERT_EQ(tiles[i].corners[2].y, expected[i].y + g.height) << i;
        ASSERT_EQ(tiles[i].texture, 0);
      }
    }
  }
}

TEST(LevelDrawing, AnInfiniteMapsChunksInViewGiveTheSameTilesAsAScanOfThemAll) {
  // Chunks of 4 x 4 cells over 40 x 24 chunks (160 x 96 cells), one in three left out, at
  // negative chunk positions too.
  std::string chunks;
  for (int cy = -12; cy < 12; ++cy) {
    for (int cx = -20; cx < 20; ++cx) {
      if ((cx * 7 + cy * 3) % 3 == 0) {
        continue;
      }
      std::string data;
      for (int i = 0; i < 16; ++i) {
        data += (i == 0 ? "" : ",") + std::to_string((i + cx + cy) % 5 == 0 ? 0 : 1 + (i % 2));
      }
      chunks += (chunks.empty() ? "" : ",") + std::string("{\"x\":") + std::to_string(cx * 4) +
                ",\"y\":" + std::to_string(cy * 4) + ",\"width\":4,\"height\":4,\"data\":[" + data +
                "]}";
    }
  }
  std::string map = mapOf(4, 4,
                          "{\"type\":\"tilelayer\",\"name\":\"ground\",\"width\":4,\"height\":4,"
                          "\"opacity\":1,\"visible\":true,\"chunks\":[" +
                              chunks + "]" + NOT_SOLID + "}",
                          tileset(1, "big.png", 64, 64, 32, 32, 2, 4));
  map.replace(map.find("\"infinite\":false"), 16, "\"infinite\":true");
  Loaded loaded;
  load(&loaded, map);
  const LevelLayer& layer = loaded.level.layers[1];
  ASSERT_GT(layer.chunks.size(), 600u);
  ASSERT_EQ(loaded.drawing.chunkLayers.size(), 1u);
  const View views[] = {
      {true, -16.0f, 16.0f, -12.0f, 12.0f},
      {true, -70.3f, -38.3f, 20.6f, 44.6f},
      {true, 50.5f, 82.5f, -60.0f, -36.0f},
      {true, -100.0f, 100.0f, -80.0f, 80.0f},
  };
  for (const View& view : views) {
    SCOPED_TRACE(std::to_string(view.left) + ", " + std::to_string(view.bottom));
    // Every cell of every chunk, in the chunks' order: tiles 2 x 2 cells from the cell's corner.
    std::vector<Vector2> expected;
    for (const LevelTileChunk& chunk : layer.chunks) {
      for (int64_t row = 0; row < chunk.rows; ++row) {
        for (int64_t column = 0; column < chunk.columns; ++column) {
          if (chunk.gids[static_cast<size_t>(row * chunk.columns + column)] == 0) {
            continue;
          }
          const float left = chunk.topLeft.x + static_cast<float>(column);
          const float bottom = chunk.topLeft.y - static_cast<float>(row) - 1.0f;
          if (left + 2.0f > view.left && left < view.right && bottom + 2.0f > view.bottom &&
              bottom < view.top) {
            expected.push_back(Vector2{left, bottom});
          }
        }
      }
    }
    const std::vector<sceneTile> tiles = tilesIn(&loaded.drawing, view);
    ASSERT_EQ(tiles.size(), expected.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
      ASSERT_EQ(tiles[i].corners[0].x, expected[i].x) << i;
      ASSERT_EQ(tiles[i].corners[0].y, expected[i].y) << i;
    }
  }
}

TEST(LevelDrawing, FlipsTurnTheTilesPictureAsTheEditorDoes) {
  // Tile 2 of a 32 x 16 sheet: u from 0.5 to 1, v from 0 (its top row) to 1, each a hair inside.
  const float u0 = inside(16, 32), u1 = inside(32, 32, -1), v0 = inside(0, 16),
              v1 = inside(16, 16, -1);
  const uint32_t H = LEVEL_FLIPPED_HORIZONTALLY, V = LEVEL_FLIPPED_VERTICALLY,
                 D = LEVEL_FLIPPED_DIAGONALLY;
  struct Case {
    const char* name;
    uint32_t flags;
    float u[4];  // at the drawn bottom-left, bottom-right, top-right, top-left
    float v[4];
  };
  const Case cases[] = {
      {"as drawn", 0, {u0, u1, u1, u0}, {v1, v1, v0, v0}},
      {"mirrored left to right", H, {u1, u0, u0, u1}, {v1, v1, v0, v0}},
      {"mirrored top to bottom", V, {u0, u1, u1, u0}, {v0, v0, v1, v1}},
      {"half a turn", H | V, {u1, u0, u0, u1}, {v0, v0, v1, v1}},
      // The top-left shows the picture's bottom-left: a quarter turn clockwise.
      {"quarter turn clockwise", D | H, {u1, u1, u0, u0}, {v1, v0, v0, v1}},
      // The top-left shows the picture's top-right: a quarter turn the other way.
      {"quarter turn anticlockwise", D | V, {u0, u0, u1, u1}, {v0, v1, v1, v0}},
      {"x and y swapped", D, {u1, u1, u0, u0}, {v0, v1, v1, v0}},
      {"swapped the other way", D | H | V, {u0, u0, u1, u1}, {v1, v0, v0, v1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded;
    load(&loaded, mapOf(1, 1, tileLayer(1, 1, {2u | c.flags}),
                        tileset(1, "sheet.png", 32, 16, 16, 16, 2, 2)));
    const std::vector<sceneTile> tiles = tilesIn(&loaded.drawing, View{true, -2, 2, -2, 2});
    ASSERT_EQ(tiles.size(), 1u);
    // Flags change the picture, never where the tile is.
    EXPECT_EQ(tiles[0].corners[0].x, -0.5f);
    EXPECT_EQ(tiles[0].corners[0].y, -0.5f);
    EXPECT_EQ(tiles[0].corners[2].x, 0.5f);
    EXPECT_EQ(tiles[0].corners[2].y, 0.5f);
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(tiles[0].u[k], c.u[k]);
      EXPECT_EQ(tiles[0].v[k], c.v[k]);
    }
  }
}

TEST(LevelDrawing, MarginAndSpacingPickEachTilesPixels) {
  // 70 x 36 pixels: a margin of 2, tiles of 16 with 1 between them, four to a row, two rows.
  Loaded loaded;
  load(&loaded,
       mapOf(3, 1, tileLayer(3, 1, {1, 4, 7}),
             tileset(1, "spaced.png", 70, 36, 16, 16, 4, 8, ",\"margin\":2,\"spacing\":1")));
  const std::vector<sceneTile> tiles = tilesIn(&loaded.drawing, View{true, -4, 4, -4, 4});
  ASSERT_EQ(tiles.size(), 3u);
  struct Pixels {
    float x;
    float y;
  };
  // Tile ids 0, 3 and 6: (2, 2), (2 + 3 x 17, 2) and (2 + 2 x 17, 2 + 17).
  const Pixels expected[] = {{2, 2}, {53, 2}, {36, 19}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tiles[i].u[3], inside(expected[i].x, 70));
    EXPECT_EQ(tiles[i].v[3], inside(expected[i].y, 36));
    EXPECT_EQ(tiles[i].u[1], inside(expected[i].x + 16.0f, 70, -1));
    EXPECT_EQ(tiles[i].v[1], inside(expected[i].y + 16.0f, 36, -1));
  }
}

// Files from older versions of the editor name a sheet's picture without its size, and neither
// its columns nor its tile count: its tiles come from the picture as read, up to the next
// tileset's first id, and an id past the picture's last row shows nothing.
TEST(LevelDrawing, ASheetThatGivesNeitherItsCountNorItsPicturesSizeIsDrawnFromThePicture) {
  const std::string old =
      R"({"firstgid":1,"name":"old","tilewidth":16,"tileheight":16,"image":"sheet.png"})";
  Loaded loaded;
  load(&loaded, mapOf(3, 1, tileLayer(3, 1, {2, 3, 5}),
                      old + "," + tileset(5, "big.png", 64, 64, 16, 16, 4, 16)));
  const std::vector<sceneTile> tiles = tilesIn(&loaded.drawing, View{true, -4, 4, -4, 4});
  ASSERT_EQ(tiles.size(), 2u);
  // Id 2: the sheet's second tile, at the map's first cell.
  EXPECT_EQ(tiles[0].corners[0].x, -1.5f);
  EXPECT_EQ(tiles[0].u[0], inside(16, 32));
  EXPECT_EQ(tiles[0].v[0], inside(16, 16, -1));
  // Id 3 lies below the 32 x 16 picture; id 5 is the next tileset's first tile.
  EXPECT_EQ(tiles[1].corners[0].x, 0.5f);
  EXPECT_EQ(tiles[1].u[0], inside(0, 64));
  EXPECT_NE(tiles[1].texture, tiles[0].texture);
}

// A sheet's colour key clears its pixels of that colour, and only those, whatever their alpha;
// the same picture without the key is a texture of its own, its pixels untouched.
TEST(LevelDrawing, ASheetsTransparentColourIsNotDrawn) {
  const LevelImageLoader twoPixels = [](Image* out, const char*, std::string*) {
    *out = Image{2, 1, {255, 0, 255, 255, 255, 0, 254, 255}};
    return true;
  };
  const std::string keyed = R"({"firstgid":1,"name":"k","tilewidth":1,"tileheight":1,)"
                            R"("columns":2,"tilecount":2,"image":"two.png","imagewidth":2,)"
                            R"("imageheight":1,"transparentcolor":"#ff00ff"})";
  const std::string plain = R"({"firstgid":3,"name":"p","tilewidth":1,"tileheight":1,)"
                            R"("columns":2,"tilecount":2,"image":"two.png","imagewidth":2,)"
                            R"("imageheight":1})";
  const std::string map = mapOf(2, 1, tileLayer(2, 1, {1, 3}), keyed + "," + plain);
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadMemory(&level, map.data(), map.size(), "t/map.tmj", &error)) << error;
  EXPECT_EQ(level.tilesets.at(0).transparentColor, 0xffff00ffu);
  EXPECT_EQ(level.tilesets.at(1).transparentColor, 0u);
  LevelDrawing drawing{};
  std::vector<std::string> warnings;
  LevelDrawing_build(&drawing, &level, twoPixels, &warnings);
  ASSERT_EQ(drawing.textures.size(), 2u);
  const std::vector<uint8_t> cleared = {255, 0, 255, 0, 255, 0, 254, 255};
  const std::vector<uint8_t> untouched = {255, 0, 255, 255, 255, 0, 254, 255};
  EXPECT_EQ(drawing.textures[0].image.pixels, cleared);
  EXPECT_EQ(drawing.textures[1].image.pixels, untouched);
}

TEST(LevelDrawing, DrawsVisibleLayersAndTileObjectsInOrderWithTheirOpacity) {
  const std::string sheet = tileset(1, "sheet.png", 32, 16, 16, 16, 2, 2);
  // Floor at half opacity, a hidden layer, tile objects, then walls over them; 2 x 2 cells.
  const std::string layers =
      tileLayer(2, 2, {2, 2, 2, 2}, ",\"opacity\":0.5") + "," +
      tileLayer(2, 2, {1, 1, 1, 1}, ",\"visible\":false") + "," +
      objectLayer(R"({"id":1,"gid":1,"x":0,"y":16,"width":16,"height":16},)"
                  R"({"id":2,"gid":2,"x":16,"y":32,"width":16,"height":16,"visible":false},)"
                  R"({"id":3,"gid":2147483650,"x":16,"y":32,"width":32,"height":16})",
                  ",\"opacity\":0.25") +
      "," + tileLayer(2, 2, {0, 1, 0, 0});
  Loaded loaded;
  load(&loaded, mapOf(2, 2, layers, sheet));
  const std::vector<sceneTile> tiles = tilesIn(&loaded.drawing, View{true, -4, 4, -4, 4});
  ASSERT_EQ(tiles.size(), 7u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tiles[i].color.alpha, 0.5f);
    EXPECT_EQ(tiles[i].u[0], inside(16, 32));
  }
  // The first tile object: one cell at the map's top-left, its y the bottom.
  EXPECT_EQ(tiles[4].corners[0].x, -1.0f);
  EXPECT_EQ(tiles[4].corners[0].y, 0.0f);
  EXPECT_EQ(tiles[4].corners[2].x, 0.0f);
  EXPECT_EQ(tiles[4].corners[2].y, 1.0f);
  EXPECT_EQ(tiles[4].color.alpha, 0.25f);
  // The third, stretched to two cells wide and mirrored; the second is hidden.
  EXPECT_EQ(tiles[5].corners[0].x, 0.0f);
  EXPECT_EQ(tiles[5].corners[0].y, -1.0f);
  EXPECT_EQ(tiles[5].corners[2].x, 2.0f);
  EXPECT_EQ(tiles[5].corners[2].y, 0.0f);
  EXPECT_EQ(tiles[5].u[0], inside(32, 32, -1));
  EXPECT_EQ(tiles[5].u[1], inside(16, 32));
  // The wall over everything, at the top-right cell.
  EXPECT_EQ(tiles[6].corners[0].x, 0.0f);
  EXPECT_EQ(tiles[6].corners[0].y, 0.0f);
  EXPECT_EQ(tiles[6].color.alpha, 1.0f);
}

TEST(LevelDrawing, TileObjectsTurnAboutTheirBottomLeftCornerAndOnlyThoseInViewAreDrawn) {
  const std::string sheet = tileset(1, "sheet.png", 32, 16, 16, 16, 2, 2);
  // A 100 x 100 map; one object turned a quarter clockwise, one far from the view.
  const std::string objects =
      objectLayer(R"({"id":1,"gid":1,"x":800,"y":800,"width":32,"height":16,"rotation":90},)"
                  R"({"id":2,"gid":1,"x":0,"y":16,"width":16,"height":16})");
  Loaded turned;
  load(&turned, mapOf(100, 100, objects, sheet));
  const std::vector<sceneTile> near = tilesIn(&turned.drawing, View{true, -4, 4, -4, 4});
  ASSERT_EQ(near.size(), 1u);
  // Its bottom-left at the map's centre, (800, 800) pixels; two cells wide, then turned: its
  // bottom edge now runs down from there, its top-left corner one cell right of it.
  EXPECT_EQ(near[0].corners[0].x, 0.0f);
  EXPECT_EQ(near[0].corners[0].y, 0.0f);
  EXPECT_NEAR(near[0].corners[1].x, 0.0f, 1e-6f);
  EXPECT_NEAR(near[0].corners[1].y, -2.0f, 1e-6f);
  EXPECT_NEAR(near[0].corners[3].x, 1.0f, 1e-6f);
  EXPECT_NEAR(near[0].corners[3].y, 0.0f, 1e-6f);
  const std::vector<sceneTile> far = tilesIn(&turned.drawing, View{true, -50, -40, 40, 50});
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].corners[0].x, -50.0f);
  EXPECT_EQ(far[0].corners[0].y, 49.0f);
}

TEST(LevelDrawing, AMissingPictureIsOneWarningAndItsTilesAreDrawnAsBoxes) {
  const std::string sets = tileset(1, "sheet.png", 32, 16, 16, 16, 2, 2) + "," +
                           tileset(3, "gone.png", 32, 16, 16, 16, 2, 2);
  Loaded loaded;
  load(&loaded, mapOf(2, 1, tileLayer(2, 1, {1, 3}, ",\"opacity\":0.5"), sets));
  ASSERT_EQ(loaded.warnings.size(), 1u);
  EXPECT_EQ(loaded.warnings[0],
            "t/gone.png: cannot be read: No such file or directory; the tiles of tileset \"ts3\" "
            "are drawn as boxes");
  const std::vector<sceneTile> tiles = tilesIn(&loaded.drawing, View{true, -4, 4, -4, 4});
  ASSERT_EQ(tiles.size(), 6u);
  EXPECT_EQ(tiles[0].texture, 0);
  // The box: four border strips and its interior, as a map's boxes, at the layer's opacity.
  const float b = BORDER_WIDTH;
  const float expected[5][4] = {{0, -0.5f, b, 0.5f},
                                {1 - b, -0.5f, 1, 0.5f},
                                {0, -0.5f, 1, -0.5f + b},
                                {0, 0.5f - b, 1, 0.5f},
                                {b, -0.5f + b, 1 - b, 0.5f - b}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const sceneTile& t = tiles[1 + i];
    EXPECT_EQ(t.texture, -1);
    EXPECT_EQ(t.corners[0].x, expected[i][0]);
    EXPECT_EQ(t.corners[0].y, expected[i][1]);
    EXPECT_EQ(t.corners[2].x, expected[i][2]);
    EXPECT_EQ(t.corners[2].y, expected[i][3]);
    const Color c = i < 4 ? BORDER_COLOR : FILL_COLOR;
    EXPECT_EQ(t.color.red, c.red);
    EXPECT_EQ(t.color.green, c.green);
    EXPECT_EQ(t.color.blue, c.blue);
    EXPECT_EQ(t.color.alpha, 0.5f);
  }
}

// Shapes are the editor's outlines for its user, never art: a solid rectangle over the tiles adds
// no quad (it hid the art it stands for), and F1 outlines it as the solid box it is.
TEST(LevelDrawing, ObjectShapesAreNotDrawnOverTheArtAndF1OutlinesTheSolidOnes) {
  const std::string sheet = tileset(1, "sheet.png", 32, 16, 16, 16, 2, 2);
  // A solid layer's rectangle, and its ellipse and polygon (which the level skips, so that
  // drawn as boxes they would be walls that are not there); one of its rectangles that does not
  // collide; a rectangle in a layer that is not solid, which only the editor shows.
  const std::string layers =
      tileLayer(4, 4, std::vector<uint32_t>(16, 2)) + "," +
      objectLayer(R"({"id":1,"x":0,"y":0,"width":16,"height":8},)"
                  R"({"id":2,"x":16,"y":16,"width":16,"height":16,"ellipse":true},)"
                  R"({"id":5,"x":32,"y":32,"width":16,"height":16,"polygon":[{"x":0,"y":0},)"
                  R"({"x":16,"y":0},{"x":0,"y":16}]},)"
                  R"({"id":3,"x":0,"y":16,"width":8,"height":8,)"
                  R"("properties":[{"name":"collides","type":"bool","value":false}]})") +
      "," + objectLayer(R"({"id":4,"x":0,"y":0,"width":32,"height":32})", NOT_SOLID);
  Loaded loaded;
  load(&loaded, mapOf(4, 4, layers, sheet, 56, 56));
  const std::vector<sceneTile> tiles = tilesIn(&loaded.drawing, View{true, -4, 4, -4, 4});
  // The floor fills every cell, so it is not solid: the one box is the rectangle.
  ASSERT_EQ(loaded.level.staticObjects.size(), 1u);
  ASSERT_EQ(tiles.size(), 16u);
  for (const sceneTile& t : tiles) {
    EXPECT_EQ(t.texture, 0);
  }
  EXPECT_EQ(loaded.drawing.tilesInViewBound, 16u);
  // With F1, the rectangle's four edges in the overlay's yellow, and nothing else solid.
  CollisionGrid grid{};
  CollisionGrid_build(&grid, loaded.level.staticObjects.data(), 1);
  Simulation simulation{};
  Simulation_initLevel(&simulation, &grid, loaded.level.start);
  Overlay overlay{};
  Overlay_toggle(&overlay, 0.0, 0);
  Scene scene{};
  Scene_composeFrame(&scene, &simulation, &loaded.level.bounds, &loaded.drawing, &overlay, 800, 600,
                     0.0);
  std::vector<sceneLine> outline;
  for (const sceneLine& l : scene.lines) {
    if (l.color.red == OVERLAY_SOLID_COLOR.red && l.color.green == OVERLAY_SOLID_COLOR.green &&
        l.color.blue == OVERLAY_SOLID_COLOR.blue) {
      outline.push_back(l);
    }
  }
  ASSERT_EQ(outline.size(), 4u);
  EXPECT_EQ(outline[0].from.x, -2.0f);
  EXPECT_EQ(outline[0].from.y, 1.5f);
  EXPECT_EQ(outline[1].to.x, -1.0f);
  EXPECT_EQ(outline[1].to.y, 2.0f);
  EXPECT_EQ(scene.tiles.size(), 16u);
}

// The frame of a level whose map is loaded and played.
struct Played {
  Loaded loaded;
  CollisionGrid grid;
  Simulation simulation;
  Overlay overlay;
  Scene scene;
};

void play(Played* p, const std::string& map) {
  load(&p->loaded, map);
  CollisionGrid_build(&p->grid, p->loaded.level.staticObjects.data(),
                      static_cast<int>(p->loaded.level.staticObjects.size()));
  Simulation_initLevel(&p->simulation, &p->grid, p->loaded.level.start);
  Scene_reserveFor(&p->scene, &p->loaded.drawing);
}

// Behind the tiles, the map's own background colour (its alpha over black); a map drawn as
// boxes keeps the black, whatever colour it names.
TEST(LevelDrawing, AMapWithPicturesIsClearedToItsBackgroundColour) {
  const std::string sheet = tileset(1, "sheet.png", 32, 16, 16, 16, 2, 2);
  const std::string boxes = R"({"firstgid":1,"name":"b","tilewidth":16,"tileheight":16,)"
                            R"("tilecount":1,"columns":0,"tiles":[]})";
  struct Case {
    const char* name;
    const char* colour;
    const std::string* tilesets;
    Color expected;
  };
  const Case cases[] = {
      {"opaque", "#ff3366", &sheet, Color{1.0f, 0.2f, 0.4f, 1.0f}},
      {"half transparent", "#80ff0000", &sheet, Color{128.0f / 255.0f, 0.0f, 0.0f, 1.0f}},
      {"none", nullptr, &sheet, Color{0.0f, 0.0f, 0.0f, 0.0f}},
      {"without pictures", "#ff3366", &boxes, Color{0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string map = mapOf(1, 1, tileLayer(1, 1, {1}), *c.tilesets);
    if (c.colour != nullptr)
      map.insert(1, std::string("\"backgroundcolor\":\"") + c.colour + "\",");
    Loaded loaded;
    load(&loaded, map);
    EXPECT_EQ(loaded.drawing.background.red, c.expected.red);
    EXPECT_EQ(loaded.drawing.background.green, c.expected.green);
    EXPECT_EQ(loaded.drawing.background.blue, c.expected.blue);
  }
}

TEST(LevelDrawing, AMapWithoutPicturesIsDrawnAsItsBoxes) {
  Played p{};
  play(&p, mapOf(4, 3, tileLayer(4, 3, {1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}, "", true),
                 tileset(1, "", 0, 0, 16, 16, 1, 1), 24, 24));
  EXPECT_FALSE(p.loaded.drawing.drawsTiles);
  EXPECT_TRUE(p.loaded.warnings.empty());
  Scene_composeFrame(&p.scene, &p.simulation, &p.loaded.level.bounds, &p.loaded.drawing, &p.overlay,
                     800, 600, 0.0);
  Scene boxes{};
  Scene_begin(&boxes, p.scene.view);
  Scene_addWorld(&boxes, &p.simulation);
  EXPECT_TRUE(p.scene.tiles.empty());
  ASSERT_EQ(p.scene.rects.size(), boxes.rects.size());
  EXPECT_EQ(p.scene.rects.size(), 10u * 5u + 1u);
  for (size_t i = 0; i < boxes.rects.size(); ++i) {
    EXPECT_EQ(p.scene.rects[i].left, boxes.rects[i].left);
    EXPECT_EQ(p.scene.rects[i].top, boxes.rects[i].top);
  }
}

TEST(LevelDrawing, OverTilesTheBoxesAreNotDrawnAndTheOverlayOutlinesThem) {
  Played p{};
  play(&p, mapOf(4, 3, tileLayer(4, 3, {1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}, "", true),
                 tileset(1, "sheet.png", 32, 16, 16, 16, 2, 2), 24, 24));
  Scene_composeFrame(&p.scene, &p.simulation, &p.loaded.level.bounds, &p.loaded.drawing, &p.overlay,
                     800, 600, 0.0);
  EXPECT_EQ(p.scene.tiles.size(), 10u);
  // Only the moving box among the rectangles, and no lines without the overlay.
  ASSERT_EQ(p.scene.rects.size(), 1u);
  EXPECT_EQ(p.scene.rects[0].color.green, MOVING_BOX_COLOR.green);
  EXPECT_TRUE(p.scene.lines.empty());
  Overlay_toggle(&p.overlay, 0.0, 0);
  Scene_composeFrame(&p.scene, &p.simulation, &p.loaded.level.bounds, &p.loaded.drawing, &p.overlay,
                     800, 600, 0.0);
  int outlines = 0;
  for (const sceneLine& l : p.scene.lines) {
    outlines += l.color.blue == OVERLAY_SOLID_COLOR.blue &&
                l.color.red == OVERLAY_SOLID_COLOR.red &&
                l.color.green == OVERLAY_SOLID_COLOR.green;
  }
  EXPECT_EQ(outlines, 10 * 4);
  // The first solid box, the top-left cell: its outline's first edge is its bottom.
  EXPECT_EQ(p.scene.lines[0].from.x, -2.0f);
  EXPECT_EQ(p.scene.lines[0].from.y, 0.5f);
  EXPECT_EQ(p.scene.lines[0].to.x, -1.0f);
  EXPECT_EQ(p.scene.lines[0].to.y, 0.5f);
}

// F1 over tiles: the outlines of the walls that run under the panel stop at its edge, a pixel out,
// so that its text is read over black; the rest of each wall stays outlined.
TEST(LevelDrawing, OutlinesStopAtThePanelsEdge) {
  const int w = 32;
  const int h = 24;
  std::vector<uint32_t> ring(static_cast<size_t>(w * h), 0);
  for (int row = 0; row < h; ++row) {
    for (int column = 0; column < w; ++column) {
      const bool edge = row == 0 || row == h - 1 || column == 0 || column == w - 1;
      ring[static_cast<size_t>(row * w + column)] = edge ? 1 : 0;
    }
  }
  Played p{};
  play(&p, mapOf(w, h, tileLayer(w, h, ring, "", true),
                 tileset(1, "sheet.png", 32, 16, 16, 16, 2, 2), w * 8 + 8, h * 8 + 8));
  Overlay_toggle(&p.overlay, 0.0, 0);
  Scene_composeFrame(&p.scene, &p.simulation, &p.loaded.level.bounds, &p.loaded.drawing, &p.overlay,
                     800, 600, 0.0);
  const sceneRect panel = Overlay_panelRect(&p.overlay, &p.simulation, p.scene.view, 800, 600);
  // 25 pixels a unit: the panel grown by a pixel each way.
  const float pixel = 1.0f / 25.0f;
  const sceneRect kept{panel.left - pixel, panel.bottom - pixel, panel.right + pixel,
                       panel.top + pixel, panel.color};
  ASSERT_LT(kept.left, -15.0f);
  int outlines = 0;
  int endingOnTheEdge = 0;
  for (const sceneLine& l : p.scene.lines) {
    if (l.color.red != OVERLAY_SOLID_COLOR.red || l.color.blue != OVERLAY_SOLID_COLOR.blue) {
      continue;
    }
    ++outlines;
    // An edge is a segment along one axis: none may pass through the kept rectangle's inside.
    const float left = std::min(l.from.x, l.to.x);
    const float right = std::max(l.from.x, l.to.x);
    const float bottom = std::min(l.from.y, l.to.y);
    const float top = std::max(l.from.y, l.to.y);
    EXPECT_FALSE(left < kept.right && right > kept.left && bottom < kept.top && top > kept.bottom)
        << l.from.x << ", " << l.from.y << " to " << l.to.x << ", " << l.to.y;
    endingOnTheEdge += l.to.x == kept.left || l.to.x == kept.right || l.from.x == kept.right ||
                       l.to.y == kept.bottom || l.from.y == kept.bottom;
  }
  EXPECT_GT(outlines, 0);
  // The left wall's right edge and the top wall's bottom edge at least run into it.
  EXPECT_GE(endingOnTheEdge, 2);
}

// A platformer's frame, as the demo composes it after a few steps: over a map drawn with its
// tiles, the lift where it has moved to (a rectangle as a box, a tile object as its tile, never
// where it started), the walker, and the player's box last; F1 outlines the floor and the lift
// where it is. The same map without its picture keeps the boxes' frame: the world, the player's
// box, then the walker.
TEST(LevelDrawing, APlatformersMapIsDrawnWithItsTilesAndWhatMovesOverThem) {
  // The lift as a rectangle (its top-left corner given), or as a tile object of the sheet's
  // second tile (its bottom-left corner given): the same box either way.
  const std::string rectangleLift = R"({"id":1,"type":"platform","x":16,"y":8,)";
  const std::string tileLift = R"({"id":1,"type":"platform","gid":2,"x":16,"y":16,)";
  const std::string liftRest = R"("width":32,"height":8,)"
                               R"("properties":[{"name":"dx","type":"float","value":2},)"
                               R"({"name":"steps","type":"int","value":4}]},)"
                               R"({"id":2,"type":"walker","x":96,"y":32,"width":16,"height":16})";
  const std::string floor = tileLayer(8, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1},
                                      "", true);
  struct Case {
    const char* name;
    const char* picture;
    bool liftIsATile;
  };
  const Case cases[] = {{"drawn with its tiles", "sheet.png", false},
                        {"drawn with its tiles, the lift a tile object", "sheet.png", true},
                        {"without a picture", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string objects =
        objectLayer((c.liftIsATile ? tileLift : rectangleLift) + liftRest, NOT_SOLID);
    std::string map =
        mapOf(8, 4, floor + "," + objects, tileset(1, c.picture, 32, 16, 16, 16, 2, 2), 56, 40);
    map.insert(1, R"("properties":[{"name":"platformer","type":"bool","value":true}],)");
    Loaded loaded;
    load(&loaded, map);
    ASSERT_TRUE(Platformer_wanted(&loaded.level));
    const bool tiles = c.picture[0] != '\0';
    ASSERT_EQ(loaded.drawing.drawsTiles, tiles);
    static Platformer platformer;
    Platformer_build(&platformer, &loaded.level, PLATFORMER_RULES_CLASSIC);
    // As the demo starts it: what the world moves is drawn where it is.
    LevelDrawing_drawWhereItIs(&loaded.drawing, platformer.platforms[0].object);
    LevelDrawing_drawWhereItIs(&loaded.drawing, platformer.walkers[0].object);
    Overlay overlay{};
    Overlay_toggle(&overlay, 0.0, 0);
    for (int i = 0; i < 3; ++i) {
      Platformer_step(&platformer);
      Overlay_noteWorldStep(&overlay, &platformer.world, 0, &platformer.playerStepped);
    }
    Simulation simulation{};
    simulation.box = *Platformer_player(&platformer);
    simulation.staticObjects = platformer.drawn.data();
    simulation.numberOfStaticObjects = static_cast<int>(platformer.drawn.size());
    simulation.steps = platformer.steps;
    ASSERT_EQ(platformer.platforms.size(), 1u);
    ASSERT_EQ(platformer.walkers.size(), 1u);
    const staticObject lift = platformer.drawn[static_cast<size_t>(platformer.platforms[0].index)];
    // Three of its four steps to the right, half a unit each.
    EXPECT_EQ(lift.position.x, -4.0f + 1.0f + 1.5f);
    const movingObject& walker =
        *CollisionWorld_moverAt(&platformer.world, platformer.walkers[0].mover);

    Overlay hidden{};
    Scene scene{};
    Scene_composePlatformerFrame(&scene, &simulation, &platformer, &loaded.level.bounds,
                                 &loaded.drawing, &hidden, 800, 600, 0.0);
    std::vector<sceneRect> expected;
    if (tiles) {
      // The floor's eight tiles; a tile lift's one tile after them where the lift is now, and
      // none where it started.
      ASSERT_EQ(scene.tiles.size(), c.liftIsATile ? 9u : 8u);
      for (const sceneTile& t : scene.tiles) {
        EXPECT_EQ(t.texture, 0);
      }
      if (c.liftIsATile) {
        const sceneTile& t = scene.tiles.back();
        EXPECT_EQ(t.corners[0].x, lift.position.x);
        EXPECT_EQ(t.corners[0].y, lift.position.y);
        EXPECT_EQ(t.corners[2].x, lift.position.x + 2.0f);
        EXPECT_EQ(t.corners[2].y, lift.position.y + 0.5f);
        EXPECT_EQ(t.u[0], inside(16.0, 32.0));
      } else {
        Scene lifted{};
        Scene_addStaticObject(&lifted, lift);
        expected = lifted.rects;
      }
      expected.push_back(sceneRect{walker.position.x, walker.position.y,
                                   walker.position.x + walker.width,
                                   walker.position.y + walker.height, WALKER_COLOR});
      Scene box{};
      Scene_addMovingBox(&box, &simulation);
      expected.push_back(box.rects[0]);
    } else {
      EXPECT_TRUE(scene.tiles.empty());
      Scene world{};
      Scene_begin(&world, scene.view);
      Scene_addWorld(&world, &simulation);
      expected = world.rects;
      expected.push_back(sceneRect{walker.position.x, walker.position.y,
                                   walker.position.x + walker.width,
                                   walker.position.y + walker.height, WALKER_COLOR});
    }
    ASSERT_EQ(scene.rects.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(scene.rects[i].left, expected[i].left);
      EXPECT_EQ(scene.rects[i].bottom, expected[i].bottom);
      EXPECT_EQ(scene.rects[i].right, expected[i].right);
      EXPECT_EQ(scene.rects[i].top, expected[i].top);
      EXPECT_EQ(scene.rects[i].color.red, expected[i].color.red);
      EXPECT_EQ(scene.rects[i].color.green, expected[i].color.green);
    }
    EXPECT_TRUE(scene.lines.empty());

    // F1: over tiles the floor's box and the lift where it is are outlined; the panel counts the
    // player's last step (falling onto the floor, which stops it) from the world.
    Scene_composePlatformerFrame(&scene, &simulation, &platformer, &loaded.level.bounds,
                                 &loaded.drawing, &overlay, 800, 600, 0.0);
    bool liftOutlined = false;
    int outlines = 0;
    for (const sceneLine& l : scene.lines) {
      if (l.color.red == OVERLAY_SOLID_COLOR.red && l.color.blue == OVERLAY_SOLID_COLOR.blue) {
        ++outlines;
        liftOutlined |= l.from.x == lift.position.x && l.from.y == lift.position.y;
      }
    }
    EXPECT_EQ(outlines, tiles ? 4 * static_cast<int>(platformer.drawn.size()) : 0);
    EXPECT_EQ(liftOutlined, tiles);
    bool counted = false;
    for (const sceneText& t : scene.texts) {
      counted |= std::string(t.text).rfind("boxes tested  ", 0) == 0 &&
                 std::string(t.text).find("(in the step's reach)") != std::string::npos &&
                 std::string(t.text) != "boxes tested  0 (in the step's reach)";
    }
    EXPECT_TRUE(counted);
  }
}

TEST(LevelDrawing, FramesAnywhereOnABigMapNeverGrowTheListsSizedAtLoad) {
  const int w = 400;
  const int h = 300;
  std::vector<uint32_t> gids(static_cast<size_t>(w * h), 1);
  for (int row = 1; row + 1 < h; ++row) {
    for (int column = 1; column + 1 < w; ++column) {
      gids[static_cast<size_t>(row * w + column)] = (row * column) % 5 == 1 ? 1 : 0;
    }
  }
  // A picture that is missing too: its tiles become five quads each.
  const std::string sets = tileset(1, "gone.png", 32, 16, 16, 16, 2, 2);
  Played p{};
  // The start at the centre of the cell right of and below the map's centre, which is free.
  play(&p, mapOf(w, h, tileLayer(w, h, gids, "", true) + "," + tileLayer(w, h, gids), sets,
                 w * 8 + 8, h * 8 + 8));
  Overlay_toggle(&p.overlay, 0.0, 0);
  const size_t tiles = p.scene.tiles.capacity();
  const size_t lines = p.scene.lines.capacity();
  ASSERT_GT(tiles, 0u);
  // The widest window sized for, and a few ordinary ones, all over the map.
  const uint32_t windows[][2] = {{800, 600}, {1920, 480}, {600, 800}, {4000, 1000}};
  for (const auto& window : windows) {
    for (float x = -210.0f; x <= 210.0f; x += 13.0f) {
      for (float y = -160.0f; y <= 160.0f; y += 17.0f) {
        p.simulation.box.position = Vector2{x, y};
        Scene_composeFrame(&p.scene, &p.simulation, &p.loaded.level.bounds, &p.loaded.drawing,
                           &p.overlay, window[0], window[1], 0.0);
        ASSERT_EQ(p.scene.tiles.capacity(), tiles) << x << ", " << y;
        ASSERT_EQ(p.scene.lines.capacity(), lines) << x << ", " << y;
      }
    }
  }
}

}  // namespace
