// The level loader against small maps written out here: each rule that turns a map into boxes, a
// start and bounds, and each kind of bad file with the exact line it gets.
#include <veltrane/Level.h>

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo/Simulation.h"

using namespace veltrane;

#ifndef VELTRANE_SOURCE_DIR
#error "VELTRANE_SOURCE_DIR must name the source tree, to find levels/"
#endif

namespace {

// A map of width x height tiles of 16 x 16 pixels; extra fields come after the defaults and, JSON
// objects keeping the last of equal keys here, override them.
std::string mapOf(int width, int height, const std::string& layers, const std::string& extra = "") {
  return R"({"type":"map","orientation":"orthogonal","width":)" + std::to_string(width) +
         R"(,"height":)" + std::to_string(height) +
         R"(,"tilewidth":16,"tileheight":16,"infinite":false,"layers":[)" + layers + "]" + extra +
         "}";
}

// The data goes in as raw JSON, so a caller passes either an array such as [1,0,2] or a base64
// string already wrapped by quotedString. The extra text must bring its own leading comma, as it
// lands right after the data. Width and height are written as given and may disagree with the
// data, which the error cases use on purpose.
std::string tileLayer(int width, int height, const std::string& data,
                      const std::string& extra = "") {
  return R"({"type":"tilelayer","width":)" + std::to_string(width) + R"(,"height":)" +
         std::to_string(height) + R"(,"data":)" + data + extra + "}";
}

// Objects are joined by the caller, commas included, and keep the order given. The extra text
// follows the closing bracket of the array, so it must start with a comma.
std::string objectLayer(const std::string& objects, const std::string& extra = "") {
  return R"({"type":"objectgroup","objects":[)" + objects + "]" + extra + "}";
}

// Builds a rectangle in the map's own units: pixels, y downwards, x and y naming the top-left
// corner. Expected boxes in the tests are in world units with y upwards and name the bottom-left
// corner, so the two never look alike.
std::string rect(int id, double x, double y, double width, double height) {
  char text[160];
  // Seventeen significant digits bring a double back exactly, so the loader sees the same number
  // the test wrote. The longest text, four numbers of 24 characters and an id of 11 around 36
  // fixed ones, is 143 characters and fits the buffer with its terminator.
  std::snprintf(text, sizeof text, R"({"id":%d,"x":%.17g,"y":%.17g,"width":%.17g,"height":%.17g})",
                id, x, y, width, height);
  return text;
}

// Both of these start with a comma because they are appended after another field: as the extra
// text of a layer, or behind the layers array of a group written out by hand.
const char COLLIDES_TRUE[] = R"(,"properties":[{"name":"collides","type":"bool","value":true}])";
const char COLLIDES_FALSE[] = R"(,"properties":[{"name":"collides","type":"bool","value":false}])";

// Turns each three bytes into four digits of six bits. The bytes 1, 0, 0, 0 give AQAA for the
// first three and AA== for the one left over, which is the AQAAAA== seen in the error cases. Empty
// input gives an empty string.
std::string base64(const std::vector<unsigned char>& bytes) {
  static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end count as zero bits here, so the last group still yields its digits; the
    // bounds tests keep the reads inside the vector.
    const uint32_t group = static_cast<uint32_t>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0u) |
                           (i + 2 < bytes.size() ? static_cast<uint32_t>(bytes[i + 2]) : 0u);
    out += DIGITS[group >> 18 & 63];
    out += DIGITS[group >> 12 & 63];
    // A group with one real byte ends in two padding signs and one with two real bytes ends in
    // one, so the text length is a multiple of four.
    out += i + 1 < bytes.size() ? DIGITS[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? DIGITS[group & 63] : '=';
  }
  return out;
}

// Lays out ids as a base64 tile layer stores them: four bytes each, lowest first. For example
// 0x80000002 becomes 02 00 00 80, with the flip flag in the last byte.
std::vector<unsigned char> littleEndian(const std::vector<uint32_t>& ids) {
  std::vector<unsigned char> bytes;
  for (uint32_t id : ids) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<unsigned char>(id >> shift));
  }
  return bytes;
}

// windowBits 15 writes a zlib stream, 31 a gzip one.
std::vector<unsigned char> deflated(const std::vector<unsigned char>& raw, int windowBits) {
  // Zeroing the struct also sets the allocator fields to null, which tells zlib to use its own
  // allocator; deflateInit2 reads them.
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream, so it comes after deflateInit2. Room for the whole
  // result lets the single deflate call below finish; with less it would return Z_OK instead of
  // Z_STREAM_END and the check would fail.
  std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(raw.size())) + 64);
  // Without ZLIB_CONST, next_in is a pointer to non-const bytes, hence the cast; deflate reads its
  // input and does not write to it.
  stream.next_in = const_cast<unsigned char*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case. Bytes left after the end of the stream would become
  // part of the layer's data, so it is cut to what was written.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<unsigned char> zstdCompressed(const std::vector<unsigned char>& raw) {
  // ZSTD_compressBound gives the largest size one call can produce, so the output fits.
  // ZSTD_compress returns the number of bytes written, and the outer resize trims the vector to
  // it.
  std::vector<unsigned char> out(ZSTD_compressBound(raw.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
  return out;
}

// Adds the quotes that make the text a JSON string, with no escaping. Base64 digits, plus, slash
// and the padding sign need none; other text with a quote or backslash would break the map.
std::string quotedString(const std::string& text) { return "\"" + text + "\""; }

// The ids of a 3 x 2 layer: flags set on two of them, and one id that is only flags.
const std::vector<uint32_t> SMALL_IDS = {1, 0, 0x80000002u, 0xF0000000u, 0, 0x20000003u};
// Its boxes in a 3 x 2 map: columns -1.5, -0.5, 0.5 and rows 0 (top), -1 (bottom).
const std::vector<staticObject> SMALL_BOXES = {
    {{-1.5f, 0.0f}, 1.0f, 1.0f}, {{0.5f, 0.0f}, 1.0f, 1.0f}, {{0.5f, -1.0f}, 1.0f, 1.0f}};

// One row of the table in the test below: a map and the boxes it must give, in order. The name is
// shown by SCOPED_TRACE when a row fails.
struct mapCase {
  const char* name;
  std::string map;
  std::vector<staticObject> boxes;
};

// Compares in order and with exact float equality, so the numbers in the tables must be exact in
// binary, such as halves and whole units. It returns void because ASSERT_EQ leaves by a plain
// return.
void expectBoxes(const Level& level, const std::vector<staticObject>& boxes) {
  // A mismatch in number ends this function here, before the loop could index past the end of the
  // shorter list. The calling test goes on with its next case.
  ASSERT_EQ(level.staticObjects.size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(level.staticObjects[i].position.x, boxes[i].position.x);
    EXPECT_EQ(level.staticObjects[i].position.y, boxes[i].position.y);
    EXPECT_EQ(level.staticObjects[i].width, boxes[i].width);
    EXPECT_EQ(level.staticObjects[i].height, boxes[i].height);
  }
}

// Loads a map that must be good. EXPECT_TRUE is used since the ASSERT macros cannot appear in a
// function that returns a value, so after a failed load the caller still gets a level and its own
// checks run on it.
Level loaded(const std::string& map) {
  Level level{};
  std::string error;
  // The name t.tmj is what the loader puts in front of its messages, so the expected warnings and
  // errors start with it.
  EXPECT_TRUE(Level_loadMemory(&level, map.data(), map.size(), "t.tmj", &error)) << error;
  return level;
}

// Loads a map that must be refused and returns the message. It also checks that a refused load
// leaves no boxes behind, even when the fault comes late, as with a start that has no free tile.
std::string errorOf(const std::string& map) {
  Level level{};
  std::string error;
  EXPECT_FALSE(Level_loadMemory(&level, map.data(), map.size(), "t.tmj", &error));
  EXPECT_TRUE(level.staticObjects.empty());
  return error;
}

TEST(Level, MapsEachRuleToBoxesInTheFixedOrder) {
  // The same six ids as SMALL_IDS in decimal, because JSON has no hexadecimal: 2147483650 is
  // 0x80000002, 4026531840 is 0xF0000000 and 536870915 is 0x20000003. With the top four bits
  // masked they are 2, 0 and 3.
  const std::string ids = "[1,0,2147483650,4026531840,0,536870915]";
  // Expected positions come from pixels divided by the tile size, with the map's centre as origin.
  // The 32 x 4 rectangle at (16, 8) with 16 x 8 tiles in a 4 x 4 map has x = 16/16 - 2 = -1 and
  // bottom y = 2 - (8 + 4)/8 = 0.5. For the nested offsets, 16 + 8 pixels across give 1.5 - 2 =
  // -0.5, and 16 down give 2 - 32/16 = 0. The larger tile's cell has its corner at (-2, -2), and
  // offsets of 8 and -16 pixels move it to (-1.5, -1).
  const std::vector<mapCase> cases = {
      {"TilesRowByRowFromTheTopWithFlipFlagsMasked", mapOf(3, 2, tileLayer(3, 2, ids)),
       SMALL_BOXES},
      {"Base64Uncompressed",
       mapOf(3, 2,
             tileLayer(3, 2, quotedString(base64(littleEndian(SMALL_IDS))),
                       R"(,"encoding":"base64")")),
       SMALL_BOXES},
      {"Base64Zlib",
       mapOf(3, 2,
             tileLayer(3, 2, quotedString(base64(deflated(littleEndian(SMALL_IDS), 15))),
                       R"(,"encoding":"base64","compression":"zlib")")),
       SMALL_BOXES},
      {"Base64Gzip",
       mapOf(3, 2,
             tileLayer(3, 2, quotedString(base64(deflated(littleEndian(SMALL_IDS), 31))),
                       R"(,"encoding":"base64","compression":"gzip")")),
       SMALL_BOXES},
      {"Base64Zstd",
       mapOf(3, 2,
             tileLayer(3, 2, quotedString(base64(zstdCompressed(littleEndian(SMALL_IDS)))),
                       R"(,"encoding":"base64","compression":"zstd")")),
       SMALL_BOXES},
      {"ChunksOfAnInfiniteMapAtNegativeTiles",
       mapOf(2, 2,
             R"({"type":"tilelayer","chunks":[{"x":-2,"y":-1,"width":2,"height":1,"data":[0,1]},)"
             R"({"x":0,"y":0,"width":1,"height":1,"data":[5]}]})",
             R"(,"infinite":true)"),
       // The chunks holding tiles span columns -2 to 1 and rows -1 to 1: the origin is their
       // centre, not that of the width and height, which mean nothing for an infinite map.
       {{{-0.5f, 0.0f}, 1.0f, 1.0f}, {{0.5f, -1.0f}, 1.0f, 1.0f}}},
      // Tiles of 16 x 8 pixels: still one unit each way, object pixels divided accordingly.
      {"RectanglePixelsDividedByNonSquareTileSizeWithYFlipped",
       mapOf(4, 4, objectLayer(rect(1, 16, 8, 32, 4)), R"(,"tileheight":8)"),
       {{{-1.0f, 0.5f}, 2.0f, 0.5f}}},
      {"LayerAndGroupOffsetsAddUp",
       mapOf(4, 4,
             R"({"type":"group","offsetx":16,"offsety":16,"layers":[)" +
                 objectLayer(rect(1, 0, 0, 16, 16), R"(,"offsetx":8)") + "]}"),
       {{{-0.5f, 0.0f}, 1.0f, 1.0f}}},
      {"LayersInFileOrderThenObjectsInFileOrder",
       mapOf(4, 4,
             objectLayer(rect(2, 32, 0, 16, 16) + "," + rect(1, 0, 0, 16, 16)) + "," +
                 tileLayer(4, 4, "[0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,9]")),
       {{{0.0f, 1.0f}, 1.0f, 1.0f}, {{-2.0f, 1.0f}, 1.0f, 1.0f}, {{1.0f, -2.0f}, 1.0f, 1.0f}}},
      {"OnlyLayersMarkedCollidesTrueWhenAnyIs",
       mapOf(2, 2,
             tileLayer(2, 2, "[1,1,1,1]") + "," + tileLayer(2, 2, "[0,0,0,7]", COLLIDES_TRUE)),
       {{{0.0f, -1.0f}, 1.0f, 1.0f}}},
      {"CollidesFalseTakesOneLayerOutOfTheDefault",
       mapOf(
           2, 2,
           tileLayer(2, 2, "[1,1,1,1]", COLLIDES_FALSE) + "," + objectLayer(rect(1, 0, 0, 16, 16))),
       {{{-1.0f, 0.0f}, 1.0f, 1.0f}}},
      {"AGroupsCollidesAppliesToWhatItHoldsAndFalseWins",
       mapOf(2, 2,
             R"({"type":"group","layers":[)" + tileLayer(2, 2, "[1,0,0,0]") + "]" + COLLIDES_TRUE +
                 "}," + R"({"type":"group","layers":[)" +
                 tileLayer(2, 2, "[0,1,0,0]", COLLIDES_TRUE) + "]" + COLLIDES_FALSE + "}," +
                 tileLayer(2, 2, "[0,0,1,0]")),
       {{{-1.0f, 0.0f}, 1.0f, 1.0f}}},
      {"OlderFilesLayerTypesAndPropertiesAsAnObject",
       mapOf(
           2, 2,
           R"({"type":"Layer","width":2,"height":2,"data":[1,1,1,1],"properties":{"collides":"false"}},)"
           R"({"type":"ObjectGroup","objects":[)" +
               rect(1, 16, 16, 16, 16) + R"(],"properties":{"collides":true}})",
           R"(,"type":"map")"),
       {{{0.0f, -1.0f}, 1.0f, 1.0f}}},
      // Nothing says what is solid: the tile is, as the editor draws it (2 x 3 cells, moved by
      // the tileset's offset), its bottom-left corner on its cell's.
      {"ALargerTileCoversWhatItDraws",
       mapOf(4, 4, tileLayer(4, 4, "[0,0,0,0, 0,0,0,0, 0,0,0,0, 1,0,0,0]"),
             R"(,"tilesets":[{"firstgid":1,"name":"big","tilewidth":32,"tileheight":48,)"
             R"("tileoffset":{"x":8,"y":-16}}])"),
       {{{-1.5f, -1.0f}, 2.0f, 3.0f}}},
      {"ImageLayersHoldNothing",
       mapOf(2, 2, R"({"type":"imagelayer","image":"sky.png"},)" + tileLayer(2, 2, "[0,0,0,3]")),
       {{{0.0f, -1.0f}, 1.0f, 1.0f}}},
  };
  for (const mapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Level level = loaded(c.map);
    expectBoxes(level, c.boxes);
  }
}

// One line per kind with its count and its first; a tile object or a point the rules do not
// make solid is a picture or a marker, no warning.
TEST(Level, SkipsEveryObjectThatIsNotAnUnrotatedRectangleNamingItsId) {
  // Ellipses are objects 11, 19 and 21, so their line must count three and name 11 although other
  // kinds lie between them. Objects 15 and 20 are tile objects, the second one rotated, and 17 is
  // a point: these three add no line. Object 18 is the one plain rectangle.
  const std::string objects =
      R"({"id":11,"x":0,"y":0,"width":16,"height":16,"ellipse":true},)"
      R"({"id":12,"x":0,"y":0,"polygon":[{"x":0,"y":0},{"x":16,"y":0},{"x":0,"y":16}]},)"
      R"({"id":13,"x":0,"y":0,"polyline":[{"x":0,"y":0},{"x":16,"y":0}]},)"
      R"({"id":14,"x":0,"y":0,"width":16,"height":16,"text":{"text":"hi"}},)"
      R"({"id":15,"x":0,"y":16,"width":16,"height":16,"gid":1},)"
      R"({"id":16,"x":0,"y":0,"width":16,"height":16,"rotation":45},)"
      R"({"id":17,"x":0,"y":0,"point":true,"name":"spawn"},)" +
      rect(18, 0, 0, 16, 16) +
      R"(,{"id":19,"x":0,"y":0,"width":16,"height":16,"ellipse":true},)"
      R"({"id":20,"x":0,"y":16,"width":16,"height":16,"gid":1,"rotation":90},)"
      R"({"id":21,"x":0,"y":0,"width":16,"height":16,"ellipse":true})";
  // No layer says collides here, so the object layer is solid by default and its objects are
  // judged one by one.
  const Level level = loaded(mapOf(4, 4, objectLayer(objects)));
  // Object 18 covers the top-left tile of a 4 x 4 map, whose bottom-left corner is (-2, 1).
  expectBoxes(level, {{{-2.0f, 1.0f}, 1.0f, 1.0f}});
  const std::vector<std::string> expected = {
      "t.tmj: warning: 3 ellipses are not solid; only unrotated rectangles are (the first: object "
      "11)",
      "t.tmj: warning: 1 polygon is not solid; only unrotated rectangles are (the first: object "
      "12)",
      "t.tmj: warning: 1 polyline is not solid; only unrotated rectangles are (the first: object "
      "13)",
      "t.tmj: warning: 1 text is not solid; only unrotated rectangles are (the first: object 14)",
      "t.tmj: warning: 1 rotated rectangle is not solid; only unrotated ones are (the first: "
      "object 16)",
  };
  // Comparing the whole list fixes the wording, the order of the kinds and that nothing else was
  // reported.
  EXPECT_EQ(level.warnings, expected);
  // Out of a solid layer, nothing is skipped: no warning at all.
  EXPECT_TRUE(loaded(mapOf(4, 4,
                           objectLayer(objects, COLLIDES_FALSE) + "," +
                               tileLayer(4, 4, "[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]")))
                  .warnings.empty());
}

// Beware of two conventions in one row: start is the corner of a box one unit wide and high, while
// the notes print its centre. A start of (1, 1) therefore goes with a note that says (1.5, 1.5).
struct startCase {
  const char* name;
  std::string map;
  Vector2 start;        // bottom-left corner
  const char* warning;  // the one line expected, or null
};

TEST(Level, PlacesTheStart) {
  // In a 4 x 4 map the pixel (40, 8) is (40/16 - 2, 2 - 8/16) = (0.5, 1.5) in world units. The box
  // is centred on the marker, so its corner is at (0, 1).
  const char* start = R"({"id":5,"name":"start","point":true,"x":40,"y":8})";
  // Distances decide between free tiles. The marker at (-0.75, 1.25) has free centres at (1.5,
  // 1.5) and (1.5, 0.5), and the first is nearer. With free centres (-0.5, 0.5) and (0.5, -0.5)
  // around the origin the distances are equal, and the upper one is expected. In the full 3 x 3
  // map the far box lies right and below, so the bounds grow on those sides while the left and top
  // stay at -1.5 and 1.5. Of (2, 0) and (0, -2), equally near, the upper is expected.
  const std::vector<startCase> cases = {
      {"AtAPointNamedStartInAnyLayer",
       mapOf(4, 4,
             tileLayer(4, 4, "[1,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0]") + "," +
                 objectLayer(start, COLLIDES_FALSE)),
       {0.0f, 1.0f},
       nullptr},
      // The marker is a point whose name, class or type is start, in any case; the first wins.
      {"AtAPointOfTypeStartAndOneWarningForTheOthers",
       mapOf(4, 4,
             tileLayer(4, 4, "[1,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0]") + "," +
                 objectLayer(
                     R"({"id":7,"name":"Starting Point","type":"start","point":true,"x":40,"y":8},)"
                     R"({"id":8,"name":"START","point":true,"x":8,"y":8},)"
                     R"({"id":9,"class":"Start","point":true,"x":8,"y":8})",
                     COLLIDES_FALSE)),
       {0.0f, 1.0f},
       "t.tmj: warning: 2 more points mark the start; the first one is used (the first at "
       "layers[1].objects[0], the next object 8)"},
      // A marker on a solid tile starts at the free tile nearest the marker, with a note.
      {"AtTheFreeTileNearestAStartInsideASolidBox",
       mapOf(4, 4,
             tileLayer(4, 4, "[1,1,1,0, 1,1,1,0, 1,1,1,1, 1,1,1,1]", COLLIDES_TRUE) + "," +
                 objectLayer(R"({"id":4,"name":"start","point":true,"x":20,"y":12})")),
       {1.0f, 1.0f},
       "t.tmj: note: layers[1].objects[0]: the start (-0.75, 1.25) puts the box inside a solid "
       "box, so it starts at the nearest free tile, (1.5, 1.5)"},
      {"AtTheOriginWhenItIsFree",
       mapOf(4, 4, tileLayer(4, 4, "[1,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0]")),
       {-0.5f, -0.5f},
       nullptr},
      // The origin of a 4 x 4 map is a tile corner: a box there overlaps the four middle tiles.
      {"AtTheNearestFreeTileCentreWhenTheOriginIsBlocked",
       mapOf(4, 4, tileLayer(4, 4, "[1,1,1,1, 1,0,1,1, 1,1,0,1, 1,1,1,1]")),
       {-1.0f, 0.0f},
       "t.tmj: note: the centre of the map is inside a solid box, so the box starts at the nearest "
       "free tile, (-0.5, 0.5)"},
      // Odd sizes put the origin at a tile centre; of two free tiles at equal distance the upper
      // one wins.
      {"TiesGoToTheUpperRow",
       mapOf(3, 3, tileLayer(3, 3, "[1,0,1, 1,1,1, 1,0,1]")),
       {-0.5f, 0.5f},
       "t.tmj: note: the centre of the map is inside a solid box, so the box starts at the nearest "
       "free tile, (0, 1)"},
      // A box far off widens the bounds far beyond the search; it stays near the centre.
      {"OutsideAFullMapWithinBoundsWidenedByAFarBox",
       mapOf(3, 3,
             tileLayer(3, 3, "[1,1,1, 1,1,1, 1,1,1]", COLLIDES_TRUE) + "," +
                 objectLayer(rect(1, 1.6e7, 1.6e7, 1e5, 1e5), COLLIDES_TRUE),
             R"(,"tilewidth":1,"tileheight":1)"),
       {1.5f, -0.5f},
       "t.tmj: note: the centre of the map is inside a solid box, so the box starts at the nearest "
       "free tile, (2, 0)"},
      {"AnywhereInALevelWithNoSolidBox",
       mapOf(2, 2, tileLayer(2, 2, "[0,0,0,0]")),
       {-0.5f, -0.5f},
       "t.tmj: warning: the level has no solid box; the box flies freely"},
  };
  for (const startCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Level level = loaded(c.map);
    EXPECT_EQ(level.start.x, c.start.x);
    EXPECT_EQ(level.start.y, c.start.y);
    // Null stands for a silent load, so the list must be empty. Otherwise it must hold exactly the
    // one line, and a second message fails the case too.
    if (c.warning == nullptr) {
      EXPECT_TRUE(level.warnings.empty());
    } else {
      EXPECT_EQ(level.warnings, std::vector<std::string>{c.warning});
    }
  }
}

TEST(Level, BoundsAreTheMapExtendedOverEverySolidBox) {
  // The rectangle reaches beyond the 4 x 2 map, which spans -2 to 2 and -1 to 1. It runs from x =
  // 48/16 - 2 = 1 to 4, and from y = 1 - (-32 + 16)/16 = 2 up to 3. So left and bottom stay those
  // of the map, while right and top come from the box.
  const Level level = loaded(mapOf(4, 2, objectLayer(rect(1, 48, -32, 48, 16))));
  EXPECT_EQ(level.bounds.left, -2.0f);
  EXPECT_EQ(level.bounds.bottom, -1.0f);
  EXPECT_EQ(level.bounds.right, 4.0f);
  EXPECT_EQ(level.bounds.top, 3.0f);
  // The summary prints the centre of the starting box, as the notes do: (0, 0) here.
  EXPECT_EQ(Level_summary(&level, "t.tmj"),
            "t.tmj: 1 boxes, start (0, 0), bounds (-2, -1) to (4, 3)");
}

TEST(Level, TheArenaMapIsTheBuiltInArenaBitForBit) {
  Level level{};
  std::string error;
  const std::string path = std::string(VELTRANE_SOURCE_DIR) + "/levels/arena.tmj";
  ASSERT_TRUE(Level_loadFile(&level, path.c_str(), &error)) << error;
  // This has to stop the test on a mismatch: the memcmp below reads the size of the whole built-in
  // array, and a shorter list would be read past its end.
  ASSERT_EQ(level.staticObjects.size(), static_cast<size_t>(NUMBER_OF_STATIC_OBJECTS));
  // Comparing bytes is stricter than comparing floats: it tells -0 from 0 and fixes the order of
  // the boxes. The simulation's built-in arena and the map file must therefore be changed
  // together.
  EXPECT_EQ(
      std::memcmp(level.staticObjects.data(), ARENA_STATIC_OBJECTS, sizeof ARENA_STATIC_OBJECTS),
      0);
  // The corner of a box centred on the origin, which the summary below prints as (0, 0).
  EXPECT_EQ(level.start.x, -0.5f);
  EXPECT_EQ(level.start.y, -0.5f);
  EXPECT_TRUE(level.warnings.empty());
  EXPECT_EQ(Level_summary(&level, "arena.tmj"),
            "arena.tmj: 9 boxes, start (0, 0), bounds (-16, -12) to (16, 12)");
}

TEST(Level, PrintsNumbersAsShortAsTheyReadBack) {
  // The sign of a negative zero is dropped, so messages never show -0.
  EXPECT_EQ(Level_formatNumber(-0.0f), "0");
  EXPECT_EQ(Level_formatNumber(500.0f), "500");
  // The nearest float to 0.1 is slightly larger, but these digits are enough to read the same
  // float back.
  EXPECT_EQ(Level_formatNumber(0.1f), "0.1");
  // Six significant digits, the default of printf's %g, would lose the end of this number, though
  // a float holds it exactly.
  EXPECT_EQ(Level_formatNumber(1234567.5f), "1234567.5");
  EXPECT_EQ(Level_formatNumber(1.0e20f), "1e+20");
}

// The error is the complete line expected: file name, then the JSON path of the faulty value, then
// the reason. It is a bare pointer, so text built at run time must outlive the table.
struct errorCase {
  const char* name;
  std::string map;
  const char* error;
};

TEST(Level, RefusesEachKindOfBadFileWithOneLine) {
  const std::string oneTile = tileLayer(1, 1, "[1]");
  const std::string base64Layer = R"(,"encoding":"base64")";
  const std::string zlibLayer = R"(,"encoding":"base64","compression":"zlib")";
  // Sixteen bytes, right for a 2 x 2 layer. The same ids in a 1 x 1 layer, which needs 4 bytes,
  // make the case of data that decompresses to too much.
  const std::vector<unsigned char> fourIds = littleEndian({1, 1, 1, 1});
  std::vector<unsigned char> corrupt = deflated(fourIds, 15);
  // A zlib stream opens with a two-byte header, so index 3 lies in the compressed data behind it.
  // The header stays valid and the fault shows up during decompression. The expected reason is
  // zlib's own text for these exact bytes, so other ids or another compression level may change
  // it.
  corrupt[3] ^= 0xFF;
  std::vector<unsigned char> truncated = deflated(fourIds, 15);
  // A zlib stream ends in a four-byte checksum. Dropping five bytes takes that and the last byte
  // of the compressed data, so the input runs out before the stream ends.
  truncated.resize(truncated.size() - 5);
  std::string deep = oneTile;
  std::string deepError = "t.tmj: layers[0]";
  // Wraps the tile layer in 70 groups, more than the limit, so the loader must stop on the way
  // down and never reach the tiles.
  for (int i = 0; i < 70; ++i) deep = R"({"type":"group","layers":[)" + deep + "]}";
  // With the first layers[0] set above, the path names 65 groups, and the layers of the 65th are
  // what is refused.
  for (int i = 0; i < 64; ++i) deepError += ".layers[0]";
  deepError += ".layers: groups nested deeper than 64";
  // Cases that differ from a good map in one field rely on the override in mapOf: the extra text
  // repeats a key such as tilewidth or layers, and the later value wins. The table keeps a pointer
  // into deepError, which is declared before it and so lives longer.
  const std::vector<errorCase> cases = {
      {"NotAnObject", "[1, 2]", "t.tmj: expected a JSON object (a map), got an array"},
      {"ATileset", R"({"type":"tileset"})", R"(t.tmj: type: this is a "tileset", not a map)"},
      {"NotOrthogonal", mapOf(1, 1, oneTile, R"(,"orientation":"isometric")"),
       R"(t.tmj: orientation: only orthogonal maps are supported, not "isometric")"},
      {"MissingOrientation", R"({"width":1})", "t.tmj: orientation: missing"},
      {"ZeroTileWidth", mapOf(1, 1, oneTile, R"(,"tilewidth":0)"),
       "t.tmj: tilewidth: the tile width must be greater than zero, got 0"},
      {"NegativeTileHeight", mapOf(1, 1, oneTile, R"(,"tileheight":-16)"),
       "t.tmj: tileheight: the tile height must be greater than zero, got -16"},
      {"WidthNotAnInteger", mapOf(1, 1, oneTile, R"(,"width":"wide")"),
       R"(t.tmj: width: expected an integer, got the string "wide")"},
      {"LayersNotAnArray", mapOf(1, 1, oneTile, R"(,"layers":{})"),
       "t.tmj: layers: expected an array, got an object"},
      {"UnknownLayerType", mapOf(1, 1, oneTile + R"(,{"type":"terrain"})"),
       R"(t.tmj: layers[1].type: unknown layer type "terrain")"},
      {"TileIdOfTheWrongType", mapOf(2, 2, oneTile + "," + tileLayer(2, 2, R"([0,0,"x",0])")),
       R"(t.tmj: layers[1].data[2]: expected a tile id (an integer from 0 to 4294967295), got the string "x")"},
      {"NegativeTileId", mapOf(1, 1, tileLayer(1, 1, "[-1]")),
       "t.tmj: layers[0].data[0]: expected a tile id (an integer from 0 to 4294967295), got -1"},
      {"TileIdBeyond32Bits", mapOf(1, 1, tileLayer(1, 1, "[4294967296]")),
       "t.tmj: layers[0].data[0]: expected a tile id (an integer from 0 to 4294967295), got "
       "4294967296"},
      {"DataShorterThanWidthTimesHeight", mapOf(2, 2, tileLayer(2, 2, "[1,1,1]")),
       "t.tmj: layers[0].data: holds 3 tiles, but width x height is 4"},
      {"ChunkDataLonger",
       mapOf(2, 2,
             R"({"type":"tilelayer","chunks":[{"x":0,"y":0,"width":1,"height":1,"data":[1,1]}]})",
             R"(,"infinite":true)"),
       "t.tmj: layers[0].chunks[0].data: holds 2 tiles, but width x height is 1"},
      {"BadBase64", mapOf(2, 2, tileLayer(2, 2, R"("AQAA*AAA")", base64Layer)),
       "t.tmj: layers[0].data: not valid base64: character 4 is not a base64 digit"},
      {"Base64OfTheWrongLength", mapOf(2, 2, tileLayer(2, 2, R"("AQAAAA==")", base64Layer)),
       "t.tmj: layers[0].data: decodes to 4 bytes, but 4 tiles need 16"},
      {"CorruptZlib", mapOf(2, 2, tileLayer(2, 2, quotedString(base64(corrupt)), zlibLayer)),
       "t.tmj: layers[0].data: the zlib data is corrupt (invalid distance too far back)"},
      {"TruncatedZlib", mapOf(2, 2, tileLayer(2, 2, quotedString(base64(truncated)), zlibLayer)),
       "t.tmj: layers[0].data: the zlib data is truncated"},
      {"ZlibLongerThanTheLayer",
       mapOf(1, 1, tileLayer(1, 1, quotedString(base64(deflated(fourIds, 15))), zlibLayer)),
       "t.tmj: layers[0].data: the zlib data decompresses to more than the 4 bytes that 1 tile "
       "need"},
      {"CorruptZstd",
       mapOf(1, 1,
             tileLayer(1, 1, R"("KLUv/SgEIQAAAQAAAA==")",
                       R"(,"encoding":"base64","compression":"zstd")")),
       "t.tmj: layers[0].data: the zstd data is corrupt (Unsupported frame parameter)"},
      {"TruncatedZstd",
       mapOf(1, 1,
             tileLayer(1, 1, R"("KLUv/SAEIQAA")", R"(,"encoding":"base64","compression":"zstd")")),
       "t.tmj: layers[0].data: the zstd data is truncated"},
      {"UnknownCompression",
       mapOf(1, 1, tileLayer(1, 1, R"("AQAAAA==")", R"(,"encoding":"base64","compression":"lz4")")),
       R"(t.tmj: layers[0].compression: unknown compression "lz4" (expected zlib, gzip, zstd or none))"},
      {"ZeroWidthRectangle", mapOf(2, 2, objectLayer(rect(1, 0, 0, 0, 16))),
       "t.tmj: layers[0].objects[0].width: a rectangle's width must be greater than zero, got 0"},
      {"NegativeHeightRectangle", mapOf(2, 2, objectLayer(rect(1, 0, 0, 16, -2))),
       "t.tmj: layers[0].objects[0].height: a rectangle's height must be greater than zero, got "
       "-2"},
      {"NumberBeyondDouble",
       mapOf(2, 2, objectLayer(R"({"id":1,"x":1e999,"y":0,"width":1,"height":1})")),
       R"(t.tmj: line 1, column 166: the number "1e999" is beyond the range of a double)"},
      {"CoordinateBeyondFloat", mapOf(2, 2, objectLayer(rect(1, 1e40, 0, 16, 16))),
       "t.tmj: layers[0].objects[0].x: the number is beyond the range of a float once in world "
       "units"},
      {"MissingRectangleHeight", mapOf(2, 2, objectLayer(R"({"id":1,"x":0,"y":0,"width":16})")),
       "t.tmj: layers[0].objects[0].height: missing"},
      {"CollidesNotABool",
       mapOf(1, 1,
             tileLayer(1, 1, "[1]",
                       R"(,"properties":[{"name":"collides","type":"string","value":"yes"}])")),
       R"(t.tmj: layers[0].properties[0].value: collides must be a bool property (true or false), got the string "yes")"},
      {"StartInsideASolidBoxWithNoFreeTile",
       mapOf(2, 2,
             tileLayer(2, 2, "[1,1,1,1]", COLLIDES_TRUE) + "," +
                 objectLayer(R"({"id":4,"name":"start","point":true,"x":20,"y":12})")),
       "t.tmj: layers[1].objects[0]: the start puts the box inside a solid box, and no free place "
       "to start: every tile is inside a solid box; give the wall layers the bool property "
       "collides = true, so that only they are solid, or place a point object named start"},
      {"NoFreePlaceToStart", mapOf(3, 3, tileLayer(3, 3, "[1,1,1,1,1,1,1,1,1]", COLLIDES_TRUE)),
       "t.tmj: no free place to start: every tile is inside a solid box; give the wall layers the "
       "bool property collides = true, so that only they are solid, or place a point object named "
       "start"},
      {"GroupsNestedTooDeep", mapOf(1, 1, deep), deepError.c_str()},
  };
  for (const errorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole line must match, so rewording a message in the loader means changing it here as
    // well.
    EXPECT_EQ(errorOf(c.map), c.error);
  }
}

TEST(Level, ReportsWhereAFileIsNotJson) {
  // In the third line two spaces, the eight characters of the quoted key and one more space come
  // before the 2, which puts it in column 12, where the missing colon is noticed.
  const std::string error = errorOf("{\n  \"width\": 1,\n  \"height\" 2\n}");
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix. What follows it is left open, except that it may not contain a line break.
  EXPECT_EQ(error.rfind("t.tmj: not JSON: line 3, column 12: syntax error", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(Level, RefusesAFileItCannotRead) {
  Level level{};
  std::string error;
  EXPECT_FALSE(Level_loadFile(&level, "no/such/level.tmj", &error));
  // The path appears as it was passed in, and the end is the system's own text for a missing file.
  EXPECT_EQ(error, "no/such/level.tmj: cannot read the file: No such file or directory");
}

// 4097 x 4096 wall tiles are one row more than the most boxes a level may have.
TEST(Level, RefusesMoreBoxesThanTheLimitSayingIt) {
  // 4097 x 4096 is 16781312 tiles, 4096 above the limit of 16777216, and takes about 67 MB as raw
  // ids. All ids being equal, it compresses to a small map text.
  const std::vector<unsigned char> raw = littleEndian(std::vector<uint32_t>(4097u * 4096u, 1u));
  // The std::string around the first literal is needed because two character arrays cannot be
  // joined with a plus sign.
  const std::string map =
      mapOf(4097, 4096,
            tileLayer(4097, 4096, quotedString(base64(deflated(raw, 15))),
                      std::string(R"(,"encoding":"base64","compression":"zlib")") + COLLIDES_TRUE));
  EXPECT_EQ(errorOf(map),
            "t.tmj: layers[0].data: more than 16777216 solid boxes, the most a level "
            "may have");
}

}  // namespace

namespace {

// What a game and the drawing read besides the boxes: properties, layers with their cells,
// objects with their class and rectangle, tilesets with their image beside the map.
TEST(Level, KeepsTheMapsLayersObjectsPropertiesAndTilesets) {
  // Each field is given a value that shows whether it was read, such as an opacity of 0.5 and
  // visible set to false. One object states its kind as class and the other as type, as both
  // spellings must be accepted.
  const std::string map = mapOf(
      2, 2,
      tileLayer(2, 2, "[1,0,0,2147483650]",
                R"(,"name":"walls","opacity":0.5,"offsetx":8,"visible":false)") +
          "," +
          objectLayer(
              R"({"id":3,"name":"lift","class":"platform","x":16,"y":0,"width":16,"height":8,)"
              R"("properties":[{"name":"dx","type":"float","value":0.25},)"
              R"({"name":"steps","type":"int","value":120}]},)"
              R"({"id":4,"type":"walker","point":true,"x":8,"y":24})",
              COLLIDES_FALSE),
      R"(,"properties":[{"name":"platformer","type":"bool","value":true}],)"
      R"("tilesets":[{"firstgid":1,"name":"t","tilewidth":16,"tileheight":16,"columns":4,)"
      R"("spacing":1,"margin":2,"tilecount":8,"image":"art/t.png","imagewidth":70,"imageheight":36,)"
      R"("tileoffset":{"x":0,"y":4}}])");
  Level level{};
  std::string error;
  // Called directly and not through loaded(), because the name matters here: its directory, maps,
  // is what the tileset's image path is joined to.
  ASSERT_TRUE(Level_loadMemory(&level, map.data(), map.size(), "maps/t.tmj", &error)) << error;
  EXPECT_TRUE(Level_boolProperty(level.properties, "platformer", false));
  EXPECT_EQ(level.tileWidth, 16.0f);
  // The size checks in this test are ASSERTs since the references taken after them would otherwise
  // point outside the lists.
  ASSERT_EQ(level.layers.size(), 2u);
  const LevelLayer& walls = level.layers[0];
  EXPECT_EQ(walls.kind, LEVEL_LAYER_TILES);
  EXPECT_EQ(walls.name, "walls");
  EXPECT_FALSE(walls.visible);
  EXPECT_EQ(walls.opacity, 0.5f);
  // Layer offsets are kept in world units: 8 pixels over a tile width of 16.
  EXPECT_EQ(walls.offset.x, 0.5f);
  ASSERT_EQ(walls.chunks.size(), 1u);
  // The cells keep their flip flags, unlike the boxes, for which the flags are masked away;
  // drawing needs them to turn the tile.
  EXPECT_EQ(walls.chunks[0].gids, (std::vector<uint32_t>{1, 0, 0, 0x80000002u}));
  // The layer's offset is already included: the left edge of the map is -1, and the offset adds
  // 0.5.
  EXPECT_EQ(walls.chunks[0].topLeft.x, -0.5f);
  EXPECT_EQ(walls.chunks[0].topLeft.y, 1.0f);
  const LevelLayer& things = level.layers[1];
  EXPECT_EQ(things.kind, LEVEL_LAYER_OBJECTS);
  // The layer says collides = false, yet its objects are still kept in the level; the lift
  // rectangle simply makes no box.
  EXPECT_FALSE(things.solid);
  // A layer does not hold its objects itself. It names a run in the level's one list by first
  // index and count.
  EXPECT_EQ(things.firstObject, 0);
  ASSERT_EQ(things.objectCount, 2);
  const LevelObject& lift = level.objects[0];
  EXPECT_EQ(lift.type, "platform");
  EXPECT_EQ(lift.name, "lift");
  EXPECT_EQ(lift.position.x, 0.0f);
  // The bottom of the rectangle: 1 - (0 + 8)/16. Objects are stored by their bottom-left corner,
  // like the boxes.
  EXPECT_EQ(lift.position.y, 0.5f);
  EXPECT_EQ(lift.width, 1.0f);
  EXPECT_EQ(lift.height, 0.5f);
  EXPECT_EQ(Level_floatProperty(lift.properties, "dx", 0.0f), 0.25f);
  EXPECT_EQ(Level_intProperty(lift.properties, "steps", 0), 120);
  const LevelObject& walker = level.objects[1];
  EXPECT_EQ(walker.type, "walker");
  EXPECT_EQ(walker.shape, LEVEL_SHAPE_POINT);
  // A point has no size, so both coordinates convert directly: 8/16 - 1 and 1 - 24/16.
  EXPECT_EQ(walker.position.x, -0.5f);
  EXPECT_EQ(walker.position.y, -0.5f);
  ASSERT_EQ(level.tilesets.size(), 1u);
  const LevelTileset& tileset = level.tilesets[0];
  EXPECT_EQ(tileset.image, "maps/art/t.png");
  EXPECT_EQ(tileset.columns, 4);
  EXPECT_EQ(tileset.spacing, 1);
  EXPECT_EQ(tileset.margin, 2);
  EXPECT_EQ(tileset.imageWidth, 70);
  // Tileset measures stay in pixels, unlike the layer offset above; in world units this would be
  // 0.25.
  EXPECT_EQ(tileset.offsetY, 4.0f);
  // The lookup has to ignore the flip flag, as id 2 belongs to the tileset whose first id is 1.
  // Comparing addresses shows that the result points into the level's own list, so it is valid
  // only while that list is unchanged.
  EXPECT_EQ(Level_tilesetOf(&level, 0x80000002u), &tileset);
  // Id 0 means an empty cell, so callers must expect null for it.
  EXPECT_EQ(Level_tilesetOf(&level, 0), nullptr);
}

}  // namespace
