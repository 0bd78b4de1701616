#pragma once
// The loader's parts, private to it. Both readers turn their format into one tree, shaped as the
// JSON format (a TMX file's elements and attributes become the members JSON would hold, its tile
// data already decoded), so that one set of rules makes the same level from either:
//   TmjReader  JSON text -> tree, tile id arrays packed as they are parsed
//   TmxReader  XML text (pugixml) -> the same tree
//   TileData   CSV, base64, zlib, gzip, zstd -> little-endian ids
//   Documents  files: size and kind limits, gzip, TMX or JSON by content, reference cycles
//   SolidRules the tree -> boxes, layers, objects, tilesets
//   StartSearch the free tile nearest the centre
//   LdtkReader  an LDtk project's tree (read by TmjReader) -> one of its levels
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

// The files read for one level: each loaded once, cycles refused.
struct Documents {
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

// A document's tree by content: XML, JSON, or either gzipped.
json Documents_parse(const std::string& text, documentKind kind);

// ---- StartSearch ----

bool StartSearch_overlapsAny(const std::vector<staticObject>& boxes, staticObject box);
staticObject StartSearch_unitBoxAround(double x, double y);

// The centre of the free tile nearest the origin, on a grid of columns x rows tiles whose
// top-left corner is at (-halfWidth, halfHeight): ties go to the upper row, then the left
// column. Fails with one line when no tile within the search is free.
void StartSearch_findFreeTile(const std::vector<staticObject>& boxes, const Bounds& bounds,
                              double halfWidth, double halfHeight, double* x, double* y);

// ---- SolidRules ----

// The tree of a map read from name (the file, whose folder holds what it refers to) into level.
void SolidRules_build(Level* level, const json& root, const std::string& name,
                      Documents* documents);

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
