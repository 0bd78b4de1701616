// XML maps (TMX), tilesets (TSX) and templates (TX), turned into the tree their JSON twins give:
// each element becomes the object JSON would hold, its attributes the members, numbers as
// numbers and flags as booleans, tile data already decoded to little-endian ids. pugixml never
// expands entities a document declares, so an entity bomb stays a short unknown reference.
#ifndef VELTRANE_NO_XML
#include <pugixml.hpp>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

#ifdef VELTRANE_NO_XML

// Takes the place of the XML reader when VELTRANE_NO_XML is defined. The signature is the same, so
// callers need no condition of their own, but each call fails without looking at its input.
json TmxReader_parse(const char*, size_t, xmlRoot) {
  fail("", "TMX (XML) files cannot be read by this build; save the map as JSON (.tmj)");
}

#else

namespace {

// Attributes that hold numbers in every element that has them; the rest are text.
const char* const NUMBER_ATTRIBUTES[] = {
    "width",     "height",  "tilewidth",   "tileheight",   "x",
    "y",         "id",      "firstgid",    "gid",          "rotation",
    "opacity",   "offsetx", "offsety",     "spacing",      "margin",
    "tilecount", "columns", "parallaxx",   "parallaxy",    "probability",
    "startx",    "starty",  "nextlayerid", "nextobjectid", "compressionlevel",
    "tileid",    "duration"};

// Attributes written 0 or 1 that JSON holds as booleans.
const char* const FLAG_ATTRIBUTES[] = {"visible", "infinite", "locked", "repeatx", "repeaty"};

bool listed(const char* name, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(name, list[i]) == 0) return true;
  }
  return false;
}

// An attribute's text as JSON would hold the number: an integer when it is written as one.
json numberOf(const char* text) {
  const char* p = text;
  // The sign is skipped only for the digit check; strtoll reads from text and so keeps it. An
  // empty text or a lone sign counts as having no digits.
  if (*p == '-' || *p == '+') ++p;
  bool digits = *p != '\0';
  for (const char* q = p; *q != '\0'; ++q) {
    if (*q < '0' || *q > '9') digits = false;
  }
  // Eighteen digits always fit in a signed 64-bit integer. A longer run goes on to strtod and
  // becomes a double, which the tile id checks then refuse.
  if (digits && std::strlen(p) <= 18) {
    const long long value = std::strtoll(text, nullptr, 10);
    // Non-negative values are stored unsigned, as the JSON parser stores them; the
    // is_number_unsigned checks on tile ids depend on it.
    if (value >= 0) return json(static_cast<uint64_t>(value));
    return json(static_cast<int64_t>(value));
  }
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The number must use up the whole text: 1.5 becomes a number, 12px stays text.
  if (end != text && *end == '\0') return json(value);
  return json(text);
}

// One is made per map and passed by pointer from layersOf down to cellsOf, so the limit holds over
// all layers and chunks together.
struct xmlReader {
  int64_t cells;  // tile cells decoded so far, for the level's limit
};

// Types go by the attribute's name alone, whatever the element: a name of 12 stays text, a width
// of 12 becomes a number. A flag is true for 1 or true and false for anything else.
void copyAttributes(const pugi::xml_node& node, json* out) {
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    const char* name = attribute.name();
    if (listed(name, NUMBER_ATTRIBUTES, sizeof NUMBER_ATTRIBUTES / sizeof *NUMBER_ATTRIBUTES)) {
      (*out)[name] = numberOf(attribute.value());
    } else if (listed(name, FLAG_ATTRIBUTES, sizeof FLAG_ATTRIBUTES / sizeof *FLAG_ATTRIBUTES)) {
      const std::string value = attribute.value();
      (*out)[name] = value == "1" || value == "true";
    } else {
      (*out)[name] = attribute.value();
    }
  }
}

// A property's value as its JSON twin holds it; class values nest, at most MAX_GROUP_DEPTH deep.
json propertyValue(const pugi::xml_node& property, int depth);

// Turns a properties element into JSON's array of name, type and value entries, in document order.
// TMX may leave out the type of a string, so it is filled in.
json propertiesOf(const pugi::xml_node& properties) {
  json out = json::array();
  for (const pugi::xml_node& property : properties.children("property")) {
    json entry = json::object();
    entry["name"] = property.attribute("name").value();
    const std::string type =
        property.attribute("type").empty() ? "string" : property.attribute("type").value();
    entry["type"] = type;
    if (!property.attribute("propertytype").empty())
      entry["propertytype"] = property.attribute("propertytype").value();
    entry["value"] = propertyValue(property, 0);
    out.push_back(std::move(entry));
  }
  return out;
}

// Converts by the property's type. A class becomes an object keyed by member name, each member
// going through this function again one level deeper; a class without members gives an empty
// object.
json propertyValue(const pugi::xml_node& property, int depth) {
  const std::string type = property.attribute("type").value();
  if (type == "class") {
    if (depth >= MAX_GROUP_DEPTH)
      fail("", "class properties nested deeper than " + std::to_string(MAX_GROUP_DEPTH));
    json members = json::object();
    const pugi::xml_node inner = property.child("properties");
    for (const pugi::xml_node& member : inner.children("property")) {
      members[member.attribute("name").value()] = propertyValue(member, depth + 1);
    }
    return members;
  }
  // A multi-line string keeps its value as the element's text.
  const std::string text = property.attribute("value").empty()
                               ? property.text().get()
                               : property.attribute("value").value();
  // Text that does not fit its declared type is kept as text, here and for the numbers below: a
  // bool of yes stays the string yes.
  if (type == "bool") {
    if (text == "true") return json(true);
    if (text == "false") return json(false);
    return json(text);
  }
  if (type == "int" || type == "float" || type == "object") {
    const json number = numberOf(text.c_str());
    return number.is_number() ? number : json(text);
  }
  return json(text);
}

// The common part of every element: its attributes and its properties.
json elementOf(const pugi::xml_node& node) {
  json out = json::object();
  copyAttributes(node, &out);
  const pugi::xml_node properties = node.child("properties");
  if (properties) out["properties"] = propertiesOf(properties);
  return out;
}

// Reads pairs such as 0,0 16,0 16,8, with p moving past each number in turn. The comma must follow
// x directly, while strtod lets blanks stand before y. An empty text gives an empty array, which
// readShapes refuses for a collision shape.
json pointsOf(const char* text, const std::string& path) {
  json points = json::array();
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r') ++p;
    if (*p == '\0') break;
    char* end = nullptr;
    const double x = std::strtod(p, &end);
    if (end == p || *end != ',')
      fail(path, "expected points as x,y pairs, got " + level::quoted(p));
    p = end + 1;
    const double y = std::strtod(p, &end);
    if (end == p) fail(path, "expected points as x,y pairs, got " + level::quoted(p));
    p = end;
    points.push_back(json{{"x", x}, {"y", y}});
  }
  return points;
}

// An object's shape is a child element in TMX and a member in JSON: ellipse and point become flags
// by their mere presence, polygon and polyline become arrays of points. An object with none of
// these keeps just its attributes, such as width and height.
json objectOf(const pugi::xml_node& node, const std::string& path) {
  json out = elementOf(node);
  if (node.child("ellipse")) out["ellipse"] = true;
  if (node.child("point")) out["point"] = true;
  if (node.child("polygon"))
    out["polygon"] =
        pointsOf(node.child("polygon").attribute("points").value(), join(path, "polygon"));
  if (node.child("polyline")) {
    out["polyline"] =
        pointsOf(node.child("polyline").attribute("points").value(), join(path, "polyline"));
  }
  if (node.child("text")) {
    json text = elementOf(node.child("text"));
    text["text"] = node.child("text").text().get();
    out["text"] = std::move(text);
  }
  return out;
}

// Serves both object layers and the collision shapes of a tile. The objects array is written even
// when empty, because readShapes requires it.
json objectGroupOf(const pugi::xml_node& node, const std::string& path) {
  json out = elementOf(node);
  out["type"] = "objectgroup";
  json objects = json::array();
  for (const pugi::xml_node& object : node.children("object")) {
    objects.push_back(objectOf(object, index(join(path, "objects"), objects.size())));
  }
  out["objects"] = std::move(objects);
  return out;
}

// Flattens an image element into the object that holds it, as JSON does. Its width and height
// become imagewidth and imageheight, so they cannot overwrite members the holder has under the
// plain names. The holder is changed in place.
json imageOf(const pugi::xml_node& image, json* into) {
  (*into)["image"] = image.attribute("source").value();
  // The sheet's colour key, written without its "#" in TMX.
  if (!image.attribute("trans").empty())
    (*into)["transparentcolor"] = std::string("#") + image.attribute("trans").value();
  if (!image.attribute("width").empty())
    (*into)["imagewidth"] = numberOf(image.attribute("width").value());
  if (!image.attribute("height").empty())
    (*into)["imageheight"] = numberOf(image.attribute("height").value());
  return *into;
}

json tilesetOf(const pugi::xml_node& node, const std::string& path) {
  json out = elementOf(node);
  // In pugixml empty() is true for an absent attribute, not for one with empty text. A tileset
  // with a source is a reference and keeps just its attributes and properties; Tilesets_read has
  // the named file loaded later.
  if (!node.attribute("source").empty()) return out;
  out["type"] = "tileset";
  const pugi::xml_node offset = node.child("tileoffset");
  if (offset) out["tileoffset"] = elementOf(offset);
  if (node.child("image")) imageOf(node.child("image"), &out);
  json tiles = json::array();
  for (const pugi::xml_node& tile : node.children("tile")) {
    // The size so far is the index this tile is about to get, so error paths match the finished
    // tree.
    const std::string tilePath = index(join(path, "tiles"), tiles.size());
    json entry = elementOf(tile);
    if (tile.child("image")) imageOf(tile.child("image"), &entry);
    if (tile.child("objectgroup"))
      entry["objectgroup"] =
          objectGroupOf(tile.child("objectgroup"), join(tilePath, "objectgroup"));
    tiles.push_back(std::move(entry));
  }
  if (!tiles.empty()) out["tiles"] = std::move(tiles);
  return out;
}

// One <data> or <chunk>'s ids, of the declared size, as binary JSON.
json cellsOf(xmlReader* self, const pugi::xml_node& data, const std::string& encoding,
             const std::string& compression, const json& holder, const std::string& holderPath,
             const std::string& path, const std::string& dataPath) {
  // The holder is the layer or chunk object already built by elementOf, so its sides are numbers
  // by now.
  const int64_t width = integerValue(requireMember(holder, holderPath, "width"),
                                     join(holderPath, "width"), 0, 2147483647);
  const int64_t height = integerValue(requireMember(holder, holderPath, "height"),
                                      join(holderPath, "height"), 0, 2147483647);
  const uint64_t cells = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // Both sides are below 2^31, so their product stays under 2^62. The limit is checked before
  // anything is decoded, so an oversized layer is refused before its cells take up memory.
  self->cells += static_cast<int64_t>(std::min<uint64_t>(cells, uint64_t{1} << 62));
  if (self->cells > LEVEL_MAX_CELLS) {
    fail(dataPath, "more than " + std::to_string(LEVEL_MAX_CELLS) +
                       " tile cells in all layers together, the most a level may have");
  }
  std::vector<uint8_t> bytes;
  if (encoding == "csv") {
    // The number of ids is not compared with cells here; readCells does that on the packed bytes.
    bytes = TileData_csv(data.text().get(), dataPath);
  } else if (encoding == "base64") {
    bytes = TileData_decodeBase64(data.text().get(), compression, cells, dataPath,
                                  join(path, "compression"));
  } else if (encoding.empty()) {
    for (const pugi::xml_node& tile : data.children("tile")) {
      const json gid =
          numberOf(tile.attribute("gid").empty() ? "0" : tile.attribute("gid").value());
      if (!gid.is_number_unsigned() || gid.get<uint64_t>() > 0xFFFFFFFFu) {
        fail(index(dataPath, bytes.size() / 4),
             "expected a tile id (an integer from 0 to 4294967295), got " + described(gid));
      }
      const uint32_t id = static_cast<uint32_t>(gid.get<uint64_t>());
      // Low byte first, the order TileData_id reads: id 258 becomes 2, 1, 0, 0.
      for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(id >> shift));
      // One id too many already makes the counts differ, so the rest need not be stored: with 4
      // cells the loop stops at 5 ids.
      if (bytes.size() / 4 > cells) break;  // the rules report the length
    }
  } else {
    fail(join(path, "encoding"),
         "unknown encoding " + level::quoted(encoding) + " (expected csv or base64)");
  }
  // The same form treeBuilder gives an array of ids under a data key, so readCells handles both
  // alike.
  return json::binary(std::move(bytes));
}

json tileLayerOf(xmlReader* self, const pugi::xml_node& node, const std::string& path) {
  json out = elementOf(node);
  // Set after elementOf, so that it replaces any type attribute copied from the element.
  out["type"] = "tilelayer";
  const pugi::xml_node data = node.child("data");
  if (!data) fail(join(path, "data"), "missing");
  // Both attributes stand on the data element and hold for all its chunks, so errors about them
  // point to the layer's path.
  const std::string encoding = data.attribute("encoding").value();
  const std::string compression = data.attribute("compression").value();
  // The layer gets either chunks or data, not both. Each chunk is the holder of its own width and
  // height; without chunks the layer is.
  if (data.child("chunk")) {
    json chunks = json::array();
    for (const pugi::xml_node& chunk : data.children("chunk")) {
      const std::string chunkPath = index(join(path, "chunks"), chunks.size());
      json entry = elementOf(chunk);
      entry["data"] = cellsOf(self, chunk, encoding, compression, entry, chunkPath, path,
                              join(chunkPath, "data"));
      chunks.push_back(std::move(entry));
    }
    out["chunks"] = std::move(chunks);
  } else {
    out["data"] = cellsOf(self, data, encoding, compression, out, path, path, join(path, "data"));
  }
  return out;
}

// Declared ahead because layerOf and layersOf call each other, one round for each level of groups.
json layersOf(xmlReader* self, const pugi::xml_node& parent, const std::string& path, int depth);

// Picks the conversion by element name. What is none of the first three is taken as a group, so a
// kind added to isLayer needs a branch here too.
json layerOf(xmlReader* self, const pugi::xml_node& node, const std::string& path, int depth) {
  const std::string name = node.name();
  if (name == "layer") return tileLayerOf(self, node, path);
  if (name == "objectgroup") return objectGroupOf(node, path);
  if (name == "imagelayer") {
    json out = elementOf(node);
    out["type"] = "imagelayer";
    if (node.child("image")) imageOf(node.child("image"), &out);
    return out;
  }
  json out = elementOf(node);
  out["type"] = "group";
  // Checked before going down, which bounds the recursion: top-level layers have depth 0, so
  // MAX_GROUP_DEPTH groups may nest and one more fails.
  if (depth >= MAX_GROUP_DEPTH)
    fail(join(path, "layers"), "groups nested deeper than " + std::to_string(MAX_GROUP_DEPTH));
  out["layers"] = layersOf(self, node, join(path, "layers"), depth + 1);
  return out;
}

bool isLayer(const pugi::xml_node& node) {
  const std::string name = node.name();
  return name == "layer" || name == "objectgroup" || name == "imagelayer" || name == "group";
}

// The four kinds stay in one list, in document order. Other children, such as tilesets or
// properties, are passed over and take no index, so error paths count layers only.
json layersOf(xmlReader* self, const pugi::xml_node& parent, const std::string& path, int depth) {
  json layers = json::array();
  for (const pugi::xml_node& child : parent.children()) {
    if (!isLayer(child)) continue;
    layers.push_back(layerOf(self, child, index(path, layers.size()), depth));
  }
  return layers;
}

// "line L, column C" of a byte offset, both counted from 1.
std::string where(const char* data, size_t size, size_t at) {
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < at && i < size; ++i) {
    if (data[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

}  // namespace

// Parses the text, checks that the root element is the kind the caller expects, then builds the
// tree for that kind. The pugixml document ends with this call, so the tree has to hold copies of
// its texts, which the JSON strings are.
json TmxReader_parse(const char* data, size_t size, xmlRoot expected) {
  pugi::xml_document document;
  const pugi::xml_parse_result result =
      document.load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    fail("", "not XML: " + where(data, size, static_cast<size_t>(result.offset)) + ": " +
                 result.description());
  }
  const pugi::xml_node root = document.document_element();
  const std::string name = root.name();
  const char* wanted = expected == XML_MAP       ? "map"
                       : expected == XML_TILESET ? "tileset"
                                                 : "template";
  if (name != wanted) {
    // The first and last characters of the quoted name are cut off, since the angle brackets stand
    // in their place.
    fail("", "expected a <" + std::string(wanted) + "> element, got <" +
                 level::quoted(name).substr(1, level::quoted(name).size() - 2) + ">");
  }
  xmlReader reader{0};
  if (expected == XML_TILESET) return tilesetOf(root, "");
  if (expected == XML_TEMPLATE) {
    json out = json::object();
    out["type"] = "template";
    // Only the attributes and properties of the template's tileset are kept, as for a reference.
    // It may be absent; the object may not.
    if (root.child("tileset")) out["tileset"] = elementOf(root.child("tileset"));
    if (!root.child("object")) fail("object", "missing");
    out["object"] = objectOf(root.child("object"), "object");
    return out;
  }
  json out = elementOf(root);
  out["type"] = "map";
  // Written even when the map has no tilesets, so that the member is always an array.
  json tilesets = json::array();
  for (const pugi::xml_node& tileset : root.children("tileset")) {
    tilesets.push_back(tilesetOf(tileset, index("tilesets", tilesets.size())));
  }
  out["tilesets"] = std::move(tilesets);
  out["layers"] = layersOf(&reader, root, "layers", 0);
  return out;
}

#endif

}  // namespace level
}  // namespace veltrane
