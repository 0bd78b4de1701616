#pragma once
// The loader's parts, private to it. Both readers turn their format into one tree, shaped as the
// JSON format (a TMX file's elements and attributes become the members JSON would hold, its tile
// data already decoded), so that one set of rules makes the same level from either:
//   TmjReader  JSON text -> tree, tile id arrays packed as they are parsed
//   TmxReader  XML text (pugixml) -> the same tree
//   TileData   CSV, base64, zlib, gzip, zstd -> little-endian ids
//   Documents  files: size and kind limits, gzip, TMX or JSON by content, reference cycles
//   MapBuilder   the tree -> a level: layers walked in order, bounds, start (two passes)
//   Properties   custom properties: collides, the record's list, colours
//   Tilesets     inline and external tilesets: their tiles' rules and their record for drawing
//   TileLayers   tile layers and chunks: cells, whatever the encoding
//   ObjectLayers objects: the record, the start, solid rectangles and tile objects
//   Templates    an object's template under its own fields
//   SolidRules   what is solid and where its boxes go
//   StartSearch  the free tile nearest the centre
//   LevelWorld   a level as a game's collision world (public: Level_buildWorld)
//   LdtkReader   an LDtk project's tree (read by TmjReader) -> one of its levels
#include <veltrane/Level.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltrane {
namespace level {

using json = nlohmann::json;

// Maps a user would mean to load are far smaller; anything larger is refused before it is read.
constexpr size_t MAX_FILE_SIZE = size_t{1} << 30;

// Deeper nesting than this is a broken or hostile file, not a map anyone drew.
constexpr int MAX_GROUP_DEPTH = 64;

// Beyond this many units from the origin a float can no longer place a unit box exactly.
constexpr double MAX_COORDINATE = 16777216.0;

// A part fails by throwing one of these; Level_load* turn it into the error line.
struct Failure {
  std::string message;
};

// Throws "path: what", or what alone for an empty path.
[[noreturn]] void fail(const std::string& path, const std::string& what);

// Paths of members and elements, for messages: a.b and a[3].
std::string join(const std::string& path, const char* key);
std::string index(const std::string& path, size_t i);

// Text from a file for a one-line message: quoted, no control characters, at most 40 bytes.
std::string quoted(const std::string& text);

// What a value is, for "expected ..., got ..."; numbers shown as they are.
std::string described(const json& value);

// "3 tiles", "1 tile".
std::string cellsWord(uint64_t cells);

// Members of a JSON object, each failing with its path when absent or of the wrong type.
const json* member(const json& object, const char* key);
const json& requireMember(const json& object, const std::string& path, const char* key);
const json& requireArray(const json& object, const std::string& path, const char* key);
void requireObject(const json& value, const std::string& path);
double numberValue(const json& value, const std::string& path);
double optionalNumber(const json& object, const std::string& path, const char* key,
                      double fallback);
double requireNumber(const json& object, const std::string& path, const char* key);
int64_t integerValue(const json& value, const std::string& path, int64_t low, int64_t high);
int64_t requireInteger(const json& object, const std::string& path, const char* key, int64_t low,
                       int64_t high);
std::string optionalString(const json& object, const std::string& path, const char* key);
bool optionalBool(const json& object, const std::string& path, const char* key);

// Lenient reads, for what is only recorded for drawing: a wrong type gives the fallback.
double numberOr(const json& object, const char* key, double fallback);
int intOr(const json& object, const char* key, int fallback);
std::string stringOr(const json& object, const char* key);

// A world coordinate or size that must survive the conversion to float.
float toFloat(double value, const std::string& path);
// A double as a float for the record; what cannot be one reads 0.
float recordFloat(double value);

// The folder part of a path, with its slash; empty for a bare file name.
std::string folderOf(const std::string& path);
// A path written in a file, relative to folder (that file's) unless it is absolute.
std::string resolvedFrom(const std::string& folder, const std::string& path);

// ---- TileData ----

// Standard base64; whitespace skipped, padding optional.
std::vector<uint8_t> TileData_base64(const std::string& text, const std::string& path);

// Exactly cells * 4 bytes from zlib, gzip or zstd data, never inflating further than that.
std::vector<uint8_t> TileData_decompress(const std::vector<uint8_t>& input,
                                         const std::string& compression, uint64_t cells,
                                         const std::string& path);

// Ids separated by commas and whitespace (TMX's CSV), as little-endian bytes.
std::vector<uint8_t> TileData_csv(const std::string& text, const std::string& path);

// Base64 text, compressed or not, of cells ids: their little-endian bytes. compression is "",
// "zlib", "gzip" or "zstd"; compressionPath names where it was given, for its errors.
std::vector<uint8_t> TileData_decodeBase64(const std::string& text, const std::string& compression,
                                           uint64_t cells, const std::string& path,
                                           const std::string& compressionPath);

// The id at cell i of little-endian bytes.
inline uint32_t TileData_id(const uint8_t* bytes, size_t i) {
  return static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
         static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
         static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
}

// ---- Readers ----

// A JSON document; tile id arrays under "data" come packed as binary (4 bytes an id).
json TmjReader_parse(const char* data, size_t size);

// What a TMX-family file's root is; the reader refuses another.
enum xmlRoot { XML_MAP, XML_TILESET, XML_TEMPLATE };

// An XML map, tileset or template, as the tree its JSON twin gives.
json TmxReader_parse(const char* data, size_t size, xmlRoot expected);

// ---- Documents ----

// What a referenced file is expected to hold.
enum documentKind { DOCUMENT_MAP, DOCUMENT_TILESET, DOCUMENT_TEMPLATE };

// A chain of files naming each other (a tileset naming a tileset, a template naming a tileset)
// may be this many deep below the map; one file deeper is refused, even where no file repeats.
constexpr size_t MAX_REFERENCE_DEPTH = 16;

// The files read for one level: each loaded once, cycles refused.
struct Documents {
  uint64_t bytes;                                  // read and unpacked so far, all files together
  std::vector<std::string> open;                   // the chain being read, outermost first
  std::vector<std::string> cachedPaths;            // files read so far
  std::vector<std::unique_ptr<json>> cachedTrees;  // their trees
};

// The tree of the file at path, named by referrer ("layers[2].objects[0].template in
// maps/a.tmx"). Fails with one line naming the file and the referrer.
const json& Documents_load(Documents* self, const std::string& path, const std::string& referrer,
                           documentKind kind);

// a/./b/../c as a/c, so that one file reached by two spellings is recognised.
std::string Documents_normalised(const std::string& path);

// The file whose references are followed now, for cycles: entered before, left after.
void Documents_enter(Documents* self, const std::string& path);
void Documents_leave(Documents* self);

// Reads a whole regular file of at most MAX_FILE_SIZE bytes; on failure a message without the path.
bool Documents_readFile(const std::string& path, std::string* out, std::string* problem);

// A document's tree by content: XML, JSON, or either gzipped once. Its bytes, and what they
// unpack to, count against MAX_FILE_SIZE for all of self's files together.
json Documents_parse(Documents* self, const std::string& text, documentKind kind);

// ---- StartSearch ----

bool StartSearch_overlapsAny(const std::vector<staticObject>& boxes, staticObject box);
staticObject StartSearch_unitBoxAround(double x, double y);

// The centre of the free tile nearest the origin, on a grid of columns x rows tiles whose
// top-left corner is at (-halfWidth, halfHeight): ties go to the upper row, then the left
// column. Fails with one line when no tile within the search is free.
void StartSearch_findFreeTile(const std::vector<staticObject>& boxes, const Bounds& bounds,
                              double halfWidth, double halfHeight, double* x, double* y);

// The same, for the free tile nearest (nearX, nearY) instead of the origin.
void StartSearch_findFreeTileNear(const std::vector<staticObject>& boxes, const Bounds& bounds,
                                  double halfWidth, double halfHeight, double nearX, double nearY,
                                  double* x, double* y);

// Sets level->start (its bounds and boxes already read) from the marker, when there is one, or
// the centre: a start on something solid moves to the nearest free tile, with a note under label;
// kind names the file's kind in the note ("map", "level").
void StartSearch_place(Level* level, const std::string& label, bool haveMarker, double markerX,
                       double markerY, const std::string& markerPath, double halfWidth,
                       double halfHeight, const char* kind);

// ---- MapBuilder ----

// The tree of a map read from name (the file, whose folder holds what it refers to) into level.
void MapBuilder_build(Level* level, const json& root, const std::string& name,
                      Documents* documents);

// The rectangle of halfWidth and halfHeight about the origin, extended over every box: a level's
// bounds, whichever editor made it.
Bounds MapBuilder_bounds(double halfWidth, double halfHeight,
                         const std::vector<staticObject>& boxes);

// Layer and chunk sizes: the product of two such stays far inside 64 bits.
constexpr int64_t MAX_SIDE = 2147483647;

// A collides property that is not given.
constexpr int COLLIDES_UNSET = -1;

// A collision shape of a tile, in the tileset's pixels from the tile's top-left, y down.
struct tileShape {
  double x;
  double y;
  double width;
  double height;
};

// What a tileset says about one of its tiles.
struct tileRule {
  int id;                                 // local id
  int collides;                           // its own collides, or COLLIDES_UNSET
  bool hasShapes;                         // its collision editor's object group holds shapes
  std::vector<tileShape> shapes;          // the boxes they make
  int approximated;                       // ellipses, polygons, polylines made their bounding boxes
  bool warned;                            // the approximation was reported
  std::vector<LevelProperty> properties;  // its own, which tile objects of it take
  std::string type;                       // its class, which tile objects without one take
};

// A tileset as the rules need it.
struct tilesetRule {
  uint32_t firstGid;
  double tileWidth;   // pixels as drawn
  double tileHeight;  // pixels as drawn
  double scaleX;      // drawn pixels per tileset pixel (tilerendersize grid)
  double scaleY;
  double offsetX;               // pixels, right
  double offsetY;               // pixels, down
  int collides;                 // the tileset's own collides, or COLLIDES_UNSET
  std::string name;             // for warnings
  std::string source;           // the external file, normalised, or empty
  std::vector<tileRule> tiles;  // by increasing id
};

// Kinds of warning counted over the map, one line each at the end.
enum warningKind {
  WARN_ELLIPSE,       // solid by the rules, but no box
  WARN_POLYGON,       // ditto
  WARN_POLYLINE,      // ditto
  WARN_TEXT,          // ditto
  WARN_ROTATED,       // a rotated rectangle
  WARN_APPROXIMATED,  // a tile whose collision shapes are made boxes by their bounds
  WARN_SECOND_START,  // a start marker after the first
  WARN_KINDS
};

// One map being built, shared by the parts below.
struct MapBuilder {
  std::string name;      // the file, as errors name it
  std::string folder;    // where the map lies, for what it names
  Documents* documents;  // the files read
  bool emit;             // false: a first pass that only validates and counts
  int64_t count;         // boxes found so far in this pass
  int64_t cellCount;     // tile cells found so far in this pass
  Level* level;          // filled in the second pass
  double tileWidth;      // pixels
  double tileHeight;     // pixels
  double originX;        // the world origin, in cells from the map's top-left cell
  double originY;        // downwards
  bool infinite;         // tile layers hold chunks
  bool anyCollidesTrue;  // some layer says collides = true
  bool tilesetsSay;      // some tileset says what of it is solid
  bool haveStart;        // a point named start was found
  double startX;         // its world position
  double startY;
  std::string startPath;                      // its path
  std::vector<tilesetRule> tilesets;          // by increasing firstGid
  std::vector<std::vector<uint8_t>> decoded;  // base64 data decoded in the first pass
  size_t nextDecoded;                         // the second pass's place in decoded
  std::vector<bool> floors;                   // per tile layer: taken as the floor
  size_t nextFloor;                           // the second pass's place in floors
  int currentObject;                          // index in level->objects of the object read, or -1
  uint32_t currentGid;                        // the tile whose boxes are placed, or 0
  uint64_t mapCells;                          // width x height
  bool haveContent;                           // an infinite map's extent has begun
  double contentLeft, contentTop, contentRight, contentBottom;  // in cells, y down
  int64_t warningCounts[WARN_KINDS];                            // the second pass's counts
  std::string warningFirst[WARN_KINDS];                         // the first of each, for its line
};

// ---- Properties ----

// The property collides of a properties array or older object: 0, 1, or COLLIDES_UNSET.
int Properties_collides(const json& owner, const std::string& ownerPath);

// Every custom property: the array of { name, type, value } or the older object of name to value.
std::vector<LevelProperty> Properties_all(const json& owner);

// A colour as the editor writes it, "#RRGGBB" or "#AARRGGBB" (the "#" may be left out), as
// 0xAARRGGBB (opaque when it gives no alpha); 0 when owner has no key. One that reads as neither
// is a warning naming path and what is done instead (otherwise), and 0.
uint32_t Properties_color(MapBuilder* self, const json& owner, const std::string& path,
                          const char* key, const char* otherwise);

// ---- Tilesets ----

// The map's tilesets into self->tilesets and the level's records, both by increasing firstgid.
void Tilesets_read(MapBuilder* self, const json& root);

// ---- TileLayers ----

// One tile layer (its chunks on an infinite map); floor, when given, learns in the first pass
// whether the layer fills every cell.
void TileLayers_read(MapBuilder* self, const json& layer, const std::string& path, double offsetX,
                     double offsetY, bool solid, bool* floor);

// An infinite map's extent grows over what it holds, in cells from its top-left, y down.
void TileLayers_extendContent(MapBuilder* self, double left, double top, double right,
                              double bottom);

// ---- ObjectLayers ----

// One object layer: its objects recorded, the start found, the solid ones' boxes placed.
void ObjectLayers_read(MapBuilder* self, const json& layer, const std::string& path, double offsetX,
                       double offsetY, bool solid);

// ---- Templates ----

// The object with its template's fields filled in: what the instance sets wins, properties are
// merged by name.
json Templates_apply(MapBuilder* self, const json& object, const std::string& path);

// ---- SolidRules ----

// A warning line, in the second pass only.
void SolidRules_warn(MapBuilder* self, const std::string& text);

// Counts one warning of a kind (a warningKind) in the second pass; who names the first one.
void SolidRules_count(MapBuilder* self, int kind, const std::string& who);

// The counted warnings, one line per kind in a fixed order.
void SolidRules_warnCounted(MapBuilder* self);

// A box in world units, counted in the first pass and checked and kept in the second.
void SolidRules_addBox(MapBuilder* self, const std::string& path, float x, float y, float width,
                       float height);

// A box from world doubles, each rounded to float once.
void SolidRules_addWorldBox(MapBuilder* self, const std::string& path, double left, double bottom,
                            double width, double height);

// The tileset of a gid: the one with the largest firstgid not above it, or null.
const tilesetRule* SolidRules_tilesetFor(const MapBuilder* self, uint32_t gid);

// A tileset's rule for its local tile id, or null when it says nothing of it.
tileRule* SolidRules_tileFor(tilesetRule* tileset, int id);

// A tile drawn over the world rectangle whose bottom-left is (left, bottom), of drawn pixel size
// scaled by (toWorldX, toWorldY) world units a pixel: its boxes by the tileset's rules.
void SolidRules_placeTile(MapBuilder* self, const std::string& path, uint32_t gid, double left,
                          double bottom, double toWorldX, double toWorldY);

// One cell of a tile layer in a solid layer, whose top-left corner is (left, top).
void SolidRules_putCell(MapBuilder* self, const std::string& path, uint32_t gid, double left,
                        double top);

// ---- LdtkReader ----

// Whether a JSON tree is an LDtk project, or one of its separate level files.
bool LdtkReader_isProject(const json& root);
bool LdtkReader_isLevelFile(const json& root);

// The level named wanted (the first for an empty name) of the project read from name (whose
// folder holds its level files and pictures) into level, with every level's identifier.
void LdtkReader_build(Level* level, const json& root, const std::string& name,
                      const std::string& wanted, Documents* documents);

}  // namespace level
}  // namespace veltrane
