// Custom properties as the rules read them: collides, every property for the record, colours.
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Parts.h"

namespace veltrane {
namespace level {

// The property collides of a properties array or older object: 0, 1, or COLLIDES_UNSET.
int Properties_collides(const json& owner, const std::string& ownerPath) {
  const json* properties = member(owner, "properties");
  if (properties == nullptr) return COLLIDES_UNSET;
  const std::string path = join(ownerPath, "properties");
  if (properties->is_array()) {
    int result = COLLIDES_UNSET;
    for (size_t i = 0; i < properties->size(); ++i) {
      const json& property = (*properties)[i];
      const std::string propertyPath = index(path, i);
      requireObject(property, propertyPath);
      const json& name = requireMember(property, propertyPath, "name");
      if (!name.is_string())
        fail(join(propertyPath, "name"), "expected a string, got " + described(name));
      if (name.get_ref<const std::string&>() != "collides") continue;
      const json& value = requireMember(property, propertyPath, "value");
      if (!value.is_boolean()) {
        fail(join(propertyPath, "value"),
             "collides must be a bool property (true or false), got " + described(value));
      }
      result = value.get<bool>() ? 1 : 0;
    }
    return result;
  }
  if (properties->is_object()) {
    const json* value = member(*properties, "collides");
    if (value == nullptr) return COLLIDES_UNSET;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_string() && value->get_ref<const std::string&>() == "true") return 1;
    if (value->is_string() && value->get_ref<const std::string&>() == "false") return 0;
    fail(join(path, "collides"), "collides must be true or false, got " + described(*value));
  }
  fail(path, "expected an array or an object, got " + described(*properties));
}

// Every custom property: the array of { name, type, value } or the older object of name to value.
std::vector<LevelProperty> Properties_all(const json& owner) {
  std::vector<LevelProperty> out;
  const json* properties = member(owner, "properties");
  if (properties == nullptr) return out;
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
      if (property.type == "bool") property.number = property.text == "true" ? 1.0 : 0.0;
      if (property.type == "int" || property.type == "float" || property.type == "object")
        property.number = std::strtod(property.text.c_str(), nullptr);
    } else if (property.type.empty()) {
      property.type = "class";
    }
    if (!std::isfinite(property.number)) property.number = 0.0;
    out.push_back(std::move(property));
  };
  if (properties->is_array()) {
    for (const json& property : *properties) {
      if (!property.is_object()) continue;
      const json* value = member(property, "value");
      add(stringOr(property, "name"), stringOr(property, "type"),
          value == nullptr ? json() : *value);
    }
  } else if (properties->is_object()) {
    for (auto it = properties->begin(); it != properties->end(); ++it)
      add(it.key(), "", it.value());
  }
  return out;
}

// A colour as the editor writes it, "#RRGGBB" or "#AARRGGBB" (the "#" may be left out), as
// 0xAARRGGBB (opaque when it gives no alpha); 0 when owner has no key. One that reads as neither
// is a warning naming path and what is done instead, and 0.
uint32_t Properties_color(MapBuilder* self, const json& owner, const std::string& path,
                          const char* key, const char* otherwise) {
  const json* value = member(owner, key);
  if (value == nullptr) return 0;
  std::string text = value->is_string() ? value->get<std::string>() : std::string();
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  const bool hex =
      !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!hex || (text.size() != 6 && text.size() != 8)) {
    self->level->warnings.push_back(self->name + ": warning: " + join(path, key) +
                                    ": expected #RRGGBB or #AARRGGBB, got " + described(*value) +
                                    "; " + otherwise);
    return 0;
  }
  const uint32_t bits = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return text.size() == 6 ? 0xff000000u | bits : bits;
}

}  // namespace level
}  // namespace veltrane
