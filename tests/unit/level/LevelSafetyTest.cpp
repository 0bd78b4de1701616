// Files made to crash, hang or fool the loader, each refused with one line or held to a limit:
// nested compression, UTF-16, firstgid clashes, chains of files, many tilesets, control
// characters, recordings that are not files or are too large, pictures named many ways or too
// large together, and platforms sent out of reach. Also the rules that nothing else pins: a
// tile offset's sign, one base64 digit too many, a tile taken out of a solid tileset, chunks
// that are not square, a template resized, platform numbers as int or float.
#include <gtest/gtest.h>
#include <veltrane/Level.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "demo/Platformer.h"
#include "demo/Recording.h"
#include "demo/Replay.h"
#include "level/Parts.h"
#include "view/LevelDrawing.h"

using namespace veltrane;

namespace {

// A folder of its own for files a test writes, removed with what it holds.
struct scratch {
  std::string folder;
  // mkdtemp writes the random part of the name into its argument, so the template has to be a
  // writable array and not a literal. The result is copied into folder before the array goes out
  // of scope.
  scratch() {
    char name[] = "/tmp/levelSafetyTestXXXXXX";
    folder = mkdtemp(name);
  }
  // Each scratch removes its folder when it dies, so pass it by reference: a copy would delete the
  // files under the original as soon as the copy ended.
  ~scratch() {
    const std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "could not remove %s\n", folder.c_str());
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = folder + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when its path is returned. Binary mode keeps the bytes as given. A file of the same name is
    // replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// layers is the inside of the array: JSON objects separated by commas. extra follows the closing
// bracket and so must begin with a comma of its own. It may repeat a field written before it: the
// case with chunks sets infinite to true this way and depends on the later value winning.
std::string mapOf(int width, int height, const std::string& layers, const std::string& extra = "") {
  return R"({"type":"map","orientation":"orthogonal","width":)" + std::to_string(width) +
         R"(,"height":)" + std::to_string(height) +
         R"(,"tilewidth":16,"tileheight":16,"infinite":false,"layers":[)" + layers + "]" + extra +
         "}";
}

// data goes in unquoted, so it must be a JSON array written out, such as "[1,0,0,0]"; base64
// layers are spelled out by their tests.
std::string tileLayer(int width, int height, const std::string& data) {
  return R"({"type":"tilelayer","width":)" + std::to_string(width) + R"(,"height":)" +
         std::to_string(height) + R"(,"data":)" + data + "}";
}

// Compresses in a single deflate call, which works only because the output buffer is sized for the
// worst case first. The nested gzip case calls it on its own result.
std::string gzipped(const std::string& raw) {
  z_stream stream{};
  // Window bits of 31 are 15, the largest window, plus 16, which asks zlib for a gzip header and
  // trailer instead of its own.
  EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(raw.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The buffer was made for the worst case; without the cut the string would carry zero bytes
  // after the gzip trailer.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Little-endian UTF-16 of ASCII text, with or without its byte order mark.
std::string utf16(const std::string& text, bool mark) {
  std::string out = mark ? std::string("\xFF\xFE", 2) : std::string();
  for (char c : text) {
    // The low byte comes first and the high byte of an ASCII character is zero, so "<m" becomes 3C
    // 00 6D 00.
    out += c;
    out += '\0';
  }
  return out;
}

bool load(Level* level, const std::string& text, std::string* error, const char* name = "t.tmj") {
  return Level_loadMemory(level, text.data(), text.size(), name, error);
}

// If the text loads after all, the expectation here fails and the caller's comparison with the
// wanted message normally fails too, so the trace shows which case it was.
std::string errorOf(const std::string& text, const char* name = "t.tmj") {
  Level level{};
  std::string error;
  EXPECT_FALSE(load(&level, text, &error, name));
  return error;
}

// EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
// that returns a Level. After a failure the caller therefore gets whatever the load left behind.
Level loaded(const std::string& text) {
  Level level{};
  std::string error;
  EXPECT_TRUE(load(&level, text, &error)) << error;
  return level;
}

// One tile in the upper left cell, so a successful load is recognised by exactly one box.
const std::string ONE_WALL = mapOf(2, 2, tileLayer(2, 2, "[1,0,0,0]"));

TEST(LevelSafety, RefusesEachHostileFileWithOneLine) {
  const std::string tmx = R"(<?xml version="1.0" encoding="UTF-16"?><map/>)";
  const std::string twoSets =
      R"(,"tilesets":[{"firstgid":1,"name":"a","tilewidth":16,"tileheight":16},)"
      R"({"firstgid":1,"name":"b","tilewidth":16,"tileheight":16}])";
  const std::string zeroSet =
      R"(,"tilesets":[{"firstgid":0,"name":"a","tilewidth":16,"tileheight":16}])";
  const std::string tmxZero =
      R"(<map orientation="orthogonal" width="1" height="1" tilewidth="16" tileheight="16">)"
      R"(<tileset firstgid="0" name="a" tilewidth="16" tileheight="16"/></map>)";
  // The clash is between the first and the third tileset, with a smaller firstgid between them.
  // The expected message gives their places in the file, 2 and 0, so a loader that sorts by
  // firstgid still has to remember where each one stood.
  const std::string tmxTwice =
      R"(<map orientation="orthogonal" width="1" height="1" tilewidth="16" tileheight="16">)"
      R"(<tileset firstgid="5" name="a" tilewidth="16" tileheight="16"/>)"
      R"(<tileset firstgid="2" name="b" tilewidth="16" tileheight="16"/>)"
      R"(<tileset firstgid="5" name="c" tilewidth="16" tileheight="16"/></map>)";
  // The text is a std::string and not a char pointer, because the gzip and UTF-16 cases contain
  // zero bytes that would cut it short.
  struct refusal {
    const char* name;
    std::string text;
    const char* error;
  };
  const refusal cases[] = {
      {"GzipInsideGzip", gzipped(gzipped(ONE_WALL)),
       "t.tmj: the file is gzip-compressed inside gzip; a level is unpacked only once"},
      {"Utf16TmxWithItsMark", utf16(tmx, true), "t.tmj: the file is UTF-16 text; save it as UTF-8"},
      {"Utf16TmxWithoutAMark", utf16(tmx, false),
       "t.tmj: the file is UTF-16 text; save it as UTF-8"},
      {"Utf16JsonGzipped", gzipped(utf16(ONE_WALL, true)),
       "t.tmj: the file is UTF-16 text; save it as UTF-8"},
      {"FirstGidZero", mapOf(1, 1, tileLayer(1, 1, "[0]"), zeroSet),
       "t.tmj: tilesets[0].firstgid: expected an integer from 1 to 268435455, got 0"},
      {"FirstGidZeroInTmx", tmxZero,
       "t.tmj: tilesets[0].firstgid: expected an integer from 1 to 268435455, got 0"},
      {"TwoTilesetsOfOneFirstGid", mapOf(1, 1, tileLayer(1, 1, "[1]"), twoSets),
       "t.tmj: tilesets[1].firstgid: firstgid 1 is also the firstgid of tilesets[0]"},
      {"TwoOfOneFirstGidAmongOthersInTmx", tmxTwice,
       "t.tmj: tilesets[2].firstgid: firstgid 5 is also the firstgid of tilesets[0]"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case goes by the name t.tmj, the TMX ones too, so the loader has to tell the format
    // from the content and not from the extension.
    EXPECT_EQ(errorOf(c.text), c.error);
  }
  // Gzipped once, as the editor's files are shipped, it loads.
  EXPECT_EQ(loaded(gzipped(ONE_WALL)).staticObjects.size(), 1u);
}

// What a level's files hold and unpack to counts against 1 GiB together: a file that would pass
// it, read after others, is refused though it is small on its own.
TEST(LevelSafety, TheGibibyteHoldsForAllOfALevelsFilesTogether) {
  const std::string packed = gzipped(ONE_WALL);
  struct budget {
    const char* name;
    uint64_t used;
    const char* error;
  };
  // Parsing counts the packed bytes first and the unpacked ones after. If they were 100 and 150,
  // Room would start 250 below the limit and end exactly on it, which is allowed. One byte more
  // and the unpacked text no longer fits; starting 99 below the limit, even the packed 100 do not.
  const budget cases[] = {
      {"Room", level::MAX_FILE_SIZE - packed.size() - ONE_WALL.size(), nullptr},
      {"NoRoomToUnpack", level::MAX_FILE_SIZE - packed.size() - ONE_WALL.size() + 1,
       "the files of the level unpack to more than 1 GiB together, too large for a level"},
      {"NoRoomToRead", level::MAX_FILE_SIZE - packed.size() + 1,
       "the files of the level hold more than 1 GiB together, too large for a level"},
  };
  for (const budget& c : cases) {
    SCOPED_TRACE(c.name);
    level::Documents documents{};
    // Sets the running total by hand, as if earlier files had used it up, so no real gibibyte is
    // needed.
    documents.bytes = c.used;
    std::string error = "none";
    try {
      level::Documents_parse(&documents, packed, level::DOCUMENT_MAP);
    } catch (const level::Failure& failure) {
      error = failure.message;
    }
    EXPECT_EQ(error, c.error == nullptr ? "none" : c.error);
  }
}

// A tileset file naming the next: depth files below the map, the last one the real tileset.
std::string chainOf(const scratch& files, int depth) {
  // For a depth of 3, t3 is the real tileset, t2 names t3, t1 names t2 and the map names t1. The
  // name of the next file is built for the last one as well but not used there.
  for (int i = depth; i >= 1; --i) {
    const std::string next = "t" + std::to_string(i + 1) + ".tsj";
    files.write("t" + std::to_string(i) + ".tsj",
                i == depth ? R"({"type":"tileset","name":"end","tilewidth":16,"tileheight":16})"
                           : R"({"type":"tileset","source":")" + next + R"("})");
  }
  return files.write("m.tmj", mapOf(2, 2, tileLayer(2, 2, "[1,0,0,0]"),
                                    R"(,"tilesets":[{"firstgid":1,)"
                                    R"("source":"t1.tsj"}])"));
}

TEST(LevelSafety, SixteenFilesBelowTheMapLoadAndASeventeenthIsRefused) {
  for (int depth : {1, 16}) {
    SCOPED_TRACE(depth);
    // A folder for each depth, so that no file of the shorter chain can help the longer one load.
    scratch files;
    Level level{};
    std::string error;
    EXPECT_TRUE(Level_loadFile(&level, chainOf(files, depth).c_str(), &error)) << error;
    // However long the chain, the map ends up with one tileset, the real one at its end.
    EXPECT_EQ(level.tilesets.size(), 1u);
  }
  scratch files;
  Level level{};
  std::string error;
  // The map itself does not count towards the depth: t1 is the first file below it and t17 the
  // seventeenth.
  EXPECT_FALSE(Level_loadFile(&level, chainOf(files, 17).c_str(), &error));
  EXPECT_NE(error.find("t17.tsj\": files name each other more than 16 deep below the map"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// Tilesets of 1 to 3 tiles in a row, in the file out of order: each id finds the tileset with the
// largest first id not above it, in the solid rules (its own size) and in Level_tilesetOf.
TEST(LevelSafety, EveryIdFindsItsTilesetAmongMany) {
  const int count = 300;
  std::string tilesets;
  std::vector<uint32_t> firsts;
  uint32_t first = 1;
  for (int i = 0; i < count; ++i) {
    firsts.push_back(first);
    // The steps go 1, 2, 3 and round again, so the first ids are 1, 2, 4, 7, 8, 10 and so on. 300
    // tilesets take 100 x 6 = 600 ids, and first ends at 601.
    first += static_cast<uint32_t>(1 + i % 3);
  }
  for (int i = count - 1; i >= 0; --i) {
    // Widths alternate between 16 and 32 pixels, one and two cells, so a box's width tells whether
    // its id was matched to an even or an odd tileset.
    const int size = 16 * (1 + i % 2);
    // Each tileset claims 3 tiles even where the next begins sooner. Id 2 lies within the three
    // tiles of the first tileset, yet it belongs to the second, whose first id is 2; a search that
    // stops at the first range that fits would get it wrong.
    tilesets += std::string(tilesets.empty() ? "" : ",") + R"({"firstgid":)" +
                std::to_string(firsts[static_cast<size_t>(i)]) + R"(,"name":"s)" +
                std::to_string(i) + R"(","tilewidth":)" + std::to_string(size) +
                R"(,"tileheight":16,"tilecount":3})";
  }
  std::string data = "[";
  // The upper row holds each id once, in order, so the cell of an id is id - 1.
  for (uint32_t id = 1; id < first; ++id) data += std::to_string(id) + (id + 1 < first ? "," : "");
  const int cells = static_cast<int>(first) - 1;
  // A row of empty cells below, to start in and so that the layer is not taken as the floor.
  for (int i = 0; i < cells; ++i) data += ",0";
  data += "]";
  const Level level =
      loaded(mapOf(cells, 2, tileLayer(cells, 2, data), R"(,"tilesets":[)" + tilesets + "]"));
  ASSERT_EQ(level.staticObjects.size(), static_cast<size_t>(cells));
  ASSERT_EQ(level.tilesets.size(), static_cast<size_t>(count));
  int set = 0;
  for (uint32_t id = 1; id < first; ++id) {
    // One step per id is enough, because every tileset covers at least one id: set goes to 1 at id
    // 2, stays there for id 3 and goes to 2 at id 4.
    if (set + 1 < count && firsts[static_cast<size_t>(set + 1)] <= id) ++set;
    SCOPED_TRACE(id);
    const LevelTileset* tileset = Level_tilesetOf(&level, id);
    ASSERT_NE(tileset, nullptr);
    EXPECT_EQ(tileset->firstGid, firsts[static_cast<size_t>(set)]);
    // Boxes come in cell order, one for each tile and not merged with their neighbours, so index
    // id - 1 is the box of this id.
    EXPECT_EQ(level.staticObjects[id - 1].width, set % 2 == 0 ? 1.0f : 2.0f);
  }
  // Id 0 is an empty cell and belongs to no tileset.
  EXPECT_EQ(Level_tilesetOf(&level, 0), nullptr);
}

TEST(LevelSafety, ControlCharactersNeverReachTheTerminal) {
  struct line {
    const char* text;
    const char* shown;
  };
  // Control characters turn into visible escapes, while the two bytes of the accented letter pass
  // unchanged, so UTF-8 names stay readable.
  const line cases[] = {
      {"plain", "plain"},
      {"a\nb", "a\\nb"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"tab\there\r", "tab\\there\\r"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const line& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Level_oneLine(c.text), c.shown);
    // Text that was already escaped must come through unchanged, because a message may pass here
    // more than once. This rules out escaping the backslash itself: a\nb would otherwise gain
    // another backslash on each pass.
    EXPECT_EQ(Level_oneLine(Level_oneLine(c.text)), c.shown);
  }
  // A name with a newline and an escape in an error, a warning and the --check line.
  const char* name = "evil\n\x1b[2Jmap.tmj";
  const std::string error = errorOf("[1]", name);
  EXPECT_EQ(error, "evil\\n\\x1b[2Jmap.tmj: expected a JSON object (a map), got an array");
  Level level{};
  std::string unused;
  const std::string empty = mapOf(2, 2, tileLayer(2, 2, "[0,0,0,0]"));
  ASSERT_TRUE(load(&level, empty, &unused, name));
  // The map has no solid tile, which is expected to give at least one warning; without any, the
  // loop below would check nothing.
  ASSERT_FALSE(level.warnings.empty());
  for (const std::string& warning : level.warnings) {
    EXPECT_EQ(warning.find_first_of("\n\x1b"), std::string::npos) << warning;
  }
  EXPECT_EQ(Level_summary(&level, name).find_first_of("\n\x1b"), std::string::npos);
}

TEST(LevelSafety, ARecordingIsReadOnlyFromARegularFileOfAtMostTheLimit) {
  scratch files;
  const std::string fifo = files.folder + "/fifo.rec";
  // Opening a FIFO that nobody writes to normally blocks, so a loader that opened it like a plain
  // file would hang here instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = files.write("big.rec", "veltrane-recording 1\n");
  // truncate extends the file with zero bytes up to one byte past the limit, so nothing that large
  // has to be written.
  ASSERT_EQ(truncate(big.c_str(), RECORDING_MAX_FILE_SIZE + 1), 0);
  const std::string atLimit = files.write("limit.rec", "veltrane-recording 1\nsteps 5\n");
  ASSERT_EQ(truncate(atLimit.c_str(), RECORDING_MAX_FILE_SIZE), 0);
  struct refusal {
    std::string path;
    std::string error;
  };
  const refusal cases[] = {
      {"/dev/zero", "/dev/zero: cannot read: is not a regular file"},
      {fifo, fifo + ": cannot read: is not a regular file"},
      {files.folder, files.folder + ": cannot read: is a folder, not a file"},
      {big, big + ": cannot read: larger than 33554432 bytes, too large for a recording"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.path);
    Recording recording{};
    char error[512] = "";
    EXPECT_FALSE(Recording_load(&recording, c.path.c_str(), error, sizeof error));
    EXPECT_EQ(std::string(error), c.error);
  }
  // A file of exactly the limit is read (and refused for its zero bytes, not its size).
  Recording recording{};
  char error[512] = "";
  EXPECT_FALSE(Recording_load(&recording, atLimit.c_str(), error, sizeof error));
  EXPECT_EQ(std::string(error).find("larger than"), std::string::npos) << error;
}

// Counts the calls of both picture readers below. They are plain functions with no object to keep
// state in, so each check has to set this to 0 before the build it counts.
int loads = 0;

// Pictures of 16384 x 4096 pixels whose pixels the drawing path would hold: only sizes here.
bool bigPicture(Image* out, const char*, std::string*) {
  // 16384 x 4096 is 67108864 pixels, or 64 Mi, a quarter of what a level may hold. The pixel list
  // stays empty, so the limit has to be worked out from width and height.
  ++loads;
  *out = Image{16384, 4096, {}};
  return true;
}

// The first picture read, then every other one missing.
bool onlyTheFirstReads(Image* out, const char* path, std::string* error) {
  // The counter decides the result, so loads must be 0 before the build; otherwise even the first
  // picture is missing.
  if (++loads == 1) {
    *out = Image{16, 16, {}};
    return true;
  }
  *error = std::string(path) + ": cannot be read";
  return false;
}

// The name carries the first id, so a warning can be traced to its tileset. With a tile count of
// 1, consecutive ids make tilesets that do not overlap.
std::string sheet(int firstGid, const std::string& image) {
  return R"({"firstgid":)" + std::to_string(firstGid) + R"(,"name":"s)" + std::to_string(firstGid) +
         R"(","tilewidth":16,"tileheight":16,"tilecount":1,)"
         R"("columns":1,"image":")" +
         image + R"(","imagewidth":16384,"imageheight":4096})";
}

TEST(LevelSafety, APictureIsReadOncePerFileAndAllOfThemStayUnderTheLimit) {
  scratch files;
  files.write("p.png", "not read: the loader here makes it up");
  // The folder has to exist, or the path d/../p.png would lead nowhere when the file system
  // resolves it.
  ASSERT_EQ(mkdir((files.folder + "/d").c_str(), 0700), 0);
  ASSERT_EQ(symlink("p.png", (files.folder + "/link.png").c_str()), 0);
  // One file, written five ways; and a file that does not exist, written two ways.
  const std::vector<std::string> same = {"p.png", "./p.png", "d/../p.png", ".//p.png",
                                         files.folder + "/link.png"};
  std::string tilesets;
  int gid = 0;
  for (const std::string& image : same) {
    ++gid;
    tilesets += (gid > 1 ? "," : "") + sheet(gid, image);
  }
  // No folder named gone exists, so these two spellings cannot be matched by asking the file
  // system; they have to be recognised as one from their text.
  tilesets += "," + sheet(gid + 1, "gone/x.png") + "," + sheet(gid + 2, "gone/./x.png");
  const std::string path = files.write(
      "m.tmj", mapOf(1, 1, tileLayer(1, 1, "[1]"), R"(,"tilesets":[)" + tilesets + "]"));
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadFile(&level, path.c_str(), &error)) << error;
  LevelDrawing drawing{};
  std::vector<std::string> warnings;
  loads = 0;
  LevelDrawing_build(&drawing, &level, bigPicture, &warnings);
  // Seven tilesets, two reads: one for the five spellings of p.png and one for the two of
  // gone/x.png. The reader here succeeds for the absent file too, so both pictures become
  // textures.
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(drawing.textures.size(), 2u);
  EXPECT_TRUE(warnings.empty());

  // Five different files of 64 Mi pixels each: the fifth would pass 256 Mi and is not kept.
  tilesets.clear();
  for (int i = 1; i <= 5; ++i)
    tilesets += (i > 1 ? "," : "") + sheet(i, "p" + std::to_string(i) + ".png");
  const std::string five = files.write(
      "five.tmj", mapOf(1, 1, tileLayer(1, 1, "[1]"), R"(,"tilesets":[)" + tilesets + "]"));
  ASSERT_TRUE(Level_loadFile(&level, five.c_str(), &error)) << error;
  LevelDrawing limited{};
  LevelDrawing_build(&limited, &level, bigPicture, &warnings);
  // Four pictures of 64 Mi make exactly 256 Mi, or 268435456 pixels, which is still allowed; only
  // the fifth goes over.
  EXPECT_EQ(limited.textures.size(), 4u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("p5.png: the level's pictures would hold more than 268435456 pixels "
                             "together; the tiles of tileset \"s5\" are drawn as boxes"),
            std::string::npos)
      << warnings[0];
  // The tileset keeps its sheet entry without a picture; -1 marks that its tiles have no texture.
  EXPECT_EQ(LevelDrawing_sheetOf(&limited, 5)->texture, -1);

  // A picture refused once, missing or past the limit, is not read again under another name.
  tilesets = sheet(1, "p1.png") + "," + sheet(2, "./p1.png");
  // Ids 3 to 8 take turns between big.png and ./big.png, six tilesets on one picture that cannot
  // be read.
  for (int i = 3; i <= 8; ++i)
    tilesets += "," + sheet(i, (i % 2 == 0 ? "./big" : "big") + std::string(".png"));
  const std::string again = files.write(
      "again.tmj", mapOf(1, 1, tileLayer(1, 1, "[1]"), R"(,"tilesets":[)" + tilesets + "]"));
  ASSERT_TRUE(Level_loadFile(&level, again.c_str(), &error)) << error;
  LevelDrawing refusing{};
  warnings.clear();
  loads = 0;
  LevelDrawing_build(&refusing, &level, onlyTheFirstReads, &warnings);
  // One read for p1.png under both its names and one for big.png. The failure is remembered along
  // with the file, so six tilesets still give a single warning.
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(warnings.size(), 1u);
}

// Fills in the text and the number alike, because both are read: the objects hash test changes
// only the text and expects another hash. 17 significant digits are enough to give the same double
// back.
LevelProperty property(const char* name, const char* type, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return LevelProperty{name, type, text, value};
}

// A level with a floor and one platform of class platform at (x, 0), 2 x 1, with properties.
Level platformLevel(float x, std::vector<LevelProperty> properties) {
  // Built by hand, without the loader, so tests can use numbers and types as they like. The floor
  // puts one entry in each of the three box lists, which keeps them the same length. The platform
  // is only an object and adds no box of its own.
  Level level{};
  level.staticObjects.push_back(staticObject{{-8.0f, -4.0f}, 16.0f, 1.0f});
  level.staticObjectLayers.push_back(-1);
  level.staticObjectObjects.push_back(-1);
  LevelObject object{};
  object.type = "platform";
  object.shape = LEVEL_SHAPE_RECTANGLE;
  object.position = Vector2{x, 0.0f};
  object.width = 2.0f;
  object.height = 1.0f;
  object.properties = std::move(properties);
  level.objects.push_back(object);
  level.start = Vector2{-6.0f, -3.0f};
  level.bounds = Bounds{-8.0f, -4.0f, 8.0f, 4.0f};
  return level;
}

TEST(LevelSafety, APlatformTravelsOnlyWithinTheLevelsReach) {
  struct reach {
    const char* name;
    double dx;
    float x;
    float travel;
  };
  // The limit is 2 to the 24th, 16777216, up to which a float holds every whole number. Going
  // right, the far edge must stay within it: from x = 0 with a width of 2 that leaves 16777214,
  // and from x = 8 it leaves 16777206. Going left, the near edge alone counts, so the whole
  // 16777216 is available. 1e300 does not even fit a float and has to be limited while it is still
  // a double.
  const reach cases[] = {
      {"Ordinary", 4.0, 0.0f, 4.0f},
      {"FarBeyondRight", 3e38, 0.0f, 16777214.0f},
      {"FarBeyondLeft", -3e38, 0.0f, -16777216.0f},
      {"BeyondAFloat", 1e300, 8.0f, 16777206.0f},
  };
  for (const reach& c : cases) {
    SCOPED_TRACE(c.name);
    const Level level = platformLevel(c.x, {property("dx", "float", c.dx)});
    // The same object is built again for each case, so the size check below also shows that a
    // build replaces the earlier platforms instead of adding to them.
    static Platformer platformer;
    Platformer_build(&platformer, &level, PLATFORMER_RULES_CURRENT);
    ASSERT_EQ(platformer.platforms.size(), 1u);
    EXPECT_EQ(platformer.platforms[0].travel.x, c.travel);
    EXPECT_EQ(platformer.platforms[0].travel.y, 0.0f);
    const platformerPlatform& p = platformer.platforms[0];
    EXPECT_LE(std::fabs(p.origin.x + p.travel.x), 16777216.0f);
    // 2.0 is the width given by platformLevel; the right edge has to stay within the limit, not
    // just the origin.
    EXPECT_LE(p.origin.x + p.travel.x + 2.0f, 16777216.0f);
  }
}

// Platform numbers are documented as float (dx, dy) and int (steps); the editor writes either.
TEST(LevelSafety, APlatformsNumbersMeanTheSameAsIntOrFloat) {
  struct given {
    const char* name;
    std::vector<LevelProperty> properties;
    Vector2 travel;
    int steps;
  };
  // A float for steps loses its fraction, so 90.75 becomes 90, and the result is never below 1, so
  // 0.5 becomes 1. A string does not count as a number even though its value field holds 30; the
  // platform then gets the 120 steps it has by default. A missing dx or dy means no travel on that
  // axis.
  const given cases[] = {
      {"AsDocumented",
       {property("dx", "float", 2.5), property("dy", "float", -1.0), property("steps", "int", 60)},
       {2.5f, -1.0f},
       60},
      {"TravelAsInt",
       {property("dx", "int", 3.0), property("dy", "int", -2.0), property("steps", "int", 60)},
       {3.0f, -2.0f},
       60},
      {"StepsAsFloat",
       {property("dx", "float", 1.0), property("steps", "float", 90.75)},
       {1.0f, 0.0f},
       90},
      {"StepsAsAString", {property("steps", "string", 30.0)}, {0.0f, 0.0f}, 120},
      {"NoStepsBelowOne", {property("steps", "float", 0.5)}, {0.0f, 0.0f}, 1},
  };
  for (const given& c : cases) {
    SCOPED_TRACE(c.name);
    const Level level = platformLevel(0.0f, c.properties);
    static Platformer platformer;
    Platformer_build(&platformer, &level, PLATFORMER_RULES_CURRENT);
    ASSERT_EQ(platformer.platforms.size(), 1u);
    EXPECT_EQ(platformer.platforms[0].travel.x, c.travel.x);
    EXPECT_EQ(platformer.platforms[0].travel.y, c.travel.y);
    EXPECT_EQ(platformer.platforms[0].steps, c.steps);
  }
}

struct boxCase {
  const char* name;
  std::string map;
  std::vector<staticObject> boxes;
};

TEST(LevelSafety, RulesThatNothingElsePins) {
  // The whole tileset collides except its tile 1. Tile ids count from 0 within the tileset, so
  // with a firstgid of 1 that is id 2 in the layer data.
  const std::string tilesetSays =
      R"(,"tilesets":[{"firstgid":1,"name":"t","tilewidth":16,"tileheight":16,"tilecount":4,)"
      R"("tileoffset":{"x":4,"y":8},)"
      R"("properties":[{"name":"collides","type":"bool","value":true}],)"
      R"("tiles":[{"id":1,"properties":[{"name":"collides","type":"bool","value":false}]}]}])";
  // Together the chunks span 6 x 4 cells, so the corner of the first cell is at (-3, 2), and the
  // map's own 1 x 1 size plays no part. In the second chunk, index 6 with a width of 2 is column
  // 0, row 3; its start at x = 4 makes that column 4, and the box lands at (1, -2).
  const std::string chunks =
      R"({"type":"tilelayer","chunks":[{"x":0,"y":0,"width":4,"height":2,"data":[1,0,0,0,0,0,0,1]},)"
      R"({"x":4,"y":0,"width":2,"height":4,"data":[0,1,0,0,0,0,1,0]}]})";
  // In the first case the upper left cell of a 4 x 4 map has its lower corner at (-2, 1). The
  // offset of 4 and 8 pixels is 0.25 and 0.5 of a cell, which gives (-1.75, 0.5). In the second,
  // id 2 gives no box, and the tile at column 1, row 1 moves from (-1, 0) to (-0.75, -0.5).
  const boxCase cases[] = {
      // y grows downwards in the tileset's offset, as in the editor: 8 pixels down is half a cell.
      {"ATileOffsetMovesTheBoxDownWhereTheTilesetSaysWhatCollides",
       mapOf(4, 4, tileLayer(4, 4, "[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"), tilesetSays),
       {{{-1.75f, 0.5f}, 1.0f, 1.0f}}},
      {"ATileSaysItDoesNotCollideInATilesetThatDoes",
       mapOf(4, 4, tileLayer(4, 4, "[1,2,0,0,0,1,0,0,0,0,0,0,0,0,0,0]"), tilesetSays),
       {{{-1.75f, 0.5f}, 1.0f, 1.0f}, {{-0.75f, -0.5f}, 1.0f, 1.0f}}},
      // Chunks of 4 x 2 and 2 x 4: each cell's column and row come from its own chunk's width.
      {"ChunksThatAreNotSquare",
       mapOf(1, 1, chunks, R"(,"infinite":true)"),
       {{{-3.0f, 1.0f}, 1.0f, 1.0f},
        {{0.0f, 0.0f}, 1.0f, 1.0f},
        {{2.0f, 1.0f}, 1.0f, 1.0f},
        {{1.0f, -2.0f}, 1.0f, 1.0f}}},
  };
  for (const boxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Level level = loaded(c.map);
    ASSERT_EQ(level.staticObjects.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      SCOPED_TRACE(i);
      // Exact comparison is sound here because the expected values are quarters and halves, which
      // a float holds without rounding.
      EXPECT_EQ(level.staticObjects[i].position.x, c.boxes[i].position.x);
      EXPECT_EQ(level.staticObjects[i].position.y, c.boxes[i].position.y);
      EXPECT_EQ(level.staticObjects[i].width, c.boxes[i].width);
      EXPECT_EQ(level.staticObjects[i].height, c.boxes[i].height);
    }
  }
}

TEST(LevelSafety, Base64WithOneDigitTooManyIsRefused) {
  // Three ids are 12 bytes, 16 digits; a 17th digit is six bits, less than a byte.
  const std::string layer = R"({"type":"tilelayer","width":3,"height":1,"encoding":"base64",)"
                            R"("data":"AQAAAAEAAAABAAAAB"})";
  EXPECT_EQ(errorOf(mapOf(3, 2, layer)),
            "t.tmj: layers[0].data: not valid base64: it ends in the middle of a byte");
  const std::string exact = R"({"type":"tilelayer","width":3,"height":1,"encoding":"base64",)"
                            R"("data":"AQAAAAEAAAABAAAA"})";
  // The same text without its last digit loads, so the refusal above comes from that digit alone.
  // The map is a row taller than the layer, which leaves empty cells below the tiles.
  EXPECT_EQ(loaded(mapOf(3, 2, exact)).staticObjects.size(), 3u);
}

TEST(LevelSafety, AnObjectResizesItsTemplate) {
  scratch files;
  files.write("crate.tj", R"({"type":"template","object":{"name":"crate","width":16,)"
                          R"("height":16,"properties":[{"name":"kind","type":"string",)"
                          R"("value":"wood"}]}})");
  // The first object gives its own size, 48 x 32 pixels or 3 x 2 cells, and the second gives none,
  // so it keeps the 16 x 16 of the template.
  const std::string path = files.write(
      "m.tmj",
      mapOf(4, 4,
            R"({"type":"objectgroup","objects":[{"id":1,"template":"crate.tj","x":0,"y":0,)"
            R"("width":48,"height":32},{"id":2,"template":"crate.tj","x":48,"y":48}]})"));
  Level level{};
  std::string error;
  ASSERT_TRUE(Level_loadFile(&level, path.c_str(), &error)) << error;
  ASSERT_EQ(level.staticObjects.size(), 2u);
  // The object hangs down from its upper left corner at pixel (0, 0), the map's corner at (-2, 2).
  // With a height of 2 its lower edge is at y = 0.
  EXPECT_EQ(level.staticObjects[0].position.x, -2.0f);
  EXPECT_EQ(level.staticObjects[0].position.y, 0.0f);
  EXPECT_EQ(level.staticObjects[0].width, 3.0f);
  EXPECT_EQ(level.staticObjects[0].height, 2.0f);
  EXPECT_EQ(level.staticObjects[1].width, 1.0f);
  EXPECT_EQ(level.staticObjects[1].height, 1.0f);
  ASSERT_EQ(level.objects.size(), 2u);
  EXPECT_EQ(level.objects[0].width, 3.0f);
  // The object has no name of its own, so resizing it must not lose what the template says.
  EXPECT_EQ(level.objects[0].name, "crate");
}

}  // namespace

namespace {

// Everything in a level that changes play, besides its boxes, changes the objects hash.
TEST(LevelSafety, TheObjectsHashCoversWhatChangesPlay) {
  // The base needs at least one object, property, layer, tileset and tile, because the changes
  // below reach for element 0 of each.
  Level base = platformLevel(0.0f, {property("dx", "float", 4.0)});
  base.layers.push_back(LevelLayer{});
  base.properties.push_back(LevelProperty{"platformer", "bool", "true", 1.0});
  LevelTileset tileset{};
  tileset.firstGid = 1;
  tileset.tiles.push_back(LevelTile{0, "one-way", {}});
  base.tilesets.push_back(tileset);
  const uint64_t hash = Replay_hashLevel(&base);
  // Two calls on the same level must agree, or the differences checked below would prove nothing.
  EXPECT_EQ(Replay_hashLevel(&base), hash);
  struct change {
    const char* name;
    void (*apply)(Level*);
  };
  // The property changes touch only the text and leave the number as it was, so the hash has to
  // cover the text. The last change adds a property with nothing in it, which must count as well.
  const change changes[] = {
      {"PlatformMoved", [](Level* l) { l->objects[0].position.x = 0.5f; }},
      {"PlatformResized", [](Level* l) { l->objects[0].width = 3.0f; }},
      {"ItsTravel", [](Level* l) { l->objects[0].properties[0].text = "5"; }},
      {"ItsClass", [](Level* l) { l->objects[0].type = "walker"; }},
      {"ItsName", [](Level* l) { l->objects[0].name = "lift"; }},
      {"AnotherObject", [](Level* l) { l->objects.push_back(l->objects[0]); }},
      {"AMapProperty", [](Level* l) { l->properties[0].text = "false"; }},
      {"ALayersClass", [](Level* l) { l->layers[0].type = "one-way"; }},
      {"ATilesClass", [](Level* l) { l->tilesets[0].tiles[0].type = ""; }},
      {"ATilesProperty",
       [](Level* l) { l->tilesets[0].tiles[0].properties.push_back(LevelProperty{}); }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    // Every change is made to a fresh copy, so each is compared with the base on its own and
    // cannot hide behind an earlier one.
    Level changed = base;
    c.apply(&changed);
    EXPECT_NE(Replay_hashLevel(&changed), hash);
  }
}

TEST(LevelSafety, AReplayOnALevelWhoseObjectsChangedSaysSo) {
  const Level level = platformLevel(0.0f, {property("dx", "float", 4.0)});
  const uint64_t hash = Replay_hashLevel(&level);
  char line[64];
  // Writes the hash as recordings store it: 16 hexadecimal digits, padded with zeros.
  std::snprintf(line, sizeof line, "objects %016llx\n", static_cast<unsigned long long>(hash));
  struct replayCase {
    const char* name;
    std::string text;
    uint64_t now;
    bool warns;
  };
  const std::string head = "veltrane-recording 2\nlevel a.tmj\n";
  // Flipping the lowest bit gives a hash that surely differs from the recorded one. A recording
  // without an objects line has nothing to compare, so it passes silently whatever the level holds
  // now.
  const replayCase cases[] = {
      {"Unchanged", head + line + "steps 1\n", hash, false},
      {"Changed", head + line + "steps 1\n", hash ^ 1u, true},
      {"RecordedBeforeObjectsWereHashed", head + "steps 1\n", hash ^ 1u, false},
  };
  for (const replayCase& c : cases) {
    SCOPED_TRACE(c.name);
    Replay replay{};
    char error[256] = "";
    ASSERT_TRUE(
        Recording_parse(&replay.recording, "r.rec", c.text.data(), c.text.size(), error, 256))
        << error;
    // The warning goes to a temporary file instead of the terminal. Its write position tells
    // whether anything was printed, so the return value and the output are checked against each
    // other.
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(Replay_checkObjects(&replay, "r.rec", c.now, err), !c.warns);
    EXPECT_EQ(std::ftell(err) > 0, c.warns);
    std::fclose(err);
  }
  Recording recording{};
  char error[256] = "";
  // The header and the level take the first two lines and the objects line the third, so its
  // repetition is reported at 4.
  const std::string twice = head + line + line;
  EXPECT_FALSE(Recording_parse(&recording, "r.rec", twice.data(), twice.size(), error, 256));
  EXPECT_EQ(std::string(error), "r.rec:4: a second objects line");
}

}  // namespace
