// LDtk projects: the editor's own samples, and small projects written out here for each rule (the
// IntGrid values, the run merge, entities and fields, tiles and their layers, choosing a level)
// and each kind of bad file with the line it gets.
#include <veltrane/Level.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace veltrane;
using json = nlohmann::json;

#ifndef VELTRANE_SOURCE_DIR
#error "VELTRANE_SOURCE_DIR must name the source tree, to find tests/level/ldtk/"
#endif

namespace {

// Ends in a slash, so a sample's file name, and the image paths expected below, can be appended
// directly.
const std::string SAMPLES = VELTRANE_SOURCE_DIR "/tests/level/ldtk/";

// A layer instance of the given type on a 16-pixel grid of columns x rows cells.
json layerOf(const char* type, const char* name, int definition, int columns, int rows) {
  // The cell, tile and entity arrays are all present but empty, so a test fills just the one its
  // layer type uses and the rest add nothing. The tileset is null until a test names one; a layer
  // with tiles needs it, or the load fails.
  return json{{"__type", type},
              {"__identifier", name},
              {"layerDefUid", definition},
              {"__gridSize", 16},
              {"__cWid", columns},
              {"__cHei", rows},
              {"__pxTotalOffsetX", 0},
              {"__pxTotalOffsetY", 0},
              {"__opacity", 1},
              {"visible", true},
              {"__tilesetDefUid", nullptr},
              {"intGridCsv", json::array()},
              {"autoLayerTiles", json::array()},
              {"gridTiles", json::array()},
              {"entityInstances", json::array()}};
}

// Rows of cells from the top: '#' walls (1), '=' one-way (2), 'L' a ladder (3), 'u' a value with
// no name (4), '9' a value the definition does not list; anything else empty.
json intGridOf(const std::vector<std::string>& rows) {
  // The first row gives the width of the layer. The cells go into one flat array, row after row,
  // so there must be at least one row and all rows must be equally long, or later cells would
  // shift and the count would not match the size.
  const int columns = static_cast<int>(rows[0].size());
  json layer = layerOf("IntGrid", "Walls", 1, columns, static_cast<int>(rows.size()));
  for (const std::string& row : rows) {
    for (char c : row) {
      const int value = c == '#'   ? 1
                        : c == '=' ? 2
                        : c == 'L' ? 3
                        : c == 'u' ? 4
                        : c == '9' ? 9
                                   : 0;
      layer["intGridCsv"].push_back(value);
    }
  }
  return layer;
}

// The position is that of the pivot, not of the corner. A 16 x 32 entity at (64, 96) with pivot
// (0.5, 1) has its top left at (64 - 8, 96 - 32) = (56, 64), in pixels with y downwards.
json entityOf(const char* name, int x, int y, int width, int height, double pivotX, double pivotY) {
  return json{{"__identifier", name}, {"px", {x, y}},     {"__pivot", {pivotX, pivotY}},
              {"width", width},       {"height", height}, {"fieldInstances", json::array()}};
}

// The source pixel follows from the tile number on a sheet four tiles wide: tile 6 is column 2,
// row 1, at (32, 16). In the flips, 1 mirrors across, 3 mirrors both ways, and 4 or more is
// refused by the reader.
json tileOf(int x, int y, int t, int flips) {
  return json{
      {"px", {x, y}}, {"src", {(t % 4) * 16, (t / 4) * 16}}, {"f", flips}, {"t", t}, {"a", 1}};
}

// A project of one level, columns x rows cells of 16 pixels, whose layers (top first) are given.
json projectOf(int columns, int rows, const json& layers, const char* identifier = "First") {
  json project;
  project["jsonVersion"] = "1.5.3";
  project["externalLevels"] = false;
  project["worlds"] = json::array();
  // The layer uids 1, 2 and 3 are the definitions the tests pass to layerOf, and 7 is the
  // tileset's. The IntGrid values are listed as 1, 3, 2, 4, so a reader that took a value for its
  // place in the list would mistake the ladder for the one-way cell. The sheet of 64 x 32 pixels
  // holds 4 x 2 tiles of 16, numbered 0 to 7.
  project["defs"] = {{"layers",
                      {{{"uid", 1},
                        {"identifier", "Walls"},
                        {"__type", "IntGrid"},
                        {"intGridValues",
                         {{{"value", 1}, {"identifier", "walls"}},
                          {{"value", 3}, {"identifier", "Ladder"}},
                          {{"value", 2}, {"identifier", "One_Way"}},
                          {{"value", 4}, {"identifier", nullptr}}}}},
                       {{"uid", 2},
                        {"identifier", "Things"},
                        {"__type", "Entities"},
                        {"intGridValues", json::array()}},
                       {{"uid", 3},
                        {"identifier", "Art"},
                        {"__type", "Tiles"},
                        {"intGridValues", json::array()}}}},
                     {"tilesets",
                      {{{"uid", 7},
                        {"identifier", "Sheet"},
                        {"relPath", "art/sheet.png"},
                        {"pxWid", 64},
                        {"pxHei", 32},
                        {"tileGridSize", 16},
                        {"spacing", 0},
                        {"padding", 0}}}}};
  // The outer braces make an array and the next pair its one level. The JSON library reads a
  // braced list as an object only when each element is a pair starting with a string, so dropping
  // a pair of braces would change the shape of the project.
  project["levels"] = {{{"identifier", identifier},
                        {"pxWid", columns * 16},
                        {"pxHei", rows * 16},
                        {"__bgColor", "#102030"},
                        {"fieldInstances", json::array()},
                        {"layerInstances", layers},
                        {"externalRelPath", nullptr}}};
  return project;
}

// The project goes through its text form, so the parser is tested along with the reader. The name
// is not opened as a file: it appears in the messages, and a "#" after .ldtk in it picks the
// level.
bool load(Level* level, const json& project, const char* name, std::string* error) {
  const std::string text = project.dump();
  return Level_loadMemory(level, text.data(), text.size(), name, error);
}

// The plain reference for the merge: one 1 x 1 box for each matching cell, in row order from the
// top. The level's middle is the origin and y points up, while rows count down, and a position is
// a box's lower left corner. In a room of 16 x 16 the first cell of the first row is at (-8, 7).
std::vector<staticObject> cellBoxes(const std::vector<std::string>& rows, char wanted) {
  std::vector<staticObject> boxes;
  const float halfWidth = static_cast<float>(rows[0].size()) * 0.5f;
  const float halfHeight = static_cast<float>(rows.size()) * 0.5f;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (rows[r][c] == wanted) {
        boxes.push_back(staticObject{
            {static_cast<float>(c) - halfWidth, halfHeight - static_cast<float>(r) - 1.0f},
            1.0f,
            1.0f});
      }
    }
  }
  return boxes;
}

// Takes p as the lower left corner of a 1 x 1 box. The comparisons are strict, so boxes that only
// touch do not overlap: with p at (0, 0), a box whose left side is at x = 1 is clear of it. A
// start resting on a floor therefore counts as free.
bool overlaps(const std::vector<staticObject>& boxes, Vector2 p) {
  for (const staticObject& s : boxes) {
    if (p.x < s.position.x + s.width && s.position.x < p.x + 1.0f &&
        p.y < s.position.y + s.height && s.position.y < p.y + 1.0f)
      return true;
  }
  return false;
}

// Steps a 1 x 1 box against both lists from many starts and velocities, and gives the first
// difference in a bit of the end position or velocity, or an empty string. Half the probes
// start on a 1/8 grid with velocities on a 1/16 grid, so that contacts begin at exactly the same
// moment; the other half nudge those by a few units in the last place, so that contacts begin
// less than the tie window apart.
std::string firstDifference(const std::vector<staticObject>& a, const std::vector<staticObject>& b,
                            float halfWidth, float halfHeight) {
  // A fixed seed gives the same probes in every run, so a reported difference can be repeated. The
  // unsigned arithmetic wraps by definition, and the shift drops the low bits, which repeat after
  // short periods in a generator of this kind.
  uint32_t seed = 12345u;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // Moves the value by -4 to 4 neighbouring floats. An even probe returns early and draws no
  // number. A zero velocity nudged by one step becomes the smallest float above or below zero, so
  // even a box at rest on an axis gets a tiny motion.
  auto nudged = [&next](float value, bool nudge) {
    if (!nudge) return value;
    const int steps = static_cast<int>(next() % 9) - 4;
    float out = value;
    for (int i = 0; i < std::abs(steps); ++i)
      out = std::nextafter(out, steps > 0 ? HUGE_VALF : -HUGE_VALF);
    return out;
  };
  for (int probe = 0; probe < 200000; ++probe) {
    const bool nudge = probe % 2 == 1;
    // Draws a whole number of eighths across the level. With a half width of 8 it is 0 to 127,
    // which gives starts from -8 to 7.875, so some boxes begin partly over the outer walls and are
    // dropped by the overlap check.
    const float startX =
        static_cast<float>(static_cast<int>(next() % static_cast<uint32_t>(16.0f * halfWidth))) *
            0.125f -
        halfWidth;
    const float startY =
        static_cast<float>(static_cast<int>(next() % static_cast<uint32_t>(16.0f * halfHeight))) *
            0.125f -
        halfHeight;
    const Vector2 start{nudged(startX, nudge), nudged(startY, nudge)};
    // Only the first list is asked, which is enough because the callers pass two lists that cover
    // the same area, cut up differently. A skipped start still counts as one of the 200000 probes.
    if (overlaps(a, start)) continue;
    // The draw is -24 to 24 sixteenths, so a box moves up to 1.5 units a step on each axis, more
    // than its own width. It can reach several cells in one step, where the order of contacts
    // matters.
    const Vector2 velocity{
        nudged(static_cast<float>(static_cast<int>(next() % 49) - 24) * 0.0625f, nudge),
        nudged(static_cast<float>(static_cast<int>(next() % 49) - 24) * 0.0625f, nudge)};
    movingObject moverA{};
    moverA.width = 1.0f;
    moverA.height = 1.0f;
    moverA.lastPosition = start;
    moverA.velocity = velocity;
    // The collision call gets a box that has already moved: the last position is the start, and
    // the position is the start plus one step's velocity. The second mover is copied before either
    // is resolved, so both begin with the same bits.
    moverA.position = Vector2{start.x + velocity.x, start.y + velocity.y};
    movingObject moverB = moverA;
    resolveCollisions(&moverA, a.data(), static_cast<int>(a.size()));
    resolveCollisions(&moverB, b.data(), static_cast<int>(b.size()));
    // Compares bytes rather than values, so 0 and -0 count as different here although == would
    // call them equal.
    if (std::memcmp(&moverA.position, &moverB.position, sizeof(Vector2)) != 0 ||
        std::memcmp(&moverA.velocity, &moverB.velocity, sizeof(Vector2)) != 0) {
      char text[240];
      // Nine significant digits are enough to tell any two different floats apart, so a difference
      // in the last bit shows in the message.
      std::snprintf(text, sizeof text,
                    "from (%.9g, %.9g) by (%.9g, %.9g): (%.9g, %.9g) against (%.9g, %.9g)",
                    static_cast<double>(start.x), static_cast<double>(start.y),
                    static_cast<double>(velocity.x), static_cast<double>(velocity.y),
                    static_cast<double>(moverA.position.x), static_cast<double>(moverA.position.y),
                    static_cast<double>(moverB.position.x), static_cast<double>(moverB.position.y));
      return text;
    }
  }
  return "";
}

// Floors one cell thick, thick walls, steps, a one-cell corridor, a block with a hollow.
const std::vector<std::string> ROOM = {
    "################", "#..............#", "#..........#####", "#..###.....#####",
    "#..###.........#", "#..###...#.....#", "#.......##.....#", "###...####..####",
    "#..............#", "#...#######....#", "#...#.....#....#", "#...#######..#.#",
    "#............###", "################", "################", "################",
};

// ---- The editor's samples ----

TEST(LevelLdtk, EverySampleLevelLoadsAndPlaysFromAFreeStart) {
  struct sample {
    const char* file;
    std::vector<std::string> levels;
  };
  const std::vector<sample> samples = {
      {"AutoLayers_1_basic.ldtk", {"AutoLayer"}},
      {"Entities.ldtk", {"Entities_demo"}},
      {"SeparateLevelFiles.ldtk", {"World_Level_0", "World_Level_1", "World_Level_2"}},
      {"Test_file_for_API_showing_all_features.ldtk",
       {"Everything", "Autolayer", "Tiles_and_intgrid", "Background_image"}},
      {"Typical_2D_platformer_example.ldtk",
       {"Your_typical_2D_platformer", "Top", "Bottom", "World_Level_3"}},
  };
  for (const sample& s : samples) {
    for (const std::string& identifier : s.levels) {
      // A "#" and an identifier after the file name pick one level, so each level of a project is
      // loaded on its own rather than just the first.
      const std::string path = SAMPLES + s.file + "#" + identifier;
      SCOPED_TRACE(path);
      Level level{};
      std::string error;
      ASSERT_TRUE(Level_loadFile(&level, path.c_str(), &error)) << error;
      EXPECT_EQ(level.identifier, identifier);
      // The list of levels belongs to the project, not to the level that was picked, so it has the
      // same length for each identifier.
      EXPECT_EQ(level.projectLevels.size(), s.levels.size());
      EXPECT_FALSE(level.staticObjects.empty());
      EXPECT_FALSE(overlaps(level.staticObjects, level.start));
      // Notes are allowed and only warnings fail. World_Level_1, for one, gets a note that its
      // centre is inside a solid box and its start was moved.
      for (const std::string& warning : level.warnings) {
        EXPECT_EQ(warning.find("warning"), std::string::npos) << warning;
      }
    }
  }
}

TEST(LevelLdtk, SamplesPlaceTheStartTheirTilesAndTheirEntities) {
  Level level{};
  std::string error;
  const std::string path = SAMPLES + "Typical_2D_platformer_example.ldtk";
  ASSERT_TRUE(Level_loadFile(&level, path.c_str(), &error)) << error;
  // The first level plays. Player: 24 x 24 pixels, pivot at the middle of its bottom, at
  // (184, 208) in an 848 x 336 level of 16-pixel cells: its middle is (184, 196).
  EXPECT_EQ(level.identifier, "Your_typical_2D_platformer");
  // The start is the lower left corner of the 1 x 1 box, so half a unit is added to get its
  // middle. The level's middle is at pixel (424, 168), which gives x = -240 / 16 = -15 and y = -28
  // / 16 = -1.75, with y turned to point up.
  EXPECT_EQ(level.start.x + 0.5f, (184.0f - 424.0f) / 16.0f);
  EXPECT_EQ(level.start.y + 0.5f, (168.0f - 196.0f) / 16.0f);
  EXPECT_EQ(level.tileWidth, 16.0f);
  // Only the top byte, the alpha, is checked: the colour must be opaque whatever the sample's own
  // colour is.
  EXPECT_EQ(level.backgroundColor & 0xFF000000u, 0xFF000000u);
  ASSERT_EQ(level.tilesets.size(), 2u);
  // The image path in a project is relative to the project, so the loaded one has the project's
  // folder in front.
  EXPECT_EQ(level.tilesets[0].image, SAMPLES + "atlas/SunnyLand_by_Ansimuz-extended.png");
  EXPECT_TRUE(level.tilesets[1].image.empty());  // the editor's icons
  size_t tiles = 0;
  for (const LevelLayer& layer : level.layers) {
    for (const LevelTileChunk& chunk : layer.chunks) {
      // A chunk stores a gid for each of its cells, and 0 means the cell is empty, so only the
      // others are tiles.
      for (uint32_t gid : chunk.gids) tiles += gid != 0 ? 1 : 0;
    }
  }
  // Every tile of the level's three drawn layers (Wall_shadows, Collisions' rules, Bg_textures).
  size_t expected = 0;
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // The project is read a second time as plain JSON, so the expected count does not depend on the
  // reader under test.
  const json project = json::parse(file);
  std::fclose(file);
  {
    for (const json& layer : project["levels"][0]["layerInstances"]) {
      expected += layer["autoLayerTiles"].size() + layer["gridTiles"].size();
    }
  }
  // Equality rules out both loss and repetition: tiles that share a cell or lie off the grid must
  // each turn up exactly once among the chunks.
  EXPECT_EQ(tiles, expected);
  // The seven entities, each with its fields; a Mob's patrol keeps the editor's type.
  ASSERT_EQ(level.objects.size(), 7u);
  const LevelObject& mob = level.objects[2];
  EXPECT_EQ(mob.name, "Mob");
  // Sizes are in cells, not pixels, so an entity may be a fraction wide: 20 pixels make 1.25.
  EXPECT_EQ(mob.width, 20.0f / 16.0f);
  const LevelProperty* patrol = Level_findProperty(mob.properties, "patrol");
  ASSERT_NE(patrol, nullptr);
  EXPECT_EQ(patrol->type, "Array<Point>");
  EXPECT_EQ(patrol->text, R"([{"cx":32,"cy":9}])");
  // The ladder's cells (value 2) are not solid, the dirt's and the stone's are.
  size_t ladders = 0;
  for (const json& layer : project["levels"][0]["layerInstances"]) {
    if (layer["__type"] != "IntGrid") continue;
    const int columns = layer["__cWid"];
    for (size_t i = 0; i < layer["intGridCsv"].size(); ++i) {
      const int value = layer["intGridCsv"][i];
      if (value == 0) continue;
      // The middle of cell i in level units. The level is 848 / 16 = 53 cells wide and 336 / 16 =
      // 21 high, so the halves are 26.5 and 10.5. In a layer 53 cells wide, cell 54 is column 1,
      // row 1: x = 1.5 - 26.5 = -25 and y = 10.5 - 1 - 0.5 = 9.
      const float x = static_cast<float>(static_cast<int>(i) % columns) + 0.5f - 26.5f;
      const float y = 10.5f - static_cast<float>(static_cast<int>(i) / columns) - 0.5f;
      bool covered = false;
      // The middle of the cell is looked for, not a box of its own, because a merged box may cover
      // many cells. The comparisons are strict, so a neighbour touching the cell does not count.
      for (const staticObject& s : level.staticObjects) {
        covered = covered || (s.position.x < x && x < s.position.x + s.width && s.position.y < y &&
                              y < s.position.y + s.height);
      }
      SCOPED_TRACE(i);
      EXPECT_EQ(covered, value != 2);
      ladders += value == 2 ? 1 : 0;
    }
  }
  // Without a ladder cell in the sample, the check that ladders are passable would pass without
  // testing anything.
  EXPECT_GT(ladders, 0u);
}

TEST(LevelLdtk, CheckPrintsOneLinePerLevelOfAProjectAndOneForANamedLevel) {
  const std::string path = SAMPLES + "SeparateLevelFiles.ldtk";
  Level level{};
  std::string error;
  // Loaded without a "#", so the level is the project's first. Given the same bare path, the check
  // then goes through all levels of the project; with a named level, further down, it reports that
  // one alone.
  ASSERT_TRUE(Level_loadFile(&level, path.c_str(), &error)) << error;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  ASSERT_TRUE(Level_checkLines(&level, path.c_str(), &lines, &warnings, &error)) << error;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            path + "#World_Level_0: 18 boxes, start (0, 1), bounds (-7.5, -7.5) to (7.5, 7.5)");
  EXPECT_EQ(lines[1],
            path + "#World_Level_1: 20 boxes, start (0, 1), bounds (-7.5, -7.5) to (7.5, 7.5)");
  EXPECT_EQ(lines[2],
            path + "#World_Level_2: 13 boxes, start (0, 0), bounds (-7.5, -7.5) to (7.5, 7.5)");
  // Only the middle level gets a note: its centre is inside a box, so its start (0, 1) was found
  // by the search. The first level also starts at (0, 1), but without a note.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], path +
                             "#World_Level_1: note: the centre of the level is inside a solid box, "
                             "so the box starts at the nearest free tile, (0, 1)");

  const std::string named = path + "#World_Level_2";
  ASSERT_TRUE(Level_loadFile(&level, named.c_str(), &error)) << error;
  // Emptied by hand, so the count of one below is right whether the call adds to the list or
  // replaces it.
  lines.clear();
  ASSERT_TRUE(Level_checkLines(&level, named.c_str(), &lines, &warnings, &error)) << error;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], named + ": 13 boxes, start (0, 0), bounds (-7.5, -7.5) to (7.5, 7.5)");
}

// ---- IntGrid values and the run merge ----

TEST(LevelLdtk, ValuesAreSolidOneWayOrPassableByTheirNames) {
  struct valueCase {
    char cell;
    size_t solid;
    size_t oneWay;
  };
  const std::vector<valueCase> cases = {
      {'#', 1, 0},  // "walls"
      {'=', 0, 1},  // "One_Way"
      {'L', 0, 0},  // "Ladder"
      {'u', 1, 0},  // no name
      {'9', 1, 0},  // not in the definition
  };
  for (const valueCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.cell));
    Level level{};
    std::string error;
    const json project =
        projectOf(3, 3, json::array({intGridOf({"...", std::string(".") + c.cell + ".", "..."})}));
    // A single cell in the middle of 3 x 3, so no neighbour can merge with it and the count of
    // boxes is 0 or 1.
    ASSERT_TRUE(load(&level, project, "p.ldtk", &error)) << error;
    size_t solid = 0;
    size_t oneWay = 0;
    for (size_t i = 0; i < level.staticObjects.size(); ++i) {
      // The list of layers runs parallel to the boxes, and this is how a box is known to be
      // one-way: the cells of one IntGrid layer are split over layers, and the one-way cells are
      // in a layer of type "one-way". That layer is marked solid as well, so the flag alone does
      // not tell the two apart.
      const LevelLayer& layer = level.layers[static_cast<size_t>(level.staticObjectLayers[i])];
      (layer.type == "one-way" ? oneWay : solid) += 1;
      EXPECT_TRUE(layer.solid);
      // A box made from a grid cell has no object behind it, which the index -1 says.
      EXPECT_EQ(level.staticObjectObjects[i], -1);
    }
    EXPECT_EQ(solid, c.solid);
    EXPECT_EQ(oneWay, c.oneWay);
  }
}

TEST(LevelLdtk, RowsMergeOnlyWhereEveryCellHasSolidAboveAndBelow) {
  struct mergeCase {
    const char* what;
    std::vector<std::string> rows;
    std::vector<staticObject> boxes;  // in the level's order
  };
  // A cell may join a run only if the cells above and below it are walls, and the level's edge
  // counts as open. In the third case the second cell of the middle row has a gap above it, so the
  // row gives two boxes of width 1 and then one of width 2 at x = 0. In the last case the one-way
  // boxes come after all the walls, though their row is on top, and the wall row under them is not
  // merged.
  const std::vector<mergeCase> cases = {
      {"a floor one cell thick: every top open, a box each",
       {"....", "###."},
       {{{-2, -1}, 1, 1}, {{-1, -1}, 1, 1}, {{0, -1}, 1, 1}}},
      {"the middle row of a block three thick: one box",
       {"###", "###", "###"},
       {{{-1.5f, 0.5f}, 1, 1},
        {{-0.5f, 0.5f}, 1, 1},
        {{0.5f, 0.5f}, 1, 1},
        {{-1.5f, -0.5f}, 3, 1},
        {{-1.5f, -1.5f}, 1, 1},
        {{-0.5f, -1.5f}, 1, 1},
        {{0.5f, -1.5f}, 1, 1}}},
      {"a cell with an open top or bottom stays out of the run",
       {"#.##", "####", "####"},
       {{{-2, 0.5f}, 1, 1},
        {{0, 0.5f}, 1, 1},
        {{1, 0.5f}, 1, 1},
        {{-2, -0.5f}, 1, 1},
        {{-1, -0.5f}, 1, 1},
        {{0, -0.5f}, 2, 1},
        {{-2, -1.5f}, 1, 1},
        {{-1, -1.5f}, 1, 1},
        {{0, -1.5f}, 1, 1},
        {{1, -1.5f}, 1, 1}}},
      {"one-way cells never merge, and do not cover a wall",
       {"===", "###", "###"},
       {{{-1.5f, -0.5f}, 1, 1},
        {{-0.5f, -0.5f}, 1, 1},
        {{0.5f, -0.5f}, 1, 1},
        {{-1.5f, -1.5f}, 1, 1},
        {{-0.5f, -1.5f}, 1, 1},
        {{0.5f, -1.5f}, 1, 1},
        {{-1.5f, 0.5f}, 1, 1},
        {{-0.5f, 0.5f}, 1, 1},
        {{0.5f, 0.5f}, 1, 1}}},
  };
  for (const mergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Level level{};
    std::string error;
    // The start stands outside the level, as a block fills it.
    json things = layerOf("Entities", "Things", 2, 1, 1);
    // With pivot (0, 0) at pixel (-32, -32) the player is wholly outside even the largest of these
    // levels, so the start is not inside a box and need not be moved.
    things["entityInstances"].push_back(entityOf("Player", -32, -32, 16, 16, 0.0, 0.0));
    const json project =
        projectOf(static_cast<int>(c.rows[0].size()), static_cast<int>(c.rows.size()),
                  json::array({things, intGridOf(c.rows)}));
    ASSERT_TRUE(load(&level, project, "p.ldtk", &error)) << error;
    // Stops the test on a wrong count, since the loop below indexes the loaded boxes by the
    // expected ones.
    ASSERT_EQ(level.staticObjects.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(level.staticObjects[i].position.x, c.boxes[i].position.x);
      EXPECT_EQ(level.staticObjects[i].position.y, c.boxes[i].position.y);
      EXPECT_EQ(level.staticObjects[i].width, c.boxes[i].width);
      EXPECT_EQ(level.staticObjects[i].height, c.boxes[i].height);
    }
  }
}

TEST(LevelLdtk, MergedBoxesStopABoxToTheBitAsTheCellsOneByOneDo) {
  Level level{};
  std::string error;
  const json project = projectOf(16, 16, json::array({intGridOf(ROOM)}));
  ASSERT_TRUE(load(&level, project, "room.ldtk", &error)) << error;
  const std::vector<staticObject> cells = cellBoxes(ROOM, '#');
  // At least one run must have been merged, or the comparison below would set the cells against
  // themselves and prove nothing.
  ASSERT_LT(level.staticObjects.size(), cells.size());
  // Half the room's 16 cells is the area the starts are drawn from. An empty string means that no
  // probe ended differently in any bit.
  EXPECT_EQ(firstDifference(level.staticObjects, cells, 8.0f, 8.0f), "");

  // The probe finds the difference a merge of every whole run would make: a box landing
  // across two cells of a floor while reaching a step's side ties on time, and the floor's
  // length decides it.
  std::vector<staticObject> runs;
  // Cuts each row into whole runs without asking what lies above or below. The loop has no step of
  // its own: either branch moves c on, past one empty cell or past the whole run. The top row
  // becomes one box of width 16 at (-8, 7).
  for (size_t r = 0; r < ROOM.size(); ++r) {
    for (size_t c = 0; c < ROOM[r].size();) {
      if (ROOM[r][c] != '#') {
        ++c;
        continue;
      }
      const size_t first = c;
      while (c < ROOM[r].size() && ROOM[r][c] == '#') ++c;
      runs.push_back(
          staticObject{{static_cast<float>(first) - 8.0f, 8.0f - static_cast<float>(r) - 1.0f},
                       static_cast<float>(c - first),
                       1.0f});
    }
  }
  // Shows that the probes can see a wrong merge. If this found no difference, the equality above
  // would say little about the merge rule.
  EXPECT_NE(firstDifference(runs, cells, 8.0f, 8.0f), "");
}

// ---- Entities, fields and the start ----

TEST(LevelLdtk, TheStartIsTheMiddleOfThePlayerWhateverItsPivot) {
  // The names are matched whatever their case. For "PLAYER" the pivot (1, 0.5) at pixel (64, 96)
  // puts the left side at 48 and the middle at (56, 96), so x = 56 / 16 - 5 = -1.5 and y = 5 - 96
  // / 16 = -1.
  struct startCase {
    const char* name;
    double pivotX, pivotY;
    Vector2 centre;
  };
  // A 16 x 32 entity at pixel (64, 96) of a 10 x 10 level: its middle moves with the pivot.
  const std::vector<startCase> cases = {
      {"Player", 0.5, 1.0, {-1.0f, 0.0f}},
      {"start", 0.0, 0.0, {-0.5f, -2.0f}},
      {"PLAYER", 1.0, 0.5, {-1.5f, -1.0f}},
  };
  for (const startCase& c : cases) {
    SCOPED_TRACE(c.name);
    json things = layerOf("Entities", "Things", 2, 10, 10);
    things["entityInstances"].push_back(entityOf(c.name, 64, 96, 16, 32, c.pivotX, c.pivotY));
    Level level{};
    std::string error;
    // The level has no solid cell, so nothing can push the start away from the entity.
    ASSERT_TRUE(load(&level, projectOf(10, 10, json::array({things})), "p.ldtk", &error)) << error;
    EXPECT_EQ(level.start.x + 0.5f, c.centre.x);
    EXPECT_EQ(level.start.y + 0.5f, c.centre.y);
  }
}

TEST(LevelLdtk, EntitiesAreObjectsWithTheirFieldsAndASecondStartWarns) {
  json things = layerOf("Entities", "Things", 2, 10, 10);
  json chest = entityOf("Chest", 32, 48, 24, 16, 0.0, 0.0);
  // One field for each way of converting a value. The weight is written as the whole number 2 in a
  // Float field, so its type must come from the definition and not from the JSON value.
  chest["fieldInstances"] = {
      {{"__identifier", "gold"}, {"__type", "Int"}, {"__value", 12}},
      {{"__identifier", "weight"}, {"__type", "Float"}, {"__value", 2}},
      {{"__identifier", "locked"}, {"__type", "Bool"}, {"__value", true}},
      {{"__identifier", "label"}, {"__type", "Multilines"}, {"__value", "a\nb"}},
      {{"__identifier", "kind"}, {"__type", "LocalEnum.Kind"}, {"__value", "Big"}},
      {{"__identifier", "tint"}, {"__type", "Color"}, {"__value", "#FF0000"}},
      {{"__identifier", "spot"}, {"__type", "Point"}, {"__value", {{"cx", 1}, {"cy", 2}}}},
      {{"__identifier", "none"}, {"__type", "Int"}, {"__value", nullptr}},
  };
  // The order matters: the chest is object 1 in the checks below, and the second start is entity
  // 2, the index its warning names.
  things["entityInstances"].push_back(entityOf("Player", 16, 16, 16, 16, 0.0, 0.0));
  things["entityInstances"].push_back(chest);
  things["entityInstances"].push_back(entityOf("start", 48, 16, 16, 16, 0.0, 0.0));
  Level level{};
  std::string error;
  ASSERT_TRUE(load(&level, projectOf(10, 10, json::array({things})), "p.ldtk", &error)) << error;
  ASSERT_EQ(level.objects.size(), 3u);
  const LevelObject& object = level.objects[1];
  EXPECT_EQ(object.name, "Chest");
  EXPECT_EQ(object.type, "Chest");
  EXPECT_EQ(object.shape, LEVEL_SHAPE_RECTANGLE);
  // The chest's top left is at pixel (32, 48) and the position is its lower left corner: x = 32 /
  // 16 - 5 = -3 and y = 5 - (48 + 16) / 16 = 1.
  EXPECT_EQ(object.position.x, -3.0f);
  EXPECT_EQ(object.position.y, 1.0f);
  EXPECT_EQ(object.width, 1.5f);
  EXPECT_EQ(object.height, 1.0f);
  EXPECT_EQ(level.layers[static_cast<size_t>(object.layer)].kind, LEVEL_LAYER_OBJECTS);
  struct fieldCase {
    const char* name;
    const char* type;
    const char* text;
    double number;
  };
  // Known kinds get lower-case names, and text and enum values both become strings. A kind without
  // a counterpart, such as Point, keeps the editor's type and its value as compact JSON. A null
  // value keeps the editor's type too, with empty text and the number 0, so "Int" here differs
  // from "int" on purpose.
  const std::vector<fieldCase> fields = {
      {"gold", "int", "12", 12.0},
      {"weight", "float", "2", 2.0},
      {"locked", "bool", "true", 1.0},
      {"label", "string", "a\nb", 0.0},
      {"kind", "string", "Big", 0.0},
      {"tint", "color", "#FF0000", 0.0},
      {"spot", "Point", R"({"cx":1,"cy":2})", 0.0},
      {"none", "Int", "", 0.0},
  };
  ASSERT_EQ(object.properties.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(object.properties[i].name, fields[i].name);
    EXPECT_EQ(object.properties[i].type, fields[i].type);
    EXPECT_EQ(object.properties[i].text, fields[i].text);
    EXPECT_EQ(object.properties[i].number, fields[i].number);
  }
  EXPECT_EQ(Level_floatProperty(object.properties, "weight", 0.0f), 2.0f);
  EXPECT_TRUE(Level_boolProperty(object.properties, "locked", false));
  ASSERT_EQ(level.warnings.size(), 2u);
  EXPECT_EQ(level.warnings[0],
            "p.ldtk#First: warning: levels[0].layerInstances[0].entityInstances[2]: a second start "
            "entity is ignored");
  // The first start wins: 16 / 16 - 5 = -4. The ignored one would have given 48 / 16 - 5 = -2.
  EXPECT_EQ(level.start.x, -4.0f);
}

// ---- Tiles ----

TEST(LevelLdtk, TilesBecomeTileLayersWithFlipsStacksAndTilesOffTheGrid) {
  // Four tiles over a 4 x 2 level: two on one cell (the later above), one mirrored both ways, and
  // one half a cell off the grid.
  json art = layerOf("Tiles", "Art", 3, 4, 2);
  art["__tilesetDefUid"] = 7;
  art["__opacity"] = 0.5;
  // The array's order is the drawing order, so tile 6 goes above tile 5 on cell (0, 0). The last
  // tile starts at pixel 40, two and a half cells in, and so has no place in a grid of whole
  // cells.
  art["gridTiles"] = {tileOf(0, 0, 5, 0), tileOf(0, 0, 6, 0), tileOf(16, 16, 2, 3),
                      tileOf(40, 0, 7, 1)};
  json walls = intGridOf({"....", "...#"});
  Level level{};
  std::string error;
  ASSERT_TRUE(load(&level, projectOf(4, 2, json::array({art, walls})), "p.ldtk", &error)) << error;
  // Drawing order, bottom first: the walls (nothing to draw), then the two heights of Art.
  ASSERT_EQ(level.layers.size(), 3u);
  // The project lists its layers from the top and the level from the bottom, so the walls come
  // first. Their layer has boxes but no tiles, hence no chunks.
  EXPECT_TRUE(level.layers[0].solid);
  EXPECT_TRUE(level.layers[0].chunks.empty());
  const LevelLayer& lower = level.layers[1];
  const LevelLayer& upper = level.layers[2];
  EXPECT_EQ(lower.name, "Art");
  EXPECT_EQ(lower.opacity, 0.5f);
  // The lower layer: one chunk of the grid holding the two tiles on it, and the tile off it.
  ASSERT_EQ(lower.chunks.size(), 2u);
  const LevelTileChunk& grid = lower.chunks[0];
  EXPECT_EQ(grid.columns, 4);
  EXPECT_EQ(grid.rows, 2);
  EXPECT_EQ(grid.topLeft.x, -2.0f);
  EXPECT_EQ(grid.topLeft.y, 1.0f);
  // A gid is the tileset's first gid plus the tile's number, with the flips in separate high bits,
  // so the expected values hold whatever first gid the reader hands out.
  const uint32_t first = level.tilesets[0].firstGid;
  // Row by row over 4 columns: the tile at pixel (16, 16) is column 1, row 1, and so index 4 + 1 =
  // 5.
  const std::vector<uint32_t> cells = {
      first + 5, 0, 0, 0, 0, (first + 2) | LEVEL_FLIPPED_HORIZONTALLY | LEVEL_FLIPPED_VERTICALLY,
      0,         0};
  EXPECT_EQ(grid.gids, cells);
  const LevelTileChunk& off = lower.chunks[1];
  // A tile off the grid gets a chunk of one cell at its own place: 40 / 16 - 2 = 0.5.
  EXPECT_EQ(off.columns, 1);
  EXPECT_EQ(off.topLeft.x, 0.5f);
  EXPECT_EQ(off.topLeft.y, 1.0f);
  EXPECT_EQ(off.gids, std::vector<uint32_t>({(first + 7) | LEVEL_FLIPPED_HORIZONTALLY}));
  // The upper layer: the second tile of cell (0, 0) alone.
  ASSERT_EQ(upper.chunks.size(), 1u);
  // The upper chunk covers just the cell in use, unlike the lower layer's grid, which spans all 4
  // x 2 cells.
  EXPECT_EQ(upper.chunks[0].topLeft.x, -2.0f);
  EXPECT_EQ(upper.chunks[0].topLeft.y, 1.0f);
  EXPECT_EQ(upper.chunks[0].gids, std::vector<uint32_t>({first + 6}));
  EXPECT_EQ(level.tilesets[0].image, "art/sheet.png");
  EXPECT_EQ(level.tilesets[0].columns, 4);
  EXPECT_EQ(level.tilesets[0].tileCount, 8);
  // The project gives three colour bytes, and the reader puts a full alpha byte in front.
  EXPECT_EQ(level.backgroundColor, 0xFF102030u);
}

// ---- Choosing a level, level files, bad files ----

TEST(LevelLdtk, AnIdentifierAfterTheHashPicksTheLevel) {
  json project = projectOf(3, 3, json::array({intGridOf({"#..", "...", "..."})}), "A");
  // A copy, not a reference, so renaming it and replacing its layers leaves level A as it was.
  json second = project["levels"][0];
  second["identifier"] = "B";
  second["layerInstances"] = json::array({intGridOf({"##.", "...", "..."})});
  project["levels"].push_back(second);
  Level level{};
  std::string error;
  ASSERT_TRUE(load(&level, project, "p.ldtk", &error)) << error;
  EXPECT_EQ(level.identifier, "A");
  EXPECT_EQ(level.staticObjects.size(), 1u);
  ASSERT_TRUE(load(&level, project, "p.ldtk#B", &error)) << error;
  EXPECT_EQ(level.identifier, "B");
  EXPECT_EQ(level.staticObjects.size(), 2u);
  // The list still names both levels in the project's order after B alone was loaded; the error
  // for "C" prints the same names.
  EXPECT_EQ(level.projectLevels, std::vector<std::string>({"A", "B"}));
  EXPECT_FALSE(load(&level, project, "p.ldtk#C", &error));
  EXPECT_EQ(error, R"(p.ldtk: no level named "C" (the project has "A", "B"))");
  // A level named in a file that is not a project.
  const std::string map =
      R"({"type":"map","orientation":"orthogonal","width":1,"height":1,"tilewidth":16,)"
      R"("tileheight":16,"layers":[]})";
  EXPECT_FALSE(Level_loadMemory(&level, map.data(), map.size(), "m.ldtk#A", &error));
  EXPECT_EQ(error, R"(m.ldtk: "#A" names a level of an LDtk project, but the file is not one)");
}

TEST(LevelLdtk, AnIdentifierWithAControlCharacterStillPrintsOneLine) {
  // The identifier holds a line break and an escape character. Printed as they are, they would
  // split the report or act on the terminal, so the lines below must show them as written escapes.
  const json project = projectOf(3, 3, json::array({intGridOf({"...", "...", "..."})}), "A\nB\x1b");
  Level level{};
  std::string error;
  ASSERT_TRUE(load(&level, project, "p.ldtk", &error)) << error;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  ASSERT_TRUE(Level_checkLines(&level, "p.ldtk", &lines, &warnings, &error)) << error;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "p.ldtk#A\\nB\\x1b: 0 boxes, start (0, 0), bounds (-1.5, -1.5) to (1.5, 1.5)");
  ASSERT_EQ(level.warnings.size(), 1u);
  EXPECT_EQ(level.warnings[0],
            "p.ldtk#A\\nB\\x1b: warning: the level has no solid box; the box flies freely");
  // Only a name ending in .ldtk before the hash is split: any other name is the file's.
  ASSERT_TRUE(load(&level, project, "maps/a#b.json", &error)) << error;
  // A search from the end limited to position 0 matches only at the start, so this tests a prefix.
  // The "#b.json" stays part of the file name, and the level's identifier follows after a second
  // "#".
  EXPECT_EQ(level.warnings[0].rfind("maps/a#b.json#A\\nB\\x1b: warning: ", 0), 0u)
      << level.warnings[0];
}

TEST(LevelLdtk, AStartOnSomethingSolidStartsAtTheNearestFreeTileWithANote) {
  json things = layerOf("Entities", "Things", 2, 3, 3);
  // The Player's middle is the middle of the top-left cell, a wall.
  things["entityInstances"].push_back(entityOf("Player", 8, 8, 16, 16, 0.5, 0.5));
  const json project = projectOf(3, 3, json::array({things, intGridOf({"##.", "...", "..."})}));
  Level level{};
  std::string error;
  ASSERT_TRUE(load(&level, project, "p.ldtk", &error)) << error;
  // The wanted middle is (-1, 1), inside a wall. The cell below it is free and one unit away,
  // while the free cell of the top row is two units away, so the start becomes (-1, 0).
  EXPECT_EQ(level.start.x + 0.5f, -1.0f);
  EXPECT_EQ(level.start.y + 0.5f, 0.0f);
  ASSERT_EQ(level.warnings.size(), 1u);
  EXPECT_EQ(level.warnings[0],
            "p.ldtk#First: note: levels[0].layerInstances[0].entityInstances[0]: the start (-1, 1) "
            "puts the box inside a solid box, so it starts at the nearest free tile, (-1, 0)");
}

// Each change is made to a fresh copy of a project that loads, so the error comes from that change
// alone.
struct badCase {
  const char* what;
  std::function<void(json*)> change;
  const char* error;
};

TEST(LevelLdtk, BadProjectsGetOneLineNamingTheFileAndThePath) {
  // Some cases change several values so that the intended check is the one that fails. The tile
  // over too many cells is 272 pixels wide, 17 cells of 16, and covers 17 x 17 = 289 of them. The
  // sheet grows to 1088 x 544 with it, so it still has 4 x 2 tiles and tile 1 stays in range.
  const std::vector<badCase> cases = {
      {"an old format", [](json* p) { (*p)["jsonVersion"] = "0.9.3"; },
       R"(p.ldtk: jsonVersion: format "0.9.3" is from before 1.0; open and save the project in a newer editor)"},
      {"no levels", [](json* p) { (*p)["levels"] = json::array(); },
       "p.ldtk: levels: the project has no level"},
      {"a level without a size", [](json* p) { (*p)["levels"][0].erase("pxWid"); },
       "p.ldtk: levels[0].pxWid: missing"},
      {"a layer of an unknown type",
       [](json* p) { (*p)["levels"][0]["layerInstances"][0]["__type"] = "Voxels"; },
       R"(p.ldtk: levels[0].layerInstances[0].__type: expected IntGrid, Entities, Tiles or AutoLayer, got "Voxels")"},
      {"cells short of the layer's size",
       [](json* p) { (*p)["levels"][0]["layerInstances"][0]["intGridCsv"].erase(0); },
       "p.ldtk: levels[0].layerInstances[0].intGridCsv: holds 8 values, but the layer's 3 x 3 "
       "cells need 9"},
      {"a cell that is not a number",
       [](json* p) { (*p)["levels"][0]["layerInstances"][0]["intGridCsv"][4] = "x"; },
       R"(p.ldtk: levels[0].layerInstances[0].intGridCsv[4]: expected an integer, got the string "x")"},
      {"a negative cell",
       [](json* p) { (*p)["levels"][0]["layerInstances"][0]["intGridCsv"][4] = -1; },
       "p.ldtk: levels[0].layerInstances[0].intGridCsv[4]: expected an integer from 0 to "
       "2147483647, got -1"},
      {"a layer definition that is not there",
       [](json* p) { (*p)["levels"][0]["layerInstances"][0]["layerDefUid"] = 99; },
       "p.ldtk: levels[0].layerInstances[0].layerDefUid: no layer of uid 99 among defs.layers"},
      {"a grid of zero", [](json* p) { (*p)["levels"][0]["layerInstances"][0]["__gridSize"] = 0; },
       "p.ldtk: levels[0].layerInstances[0].__gridSize: expected an integer from 1 to 1073741824, "
       "got 0"},
      {"too many cells",
       [](json* p) {
         (*p)["levels"][0]["layerInstances"][0]["__cWid"] = 100000;
         (*p)["levels"][0]["layerInstances"][0]["__cHei"] = 100000;
       },
       "p.ldtk: levels[0].layerInstances[0]: the layer's 100000 x 100000 cells are more than the "
       "67108864 a level may have"},
      {"a tileset that is not there",
       [](json* p) { (*p)["levels"][0]["layerInstances"][1]["__tilesetDefUid"] = 8; },
       "p.ldtk: levels[0].layerInstances[1].__tilesetDefUid: no tileset of uid 8 among "
       "defs.tilesets"},
      {"a tile beyond its tileset",
       [](json* p) {
         json& tile = (*p)["levels"][0]["layerInstances"][1]["gridTiles"][0];
         // The tileset has tiles 0 to 7, so 8 is the first number past its end. The source pixel
         // is changed to match, as column 0, row 2, so the two do not contradict each other.
         tile["t"] = 8;
         tile["src"] = {0, 32};
       },
       "p.ldtk: levels[0].layerInstances[1].gridTiles[0].t: tile 8 is beyond the tileset's 8 "
       "tiles"},
      {"a flip that is not one",
       [](json* p) { (*p)["levels"][0]["layerInstances"][1]["gridTiles"][0]["f"] = 4; },
       "p.ldtk: levels[0].layerInstances[1].gridTiles[0].f: expected 0 to 3, got 4"},
      {"a tile without a tileset",
       [](json* p) { (*p)["levels"][0]["layerInstances"][1]["__tilesetDefUid"] = nullptr; },
       "p.ldtk: levels[0].layerInstances[1].gridTiles[0]: a tile, but the layer names no "
       "tileset"},
      {"tiles stacked 65 deep",
       [](json* p) {
         json& tiles = (*p)["levels"][0]["layerInstances"][1]["gridTiles"];
         // The layer already has one tile there, so 64 more on the same spot make 65, one over the
         // limit.
         for (int i = 0; i < 64; ++i) tiles.push_back(tiles[0]);
       },
       "p.ldtk: levels[0].layerInstances[1]: more than 64 tiles of the layer lie over one "
       "another"},
      {"a tile over more than 256 cells",
       [](json* p) {
         (*p)["defs"]["tilesets"][0]["tileGridSize"] = 272;
         (*p)["defs"]["tilesets"][0]["pxWid"] = 1088;
         (*p)["defs"]["tilesets"][0]["pxHei"] = 544;
         (*p)["levels"][0]["layerInstances"][1]["__cWid"] = 20;
         (*p)["levels"][0]["layerInstances"][1]["__cHei"] = 20;
       },
       R"(p.ldtk: levels[0].layerInstances[1]: a tile of tileset "Sheet" covers more than 256 cells of the layer's grid)"},
      {"a tile position that is not a pair",
       [](json* p) { (*p)["levels"][0]["layerInstances"][1]["gridTiles"][0]["px"] = {1}; },
       "p.ldtk: levels[0].layerInstances[1].gridTiles[0].px: expected [x, y], got [1]"},
      {"an entity of negative width",
       [](json* p) { (*p)["levels"][0]["layerInstances"][2]["entityInstances"][0]["width"] = -4; },
       "p.ldtk: levels[0].layerInstances[2].entityInstances[0].width: expected an integer from 0 "
       "to 1073741824, got -4"},
      {"two tilesets of one uid",
       [](json* p) { (*p)["defs"]["tilesets"].push_back((*p)["defs"]["tilesets"][0]); },
       "p.ldtk: defs.tilesets: two tilesets have the uid 7"},
      {"null layers and no level file",
       [](json* p) { (*p)["levels"][0]["layerInstances"] = nullptr; },
       "p.ldtk: levels[0].externalRelPath: expected the level's file (a string) where "
       "layerInstances is null, got null"},
  };
  json art = layerOf("Tiles", "Art", 3, 3, 3);
  art["__tilesetDefUid"] = 7;
  art["gridTiles"] = {tileOf(0, 0, 1, 0)};
  json things = layerOf("Entities", "Things", 2, 3, 3);
  things["entityInstances"].push_back(entityOf("Player", 24, 24, 16, 16, 0.5, 0.5));
  // The order of the layers fixes the indexes in the changes and messages above: 0 is the walls, 1
  // the tiles and 2 the entities.
  const json good = projectOf(3, 3, json::array({intGridOf({"#..", "...", "..."}), art, things}));
  Level level{};
  std::string error;
  // The unchanged project must load first, or every case below could fail for a reason it does not
  // name.
  ASSERT_TRUE(load(&level, good, "p.ldtk", &error)) << error;
  for (const badCase& c : cases) {
    SCOPED_TRACE(c.what);
    json bad = good;
    c.change(&bad);
    EXPECT_FALSE(load(&level, bad, "p.ldtk", &error));
    EXPECT_EQ(error, c.error);
    // In the first case the level still holds the good project's box, so this also shows that a
    // failed load leaves no boxes of the earlier level behind.
    EXPECT_TRUE(level.staticObjects.empty());
  }
}

// A folder of its own with the project and its level files, removed afterwards.
struct folder {
  std::string path;
  folder() {
    // A writable array, because mkdtemp replaces the six X's in place with a name not yet in use.
    char name[] = "/tmp/veltrane-ldtk.XXXXXX";
    path = mkdtemp(name);
  }
  // Deletes recursively, as the tests make subfolders. The destructor runs at the end of the test
  // even when an ASSERT returns early. A copy of this struct would delete the same folder, so it
  // is kept as one local.
  ~folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  void write(const std::string& name, const std::string& text) const {
    // Replaces a file of the same name. Opening a file does not create folders, so a subfolder in
    // the name must be made first, as the next test does for "p".
    FILE* file = std::fopen((path + "/" + name).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
};

TEST(LevelLdtk, LevelFilesAreReadBesideTheProjectWithTheLevelReadersChecks) {
  json project = projectOf(3, 3, json::array());
  json& entry = project["levels"][0];
  // Null layers together with a path tell the reader that the level's content is in a file of its
  // own. The path is relative to the project's folder.
  entry["layerInstances"] = nullptr;
  entry["externalRelPath"] = "p/First.ldtkl";
  // Copied after the two changes, so the level file has the same identifier and size as its entry,
  // and then gets the layers the entry lacks.
  json levelFile = entry;
  levelFile["externalRelPath"] = nullptr;
  levelFile["layerInstances"] = json::array({intGridOf({"###", "...", "..."})});
  const folder f;
  mkdir((f.path + "/p").c_str(), 0755);
  f.write("p.ldtk", project.dump());
  f.write("p/First.ldtkl", levelFile.dump());
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadFile(&level, (f.path + "/p.ldtk").c_str(), &error)) << error;
  // The three walls are in the top row with the level's edge above them, so they stay separate
  // boxes.
  EXPECT_EQ(level.staticObjects.size(), 3u);

  struct fileCase {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  // The message names the project, then the entry that points to the level file, then the level
  // file itself, so either end of a broken link can be found.
  const std::string at = f.path + "/p.ldtk: levels[0].externalRelPath: " + f.path + "/";
  // The order of the cases matters, as each starts from what the last one left on disk: the file
  // is removed, a folder takes its name, that folder is removed for a broken file, and a file
  // without layers replaces it.
  const std::vector<fileCase> cases = {
      {"a missing level file", [&] { std::remove((f.path + "/p/First.ldtkl").c_str()); },
       at + "p/First.ldtkl: cannot read the file: No such file or directory"},
      {"a folder", [&] { mkdir((f.path + "/p/First.ldtkl").c_str(), 0755); },
       at + "p/First.ldtkl: is a folder, not a file"},
      {"a level file that is not JSON",
       [&] {
         rmdir((f.path + "/p/First.ldtkl").c_str());
         f.write("p/First.ldtkl", "{");
       },
       at + "p/First.ldtkl: not JSON: line 1, column 1: syntax error while parsing object key - "
            "unexpected end of input; expected string literal"},
      {"a level file without layers", [&] { f.write("p/First.ldtkl", "{}"); },
       at + "p/First.ldtkl: layerInstances: missing"},
  };
  for (const fileCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_FALSE(Level_loadFile(&level, (f.path + "/p.ldtk").c_str(), &error));
    EXPECT_EQ(error, c.error);
  }
  // A level file opened on its own says what to open instead.
  f.write("p/First.ldtkl", levelFile.dump());
  // The folder case and the two bad files are gone by now and the level file is whole again, so it
  // is refused for being a level file and not for its content.
  EXPECT_FALSE(Level_loadFile(&level, (f.path + "/p/First.ldtkl").c_str(), &error));
  EXPECT_EQ(error, f.path +
                       "/p/First.ldtkl: this is one level of an LDtk project; open the project "
                       "(.ldtk) instead");
}

TEST(LevelLdtk, CheckStopsAtALevelThatCannotBeLoadedAfterTheLinesBeforeIt) {
  json project = projectOf(3, 3, json::array({intGridOf({"#..", "...", "..."})}), "A");
  json second = project["levels"][0];
  second["identifier"] = "B";
  second["layerInstances"] = nullptr;
  // No such file is written. The project still loads below, because only the first level, A, is
  // read then and B's file is not needed yet.
  second["externalRelPath"] = "B.ldtkl";
  project["levels"].push_back(second);
  const folder f;
  f.write("p.ldtk", project.dump());
  const std::string path = f.path + "/p.ldtk";
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadFile(&level, path.c_str(), &error)) << error;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  EXPECT_FALSE(Level_checkLines(&level, path.c_str(), &lines, &warnings, &error));
  // The line for A stays in the list although the call fails, so a caller can print what was
  // checked before the error.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(path + "#A: 1 boxes", 0), 0u) << lines[0];
  // The failing level is named by its place in the project, levels[1], and not by "#B".
  EXPECT_EQ(error, path + ": levels[1].externalRelPath: " + f.path +
                       "/B.ldtkl: cannot read the file: No such file or directory");
}

}  // namespace
