// Maps as the editor saves them: TMX with external tilesets and templates, tile collision shapes,
// infinite maps; each bad input with its one line; and every example map Debian's tiled package
// ships, loaded or refused.
#include <gtest/gtest.h>
#include <veltrane/Level.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace veltrane;

#ifndef VELTRANE_SOURCE_DIR
#error "VELTRANE_SOURCE_DIR must name the source tree, to find the test maps"
#endif

namespace {

const std::string MAPS = std::string(VELTRANE_SOURCE_DIR) + "/tests/level/maps/";
const char EXAMPLES[] = "/usr/share/doc/tiled/examples/";

struct box {
  float x, y, width, height;
};

void expectBoxes(const Level& level, const std::vector<box>& boxes) {
  ASSERT_EQ(level.staticObjects.size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(level.staticObjects[i].position.x, boxes[i].x);
    EXPECT_EQ(level.staticObjects[i].position.y, boxes[i].y);
    EXPECT_EQ(level.staticObjects[i].width, boxes[i].width);
    EXPECT_EQ(level.staticObjects[i].height, boxes[i].height);
  }
}

Level loadedFile(const std::string& path) {
  Level level{};
  std::string error;
  EXPECT_TRUE(Level_loadFile(&level, path.c_str(), &error)) << error;
  return level;
}

// A folder of its own for files a test writes, removed with what it holds.
struct scratch {
  std::string folder;
  scratch() {
    char name[] = "/tmp/levelTmxTestXXXXXX";
    folder = mkdtemp(name);
  }
  ~scratch() {
    const std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "could not remove %s\n", folder.c_str());
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// A TMX map of width x height cells of 16 pixels around the given children.
std::string tmx(int width, int height, const std::string& children,
                const std::string& attributes = "") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         "\n<map version=\"1.8\" orientation=\"orthogonal\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) +
         "\" tilewidth=\"16\" tileheight=\"16\"" + attributes + ">\n" + children + "\n</map>\n";
}

std::string csvLayer(int width, int height, const std::string& ids, const std::string& extra = "") {
  return "<layer name=\"l\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\">" + extra + "<data encoding=\"csv\">" + ids +
         "</data></layer>";
}

// Tile collision shapes with every flip, a tile and a tileset of larger tiles with an offset,
// an ellipse and a polygon as their bounding boxes, a template's rectangle solid by its own
// collides in a layer that is not, and a start point moved by its layer's offset.
TEST(LevelTmx, PlacesTileShapesWithFlipsOffsetsAndSizesAndTemplates) {
  const Level level = loadedFile(MAPS + "shapes.tmx");
  expectBoxes(level, {
                         {-4.0f, 1.0f, 1.0f, 0.5f},        // the shape, the lower half
                         {-3.0f, 1.0f, 1.0f, 0.5f},        // flipped across: the same
                         {-2.0f, 1.5f, 1.0f, 0.5f},        // flipped upside down: the top
                         {-0.875f, 1.375f, 0.5f, 0.375f},  // an ellipse's bounding box
                         {0.0f, 1.0f, 1.0f, 1.0f},         // collides = true: all of it
                         {2.5f, 1.0f, 0.5f, 1.0f},         // flipped diagonally: right half
                         {-3.75f, -2.0f, 2.0f, 2.0f},      // a 32-pixel tile, offset 4
                         {-0.75f, -2.0f, 2.0f, 1.0f},      // a polygon's bounding box
                         {0.5f, -1.25f, 1.0f, 1.0f},       // the template's crate
                     });
  EXPECT_EQ(Level_summary(&level, "shapes.tmx"),
            "shapes.tmx: 9 boxes, start (-1, 0.5), bounds (-4, -2) to (4, 2)");
  // One line for both tiles whose shapes are made boxes by their bounds.
  ASSERT_EQ(level.warnings.size(), 1u);
  EXPECT_NE(level.warnings[0].find("2 tiles have ellipses, polygons or polylines, solid as their "
                                   "bounding rectangles (the first: tile 1 of tileset \"walls\")"),
            std::string::npos)
      << level.warnings[0];
  EXPECT_TRUE(Level_boolProperty(level.properties, "platformer", false));
  ASSERT_EQ(level.layers.size(), 3u);
  EXPECT_EQ(level.layers[1].name, "decoration");
  EXPECT_FALSE(level.layers[1].solid);
  EXPECT_EQ(level.layers[1].opacity, 0.5f);
  const std::vector<uint32_t> decoration = {3, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  EXPECT_EQ(level.layers[1].chunks.at(0).gids, decoration);
  EXPECT_EQ(level.layers[0].chunks.at(0).gids[1], 0x80000001u);
  ASSERT_EQ(level.objects.size(), 3u);
  const LevelObject& crate = level.objects[1];
  EXPECT_EQ(crate.type, "crate");
  EXPECT_EQ(crate.name, "crate");
  EXPECT_EQ(crate.position.x, 0.5f);
  EXPECT_EQ(crate.position.y, -1.25f);
  EXPECT_EQ(Level_floatProperty(crate.properties, "weight", 0.0f), 2.5f);
  // A tile object takes its tile's class and the properties it does not set itself.
  const LevelObject& spring = level.objects[2];
  EXPECT_EQ(spring.shape, LEVEL_SHAPE_TILE);
  EXPECT_EQ(spring.type, "spring");
  EXPECT_EQ(spring.gid, 3u);
  EXPECT_EQ(spring.position.x, -3.5f);
  EXPECT_EQ(spring.position.y, -2.25f);
  EXPECT_EQ(Level_intProperty(spring.properties, "strength", 0), 5);
  EXPECT_TRUE(Level_boolProperty(spring.properties, "collides", false));
  ASSERT_EQ(level.tilesets.size(), 2u);
  EXPECT_EQ(level.tilesets[1].firstGid, 5u);
  EXPECT_EQ(level.tilesets[1].image, MAPS + "big.png");
  EXPECT_EQ(level.tilesets[1].offsetX, 4.0f);
  EXPECT_EQ(level.tilesets[1].tileWidth, 32);
}

// The origin is the centre of the chunks that hold tiles (an empty chunk adds nothing), in
// gzip and zlib chunks alike.
TEST(LevelTmx, AnInfiniteMapIsCentredOnWhatItHolds) {
  const Level level = loadedFile(MAPS + "infinite.tmx");
  expectBoxes(level, {{-1.0f, 0.0f, 1.0f, 1.0f},
                      {0.0f, -1.0f, 1.0f, 1.0f},
                      {-1.0f, 0.0f, 1.0f, 1.0f},
                      {0.0f, -1.0f, 1.0f, 1.0f}});
  EXPECT_EQ(Level_summary(&level, "infinite.tmx"),
            "infinite.tmx: 4 boxes, start (2, 2.5), bounds (-16, -16) to (16, 16)");
  ASSERT_EQ(level.layers.at(0).chunks.size(), 3u);
  EXPECT_EQ(level.layers[0].chunks[0].column, -16);
  EXPECT_EQ(level.layers[0].chunks[0].topLeft.x, -16.0f);
  EXPECT_EQ(level.layers[0].chunks[0].topLeft.y, 16.0f);
}

// Files from before the editor wrote a sheet's columns and tile count: both follow from the
// image's size, its margin and spacing, as the editor works them out.
TEST(LevelTmx, WorksOutASheetsColumnsFromItsImageWhenTheFileDoesNotSay) {
  const std::string map =
      tmx(1, 1,
          "<tileset firstgid=\"1\" name=\"old\" tilewidth=\"16\" tileheight=\"16\" spacing=\"2\" "
          "margin=\"1\"><image source=\"old.png\" width=\"70\" height=\"52\"/></tileset>");
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadMemory(&level, map.data(), map.size(), "t.tmx", &error)) << error;
  ASSERT_EQ(level.tilesets.size(), 1u);
  // (70 - 2 + 2) / 18 = 3 columns; (52 - 2 + 2) / 18 = 2 rows.
  EXPECT_EQ(level.tilesets[0].columns, 3);
  EXPECT_EQ(level.tilesets[0].tileCount, 6);
}

struct pairCase {
  const char* name;
  std::string tmx;
  std::string tmj;
};

// The same small map written both ways, for the parts the exporter's round trip does not reach.
TEST(LevelTmx, TmxAndJsonOfTheSameMapGiveTheSameBoxes) {
  const std::string tmj = R"({"type":"map","orientation":"orthogonal","width":3,"height":2,)"
                          R"("tilewidth":16,"tileheight":16,"layers":[)";
  const std::vector<pairCase> cases = {
      {"CsvAndXmlTiles",
       tmx(3, 2,
           "<layer width=\"3\" height=\"2\"><data><tile gid=\"1\"/><tile/><tile gid=\"2\"/>"
           "<tile/><tile gid=\"2147483650\"/><tile/></data></layer>"),
       tmj + R"({"type":"tilelayer","width":3,"height":2,"data":[1,0,2,0,2147483650,0]}]})"},
      {"Base64Zstd",
       tmx(3, 2,
           "<layer width=\"3\" height=\"2\"><data encoding=\"base64\" compression=\"zstd\">"
           "KLUv/QRYhQAAQAEAAQACAACAAgBg4A1gAZZ/Xn8=</data></layer>"),
       tmj + R"({"type":"tilelayer","width":3,"height":2,"data":[1,0,0,1,0,2147483650]}]})"},
      {"RectanglesWithGroupAndLayerOffsets",
       tmx(3, 2,
           "<group offsetx=\"8\"><objectgroup offsety=\"4\"><object id=\"1\" x=\"0\" y=\"0\" "
           "width=\"16\" height=\"8\"/></objectgroup></group>"),
       tmj + R"({"type":"group","offsetx":8,"layers":[{"type":"objectgroup","offsety":4,)"
             R"("objects":[{"id":1,"x":0,"y":0,"width":16,"height":8}]}]}]})"},
      {"CollidesOnTheLayer",
       tmx(3, 2,
           csvLayer(3, 2, "1,1,1,1,1,1") +
               csvLayer(3, 2, "0,0,0,0,0,1",
                        "<properties><property name=\"collides\" type=\"bool\" "
                        "value=\"true\"/></properties>")),
       tmj + R"({"type":"tilelayer","width":3,"height":2,"data":[1,1,1,1,1,1]},)"
             R"({"type":"tilelayer","width":3,"height":2,"data":[0,0,0,0,0,1],)"
             R"("properties":[{"name":"collides","type":"bool","value":true}]}]})"},
  };
  for (const pairCase& c : cases) {
    SCOPED_TRACE(c.name);
    Level fromTmx{};
    Level fromTmj{};
    std::string error;
    ASSERT_TRUE(Level_loadMemory(&fromTmx, c.tmx.data(), c.tmx.size(), "t.tmx", &error)) << error;
    ASSERT_TRUE(Level_loadMemory(&fromTmj, c.tmj.data(), c.tmj.size(), "t.tmj", &error)) << error;
    ASSERT_FALSE(fromTmx.staticObjects.empty());
    ASSERT_EQ(fromTmx.staticObjects.size(), fromTmj.staticObjects.size());
    for (size_t i = 0; i < fromTmx.staticObjects.size(); ++i) {
      EXPECT_EQ(fromTmx.staticObjects[i].position.x, fromTmj.staticObjects[i].position.x);
      EXPECT_EQ(fromTmx.staticObjects[i].position.y, fromTmj.staticObjects[i].position.y);
      EXPECT_EQ(fromTmx.staticObjects[i].width, fromTmj.staticObjects[i].width);
      EXPECT_EQ(fromTmx.staticObjects[i].height, fromTmj.staticObjects[i].height);
    }
    EXPECT_EQ(Level_summary(&fromTmx, "m"), Level_summary(&fromTmj, "m"));
  }
}

// A start point in an object layer whose group and layer are offset: the offsets move it.
// The map's background colour as the editor writes it, in either format: #RRGGBB is opaque,
// #AARRGGBB keeps its alpha, anything else is a warning and no colour.
TEST(LevelTmx, ReadsTheMapsBackgroundColourInBothFormats) {
  struct Case {
    const char* value;  // the attribute's text, or null for none
    uint32_t argb;
    bool warned;
  };
  const Case cases[] = {
      {nullptr, 0u, false},
      {"#27b99a", 0xff27b99au, false},
      {"#8027B99A", 0x8027b99au, false},
      {"27b99a", 0xff27b99au, false},
      {"#27b99", 0u, true},
      {"#zzb99a", 0u, true},
      {"", 0u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "none" : c.value);
    const std::string attribute =
        c.value == nullptr ? "" : std::string(" backgroundcolor=\"") + c.value + "\"";
    const std::string member =
        c.value == nullptr ? "" : std::string(",\"backgroundcolor\":\"") + c.value + "\"";
    const std::string xml = tmx(1, 1, csvLayer(1, 1, "0"), attribute);
    const std::string tmj =
        R"({"orientation":"orthogonal","width":1,"height":1,"tilewidth":16,"tileheight":16)" +
        member + R"(,"layers":[],"tilesets":[]})";
    for (const std::string& text : {xml, tmj}) {
      Level level{};
      std::string error;
      ASSERT_TRUE(Level_loadMemory(&level, text.data(), text.size(), "m", &error)) << error;
      EXPECT_EQ(level.backgroundColor, c.argb);
      bool warned = false;
      for (const std::string& w : level.warnings)
        warned = warned || w.find("backgroundcolor") != std::string::npos;
      EXPECT_EQ(warned, c.warned);
    }
  }
}

// TMX writes a sheet's colour key without its "#"; JSON with it. Both give the same key.
TEST(LevelTmx, ReadsASheetsTransparentColourInBothFormats) {
  const std::string xml = tmx(1, 1,
                              "<tileset firstgid=\"1\" name=\"s\" tilewidth=\"16\" "
                              "tileheight=\"16\" tilecount=\"1\" columns=\"1\"><image "
                              "source=\"s.png\" trans=\"ff00ff\" width=\"16\" height=\"16\"/>"
                              "</tileset>" +
                                  csvLayer(1, 1, "0"));
  const std::string tmj =
      R"({"orientation":"orthogonal","width":1,"height":1,"tilewidth":16,"tileheight":16,)"
      R"("layers":[],"tilesets":[{"firstgid":1,"name":"s","tilewidth":16,"tileheight":16,)"
      R"("tilecount":1,"columns":1,"image":"s.png","transparentcolor":"#ff00ff"}]})";
  for (const std::string& text : {xml, tmj}) {
    Level level{};
    std::string error;
    ASSERT_TRUE(Level_loadMemory(&level, text.data(), text.size(), "m", &error)) << error;
    ASSERT_EQ(level.tilesets.size(), 1u);
    EXPECT_EQ(level.tilesets[0].transparentColor, 0xffff00ffu);
  }
}

// JSON from before the editor's 1.2 (the sticker-knight title screen) keys a collection's tiles
// by id in an object; they are read as the array form is, in the order of their ids.
TEST(LevelTmx, ReadsACollectionsTilesKeyedByIdAsOlderJsonWritesThem) {
  const std::string tmj =
      R"({"orientation":"orthogonal","width":1,"height":1,"tilewidth":16,"tileheight":16,)"
      R"("layers":[],"tilesets":[{"firstgid":1,"name":"c","tilewidth":64,"tileheight":64,)"
      R"("tilecount":11,"columns":0,"tiles":{"10":{"image":"ten.png"},"2":{"image":"two.png"},)"
      R"("x":{"image":"bad.png"},"3":{"properties":[]}}}]})";
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadMemory(&level, tmj.data(), tmj.size(), "maps/m.tmj", &error)) << error;
  ASSERT_EQ(level.tilesets.size(), 1u);
  const std::vector<LevelTileImage>& images = level.tilesets[0].tileImages;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].id, 2);
  EXPECT_EQ(images[0].image, "maps/two.png");
  EXPECT_EQ(images[1].id, 10);
  EXPECT_EQ(images[1].image, "maps/ten.png");
}

TEST(LevelTmx, AStartPointMovesWithItsLayersOffsets) {
  const std::string map =
      tmx(4, 4,
          "<group offsetx=\"16\" offsety=\"-8\"><objectgroup offsetx=\"8\" offsety=\"4\">"
          "<object id=\"1\" name=\"start\" x=\"8\" y=\"28\"><point/></object>"
          "</objectgroup></group>");
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadMemory(&level, map.data(), map.size(), "t.tmx", &error)) << error;
  // x: (8 + 16 + 8) / 16 - 2 = 0; y: 2 - (28 - 8 + 4) / 16 = 0.5; the box's corner half a unit off.
  EXPECT_EQ(level.start.x, -0.5f);
  EXPECT_EQ(level.start.y, 0.0f);
}

struct badCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written first: name, text
  std::string map;                                         // then loaded as m.tmx
  std::string error;                                       // after the folder and "/m.tmx: "
};

TEST(LevelTmx, RefusesEachBadInputWithOneLineNamingTheFile) {
  const std::string tileset = "<tileset firstgid=\"1\" source=\"a.tsx\"/>";
  const std::string oneTile = csvLayer(1, 1, "1");
  auto withShape = [](const std::string& object) {
    return "<tileset firstgid=\"1\" name=\"s\" tilewidth=\"16\" tileheight=\"16\"><tile id=\"0\">"
           "<objectgroup>" +
           object + "</objectgroup></tile></tileset>";
  };
  const std::vector<badCase> cases = {
      {"TruncatedXml",
       {},
       tmx(1, 1, oneTile).substr(0, 120),
       "not XML: line 2, column 83: Error parsing element attribute"},
      // Entities a document declares are never expanded: the reference stays text.
      {"EntityExpansion",
       {},
       "<?xml version=\"1.0\"?><!DOCTYPE map [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
       "<map orientation=\"orthogonal\" width=\"&c;\" height=\"1\" tilewidth=\"16\" "
       "tileheight=\"16\"></map>",
       "width: expected an integer, got the string \"&c;\""},
      {"ABillionTileChunk",
       {},
       tmx(1, 1,
           "<layer width=\"1\" height=\"1\"><data encoding=\"base64\" compression=\"zlib\">"
           "<chunk x=\"0\" y=\"0\" width=\"40000\" height=\"25000\">eJxjZGBgAAAACAAC</chunk>"
           "</data></layer>",
           " infinite=\"1\""),
       "layers[0].chunks[0].data: more than 67108864 tile cells in all layers together, the "
       "most a level may have"},
      {"ATilesetCycle",
       {{"a.tsx", "<tileset source=\"b.tsx\"/>"}, {"b.tsx", "<tileset source=\"a.tsx\"/>"}},
       tmx(1, 1, tileset + oneTile),
       "tilesets[0].source: FOLDER/a.tsx: source: FOLDER/b.tsx: source: \"FOLDER/a.tsx\" refers "
       "back to itself (tileset files naming each other in a cycle)"},
      {"AMissingTileset",
       {},
       tmx(1, 1, tileset + oneTile),
       "tilesets[0].source: FOLDER/a.tsx: cannot read the file: No such file or directory"},
      {"ATemplateThatIsAFolder",
       {{"dir/x", ""}},
       tmx(1, 1, "<objectgroup><object id=\"1\" template=\"dir\" x=\"0\" y=\"0\"/></objectgroup>"),
       "layers[0].objects[0].template: FOLDER/dir: is a folder, not a file"},
      {"ATemplateThatIsADevice",
       {},
       tmx(1, 1,
           "<objectgroup><object id=\"1\" template=\"/dev/zero\" x=\"0\" y=\"0\"/></objectgroup>"),
       "layers[0].objects[0].template: /dev/zero: is not a regular file"},
      // A sparse file: its size is refused before anything is read.
      {"ATilesetOverTheSizeLimit",
       {{"a.tsx", "SPARSE"}},
       tmx(1, 1, tileset + oneTile),
       "tilesets[0].source: FOLDER/a.tsx: the file is larger than 1 GiB, too large for a level"},
      {"ATemplateThatIsATileset",
       {{"t.tx", "<tileset name=\"t\"/>"}},
       tmx(1, 1, "<objectgroup><object id=\"1\" template=\"t.tx\" x=\"0\" y=\"0\"/></objectgroup>"),
       "layers[0].objects[0].template: FOLDER/t.tx: expected a <template> element, got <tileset>"},
      {"AShapeOfNegativeSize",
       {},
       tmx(1, 1,
           withShape("<object id=\"1\" x=\"0\" y=\"0\" width=\"-4\" height=\"4\"/>") + oneTile),
       "tilesets[0].tiles[0].objectgroup.objects[0].width: a collision shape's size must not be "
       "negative, got -4"},
      {"AShapeOfInfiniteSize",
       {},
       tmx(1, 1,
           withShape("<object id=\"1\" x=\"0\" y=\"0\" width=\"inf\" height=\"4\"/>") + oneTile),
       "tilesets[0].tiles[0].objectgroup.objects[0].width: the number is beyond the range of a "
       "double"},
      {"AShapeNotANumber",
       {},
       tmx(1, 1,
           withShape("<object id=\"1\" x=\"nan\" y=\"0\" width=\"4\" height=\"4\"/>") + oneTile),
       "tilesets[0].tiles[0].objectgroup.objects[0].x: the number is beyond the range of a "
       "double"},
      {"NotOrthogonal",
       {},
       "<map orientation=\"isometric\" width=\"1\" height=\"1\" tilewidth=\"16\" "
       "tileheight=\"16\"></map>",
       "orientation: only orthogonal maps are supported, not \"isometric\""},
      {"ABoxBeyondTwoToThe24Units",
       {},
       tmx(1, 1,
           "<objectgroup><object id=\"1\" x=\"1e9\" y=\"0\" width=\"16\" "
           "height=\"16\"/></objectgroup>"),
       "layers[0].objects[0]: the box reaches beyond 16777216 units from the centre, where a "
       "float can no longer place a unit box exactly"},
      // 1e39 pixels are 6.25e37 units: a float, but far beyond where a box can be placed.
      {"AnObjectAt1e39Pixels",
       {},
       tmx(1, 1,
           "<objectgroup><object id=\"1\" x=\"1e39\" y=\"0\" width=\"16\" "
           "height=\"16\"/></objectgroup>"),
       "layers[0].objects[0]: the box reaches beyond 16777216 units from the centre, where a "
       "float can no longer place a unit box exactly"},
      {"ABoxWhoseSizeVanishesBesideItsPosition",
       {},
       tmx(1, 1,
           "<objectgroup><object id=\"1\" x=\"16000\" y=\"0\" width=\"0.0001\" "
           "height=\"16\"/></objectgroup>"),
       "layers[0].objects[0]: the box's size vanishes beside its position in single precision "
       "(999.5 + 6.25e-06)"},
  };
  for (const badCase& c : cases) {
    SCOPED_TRACE(c.name);
    scratch files;
    for (const auto& file : c.files) {
      const size_t slash = file.first.find('/');
      if (slash != std::string::npos)
        mkdir((files.folder + "/" + file.first.substr(0, slash)).c_str(), 0700);
      const std::string written = files.write(file.first, file.second);
      if (file.second == "SPARSE") ASSERT_EQ(truncate(written.c_str(), (1ll << 30) + 1), 0);
    }
    const std::string path = files.write("m.tmx", c.map);
    Level level{};
    std::string error;
    EXPECT_FALSE(Level_loadFile(&level, path.c_str(), &error));
    std::string expected = path + ": " + c.error;
    for (size_t at = expected.find("FOLDER"); at != std::string::npos; at = expected.find("FOLDER"))
      expected.replace(at, 6, files.folder);
    EXPECT_EQ(error, expected);
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(level.staticObjects.empty());
  }
}

struct exampleCase {
  const char* file;   // under the examples folder
  size_t boxes;       // 0 for a refused map
  const char* solid;  // what is solid, or the line it is refused with
};

// Every example map the editor's Debian package ships: the orthogonal ones load, the others
// are refused with their line.
TEST(LevelTmx, LoadsEveryOrthogonalExampleOfTheEditorAndRefusesTheOthers) {
  const std::vector<exampleCase> cases = {
      {"desert.tmx", 0, "nothing: its one layer fills every cell and is the floor"},
      {"perspective_walls.tmx", 79, "every tile of its three wall layers"},
      {"sewers.tmx", 30, "the tiles of Top; Bottom fills every cell and is the floor"},
      {"orthogonal-outside.tmx.gz", 192, "Fringe's tiles and the rectangles of Objects"},
      {"rpg/island.tmx", 152, "Fringe's and Over's tiles; Ground is the floor"},
      {"sewer_automap/sewers.tmx", 0, "nothing: its one layer fills every cell"},
      {"sewer_automap/rule_001.tmx", 9, "every tile of the rule's layers"},
      {"sewer_automap/rule_002.tmx", 20, "every tile of the rule's layers"},
      {"sewer_automap/rule_003.tmx", 24, "every tile of the rule's layers"},
      {"sewer_automap/rule_004.tmx", 37, "every tile of the rule's layers"},
      {"sewer_automap/rule_005.tmx", 42, "every tile of the rule's layers"},
      {"sewer_automap/rule_006.tmx", 26, "every tile of the rule's layers"},
      {"sewer_automap/rule_007.tmx", 44, "every tile of the rule's layers"},
      {"sewer_automap/rule_008.tmx", 6, "every tile of the rule's layers"},
      {"sewer_automap/rule_009.tmx", 5, "every tile of the rule's layers"},
      {"sticker-knight/map/sandbox.tmx.gz", 2, "the unrotated rectangles of its object layers"},
      {"sticker-knight/map/sandbox2.tmx.gz", 4, "the unrotated rectangles of its object layers"},
      {"sticker-knight/ui/title.json.gz", 0, "nothing: it holds only tile objects"},
      {"hexagonal-mini.tmx", 0,
       "orientation: only orthogonal maps are supported, not \"hexagonal\""},
      {"isometric_grass_and_water.tmx", 0,
       "orientation: only orthogonal maps are supported, not \"isometric\""},
      {"isometric_staggered_grass_and_water.tmx.gz", 0,
       "orientation: only orthogonal maps are supported, not \"staggered\""},
      {"test_hexagonal_tile_60x60x30.tmx", 0,
       "orientation: only orthogonal maps are supported, not \"hexagonal\""},
  };
  struct stat status {};
  if (stat(EXAMPLES, &status) != 0) GTEST_SKIP() << "Debian's tiled package is not installed";
  for (const exampleCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(EXAMPLES) + c.file;
    Level level{};
    std::string error;
    const bool loaded = Level_loadFile(&level, path.c_str(), &error);
    if (std::string(c.solid).rfind("orientation:", 0) == 0) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error, path + ": " + c.solid);
    } else {
      EXPECT_TRUE(loaded) << error;
      EXPECT_EQ(level.staticObjects.size(), c.boxes) << c.solid;
    }
  }
}

}  // namespace
