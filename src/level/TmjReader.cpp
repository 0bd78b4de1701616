// JSON maps, tilesets and templates. The document is built through the JSON library's public
// SAX interface, so that an array of tile ids under a "data" key is kept as four little-endian
// bytes an id instead of a JSON value (16 bytes) an id: a million-tile layer then costs 4 MB,
// not 16 MB and its growth. An array holding anything else is built as it is, so that its error
// is reported as for any other array.
#include <string>
#include <utility>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {

class treeBuilder : public nlohmann::json_sax<json> {
 public:
  explicit treeBuilder(json* root) : root(root) {}

  bool null() override { return unpack() && put(json(nullptr)); }
  bool boolean(bool value) override { return unpack() && put(json(value)); }
  bool number_integer(number_integer_t value) override { return unpack() && put(json(value)); }
  bool number_unsigned(number_unsigned_t value) override {
    if (packing && value <= 0xFFFFFFFFu) {
      for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
      return true;
    }
    return unpack() && put(json(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    return unpack() && put(json(value));
  }
  bool string(string_t& value) override { return unpack() && put(json(std::move(value))); }
  bool binary(binary_t& value) override { return unpack() && put(json::binary(std::move(value))); }
  bool start_object(std::size_t) override {
    if (!unpack() || tooDeep()) return false;
    json* object = put(json::object());
    stack.push_back(object);
    return true;
  }
  bool key(string_t& value) override {
    afterDataKey = value == "data";
    pendingKey = std::move(value);
    return true;
  }
  bool end_object() override {
    stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (afterDataKey) {
      afterDataKey = false;
      packing = true;
      bytes.clear();
      return true;
    }
    if (!unpack() || tooDeep()) return false;
    json* array = put(json::array());
    stack.push_back(array);
    return true;
  }
  bool end_array() override {
    if (packing) {
      packing = false;
      json::binary_t packed(std::move(bytes));
      bytes = std::vector<uint8_t>();
      return put(json::binary(std::move(packed))) != nullptr;
    }
    stack.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const json::exception& error) override {
    failed = true;
    failedAt = position;
    overflow = error.id == 406;  // a number literal too large for a double, such as 1e999
    failure = error.what();
    return false;
  }

  // Nothing a map holds nests this deep; a tree that did would be copied and compared by
  // recursion, so it is refused while it is read.
  bool tooDeep() {
    if (stack.size() < MAX_NESTING) return false;
    failed = true;
    deep = true;
    return true;
  }

  static constexpr size_t MAX_NESTING = 512;

  bool failed = false;    // the text is not JSON
  bool deep = false;      // it nests deeper than MAX_NESTING
  size_t failedAt = 0;    // the byte after the token where it went wrong
  bool overflow = false;  // it went wrong on a number beyond a double
  std::string failure;    // the library's message

 private:
  // Where the next value goes: the root, the end of the open array, or the open object's key.
  json* put(json&& value) {
    afterDataKey = false;
    if (stack.empty()) {
      *root = std::move(value);
      return root;
    }
    json* top = stack.back();
    if (top->is_array()) {
      top->push_back(std::move(value));
      return &top->back();
    }
    json& slot = (*top)[pendingKey];
    slot = std::move(value);
    return &slot;
  }

  // Something other than a tile id came: the ids so far go back into an ordinary array.
  bool unpack() {
    afterDataKey = false;
    if (!packing) return true;
    packing = false;
    json* array = put(json::array());
    array->get_ref<json::array_t&>().reserve(bytes.size() / 4);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
      array->push_back(TileData_id(bytes.data(), i / 4));
    bytes = std::vector<uint8_t>();
    stack.push_back(array);
    return true;
  }

  json* root;
  std::vector<json*> stack;
  std::string pendingKey;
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
  const size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
  std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
  for (char& c : detail) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return detail;
}

}  // namespace

json TmjReader_parse(const char* data, size_t size) {
  json root;
  treeBuilder builder(&root);
  json::sax_parse(data, data + size, &builder);
  if (!builder.failed) return root;
  if (builder.deep) {
    fail("", "arrays and objects nested more than " + std::to_string(treeBuilder::MAX_NESTING) +
                 " deep");
  }
  if (builder.overflow) {
    const std::string& what = builder.failure;
    const size_t open = what.find('\'');
    const size_t close = what.rfind('\'');
    const std::string literal =
        open != std::string::npos && close > open ? what.substr(open + 1, close - open - 1) : "";
    const size_t found =
        literal.empty() ? std::string::npos : std::string(data, size).find(literal);
    fail("", std::string() +
                 (found == std::string::npos ? std::string() : where(data, found) + ": ") +
                 "the number " + level::quoted(literal) + " is beyond the range of a double");
  }
  // The library counts lines its own way, and after a token has ended; point at the token.
  size_t at = builder.failedAt > 0 ? builder.failedAt - 1 : 0;
  if (at >= size) at = size > 0 ? size - 1 : 0;
  while (at > 0 && (data[at] == '\n' || data[at] == '\r')) --at;
  fail("", "not JSON: " + where(data, at) + ": " + detailOf(builder.failure));
}

}  // namespace level
}  // namespace veltrane
