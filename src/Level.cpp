/*
 * Turns a JSON tile map into a Level: solid boxes, drawing data, bounds and a start position. The
 * layers are walked twice, first to validate and count, then with emit set to fill the vectors, so
 * both walks must make the same decisions. A Loader carries counters and the start point through
 * the readers, and a cellSink takes decoded tile ids one by one and turns them into boxes. Bad
 * input is reported by throwing Failure, which loadGuarded turns into an error string while it
 * empties the Level. Pixel positions with y downwards become tile units around the map's centre
 * with y upwards.
 */
#include <veltrane/Level.h>

#include <nlohmann/json.hpp>
#ifndef VELTRANE_NO_ZLIB
#include <zlib.h>
#endif

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace veltrane {

namespace {

using json = nlohmann::json;

// Maps a user would mean to load are far smaller; anything larger is refused before it is read.
constexpr size_t MAX_FILE_SIZE = size_t{1} << 30;

// Deeper nesting than this is a broken or hostile file, not a map anyone drew.
constexpr int MAX_GROUP_DEPTH = 64;

// The flip and rotation flags in a global tile id's top bits.
constexpr uint32_t TILE_FLAG_BITS = 0xF0000000u;

// The search for a free start covers at most this many tiles each side of the centre.
constexpr int64_t START_SEARCH_RADIUS = 1024;

// A loader fails by throwing one of these; Level_load* turn it into the error line.
struct Failure {
  // Holds the JSON path and the complaint but not the file; loadGuarded puts the file's name in
  // front.
  std::string message;
};

// An empty path stands for the document as a whole and leaves out the prefix. Callers count on
// this not returning: requireMember dereferences its pointer right after the check, and kindOf
// ends in a call to it instead of a return.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw Failure{path.empty() ? what : path + ": " + what};
}

// The root has the empty path, so its members are named without a leading dot: "width" at the
// root, but "layers[2].width" inside a layer.
std::string join(const std::string& path, const char* key) {
  return path.empty() ? std::string(key) : path + "." + key;
}

std::string index(const std::string& path, size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

// Text from the file goes into a single line of a message: no control characters, not too long.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // The limit counts bytes: a text of 41 bytes shows its first 40 and then the dots.
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable in messages.
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  if (text.size() > 40) out += "...";
  return out + "\"";
}

const char* typeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::binary: return "an array";  // of tile ids, packed while parsing
    case json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

// What a value is, for "expected ..., got ..." messages; numbers are shown as they are.
std::string described(const json& value) {
  if (value.is_number()) return value.dump();
  if (value.is_string()) return "the string " + quoted(value.get_ref<const std::string&>());
  return typeName(value);
}

// Returns null for an absent key, and also when the value is not an object, since the library's
// find then yields end(). A key that is present with the value null gives a non-null pointer, so
// callers see a value of the wrong type, not a missing one. The pointer leads into the parsed
// document and lives no longer than it.
const json* member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const json& requireMember(const json& object, const std::string& path, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) fail(join(path, key), "missing");
  return *value;
}

const json& requireArray(const json& object, const std::string& path, const char* key) {
  const json& value = requireMember(object, path, key);
  if (!value.is_array())
    fail(join(path, key), std::string("expected an array, got ") + described(value));
  return value;
}

void requireObject(const json& value, const std::string& path) {
  if (!value.is_object()) fail(path, std::string("expected an object, got ") + described(value));
}

// A finite number; JSON cannot spell infinity, but a literal like 1e999 overflows to it.
double numberValue(const json& value, const std::string& path) {
  if (!value.is_number()) fail(path, "expected a number, got " + described(value));
  const double number = value.get<double>();
  if (!std::isfinite(number)) fail(path, "the number is beyond the range of a double");
  return number;
}

// The fallback covers only an absent key. A value that is there but is not a number, null
// included, still fails the load; numberOr is the lenient counterpart.
double optionalNumber(const json& object, const std::string& path, const char* key,
                      double fallback) {
  const json* value = member(object, key);
  return value == nullptr ? fallback : numberValue(*value, join(path, key));
}

double requireNumber(const json& object, const std::string& path, const char* key) {
  return numberValue(requireMember(object, path, key), join(path, key));
}

// An integer within [low, high]; sizes and tile positions.
int64_t integerValue(const json& value, const std::string& path, int64_t low, int64_t high) {
  // The library's integer test looks at how the literal was written, so 2.0 is refused although
  // its value is whole.
  if (!value.is_number_integer()) fail(path, "expected an integer, got " + described(value));
  // Unsigned values are compared as unsigned, because one above the int64 range would turn
  // negative if read as int64 and could slip under high. They are not compared with low, so low
  // must not be above zero and high must not be negative.
  if (value.is_number_unsigned() ? value.get<uint64_t>() > static_cast<uint64_t>(high)
                                 : (value.get<int64_t>() < low || value.get<int64_t>() > high)) {
    fail(path, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                   ", got " + value.dump());
  }
  return value.get<int64_t>();
}

int64_t requireInteger(const json& object, const std::string& path, const char* key, int64_t low,
                       int64_t high) {
  return integerValue(requireMember(object, path, key), join(path, key), low, high);
}

// An absent key and an empty string both come back empty, so callers treat the two alike; a value
// of another type fails.
std::string optionalString(const json& object, const std::string& path, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::string();
  if (!value->is_string()) fail(join(path, key), "expected a string, got " + described(*value));
  return value->get<std::string>();
}

bool optionalBool(const json& object, const std::string& path, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) return false;
  if (!value->is_boolean())
    fail(join(path, key), "expected true or false, got " + described(*value));
  return value->get<bool>();
}

// A world coordinate or size must survive the conversion to float.
float toFloat(double value, const std::string& path) {
  // Written as a negated comparison so that a NaN, which compares false with everything, fails
  // too. Very small values pass and may become zero, which is why readObjectLayer tests a box's
  // size again after converting it.
  if (!(std::fabs(value) <= static_cast<double>(FLT_MAX))) {
    fail(path, "the number is beyond the range of a float once in world units");
  }
  return static_cast<float>(value);
}

// Kept apart from 0 because the two act differently: an unset layer takes what its groups say,
// while 0 makes the layer and all below it not solid.
constexpr int COLLIDES_UNSET = -1;

// The layer's bool property collides: 0, 1, or COLLIDES_UNSET. Reads both the array of
// { name, type, value } and the object of name -> value that older editors wrote.
int collidesOf(const json& layer, const std::string& layerPath) {
  const json* properties = member(layer, "properties");
  if (properties == nullptr) return COLLIDES_UNSET;
  const std::string path = join(layerPath, "properties");
  if (properties->is_array()) {
    int result = COLLIDES_UNSET;
    for (size_t i = 0; i < properties->size(); ++i) {
      const json& property = (*properties)[i];
      const std::string propertyPath = index(path, i);
      requireObject(property, propertyPath);
      const json& name = requireMember(property, propertyPath, "name");
      if (!name.is_string())
        fail(join(propertyPath, "name"), "expected a string, got " + described(name));
      // Other properties need only a name here; their values are left to propertiesOf.
      if (name.get_ref<const std::string&>() != "collides") continue;
      const json& value = requireMember(property, propertyPath, "value");
      if (!value.is_boolean()) {
        fail(join(propertyPath, "value"),
             "collides must be a bool property (true or false), got " + described(value));
      }
      // No break, so if the name occurs twice the last value counts, and the entries after it are
      // still checked.
      result = value.get<bool>() ? 1 : 0;
    }
    return result;
  }
  if (properties->is_object()) {
    const json* value = member(*properties, "collides");
    if (value == nullptr) return COLLIDES_UNSET;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    // In the object form the value may also be the text "true" or "false"; the array form above
    // takes only a real boolean.
    if (value->is_string() && value->get_ref<const std::string&>() == "true") return 1;
    if (value->is_string() && value->get_ref<const std::string&>() == "false") return 0;
    fail(join(path, "collides"), "collides must be true or false, got " + described(*value));
  }
  fail(path, "expected an array or an object, got " + described(*properties));
}

// Every custom property: the array of { name, type, value } or the older object of name to value.
std::vector<LevelProperty> propertiesOf(const json& owner, const std::string& ownerPath) {
  std::vector<LevelProperty> out;
  const json* properties = member(owner, "properties");
  if (properties == nullptr) return out;
  const std::string path = join(ownerPath, "properties");
  // Turns one JSON value into type, text and number. A declared type is kept, and only an empty
  // one is filled in from the kind of the JSON value, so the readers at the end of the file can go
  // by type alone.
  auto add = [&](const std::string& name, const std::string& declared, const json& value) {
    LevelProperty property{name, declared, std::string(), 0.0};
    if (value.is_boolean()) {
      if (property.type.empty()) property.type = "bool";
      property.text = value.get<bool>() ? "true" : "false";
      property.number = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
      if (property.type.empty()) property.type = value.is_number_integer() ? "int" : "float";
      property.number = value.get<double>();
      property.text = value.dump();
    } else if (value.is_string()) {
      property.text = value.get<std::string>();
      if (property.type.empty()) property.type = "string";
      // A declared type may come with its value as text: declared "int" with the text "42" gives
      // number 42, and declared "bool" with "true" gives 1. Text that does not start with a number
      // gives 0.
      if (property.type == "bool") property.number = property.text == "true" ? 1.0 : 0.0;
      if (property.type == "int" || property.type == "float" || property.type == "object")
        property.number = std::strtod(property.text.c_str(), nullptr);
    } else {
      // Objects, arrays and null keep an empty text and the number 0; their content is not
      // recorded.
      if (property.type.empty()) property.type = "class";
    }
    // strtod can return infinity or NaN for a text, and neither may reach code that converts the
    // number to an integer.
    if (!std::isfinite(property.number)) property.number = 0.0;
    out.push_back(std::move(property));
  };
  if (properties->is_array()) {
    for (size_t i = 0; i < properties->size(); ++i) {
      const json& property = (*properties)[i];
      const std::string propertyPath = index(path, i);
      requireObject(property, propertyPath);
      const json& name = requireMember(property, propertyPath, "name");
      if (!name.is_string())
        fail(join(propertyPath, "name"), "expected a string, got " + described(name));
      // An entry without a value is kept as a null, so it can still be found by name.
      const json* value = member(property, "value");
      add(name.get<std::string>(), optionalString(property, propertyPath, "type"),
          value == nullptr ? json() : *value);
    }
  } else if (properties->is_object()) {
    for (auto it = properties->begin(); it != properties->end(); ++it)
      add(it.key(), "", it.value());
  }
  return out;
}

enum layerKind { LAYER_TILES, LAYER_OBJECTS, LAYER_GROUP, LAYER_IMAGE };

// Current layer type names, and the capitalised ones of files from before 1.0.
layerKind kindOf(const json& layer, const std::string& path) {
  const json& type = requireMember(layer, path, "type");
  if (!type.is_string()) fail(join(path, "type"), "expected a string, got " + described(type));
  const std::string& name = type.get_ref<const std::string&>();
  if (name == "tilelayer" || name == "Layer") return LAYER_TILES;
  if (name == "objectgroup" || name == "ObjectGroup") return LAYER_OBJECTS;
  if (name == "group" || name == "Group") return LAYER_GROUP;
  if (name == "imagelayer" || name == "ImageLayer") return LAYER_IMAGE;
  fail(join(path, "type"), "unknown layer type " + quoted(name));
}

// Returns the six-bit value of a digit, or -1. The caller deals with whitespace and '=' before
// asking, so here they count as non-digits.
int8_t base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64; whitespace is skipped and the padding may be left out. The output is never
// longer than three quarters of the text, so the text's own size bounds it.
std::vector<unsigned char> decodeBase64(const std::string& text, const std::string& path) {
  std::vector<unsigned char> out;
  // Room for the largest possible output: 8 characters reserve 9 bytes and decode to at most 6, so
  // the vector does not grow in the loop.
  out.reserve(text.size() / 4 * 3 + 3);
  // The low pending bits of this are read but not yet written out. For "AQ==" the digits are 0 and
  // 16: after both, 12 bits are pending, the top 8 give the byte 1, and the 4 left over are zero.
  uint32_t bits = 0;
  int pending = 0;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int8_t value = base64Value(c);
    // Once a padding sign has been seen only more padding or whitespace may follow, so two encoded
    // texts joined together are refused.
    if (value < 0 || padding > 0) {
      fail(path, "not valid base64: character " + std::to_string(i) +
                     (value < 0 ? " is not a base64 digit" : " follows the padding"));
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<unsigned char>(bits >> pending));
      // Clears the bits just written, so that bits holds nothing but the remainder when the next
      // digit is shifted in.
      bits &= (1u << pending) - 1u;
    }
  }
  // Each full group of four digits leaves nothing pending, two extra digits leave 4 bits and three
  // leave 2. One lone digit leaves 6, too few for a byte, so the text was cut off. The 2 or 4
  // spare bits are dropped without a look at their value.
  if (pending >= 6 || padding > 2) fail(path, "not valid base64: it ends in the middle of a byte");
  return out;
}

// Turns one layer or chunk's tile ids into boxes as they are decoded.
struct cellSink {
  struct Loader* loader;
  std::string path;             // the data's JSON path, for errors
  int64_t columns;              // cells in a row
  int64_t column;               // the next cell's column
  int64_t row;                  // the next cell's row
  double left;                  // world x of column 0's left edge
  double top;                   // world y of row 0's top edge
  bool solid;                   // whether the cells become boxes
  std::vector<uint32_t>* gids;  // the chunk's cells for drawing, filled in the second pass
};

// State shared by both walks over the layers. load() resets count and haveStart between them,
// while cellCount grows in the first walk only. The pointers borrow from the Level being filled.
// The tile sizes are checked to be above zero before a reader divides by them.
struct Loader {
  std::string name;                    // the file, as errors name it
  bool emit;                           // false: a first pass that only validates and counts
  int64_t count;                       // boxes found so far in this pass
  std::vector<staticObject>* boxes;    // filled in the second pass
  std::vector<std::string>* warnings;  // filled in the second pass
  double tileWidth;                    // pixels
  double tileHeight;                   // pixels
  double halfWidth;                    // the map's width in tiles, halved
  double halfHeight;                   // the map's height in tiles, halved
  bool infinite;                       // tile layers hold chunks
  bool anyCollidesTrue;                // some layer says collides = true
  bool haveStart;                      // a point named start was found
  double startX;                       // its world position
  double startY;
  std::string startPath;  // its JSON path
  Level* level;           // the layers, objects and tilesets, filled in the second pass
  int64_t cellCount;      // tile cells found so far in this pass
};

// Silent in the first walk; otherwise each warning would appear twice.
void warn(Loader* self, const std::string& text) {
  if (self->emit) self->warnings->push_back(self->name + ": warning: " + text);
}

// Counts in both walks but stores only in the second. The limit is thus enforced before load()
// reserves memory for the boxes. A level with exactly LEVEL_MAX_BOXES boxes passes, and the next
// one fails at the path given.
void addBox(Loader* self, const std::string& path, float x, float y, float width, float height) {
  if (++self->count > LEVEL_MAX_BOXES) {
    fail(path, "more than " + std::to_string(LEVEL_MAX_BOXES) +
                   " solid boxes, the most a level may have");
  }
  if (self->emit) self->boxes->push_back(staticObject{{x, y}, width, height});
}

// Takes the cells in reading order, left to right and then down; the position comes from the
// running column and row alone, so an empty cell must be put as well, with id 0.
void cellSink_put(cellSink* self, uint32_t gid) {
  // Stored with its flag bits, for drawing.
  if (self->gids != nullptr) self->gids->push_back(gid);
  // The flags are masked off before the test, so an id such as 0x80000000, a flag with no tile,
  // counts as empty.
  if ((gid & ~TILE_FLAG_BITS) != 0 && self->solid) {
    const double x = self->left + static_cast<double>(self->column);
    // A box is placed by its bottom-left corner while rows hang from the top edge, hence the extra
    // 1: with top at 5, row 0 gives y = 4 and the box fills 4 to 5.
    const double y = self->top - static_cast<double>(self->row) - 1.0;
    addBox(self->loader, self->path, toFloat(x, self->path), toFloat(y, self->path), 1.0f, 1.0f);
  }
  if (++self->column == self->columns) {
    self->column = 0;
    ++self->row;
  }
}

// Leaves a tail of fewer than four bytes unread, so callers pass whole ids. Each byte is widened
// before its shift, because 0x80 or more shifted by 24 would not fit a signed int. The bytes 1, 0,
// 0, 128 give the id 0x80000001.
void putLittleEndian(cellSink* sink, const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    cellSink_put(sink, static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                           static_cast<uint32_t>(bytes[i + 2]) << 16 |
                           static_cast<uint32_t>(bytes[i + 3]) << 24);
  }
}

std::string cellsWord(uint64_t cells) {
  return std::to_string(cells) + (cells == 1 ? " tile" : " tiles");
}

// Inflates without holding the whole output: a small window is decoded, turned into boxes, and
// reused, and the stream is cut off the moment it yields more than the cells need.
void inflateCells(cellSink* sink, const std::vector<unsigned char>& input, bool gzip,
                  uint64_t cells) {
#ifdef VELTRANE_NO_ZLIB
  (void)input;
  (void)cells;
  // Reached for compressed layers only; arrays and plain base64 are read without zlib.
  fail(sink->path, std::string(gzip ? "gzip" : "zlib") +
                       "-compressed tile data cannot be read by this build; save the map with "
                       "uncompressed tile data (CSV or base64)");
#else
  // Cannot wrap: both sides are at most MAX_SIDE, so the product times four stays below 2 to the
  // 64th.
  const uint64_t expected = cells * 4;
  z_stream stream{};
  // 15 is zlib's largest history window, which also accepts streams made with smaller ones; adding
  // 16 makes it expect a gzip header and trailer instead of zlib's.
  if (inflateInit2(&stream, gzip ? 15 + 16 : 15) != Z_OK) fail(sink->path, "cannot start zlib");
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  unsigned char window[65536];
  // Bytes of a tile id split between two rounds, 0 to 3 of them, kept at the start of the window
  // for the next round to complete.
  size_t carried = 0;
  uint64_t produced = 0;
  const char* kind = gzip ? "gzip" : "zlib";
  std::string problem;
  int status = Z_OK;
  while (problem.empty()) {
    stream.next_out = window + carried;
    stream.avail_out = static_cast<uInt>(sizeof window - carried);
    status = inflate(&stream, Z_NO_FLUSH);
    const size_t got = sizeof window - carried - stream.avail_out;
    produced += got;
    // Tested before the round's bytes are handed on, so the sink is never given more ids than the
    // layer has cells.
    if (produced > expected) {
      problem = std::string("the ") + kind + " data decompresses to more than the " +
                std::to_string(expected) + " bytes that " + cellsWord(cells) + " need";
      break;
    }
    const size_t available = carried + got;
    // Rounds down to whole ids: 10 available bytes give 8 to use now and 2 to carry.
    const size_t whole = available / 4 * 4;
    // Putting cells can throw, for example at the box limit, and the zlib stream has no destructor
    // to release it, so it is ended here before the exception goes on.
    try {
      putLittleEndian(sink, window, whole);
    } catch (...) {
      inflateEnd(&stream);
      throw;
    }
    carried = available - whole;
    // With no whole id in the window the source and the destination are the same place, which
    // memmove allows.
    std::memmove(window, window + whole, carried);
    // Looked at only after the last bytes have been handed on, since the final call may both
    // deliver data and report the end.
    if (status == Z_STREAM_END) break;
    // There is always room for output here, so a call without progress means that the input ran
    // out before the stream's end.
    if (status == Z_BUF_ERROR || (status == Z_OK && got == 0 && stream.avail_in == 0)) {
      problem = std::string("the ") + kind + " data is truncated";
    } else if (status != Z_OK) {
      problem = std::string("the ") + kind + " data is corrupt" +
                (stream.msg != nullptr ? std::string(" (") + stream.msg + ")" : std::string());
    }
  }
  inflateEnd(&stream);
  if (!problem.empty()) fail(sink->path, problem);
  // Catches a stream that ends properly but is too short. Too much output was stopped inside the
  // loop.
  if (produced != expected) {
    fail(sink->path, std::string("the ") + kind + " data decompresses to " +
                         std::to_string(produced) + " bytes, but " + cellsWord(cells) + " need " +
                         std::to_string(expected));
  }
#endif
}

// One layer's or chunk's data, of columns x rows cells, whatever its encoding.
void readCells(Loader* self, const json& layer, const std::string& layerPath, const json& data,
               const std::string& dataPath, int64_t columns, int64_t rows, int64_t firstColumn,
               int64_t firstRow, double left, double top, bool solid) {
  // The caller has limited both sides to 0 to MAX_SIDE, so neither the casts nor the product can
  // wrap.
  const uint64_t cells = static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows);
  std::vector<uint32_t>* gids = nullptr;
  if (self->emit) {
    // The cells of the first pass were counted and within the limit, so this is bounded.
    LevelTileChunk chunk{};
    chunk.column = firstColumn;
    chunk.row = firstRow;
    chunk.columns = columns;
    chunk.rows = rows;
    chunk.topLeft = Vector2{static_cast<float>(left), static_cast<float>(top)};
    chunk.gids.reserve(static_cast<size_t>(cells));
    // Goes to the last layer in the list, which is the one being read because readLayers adds a
    // layer's record before it reads the cells.
    self->level->layers.back().chunks.push_back(std::move(chunk));
    // Taken from the stored chunk, since the local one has been moved away. It holds while this
    // chunk is read, as no other chunk is added before the sink is done.
    gids = &self->level->layers.back().chunks.back().gids;
  } else {
    // Counted from the declared size before the data is decoded, so a layer that claims too many
    // cells fails without the work of reading it.
    self->cellCount += static_cast<int64_t>(cells);
    if (self->cellCount > LEVEL_MAX_CELLS) {
      fail(dataPath, "more than " + std::to_string(LEVEL_MAX_CELLS) +
                         " tile cells in all layers together, the most a level may have");
    }
  }
  // A column count of zero is passed on as 1. There are no cells to put in that case, and the
  // sink's wrap test still has a width it can reach.
  cellSink sink{self, dataPath, columns > 0 ? columns : 1, 0, 0, left, top, solid, gids};
  const std::string encoding = optionalString(layer, layerPath, "encoding");
  const std::string compression = optionalString(layer, layerPath, "compression");
  // The usual route for an array of ids: tileArrayPacker has already turned it into four bytes an
  // id, in the order that putLittleEndian reads.
  if ((encoding.empty() || encoding == "csv") && data.is_binary()) {
    const std::vector<uint8_t>& bytes = data.get_binary();
    if (bytes.size() / 4 != cells) {
      fail(dataPath, "holds " + cellsWord(bytes.size() / 4) + ", but width x height is " +
                         std::to_string(cells));
    }
    putLittleEndian(&sink, bytes.data(), bytes.size());
    return;
  }
  // An array still in JSON form held something the packer would not take, so this route mostly
  // exists to name the exact element at fault.
  if (encoding.empty() || encoding == "csv") {
    if (!data.is_array()) fail(dataPath, "expected an array of tile ids, got " + described(data));
    if (data.size() != cells) {
      fail(dataPath,
           "holds " + cellsWord(data.size()) + ", but width x height is " + std::to_string(cells));
    }
    for (size_t i = 0; i < data.size(); ++i) {
      const json& id = data[i];
      if (!id.is_number_unsigned() || id.get<uint64_t>() > 0xFFFFFFFFu) {
        // The literal -0 is parsed as a signed integer, so the packer passes it on and the
        // unsigned test misses it; it is accepted as an empty cell.
        if (id.is_number_integer() && id.get<int64_t>() == 0) {
          cellSink_put(&sink, 0);
          continue;
        }
        fail(index(dataPath, i),
             "expected a tile id (an integer from 0 to 4294967295), got " + described(id));
      }
      cellSink_put(&sink, static_cast<uint32_t>(id.get<uint64_t>()));
    }
    return;
  }
  // The names of the encoding and compression are checked before anything is decoded, so that the
  // message names the setting and not some later symptom in the data.
  if (encoding != "base64") {
    fail(join(layerPath, "encoding"),
         "unknown encoding " + quoted(encoding) + " (expected csv or base64)");
  }
  if (!data.is_string()) fail(dataPath, "expected a base64 string, got " + described(data));
  if (compression == "zstd") {
    fail(join(layerPath, "compression"),
         "zstd-compressed tile data is not supported; save the map with zlib, gzip or no "
         "compression");
  }
  if (!compression.empty() && compression != "zlib" && compression != "gzip") {
    fail(join(layerPath, "compression"),
         "unknown compression " + quoted(compression) + " (expected zlib, gzip or none)");
  }
  const std::vector<unsigned char> bytes =
      decodeBase64(data.get_ref<const std::string&>(), dataPath);
  if (compression.empty()) {
    // The size must match exactly, which also makes it a multiple of four, so no tail is dropped
    // when the ids are read.
    if (bytes.size() != cells * 4) {
      fail(dataPath, "decodes to " + std::to_string(bytes.size()) + " bytes, but " +
                         cellsWord(cells) + " need " + std::to_string(cells * 4));
    }
    putLittleEndian(&sink, bytes.data(), bytes.size());
    return;
  }
  inflateCells(&sink, bytes, compression == "gzip", cells);
}

// Layer and chunk sizes: the product of two such stays far inside 64 bits.
constexpr int64_t MAX_SIDE = 2147483647;

void readTileLayer(Loader* self, const json& layer, const std::string& path, double offsetX,
                   double offsetY, bool solid) {
  // Tiles sit on the map's grid, shifted by the layer's pixel offset; row 0 is the top.
  const double left = -self->halfWidth + offsetX / self->tileWidth;
  const double top = self->halfHeight - offsetY / self->tileHeight;
  if (self->infinite) {
    const json& chunks = requireArray(layer, path, "chunks");
    for (size_t i = 0; i < chunks.size(); ++i) {
      const std::string chunkPath = index(join(path, "chunks"), i);
      const json& chunk = chunks[i];
      requireObject(chunk, chunkPath);
      // Chunk positions are in tiles and may be negative, as an infinite map can extend to the
      // left of and above its origin.
      const int64_t x = requireInteger(chunk, chunkPath, "x", -MAX_SIDE, MAX_SIDE);
      const int64_t y = requireInteger(chunk, chunkPath, "y", -MAX_SIDE, MAX_SIDE);
      const int64_t width = requireInteger(chunk, chunkPath, "width", 0, MAX_SIDE);
      const int64_t height = requireInteger(chunk, chunkPath, "height", 0, MAX_SIDE);
      // The layer is passed along with the chunk's data because the encoding and compression are
      // read from the layer, not from the chunk.
      readCells(self, layer, path, requireMember(chunk, chunkPath, "data"), join(chunkPath, "data"),
                width, height, x, y, left + static_cast<double>(x), top - static_cast<double>(y),
                solid);
    }
    return;
  }
  const int64_t width = requireInteger(layer, path, "width", 0, MAX_SIDE);
  const int64_t height = requireInteger(layer, path, "height", 0, MAX_SIDE);
  const json* x = member(layer, "x");
  const json* y = member(layer, "y");
  // The layer's own position in tiles is optional and counts as 0 when absent. Its range is small
  // enough for a double to hold it exactly, so the casts back to integers below lose nothing.
  const double column =
      x == nullptr ? 0.0
                   : static_cast<double>(integerValue(*x, join(path, "x"), -MAX_SIDE, MAX_SIDE));
  const double row =
      y == nullptr ? 0.0
                   : static_cast<double>(integerValue(*y, join(path, "y"), -MAX_SIDE, MAX_SIDE));
  readCells(self, layer, path, requireMember(layer, path, "data"), join(path, "data"), width,
            height, static_cast<int64_t>(column), static_cast<int64_t>(row), left + column,
            top - row, solid);
}

// Prefers the object's id, which stays short in a message, and falls back to the JSON path when
// there is no integer id.
std::string objectName(const json& object, const std::string& path) {
  const json* id = member(object, "id");
  if (id != nullptr && id->is_number_integer()) return "object " + id->dump();
  return "the object at " + path;
}

// A double as a float for the record of what the map holds; what cannot be one reads 0.
float recordFloat(double value) {
  // A NaN also reads 0, because the comparison is then false. Unlike toFloat this does not stop
  // the load: it serves the descriptive record, not the solid boxes.
  return std::fabs(value) <= static_cast<double>(FLT_MAX) ? static_cast<float>(value) : 0.0f;
}

// A value of the wrong type counts as absent, so the record tolerates what the checked readers
// would refuse.
double numberOr(const json& object, const char* key, double fallback) {
  const json* value = member(object, key);
  return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

// The object as a game reads it: its class, name, rectangle in world units and properties.
void recordObject(Loader* self, const json& object, const std::string& path, double offsetX,
                  double offsetY) {
  // Runs in the second walk only, and before the tests that skip shapes, so points, ellipses,
  // polygons and the rest are recorded even though they do not become boxes.
  LevelObject record{};
  const json* id = member(object, "id");
  record.id = id != nullptr && id->is_number_integer() ? id->get<int>() : 0;
  record.name = optionalString(object, path, "name");
  // The class may be stored under either of two keys; "type" is read only when "class" is absent
  // or empty.
  record.type = optionalString(object, path, "class");
  if (record.type.empty()) record.type = optionalString(object, path, "type");
  const json* gid = member(object, "gid");
  double width = numberOr(object, "width", 0.0);
  double height = numberOr(object, "height", 0.0);
  double left = numberOr(object, "x", 0.0);
  double top = numberOr(object, "y", 0.0);
  record.shape = LEVEL_SHAPE_RECTANGLE;
  if (gid != nullptr && gid->is_number_unsigned() && gid->get<uint64_t>() <= 0xFFFFFFFFu) {
    record.shape = LEVEL_SHAPE_TILE;
    record.gid = static_cast<uint32_t>(gid->get<uint64_t>());
    // With y = 64 and a height of 32 the top is at 32, so the shared conversion below can treat
    // all shapes as measured from their top edge.
    top -= height;  // a tile object's y is its bottom
  } else if (optionalBool(object, path, "point")) {
    record.shape = LEVEL_SHAPE_POINT;
    width = 0.0;
    height = 0.0;
  } else if (optionalBool(object, path, "ellipse")) {
    record.shape = LEVEL_SHAPE_ELLIPSE;
  } else if (member(object, "text") != nullptr) {
    record.shape = LEVEL_SHAPE_TEXT;
  } else {
    // Tries polygon first, then polyline, and settles on a plain rectangle if neither key is
    // there.
    const json* points = member(object, "polygon");
    record.shape = LEVEL_SHAPE_POLYGON;
    if (points == nullptr) {
      points = member(object, "polyline");
      record.shape = LEVEL_SHAPE_POLYLINE;
    }
    if (points == nullptr) {
      record.shape = LEVEL_SHAPE_RECTANGLE;
    } else if (points->is_array() && !points->empty()) {
      // Starts with an inverted box, so the first point sets all four sides.
      double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
      for (const json& point : *points) {
        if (!point.is_object()) continue;
        const double px = numberOr(point, "x", 0.0);
        const double py = numberOr(point, "y", 0.0);
        x0 = std::fmin(x0, px);
        y0 = std::fmin(y0, py);
        x1 = std::fmax(x1, px);
        y1 = std::fmax(y1, py);
      }
      // False if no element was an object; the position and size read from the object then stand.
      // Otherwise the points, which are relative to the object, give its bounding box: x values of
      // -8, 0 and 24 move left by -8 and make the width 32.
      if (x0 <= x1) {
        left += x0;
        top += y0;
        width = x1 - x0;
        height = y1 - y0;
      }
    }
  }
  // The position is the bottom-left corner, so the height is added before the flip: top 32, height
  // 16, tiles of 16 pixels and a half height of 5 give y = 5 - 48 / 16 = 2.
  record.position =
      Vector2{recordFloat((left + offsetX) / self->tileWidth - self->halfWidth),
              recordFloat(self->halfHeight - (top + offsetY + height) / self->tileHeight)};
  record.width = recordFloat(width / self->tileWidth);
  record.height = recordFloat(height / self->tileHeight);
  record.rotation = recordFloat(numberOr(object, "rotation", 0.0));
  const json* visible = member(object, "visible");
  // Only an explicit false hides the object; an absent or odd value leaves it visible.
  record.visible = visible == nullptr || !visible->is_boolean() || visible->get<bool>();
  // The record of the layer being read is already in the list, as its last entry.
  record.layer = static_cast<int>(self->level->layers.size()) - 1;
  record.properties = propertiesOf(object, path);
  self->level->objects.push_back(std::move(record));
}

void readObjectLayer(Loader* self, const json& layer, const std::string& path, double offsetX,
                     double offsetY, bool solid) {
  const json& objects = requireArray(layer, path, "objects");
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string objectPath = index(join(path, "objects"), i);
    const json& object = objects[i];
    requireObject(object, objectPath);
    // Must come before the loop's continue statements, or the skipped shapes would be missing from
    // the level's objects.
    if (self->emit) recordObject(self, object, objectPath, offsetX, offsetY);
    const std::string who = objectName(object, objectPath);
    const std::string name = optionalString(object, objectPath, "name");
    if (optionalBool(object, objectPath, "point")) {
      // The start is honoured on a layer that is not solid as well; solid decides only whether
      // other points deserve a warning.
      if (name != "start") {
        if (solid) warn(self, who + " is a point; only rectangles are solid, skipped");
        continue;
      }
      const double x = (requireNumber(object, objectPath, "x") + offsetX) / self->tileWidth;
      const double y = (requireNumber(object, objectPath, "y") + offsetY) / self->tileHeight;
      // The first start in file order wins. The flag is cleared between the walks, so that the
      // second walk does not take the point it found before for a duplicate.
      if (self->haveStart) {
        warn(self, who + " is a second point named start; the first one, at " + self->startPath +
                       ", is used");
        continue;
      }
      self->haveStart = true;
      // Converted to float and back, so that the later overlap test and the message use the value
      // that a float can hold. The point marks the centre of the moving box, not its corner.
      self->startX = static_cast<double>(toFloat(x - self->halfWidth, join(objectPath, "x")));
      self->startY = static_cast<double>(toFloat(self->halfHeight - y, join(objectPath, "y")));
      self->startPath = objectPath;
      continue;
    }
    // Stays null for a plain rectangle. The first matching reason is the one reported.
    const char* skipped = nullptr;
    if (member(object, "template") != nullptr) {
      skipped = "comes from a template file, which is not read";
    } else if (member(object, "gid") != nullptr) {
      skipped = "is a tile object";
    } else if (optionalBool(object, objectPath, "ellipse")) {
      skipped = "is an ellipse";
    } else if (member(object, "polygon") != nullptr) {
      skipped = "is a polygon";
    } else if (member(object, "polyline") != nullptr) {
      skipped = "is a polyline";
    } else if (member(object, "text") != nullptr) {
      skipped = "is a text";
    } else if (optionalNumber(object, objectPath, "rotation", 0.0) != 0.0) {
      // The angle is not reduced, so a rotation of 360 is skipped like any other that is not zero.
      skipped = "is rotated";
    }
    if (skipped != nullptr) {
      // Warns only on a solid layer, because elsewhere the object would not have become a box
      // anyway.
      if (solid) warn(self, who + " " + skipped + "; only unrotated rectangles are solid, skipped");
      continue;
    }
    // From here on the object is a rectangle, and its numbers are checked even on a layer that is
    // not solid, so a broken one fails the load wherever it lies.
    const double x = requireNumber(object, objectPath, "x");
    const double y = requireNumber(object, objectPath, "y");
    const double width = requireNumber(object, objectPath, "width");
    const double height = requireNumber(object, objectPath, "height");
    if (!(width > 0.0))
      fail(join(objectPath, "width"), "a rectangle's width must be greater than zero, got " +
                                          requireMember(object, objectPath, "width").dump());
    if (!(height > 0.0))
      fail(join(objectPath, "height"), "a rectangle's height must be greater than zero, got " +
                                           requireMember(object, objectPath, "height").dump());
    // Tiled puts a rectangle's x, y at its top-left corner, with y growing downwards.
    const double left = (x + offsetX) / self->tileWidth - self->halfWidth;
    // With y = 32, tiles of 16 pixels and a half height of 5 the top is at 3; a height of 16
    // pixels is 1 tile, so the bottom comes out at 2.
    const double top = self->halfHeight - (y + offsetY) / self->tileHeight;
    const double worldWidth = width / self->tileWidth;
    const double worldHeight = height / self->tileHeight;
    const float boxLeft = toFloat(left, join(objectPath, "x"));
    const float boxWidth = toFloat(worldWidth, join(objectPath, "width"));
    const float boxHeight = toFloat(worldHeight, join(objectPath, "height"));
    const float boxBottom = toFloat(top - worldHeight, join(objectPath, "y"));
    // A size above zero as a double can still round to zero as a float, and a box without extent
    // breaks the rule that static boxes have a width and height greater than zero.
    if (boxWidth <= 0.0f || boxHeight <= 0.0f) {
      fail(objectPath, "the rectangle is too small to be a box once in world units");
    }
    // Each value may fit a float while the far edge does not. The bounds and the overlap tests add
    // the two as floats, so the sum must be finite.
    if (!std::isfinite(boxLeft + boxWidth) || !std::isfinite(boxBottom + boxHeight)) {
      fail(objectPath, "the rectangle reaches beyond the range of a float in world units");
    }
    if (solid) addBox(self, objectPath, boxLeft, boxBottom, boxWidth, boxHeight);
  }
}

// Whether any layer, however deep in groups, says collides = true.
bool anyCollidesTrue(const json& layers, const std::string& path, int depth) {
  // The map's own list has depth 0, so 64 groups inside one another pass and the 65th fails. This
  // walk runs before readLayers, which recurses without a check of its own.
  if (depth > MAX_GROUP_DEPTH)
    fail(path, "groups nested deeper than " + std::to_string(MAX_GROUP_DEPTH));
  bool found = false;
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string layerPath = index(path, i);
    const json& layer = layers[i];
    requireObject(layer, layerPath);
    // Remembers the answer instead of returning at once: readLayers relies on this walk having
    // checked that each layer is an object and that the nesting is within the limit.
    if (collidesOf(layer, layerPath) == 1) found = true;
    if (kindOf(layer, layerPath) == LAYER_GROUP) {
      const json& children = requireArray(layer, layerPath, "layers");
      if (anyCollidesTrue(children, join(layerPath, "layers"), depth + 1)) found = true;
    }
  }
  return found;
}

// Walks the layers in file order, groups in place, passing a group's offsets and collides down.
void readLayers(Loader* self, const json& layers, const std::string& path, double offsetX,
                double offsetY, bool underFalse, bool underTrue, bool visible, double opacity) {
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string layerPath = index(path, i);
    const json& layer = layers[i];
    const layerKind kind = kindOf(layer, layerPath);
    const int collides = collidesOf(layer, layerPath);
    // A false anywhere above cannot be undone further down: a layer marked true inside a group
    // marked false is still not solid.
    const bool isFalse = underFalse || collides == 0;
    const bool isTrue = underTrue || collides == 1;
    const double x = offsetX + optionalNumber(layer, layerPath, "offsetx", 0.0);
    const double y = offsetY + optionalNumber(layer, layerPath, "offsety", 0.0);
    // If some layer is marked true, only layers marked true themselves or through a group are
    // solid. With no such mark in the whole map, every tile and object layer not marked false is.
    // Visibility plays no part, so a hidden layer still collides.
    const bool solid = !isFalse && (self->anyCollidesTrue ? isTrue : kind != LAYER_IMAGE);
    const json* visibleFlag = member(layer, "visible");
    const bool isVisible = visible && (visibleFlag == nullptr || !visibleFlag->is_boolean() ||
                                       visibleFlag->get<bool>());
    // Opacities multiply on the way down, each limited to 0 to 1 first: 0.5 inside a group with
    // 0.5 gives 0.25.
    const double layerOpacity =
        opacity * std::fmin(1.0, std::fmax(0.0, numberOr(layer, "opacity", 1.0)));
    // Groups get no record; what they pass down is already part of their children's offset,
    // opacity, visibility and solidity.
    if (self->emit && kind != LAYER_GROUP) {
      LevelLayer record{};
      record.kind = kind == LAYER_TILES     ? LEVEL_LAYER_TILES
                    : kind == LAYER_OBJECTS ? LEVEL_LAYER_OBJECTS
                                            : LEVEL_LAYER_IMAGE;
      record.name = optionalString(layer, layerPath, "name");
      record.visible = isVisible;
      record.opacity = static_cast<float>(layerOpacity);
      // The vertical part is negated, since a positive pixel offset moves the layer down.
      record.offset = Vector2{recordFloat(x / self->tileWidth), recordFloat(-y / self->tileHeight)};
      // An image has no boxes, so it is recorded as not solid even when it is marked true.
      record.solid = solid && kind != LAYER_IMAGE;
      // The layer's objects will follow from this index on; the count is filled in once they have
      // been read.
      record.firstObject = static_cast<int>(self->level->objects.size());
      if (kind == LAYER_IMAGE) record.image = optionalString(layer, layerPath, "image");
      record.properties = propertiesOf(layer, layerPath);
      // Must happen before the switch: the tile and object readers find their layer as the last in
      // the list.
      self->level->layers.push_back(std::move(record));
    }
    switch (kind) {
      case LAYER_GROUP:
        readLayers(self, requireArray(layer, layerPath, "layers"), join(layerPath, "layers"), x, y,
                   isFalse, isTrue, isVisible, layerOpacity);
        break;
      case LAYER_TILES: readTileLayer(self, layer, layerPath, x, y, solid); break;
      case LAYER_OBJECTS:
        readObjectLayer(self, layer, layerPath, x, y, solid);
        if (self->emit) {
          // The last layer is still this one, because an object layer has no child layers that
          // could have been added after it.
          self->level->layers.back().objectCount = static_cast<int>(self->level->objects.size()) -
                                                   self->level->layers.back().firstObject;
        }
        break;
      case LAYER_IMAGE: break;
    }
  }
}

bool overlaps(staticObject a, staticObject b) {
  // Strict comparisons: boxes that share only an edge do not overlap, so a unit box fits a gap
  // exactly one tile wide.
  return a.position.x < b.position.x + b.width && a.position.x + a.width > b.position.x &&
         a.position.y < b.position.y + b.height && a.position.y + a.height > b.position.y;
}

bool overlapsAny(const std::vector<staticObject>& boxes, staticObject box) {
  for (const staticObject& s : boxes) {
    if (overlaps(box, s)) return true;
  }
  return false;
}

// Gives the moving box for a centre: the centre (0, 0) has its corner at (-0.5, -0.5). Rounding to
// float happens here, so a test against the result sees the same box the level will start with.
staticObject unitBoxAround(double x, double y) {
  return staticObject{{static_cast<float>(x - 0.5), static_cast<float>(y - 0.5)}, 1.0f, 1.0f};
}

constexpr char MARK_SOLID_HINT[] =
    "give the wall layers the bool property collides = true, so that only they are solid, or "
    "place a point object named start";

// The free tile centre nearest the origin (ties: the upper row, then the left column), found on
// a count of blocking boxes per tile built with a two-dimensional difference table.
void findFreeTile(Loader* self, const Bounds& bounds, double* outX, double* outY) {
  const std::vector<staticObject>& boxes = *self->boxes;
  const double hw = self->halfWidth;
  const double hh = self->halfHeight;
  // Column c spans x in (c - hw, c - hw + 1); row r spans y in (hh - r - 1, hh - r).
  const int64_t originColumn = static_cast<int64_t>(std::floor(hw));
  const int64_t originRow = static_cast<int64_t>(std::floor(hh));
  // Compares as doubles before the cast, since converting a double outside the integer's range is
  // undefined.
  auto clampTo = [](double v, int64_t low, int64_t high) {
    return v < static_cast<double>(low)    ? low
           : v > static_cast<double>(high) ? high
                                           : static_cast<int64_t>(v);
  };
  const int64_t lowColumn = originColumn - START_SEARCH_RADIUS;
  const int64_t highColumn = originColumn + START_SEARCH_RADIUS;
  const int64_t lowRow = originRow - START_SEARCH_RADIUS;
  const int64_t highRow = originRow + START_SEARCH_RADIUS;
  // The level's tiles, as doubles: far-off boxes may put them beyond any integer type.
  const double firstColumn = std::floor(static_cast<double>(bounds.left) + hw);
  const double endColumn = std::ceil(static_cast<double>(bounds.right) + hw);
  const double firstRow = std::floor(hh - static_cast<double>(bounds.top));
  const double endRow = std::ceil(hh - static_cast<double>(bounds.bottom));
  // c0 and r0 are the first column and row searched, c1 and r1 the ones just past the last. The
  // limits keep the area to at most 2048 tiles a side, however far the boxes reach.
  const int64_t c0 = clampTo(firstColumn, lowColumn, highColumn);
  const int64_t c1 = clampTo(endColumn, lowColumn, highColumn);
  const int64_t r0 = clampTo(firstRow, lowRow, highRow);
  const int64_t r1 = clampTo(endRow, lowRow, highRow);
  // Remembers whether the limits cut anything off; the error at the end words its claim
  // accordingly.
  const bool wholeLevel = firstColumn >= static_cast<double>(lowColumn) &&
                          endColumn <= static_cast<double>(highColumn) &&
                          firstRow >= static_cast<double>(lowRow) &&
                          endRow <= static_cast<double>(highRow);
  const int64_t columns = c1 - c0;
  const int64_t rows = r1 - r0;
  if (columns > 0 && rows > 0) {
    // One extra column and row give the closing marks of a box that reaches the area's far edge a
    // place of their own.
    const size_t stride = static_cast<size_t>(columns + 1);
    std::vector<int32_t> blocked(stride * static_cast<size_t>(rows + 1), 0);
    for (const staticObject& s : boxes) {
      const double left = static_cast<double>(s.position.x);
      const double right = static_cast<double>(s.position.x + s.width);
      const double bottom = static_cast<double>(s.position.y);
      const double top = static_cast<double>(s.position.y + s.height);
      // The first column whose right edge lies beyond the box's left side. With a half width of 5,
      // a box from -2 to -1 gives a0 = 3 and a1 = 4, which is column 3 alone; columns that only
      // touch the box are not counted.
      const int64_t a0 = clampTo(std::floor(left + hw - 1.0) + 1.0, c0, c1) - c0;
      const int64_t a1 = clampTo(std::ceil(right + hw), c0, c1) - c0;
      const int64_t b0 = clampTo(std::floor(hh - top - 1.0) + 1.0, r0, r1) - r0;
      const int64_t b1 = clampTo(std::ceil(hh - bottom), r0, r1) - r0;
      // The box lies outside the searched area, or clamping left nothing of it.
      if (a0 >= a1 || b0 >= b1) continue;
      // Four marks stand for the whole rectangle, so a large box costs no more than a small one.
      // The sums below turn them into a 1 on each tile from a0 to a1 and b0 to b1, ends excluded.
      blocked[static_cast<size_t>(b0) * stride + static_cast<size_t>(a0)] += 1;
      blocked[static_cast<size_t>(b0) * stride + static_cast<size_t>(a1)] -= 1;
      blocked[static_cast<size_t>(b1) * stride + static_cast<size_t>(a0)] -= 1;
      blocked[static_cast<size_t>(b1) * stride + static_cast<size_t>(a1)] += 1;
    }
    // Sums in place, in reading order, because each cell needs the finished values to its left and
    // above; the corner counted twice is taken off. A box over columns 1 and 2 of row 0 has marks
    // 0, 1, 0, -1 there, which become 0, 1, 1, 0.
    for (int64_t r = 0; r <= rows; ++r) {
      for (int64_t c = 0; c <= columns; ++c) {
        int32_t* cell = &blocked[static_cast<size_t>(r) * stride + static_cast<size_t>(c)];
        if (c > 0) *cell += cell[-1];
        if (r > 0) *cell += cell[-static_cast<ptrdiff_t>(stride)];
        if (c > 0 && r > 0) *cell -= cell[-static_cast<ptrdiff_t>(stride) - 1];
      }
    }
    // Rounding to float may still let a chosen tile touch a box; such a tile is ruled out and
    // the search repeated, a bounded number of times.
    for (int attempt = 0; attempt < 64; ++attempt) {
      // Negative means that nothing has been found, as a squared distance cannot be.
      double best = -1.0;
      int64_t bestColumn = 0;
      int64_t bestRow = 0;
      for (int64_t r = 0; r < rows; ++r) {
        const double y = hh - static_cast<double>(r0 + r) - 0.5;
        for (int64_t c = 0; c < columns; ++c) {
          if (blocked[static_cast<size_t>(r) * stride + static_cast<size_t>(c)] != 0) continue;
          const double x = static_cast<double>(c0 + c) - hw + 0.5;
          const double distance = x * x + y * y;
          // Strict, so of equally near tiles the first one met stays, and the scan order of rows
          // from the top and columns from the left gives the tie rule.
          if (best < 0.0 || distance < best) {
            best = distance;
            bestColumn = c;
            bestRow = r;
          }
        }
      }
      // No unblocked tile is left, so further attempts would find the same.
      if (best < 0.0) break;
      const double x = static_cast<double>(c0 + bestColumn) - hw + 0.5;
      const double y = hh - static_cast<double>(r0 + bestRow) - 0.5;
      // The table worked in doubles; this compares the rounded box with the real ones, which is
      // the test that a start must pass.
      if (!overlapsAny(boxes, unitBoxAround(x, y))) {
        *outX = x;
        *outY = y;
        return;
      }
      blocked[static_cast<size_t>(bestRow) * stride + static_cast<size_t>(bestColumn)] = 1;
    }
  }
  if (wholeLevel)
    fail("", "no free place to start: every tile is inside a solid box; " +
                 std::string(MARK_SOLID_HINT));
  fail("", "no free place to start within " + std::to_string(START_SEARCH_RADIUS) +
               " tiles of the centre; " + MARK_SOLID_HINT);
}

// Builds the document as the library's own parser does, except that an array of tile ids under a
// "data" key is kept as four little-endian bytes an id instead of a JSON value (16 bytes) an id:
// a million-tile layer then costs 4 MB, not 16 MB and its growth. An array holding anything
// else is handed on as it is, so that its error is reported as for any other array.
class tileArrayPacker {
 public:
  // The flag lets the inner parser throw its errors, which load() catches. The root is filled in
  // place and must outlive this object.
  explicit tileArrayPacker(json* root) : dom(*root, true) {}

  // This and the other value events first undo any packing in progress, so the inner parser sees
  // the elements in their original order.
  bool null() { return unpack() && dom.null(); }
  bool boolean(bool value) { return unpack() && dom.boolean(value); }
  bool number_integer(json::number_integer_t value) {
    return unpack() && dom.number_integer(value);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    // An id too large for 32 bits falls through and unpacks the array. The bytes go lowest first:
    // 258 is stored as 2, 1, 0, 0.
    if (packing && value <= 0xFFFFFFFFu) {
      for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
      }
      return true;
    }
    return unpack() && dom.number_unsigned(value);
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return unpack() && dom.number_float(value, text);
  }
  bool string(json::string_t& value) { return unpack() && dom.string(value); }
  bool binary(json::binary_t& value) { return unpack() && dom.binary(value); }
  bool start_object(std::size_t elements) { return unpack() && dom.start_object(elements); }
  bool key(json::string_t& value) {
    // Only the value right after the key counts, and each kind of value clears the mark. A key
    // cannot arrive while packing, because the object around it would have ended the packing
    // first.
    afterDataKey = value == "data";
    return dom.key(value);
  }
  bool end_object() { return dom.end_object(); }
  bool start_array(std::size_t elements) {
    // The inner parser is not told of the array yet; it hears of it either as one binary value at
    // the end or through unpack(). This goes by the key alone, so it applies to "data" at any
    // level of the document.
    if (afterDataKey) {
      afterDataKey = false;
      packing = true;
      bytes.clear();
      return true;
    }
    return unpack() && dom.start_array(elements);
  }
  bool end_array() {
    if (packing) {
      packing = false;
      // An empty array also arrives as a binary value, one of no bytes, which readCells accepts
      // for an area without cells.
      json::binary_t packed(std::move(bytes));
      bytes = std::vector<uint8_t>();
      return dom.binary(packed);
    }
    return dom.end_array();
  }
  // A template, as the library's own, so that the error is thrown as its own type.
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom.parse_error(position, token, error);
  }

 private:
  // Something other than a tile id came: the ids so far go back into an ordinary array.
  bool unpack() {
    // Cleared even when nothing is packed: the value now arriving is the one the key was for, and
    // a later array must not be mistaken for it.
    afterDataKey = false;
    if (!packing) return true;
    packing = false;
    // Sends the array start that was held back, then the ids so far as ordinary numbers; the
    // caller adds the element that caused this.
    if (!dom.start_array(bytes.size() / 4)) return false;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      dom.number_unsigned(
          static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
          static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24);
    }
    // A fresh vector gives the memory back at once, which clear() would not.
    bytes = std::vector<uint8_t>();
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom;
  std::vector<uint8_t> bytes;
  bool packing = false;
  bool afterDataKey = false;
};

// "line L, column C" of the byte at offset at, both counted from 1.
std::string where(const char* data, size_t at) {
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < at; ++i) {
    if (data[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

// The library's parse error text past its own "[json.exception...] parse error at line.., column
// ..: " prefix, on one line.
std::string detailOf(const std::string& what) {
  const size_t column = what.find("column ");
  // If the text does not have the expected form it is used whole, so a change in the library's
  // wording costs tidiness but not the message.
  const size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
  std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
  for (char& c : detail) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return detail;
}

// The folder part of a path, with its slash; empty for a bare file name.
std::string folderOf(const std::string& path) {
  // "maps/a.json" gives "maps/", ready to have a file name put straight behind it.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A path written in a file, taken relative to the folder of that file unless it is absolute.
std::string resolvedFrom(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  // Joined as text and not tidied: "maps/" with "../tiles.png" gives "maps/../tiles.png".
  return folder + path;
}

int intOr(const json& object, const char* key, int fallback) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return fallback;
  const double number = value->get<double>();
  // The range is tested before the cast, which would be undefined outside it; fractions are cut
  // off, so 16.9 gives 16.
  return number >= -2147483647.0 && number <= 2147483647.0 ? static_cast<int>(number) : fallback;
}

// A tileset as drawing needs it; folder is where its file (or the map holding it) lies.
LevelTileset tilesetOf(const json& tileset, uint32_t firstGid, const std::string& folder) {
  LevelTileset record{};
  record.firstGid = firstGid;
  const json* name = member(tileset, "name");
  if (name != nullptr && name->is_string()) record.name = name->get<std::string>();
  record.tileWidth = intOr(tileset, "tilewidth", 0);
  record.tileHeight = intOr(tileset, "tileheight", 0);
  record.tileCount = intOr(tileset, "tilecount", 0);
  record.columns = intOr(tileset, "columns", 0);
  record.spacing = intOr(tileset, "spacing", 0);
  record.margin = intOr(tileset, "margin", 0);
  const json* offset = member(tileset, "tileoffset");
  if (offset != nullptr && offset->is_object()) {
    record.offsetX = recordFloat(numberOr(*offset, "x", 0.0));
    record.offsetY = recordFloat(numberOr(*offset, "y", 0.0));
  }
  const json* renderSize = member(tileset, "tilerendersize");
  record.renderAtGridSize =
      renderSize != nullptr && renderSize->is_string() && renderSize->get<std::string>() == "grid";
  const json* image = member(tileset, "image");
  if (image != nullptr && image->is_string() && !image->get<std::string>().empty()) {
    record.image = resolvedFrom(folder, image->get<std::string>());
    // The size is read only together with the image, so a tileset without an image of its own
    // keeps 0 for both.
    record.imageWidth = intOr(tileset, "imagewidth", 0);
    record.imageHeight = intOr(tileset, "imageheight", 0);
  }
  const json* tiles = member(tileset, "tiles");
  if (tiles != nullptr && tiles->is_array()) {
    for (const json& tile : *tiles) {
      // Only tiles that bring their own image are listed; the others are left out without a
      // message.
      if (!tile.is_object()) continue;
      const json* tileImage = member(tile, "image");
      if (tileImage == nullptr || !tileImage->is_string()) continue;
      record.tileImages.push_back(
          LevelTileImage{intOr(tile, "id", 0), resolvedFrom(folder, tileImage->get<std::string>()),
                         intOr(tile, "imagewidth", 0), intOr(tile, "imageheight", 0)});
    }
  }
  return record;
}

// Takes what it can and skips entries that are not objects. The order of the file is kept, which
// Level_tilesetOf depends on.
void readTilesets(Loader* self, const json& root) {
  const json* tilesets = member(root, "tilesets");
  if (tilesets == nullptr || !tilesets->is_array()) return;
  for (const json& tileset : *tilesets) {
    if (!tileset.is_object()) continue;
    const json* firstGid = member(tileset, "firstgid");
    // A first id that is absent, negative or beyond the id mask becomes 0.
    const uint32_t first = firstGid != nullptr && firstGid->is_number_unsigned() &&
                                   firstGid->get<uint64_t>() <= LEVEL_GID_MASK
                               ? static_cast<uint32_t>(firstGid->get<uint64_t>())
                               : 0u;
    self->level->tilesets.push_back(tilesetOf(tileset, first, folderOf(self->name)));
  }
}

void load(Level* level, const char* data, size_t size, const std::string& name) {
  json root;
  try {
    tileArrayPacker packer(&root);
    json::sax_parse(data, data + size, &packer);
  } catch (const json::parse_error& e) {
    // The library counts lines its own way, and after a token has ended; point at the token.
    size_t at = e.byte > 0 ? static_cast<size_t>(e.byte) - 1 : 0;
    if (at >= size) at = size > 0 ? size - 1 : 0;
    while (at > 0 && (data[at] == '\n' || data[at] == '\r')) --at;
    fail("", "not JSON: " + where(data, at) + ": " + detailOf(e.what()));
  } catch (const json::out_of_range& e) {
    // Raised for a number literal too large for a double, such as 1e999.
    const std::string what = e.what();
    // This error carries no position, so the literal is cut from between the quotes in its message
    // and looked up in the text. The first place where it occurs is reported.
    const size_t open = what.find('\'');
    const size_t close = what.rfind('\'');
    const std::string literal =
        open != std::string::npos && close > open ? what.substr(open + 1, close - open - 1) : "";
    const size_t found =
        literal.empty() ? std::string::npos : std::string(data, size).find(literal);
    fail("", std::string() +
                 (found == std::string::npos ? std::string() : where(data, found) + ": ") +
                 "the number " + quoted(literal) + " is beyond the range of a double");
  }
  if (!root.is_object()) fail("", "expected a JSON object (a map), got " + described(root));
  const std::string type = optionalString(root, "", "type");
  // A file without a type passes; one that names another type is refused here, before missing map
  // members could give a less helpful message.
  if (!type.empty() && type != "map") fail("type", "this is a " + quoted(type) + ", not a map");
  const json& orientation = requireMember(root, "", "orientation");
  if (!orientation.is_string())
    fail("orientation", "expected a string, got " + described(orientation));
  // The readers turn columns and rows straight into x and y, which holds for a rectangular grid
  // only.
  if (orientation.get_ref<const std::string&>() != "orthogonal") {
    fail("orientation", "only orthogonal maps are supported, not " +
                            quoted(orientation.get_ref<const std::string&>()));
  }
  Loader loader{};
  loader.name = name;
  loader.boxes = &level->staticObjects;
  loader.level = level;
  loader.warnings = &level->warnings;
  const int64_t width = requireInteger(root, "", "width", 0, MAX_SIDE);
  const int64_t height = requireInteger(root, "", "height", 0, MAX_SIDE);
  loader.tileWidth = requireNumber(root, "", "tilewidth");
  loader.tileHeight = requireNumber(root, "", "tileheight");
  // The readers divide by both tile sizes, so zero must be ruled out before the first layer is
  // read.
  if (!(loader.tileWidth > 0.0))
    fail("tilewidth", "the tile width must be greater than zero, got " + root["tilewidth"].dump());
  if (!(loader.tileHeight > 0.0))
    fail("tileheight",
         "the tile height must be greater than zero, got " + root["tileheight"].dump());
  // Halved as doubles, so an odd width keeps its half: 9 tiles span -4.5 to 4.5, with the middle
  // of a tile on the origin.
  loader.halfWidth = static_cast<double>(width) * 0.5;
  loader.halfHeight = static_cast<double>(height) * 0.5;
  loader.infinite = optionalBool(root, "", "infinite");
  const json& layers = requireArray(root, "", "layers");
  // Needed before the first walk, because whether an unmarked layer is solid depends on marks that
  // may come later in the file.
  loader.anyCollidesTrue = anyCollidesTrue(layers, "layers", 0);

  // A first pass validates everything and counts the boxes, so that the array is allocated once
  // at its final size: no doubling, no peak of twice the boxes.
  loader.emit = false;
  // The top level starts with no offset, no inherited collides mark, visible and at full opacity.
  // Both calls must pass the same values, or the count would not match the boxes stored.
  readLayers(&loader, layers, "layers", 0.0, 0.0, false, false, true, 1.0);
  const int64_t count = loader.count;
  level->staticObjects.reserve(static_cast<size_t>(count));
  loader.emit = true;
  // Without this the second walk would count on from the first one's total and could hit the box
  // limit with half the boxes.
  loader.count = 0;
  level->tileWidth = static_cast<float>(loader.tileWidth);
  level->tileHeight = static_cast<float>(loader.tileHeight);
  level->properties = propertiesOf(root, "");
  readTilesets(&loader, root);
  loader.haveStart = false;
  readLayers(&loader, layers, "layers", 0.0, 0.0, false, false, true, 1.0);

  // Starts from the map's rectangle and only grows, so boxes moved outside it by offsets or chunks
  // are included. Tiles that are not solid do not widen it.
  Bounds bounds{static_cast<float>(-loader.halfWidth), static_cast<float>(-loader.halfHeight),
                static_cast<float>(loader.halfWidth), static_cast<float>(loader.halfHeight)};
  for (const staticObject& s : level->staticObjects) {
    bounds.left = std::fmin(bounds.left, s.position.x);
    bounds.bottom = std::fmin(bounds.bottom, s.position.y);
    bounds.right = std::fmax(bounds.right, s.position.x + s.width);
    bounds.top = std::fmax(bounds.top, s.position.y + s.height);
  }
  level->bounds = bounds;

  if (level->staticObjects.empty()) {
    level->warnings.push_back(name + ": warning: the level has no solid box; the box flies freely");
  }
  double x = 0.0;
  double y = 0.0;
  if (loader.haveStart) {
    x = loader.startX;
    y = loader.startY;
    // A start chosen in the map is not moved: if it is blocked the load fails, so that the mistake
    // shows.
    if (overlapsAny(level->staticObjects, unitBoxAround(x, y))) {
      fail(loader.startPath, "the start (" + Level_formatNumber(static_cast<float>(x)) + ", " +
                                 Level_formatNumber(static_cast<float>(y)) +
                                 ") puts the box inside a solid box");
    }
  } else if (overlapsAny(level->staticObjects, unitBoxAround(0.0, 0.0))) {
    findFreeTile(&loader, bounds, &x, &y);
    level->warnings.push_back(name +
                              ": note: the centre of the map is inside a solid box, so the "
                              "box starts at the nearest free tile, (" +
                              Level_formatNumber(static_cast<float>(x)) + ", " +
                              Level_formatNumber(static_cast<float>(y)) + ")");
  }
  // The level stores the box's bottom-left corner, while x and y are its centre: the centre (0.5,
  // 0.5) is stored as (0, 0).
  const staticObject box = unitBoxAround(x, y);
  level->start = box.position;
}

// Empties the level before the load and again after a failure, so a caller never sees a
// half-filled one. The error is written only on failure. The last catch takes library errors that
// load() has not already turned into a Failure.
bool loadGuarded(Level* self, const char* data, size_t size, const std::string& name,
                 std::string* error) {
  *self = Level{};
  try {
    load(self, data, size, name);
    return true;
  } catch (const Failure& failure) {
    *error = name + ": " + failure.message;
  } catch (const std::bad_alloc&) {
    *error = name + ": not enough memory to load the level";
  } catch (const json::exception& e) {
    *error = name + ": " + e.what();
  }
  *self = Level{};
  return false;
}

}  // namespace

// The data needs no terminating zero. The name goes into messages, and its folder part is put in
// front of relative tileset image paths.
bool Level_loadMemory(Level* self, const char* data, size_t size, const char* name,
                      std::string* error) {
  return loadGuarded(self, data, size, name, error);
}

bool Level_loadFile(Level* self, const char* path, std::string* error) {
  *self = Level{};
  // Binary mode keeps the bytes as they are, so the positions in error messages match the file.
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    *error = std::string(path) + ": cannot read the file: " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    // Tested before the block is added, so the text in memory never exceeds the limit.
    if (got > 0 && text.size() + got > MAX_FILE_SIZE) {
      std::fclose(file);
      *error = std::string(path) + ": the file is larger than 1 GiB, too large for a level";
      return false;
    }
    text.append(buffer, got);
    // A short read means the end of the file or an error; ferror below tells which.
    if (got < sizeof buffer) break;
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite it.
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    *error = std::string(path) + ": cannot read the file: " + std::strerror(readErrno);
    return false;
  }
  return loadGuarded(self, text.data(), text.size(), path, error);
}

// Returns the first entry of that name, or null. The pointer leads into the vector passed in and
// is lost if that vector changes.
const LevelProperty* Level_findProperty(const std::vector<LevelProperty>& properties,
                                        const char* name) {
  for (const LevelProperty& property : properties) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

bool Level_boolProperty(const std::vector<LevelProperty>& properties, const char* name,
                        bool fallback) {
  const LevelProperty* property = Level_findProperty(properties, name);
  // A string property is accepted too if it reads exactly "true" or "false". Other types and texts
  // give the fallback, so an int of 1 does not count as true.
  if (property == nullptr || (property->type != "bool" && property->type != "string"))
    return fallback;
  if (property->text == "true") return true;
  if (property->text == "false") return false;
  return fallback;
}

float Level_floatProperty(const std::vector<LevelProperty>& properties, const char* name,
                          float fallback) {
  const LevelProperty* property = Level_findProperty(properties, name);
  // Goes by the recorded type, so a string property that looks like a number still gives the
  // fallback.
  if (property == nullptr || (property->type != "int" && property->type != "float"))
    return fallback;
  return static_cast<float>(property->number);
}

int Level_intProperty(const std::vector<LevelProperty>& properties, const char* name,
                      int fallback) {
  const LevelProperty* property = Level_findProperty(properties, name);
  // The range is tested before the cast, which would be undefined beyond it. A fraction is cut off
  // towards zero: 2.9 gives 2 and -2.9 gives -2.
  if (property == nullptr || (property->type != "int" && property->type != "float") ||
      !(std::fabs(property->number) < 2147483647.0))
    return fallback;
  return static_cast<int>(property->number);
}

const LevelTileset* Level_tilesetOf(const Level* self, uint32_t gid) {
  // Strips the flip and rotation flags, which would otherwise make the id far larger than the tile
  // it names.
  const uint32_t id = gid & LEVEL_GID_MASK;
  const LevelTileset* found = nullptr;
  for (const LevelTileset& tileset : self->tilesets) {
    // Keeps the last tileset that starts at or below the id, so the list has to be in rising
    // order: with first ids 1 and 101, id 100 finds the first and 150 the second. Id 0, the empty
    // cell, finds none.
    if (id != 0 && tileset.firstGid <= id) found = &tileset;
  }
  return found;
}

std::string Level_formatNumber(float value) {
  // Also catches negative zero, which would otherwise print as -0.
  if (value == 0.0f) return "0";
  char text[32] = "";
  // From six digits, as %g prints, so that 500 reads 500 and not 5e+02; nine always round-trip.
  for (int precision = 6; precision <= 9; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
    // Stops at the fewest digits, from six up, that read back as the same float: 0.1f is done at
    // six and prints 0.1.
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

std::string Level_summary(const Level* self, const char* name) {
  // The stored start is a corner; half the unit box is added so that the line shows the centre, as
  // the start messages of load() do.
  const Vector2 centre{self->start.x + 0.5f, self->start.y + 0.5f};
  return std::string(name) + ": " + std::to_string(self->staticObjects.size()) + " boxes, start (" +
         Level_formatNumber(centre.x) + ", " + Level_formatNumber(centre.y) + "), bounds (" +
         Level_formatNumber(self->bounds.left) + ", " + Level_formatNumber(self->bounds.bottom) +
         ") to (" + Level_formatNumber(self->bounds.right) + ", " +
         Level_formatNumber(self->bounds.top) + ")";
}

}  // namespace veltrane
