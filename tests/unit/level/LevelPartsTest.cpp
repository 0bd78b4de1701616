// The loader's parts on their own: tile data decoding, the two readers' trees, the start search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "level/Parts.h"

using namespace veltrane;
using namespace veltrane::level;

namespace {

// Runs a plain function pointer, so the tables below can hold lambdas as long as they capture
// nothing. Only Failure is caught; an exception of another type leaves the helper and fails the
// test. When nothing is thrown the returned text matches no expected message, so a missing refusal
// shows up in the comparison.
std::string failureOf(void (*run)()) {
  try {
    run();
  } catch (const Failure& failure) {
    return failure.message;
  }
  return "no failure";
}

// Only whole ids are read: 24 bytes give 6, and up to three bytes left over at the end would be
// dropped without a word.
std::vector<uint32_t> idsOf(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < bytes.size() / 4; ++i) ids.push_back(TileData_id(bytes.data(), i));
  return ids;
}

// The ids 1, 0, 0, 1, 0, 0x80000002 in each encoding the editor writes.
TEST(LevelTileData, DecodesEveryEncodingToTheSameIds) {
  // The last id has its top bit set and does not fit a signed 32-bit integer, so a decoder that
  // went through int would show here.
  const std::vector<uint32_t> ids = {1, 0, 0, 1, 0, 0x80000002u};
  struct encoded {
    const char* compression;
    const char* text;
  };
  const encoded cases[] = {
      {"", "AQAAAAAAAAAAAAAAAQAAAAAAAAACAACA"},
      {"zlib", "eJxjZEAARijNxMDQAAAAxACF"},
      {"gzip", "H4sIAAAAAAACA2NkQABGKM3EwNAAAMOo8P4YAAAA"},
      {"zstd", "KLUv/QRYhQAAQAEAAQACAACAAgBg4A1gAZZ/Xn8="},
  };
  for (const encoded& c : cases) {
    SCOPED_TRACE(c.compression);
    // The 6 is the number of tiles the caller needs; the decoder holds the data to exactly that
    // many, here 6 x 4 = 24 bytes.
    EXPECT_EQ(idsOf(TileData_decodeBase64(c.text, c.compression, 6, "data", "compression")), ids);
  }
  // Spaces and line breaks may stand on either side of a comma and at the end. 2147483650 is
  // 0x80000002 in decimal.
  EXPECT_EQ(idsOf(TileData_csv("1,0,0,\n1,0 ,2147483650\n", "data")), ids);
  // Blank text is an empty list, not a list whose first id is missing.
  EXPECT_TRUE(TileData_csv("  \n", "data").empty());
}

TEST(LevelTileData, RefusesBadDataWithItsPlace) {
  struct refusal {
    const char* name;
    void (*run)();
    const char* message;
  };
  // CSV failures name the index of the id and quote the text from there on, so in "1,x,2" the
  // place is d[1] and the quote is "x,2". 4294967296 is one more than 32 bits hold. Base64
  // failures count characters from 0, which makes the star in "AQ*A" character 2. An unknown
  // compression is reported under the path of the compression field, c, and not under that of the
  // data.
  const refusal cases[] = {
      {"CsvWord", [] { TileData_csv("1,x,2", "d"); },
       "d[1]: expected a tile id (an integer from 0 to 4294967295), got \"x,2\""},
      {"CsvBeyond32Bits", [] { TileData_csv("4294967296", "d"); },
       "d[0]: expected a tile id (an integer from 0 to 4294967295), got \"4294967296\""},
      {"CsvWithoutComma", [] { TileData_csv("1 2", "d"); },
       "d[1]: expected a comma between tile ids, got \"2\""},
      {"Base64Digit", [] { TileData_base64("AQ*A", "d"); },
       "d: not valid base64: character 2 is not a base64 digit"},
      {"ZlibLongerThanNeeded",
       [] { TileData_decodeBase64("eJxjZEAARijNxMDQAAAAxACF", "zlib", 1, "d", "c"); },
       "d: the zlib data decompresses to more than the 4 bytes that 1 tile need"},
      {"ZstdShorterThanNeeded",
       [] {
         // These 24 bytes are whole and valid, but 7 tiles need 7 x 4 = 28, so only the count is
         // wrong.
         TileData_decodeBase64("KLUv/QRYhQAAQAEAAQACAACAAgBg4A1gAZZ/Xn8=", "zstd", 7, "d", "c");
       },
       "d: the zstd data decompresses to 24 bytes, but 7 tiles need 28"},
      {"ZstdLongerThanNeeded",
       [] {
         TileData_decodeBase64("KLUv/QRYhQAAQAEAAQACAACAAgBg4A1gAZZ/Xn8=", "zstd", 2, "d", "c");
       },
       "d: the zstd data decompresses to more than the 8 bytes that 2 tiles need"},
      // Refused before anything is decoded or allocated.
      {"ABillionCells", [] { TileData_decodeBase64("", "zlib", 1000000000, "d", "c"); },
       "d: holds 1000000000 tiles, more than the 67108864 cells a level may have"},
      {"UnknownCompression", [] { TileData_decodeBase64("", "lzma", 1, "d", "c"); },
       "c: unknown compression \"lzma\" (expected zlib, gzip, zstd or none)"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(c.run), c.message);
  }
}

// The XML reader gives the tree the JSON reader gives for the same map.
TEST(LevelReaders, TmxGivesTheTreeOfItsJsonTwin) {
  const std::string xml =
      "<map orientation=\"orthogonal\" width=\"2\" height=\"1\" tilewidth=\"16\" "
      "tileheight=\"16\" infinite=\"0\"><properties><property name=\"platformer\" type=\"bool\" "
      "value=\"true\"/><property name=\"speed\" type=\"float\" value=\"1.5\"/></properties>"
      "<layer name=\"w\" width=\"2\" height=\"1\" visible=\"0\"><data encoding=\"csv\">1,2</data>"
      "</layer><objectgroup name=\"o\"><object id=\"3\" type=\"walker\" x=\"1\" y=\"2\" "
      "width=\"3\" "
      "height=\"4\"><ellipse/></object><object id=\"4\" x=\"0\" y=\"0\"><polygon points=\"0,0 "
      "4,2\"/></object></objectgroup></map>";
  // XML_MAP names the root element the caller expects; a later test gives a tileset where a map is
  // asked for.
  const json tree = TmxReader_parse(xml.data(), xml.size(), XML_MAP);
  // What XML lacks, its reader has to add: the type of the map and of each layer, and an empty
  // tileset list. It also converts the text: "0" becomes false, an ellipse element becomes true,
  // and the points "0,0 4,2" become two objects with x and y.
  const std::string text =
      R"({"type":"map","orientation":"orthogonal","width":2,"height":1,"tilewidth":16,)"
      R"("tileheight":16,"infinite":false,"properties":[{"name":"platformer","type":"bool",)"
      R"("value":true},{"name":"speed","type":"float","value":1.5}],"tilesets":[],"layers":[)"
      R"({"name":"w","width":2,"height":1,"visible":false,"type":"tilelayer","data":[1,2]},)"
      R"({"name":"o","type":"objectgroup","objects":[{"id":3,"type":"walker","x":1,"y":2,)"
      R"("width":3,"height":4,"ellipse":true},{"id":4,"x":0,"y":0,"polygon":[{"x":0.0,"y":0.0},)"
      R"({"x":4.0,"y":2.0}]}]}]})";
  // The twin goes through the JSON reader, not json::parse, because that reader packs the data
  // array to bytes; a plain parse would keep an array and never equal the XML tree.
  const json twin = TmjReader_parse(text.data(), text.size());
  EXPECT_EQ(tree, twin) << tree.dump() << "\n" << twin.dump();
}

// Tile id arrays come packed, four bytes an id; an array with anything else stays an array.
TEST(LevelReaders, JsonPacksTileIdArraysOnly) {
  const std::string text = R"({"data":[1,4294967295],"other":[1,2],"data2":{"data":[1,"x"]}})";
  const json tree = TmjReader_parse(text.data(), text.size());
  // Stops the test if the array was not packed, since get_binary on another kind of value throws.
  ASSERT_TRUE(tree["data"].is_binary());
  EXPECT_EQ(idsOf(tree["data"].get_binary()), (std::vector<uint32_t>{1, 0xFFFFFFFFu}));
  EXPECT_TRUE(tree["other"].is_array());
  EXPECT_EQ(tree["data2"]["data"], json::parse(R"([1,"x"])"));
}

TEST(LevelReaders, SayWhereATextIsNotWellFormed) {
  // The lengths passed here are counted by hand and must follow any change to the literals. In
  // this one the unfinished word runs into the closing brace, the sixth character of the second
  // line.
  EXPECT_EQ(failureOf([] { TmjReader_parse("{\"a\":\n  tru}", 12); }),
            "not JSON: line 2, column 6: syntax error while parsing value - invalid literal; "
            "last read: '\"a\":<U+000A>  tru}'");
  EXPECT_EQ(failureOf([] { TmxReader_parse("<map>\n<layer", 12, XML_MAP); }),
            "not XML: line 2, column 6: Error parsing start element tag");
  EXPECT_EQ(failureOf([] { TmxReader_parse("<tileset/>", 10, XML_MAP); }),
            "expected a <map> element, got <tileset>");
}

// Trees are copied and compared by recursion, so nothing nests deeper than a map could.
TEST(LevelReaders, RefuseNestingFarDeeperThanAnyMap) {
  // Static, because the lambda below may not capture and can still name a static variable. Inside
  // this test the name hides the json type.
  static std::string json;
  json = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(failureOf([] { TmjReader_parse(json.data(), json.size()); }),
            "arrays and objects nested more than 512 deep");
  static std::string xml;
  xml = "<map orientation=\"orthogonal\"><properties>";
  // With the outer element this makes 101 nested property lists, well past the limit of 64.
  for (int i = 0; i < 100; ++i) xml += "<property name=\"p\" type=\"class\"><properties>";
  for (int i = 0; i < 100; ++i) xml += "</properties></property>";
  xml += "</properties></map>";
  EXPECT_EQ(failureOf([] { TmxReader_parse(xml.data(), xml.size(), XML_MAP); }),
            "class properties nested deeper than 64");
}

struct startCase {
  const char* name;
  std::vector<staticObject> boxes;
  double halfWidth;
  double halfHeight;
  double x;  // the centre found
  double y;
};

TEST(LevelStartSearch, FindsTheNearestFreeTileUpperRowThenLeftColumnFirst) {
  // A half size of 1.5 is a 3 x 3 map with tile centres at -1, 0 and 1. A box's position is its
  // lower left corner, so the box at (-0.5, -0.5) fills the centre tile. Four tiles are then 1
  // away, and the one above, (0, 1), wins. The 1 x 3 box fills the whole middle column, which
  // leaves (-1, 0) and (1, 0), and the left one wins.
  const std::vector<startCase> cases = {
      {"TheCentreTileOfAnOddMap", {}, 1.5, 1.5, 0.0, 0.0},
      {"AboveBeforeBelow", {{{-0.5f, -0.5f}, 1.0f, 1.0f}}, 1.5, 1.5, 0.0, 1.0},
      {"LeftBeforeRight", {{{-0.5f, -1.5f}, 1.0f, 3.0f}}, 1.5, 1.5, -1.0, 0.0},
      // An even map's centre is a corner: the four tiles around it are equally near.
      {"UpperLeftOfFour", {}, 2.0, 2.0, -0.5, 0.5},
  };
  for (const startCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 lies outside these maps, so a search that never writes its result cannot pass.
    double x = 99.0;
    double y = 99.0;
    const Bounds bounds{static_cast<float>(-c.halfWidth), static_cast<float>(-c.halfHeight),
                        static_cast<float>(c.halfWidth), static_cast<float>(c.halfHeight)};
    StartSearch_findFreeTile(c.boxes, bounds, c.halfWidth, c.halfHeight, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

}  // namespace
