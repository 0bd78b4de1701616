// Paths, messages and the typed reading of a tree's members, shared by the loader's parts.
#include <cfloat>
#include <cmath>
#include <string>

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {

// The words carry their article to fit after "got " in a message; the default covers the signed,
// unsigned and floating kinds of number.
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

}  // namespace

// An empty path leaves the message bare, for callers that do not know the file: Documents_load
// catches such a Failure and puts the path in front when it fails again.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw Failure{path.empty() ? what : path + ": " + what};
}

// At the root the path is empty and the key stands without a dot. Together with index this builds
// paths such as "layers[2].name".
std::string join(const std::string& path, const char* key) {
  return path.empty() ? std::string(key) : path + "." + key;
}

std::string index(const std::string& path, size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

// Text from the file goes into a single line of a message: no control characters, not too long.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    // Through a signed char, bytes from 0x80 up would be negative, fall below 0x20 and turn UTF-8
    // text into question marks.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  if (text.size() > 40) out += "...";
  return out + "\"";
}

// What a value is, for "expected ..., got ..." messages; numbers are shown as they are.
std::string described(const json& value) {
  if (value.is_number()) return value.dump();
  if (value.is_string()) return "the string " + quoted(value.get_ref<const std::string&>());
  return typeName(value);
}

// Null means the key is absent; a key whose value is JSON null still gives a pointer, so the typed
// readers below report it as the wrong type. The pointer leads into the tree and lasts no longer
// than the value it points to.
const json* member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Takes the path of the object, not of the member; the key is joined on here for the message.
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
  // Checked before get, which would otherwise throw the JSON library's own exception instead of a
  // Failure with a path.
  if (!value.is_number()) fail(path, "expected a number, got " + described(value));
  const double number = value.get<double>();
  if (!std::isfinite(number)) fail(path, "the number is beyond the range of a double");
  return number;
}

double optionalNumber(const json& object, const std::string& path, const char* key,
                      double fallback) {
  const json* value = member(object, key);
  // The fallback stands in only for an absent key and is returned unchecked; a present value of
  // the wrong type fails.
  return value == nullptr ? fallback : numberValue(*value, join(path, key));
}

double requireNumber(const json& object, const std::string& path, const char* key) {
  return numberValue(requireMember(object, path, key), join(path, key));
}

// An integer within [low, high]; sizes and tile positions.
int64_t integerValue(const json& value, const std::string& path, int64_t low, int64_t high) {
  // A number written as 5.0 is a floating one and is refused. Unsigned values are compared as
  // unsigned, since 18446744073709551615 read as int64_t would be -1 and could pass. The low end
  // is tested there only when positive: a low of -1 cast to unsigned would be the largest value
  // and refuse nearly everything. For the same reason high must not be negative.
  if (!value.is_number_integer()) fail(path, "expected an integer, got " + described(value));
  // The parser reads 0 and every positive integer as unsigned: both ends are checked there too.
  const bool outside = value.is_number_unsigned()
                           ? value.get<uint64_t>() > static_cast<uint64_t>(high) ||
                                 (low > 0 && value.get<uint64_t>() < static_cast<uint64_t>(low))
                           : value.get<int64_t>() < low || value.get<int64_t>() > high;
  if (outside) {
    fail(path, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                   ", got " + value.dump());
  }
  return value.get<int64_t>();
}

int64_t requireInteger(const json& object, const std::string& path, const char* key, int64_t low,
                       int64_t high) {
  return integerValue(requireMember(object, path, key), join(path, key), low, high);
}

// An absent key and an empty string give the same result, so a caller that must tell them apart
// needs member.
std::string optionalString(const json& object, const std::string& path, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::string();
  if (!value->is_string()) fail(join(path, key), "expected a string, got " + described(*value));
  return value->get<std::string>();
}

// Absent means false; the numbers 0 and 1 are not taken as booleans.
bool optionalBool(const json& object, const std::string& path, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) return false;
  if (!value->is_boolean())
    fail(join(path, key), "expected true or false, got " + described(*value));
  return value->get<bool>();
}

// A world coordinate or size must survive the conversion to float.
float toFloat(double value, const std::string& path) {
  // Written as a negated <= so that NaN, for which every comparison is false, fails as well. A
  // value like 1e39 is a fine double but stops here.
  if (!(std::fabs(value) <= static_cast<double>(FLT_MAX))) {
    fail(path, "the number is beyond the range of a float once in world units");
  }
  return static_cast<float>(value);
}

std::string cellsWord(uint64_t cells) {
  return std::to_string(cells) + (cells == 1 ? " tile" : " tiles");
}

// The lenient counterpart of toFloat: a value out of range, or NaN, becomes 0 instead of failing
// the load.
float recordFloat(double value) {
  return std::fabs(value) <= static_cast<double>(FLT_MAX) ? static_cast<float>(value) : 0.0f;
}

// From here to stringOr a member of the wrong type counts as absent, so these readers take no path
// and raise no Failure of their own.
double numberOr(const json& object, const char* key, double fallback) {
  const json* value = member(object, key);
  return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

int intOr(const json& object, const char* key, int fallback) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return fallback;
  const double number = value->get<double>();
  // The range is tested before the cast because converting a double that does not fit an int is
  // undefined. The cast drops the fraction, 2.9 giving 2 and -2.9 giving -2; -2147483648 lies just
  // outside the test and gives the fallback.
  return number >= -2147483647.0 && number <= 2147483647.0 ? static_cast<int>(number) : fallback;
}

std::string stringOr(const json& object, const char* key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Keeps the trailing slash so that resolvedFrom can simply append: "maps/a.tmj" gives "maps/", and
// "b.tsj" from there is "maps/b.tsj". A bare file name gives an empty folder, which leaves paths
// relative to the working directory.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string resolvedFrom(const std::string& folder, const std::string& path) {
  // An empty path stays empty rather than turning into the folder itself. Any ".." is kept here
  // and folded later by Documents_normalised when the file is loaded.
  if (path.empty() || path[0] == '/') return path;
  return folder + path;
}

}  // namespace level
}  // namespace veltrane
