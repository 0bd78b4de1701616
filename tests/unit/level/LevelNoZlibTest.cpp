// The loader as built for targets without a zlib, zstd or XML library (the page and the cross
// builds): compressed tile data and TMX files are refused with a line that says what to do
// instead, and everything else still loads.
#include <gtest/gtest.h>

#include <string>

#include <veltrane/Level.h>

using namespace veltrane;

namespace {

// Both arguments are pasted into the JSON text without escaping, so they must hold no quote or
// backslash; base64 digits never do. An empty compression still writes the field, as an empty
// string, which the loader has to take as uncompressed.
std::string mapWithData(const std::string& data, const std::string& compression) {
  return R"({"orientation":"orthogonal","width":2,"height":2,"tilewidth":16,"tileheight":16,)"
         R"("layers":[{"type":"tilelayer","width":2,"height":2,"encoding":"base64",)"
         R"("compression":")" +
         compression + R"(","data":")" + data + R"("}]})";
}

TEST(LevelWithoutZlib, RefusesCompressedDataClearlyAndLoadsTheRest) {
  struct refusal {
    const char* compression;
    const char* data;  // ids 1, 0, 0, 1
    const char* error;
  };
  const refusal cases[] = {
      {"zlib", "eJxjZEAARiAGAAAkAAM=",
       "t.tmj: layers[0].data: zlib-compressed tile data cannot be read by this build; save the "
       "map with uncompressed tile data (CSV or base64)"},
      {"gzip", "H4sIAAAAAAACA2NkQABGIAYAob1v+hAAAAA=",
       "t.tmj: layers[0].data: gzip-compressed tile data cannot be read by this build; save the "
       "map with uncompressed tile data (CSV or base64)"},
      {"zstd", "KLUv/QRYhQAAQAEAAQACAACAAgBg4A1gAZZ/Xn8=",
       "t.tmj: layers[0].data: zstd-compressed tile data cannot be read by this build; save the "
       "map with uncompressed tile data (CSV or base64)"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.compression);
    const std::string map = mapWithData(c.data, c.compression);
    Level level{};
    std::string error;
    EXPECT_FALSE(Level_loadMemory(&level, map.data(), map.size(), "t.tmj", &error));
    EXPECT_EQ(error, c.error);
  }
  // The same four ids as plain bytes: 4 x 4 = 16 bytes, which make 24 base64 digits with the
  // padding.
  const std::string plain = mapWithData("AQAAAAAAAAAAAAAAAQAAAA==", "");
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadMemory(&level, plain.data(), plain.size(), "t.tmj", &error)) << error;
  // Cells 0 and 3 hold id 1 and give a box each; the two empty cells give none.
  EXPECT_EQ(level.staticObjects.size(), 2u);
}

TEST(LevelWithoutZlib, RefusesTmxAndGzippedFilesSayingHowToSaveThem) {
  const std::string tmx = "<?xml version=\"1.0\"?>\n<map orientation=\"orthogonal\"/>";
  // The length is passed because the bytes contain zeros: built from the literal alone, the string
  // would stop after the third byte.
  const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  Level level{};
  std::string error;
  EXPECT_FALSE(Level_loadMemory(&level, tmx.data(), tmx.size(), "t.tmx", &error));
  EXPECT_EQ(error,
            "t.tmx: TMX (XML) files cannot be read by this build; save the map as JSON (.tmj)");
  // The error string still holds the TMX message here, so the comparison below also shows that a
  // refusal replaces the old text instead of adding to it.
  EXPECT_FALSE(Level_loadMemory(&level, gzipped.data(), gzipped.size(), "t.tmj.gz", &error));
  EXPECT_EQ(error,
            "t.tmj.gz: the file is gzip-compressed, which this build cannot read; unpack it first");
}

}  // namespace
