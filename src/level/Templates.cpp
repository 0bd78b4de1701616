// Objects made from templates: the template's fields under the instance's own.
#include <string>

#include "Parts.h"

namespace veltrane {
namespace level {

// Copies the template's object, renumbers its tile for the map, then lays the instance's fields
// over it. The object must already have a template key, and self->tilesets must be filled in
// before the call, or no tileset can match.
json Templates_apply(MapBuilder* self, const json& object, const std::string& path) {
  const json& name = object["template"];
  if (!name.is_string()) fail(join(path, "template"), "expected a string, got " + described(name));
  const std::string file = resolvedFrom(self->folder, name.get<std::string>());
  const json& document =
      Documents_load(self->documents, file, join(path, "template"), DOCUMENT_TEMPLATE);
  json merged;
  try {
    requireObject(document, "");
    const std::string type = stringOr(document, "type");
    // A document without a type passes; only one that declares another type is refused.
    if (!type.empty() && type != "template")
      fail("type", "this is a " + level::quoted(type) + ", not a template");
    const json& base = requireMember(document, "", "object");
    requireObject(base, "object");
    merged = base;
    // A template's tile is numbered by the template's own tileset: renumber it for the map.
    const json* gid = member(base, "gid");
    const json* tileset = member(document, "tileset");
    // Skipped when the instance has its own gid, since that replaces the template's further down.
    if (gid != nullptr && tileset != nullptr && tileset->is_object() &&
        member(object, "gid") == nullptr) {
      const int64_t id = integerValue(*gid, "object.gid", 0, 0xFFFFFFFFll);
      const int64_t first = requireInteger(*tileset, "tileset", "firstgid", 1, LEVEL_GID_MASK);
      // The source is relative to the template's file, not to the map, and is normalised so that
      // it can be compared with the map's sources as plain text.
      const std::string source = Documents_normalised(
          resolvedFrom(folderOf(file), optionalString(*tileset, "tileset", "source")));
      uint32_t mapFirst = 0;
      for (const tilesetRule& rule : self->tilesets) {
        if (!rule.source.empty() && rule.source == source) mapFirst = rule.firstGid;
      }
      if (mapFirst == 0) {
        SolidRules_warn(self, join(path, "template") + ": the template's tileset " +
                                  level::quoted(source) +
                                  " is not one of the map's; its tile is not drawn or solid");
        // Left in, the number would pick an unrelated tile from the map's own tilesets.
        merged.erase("gid");
      } else {
        // Moves the id from the template's numbering to the map's and keeps the flip bits above
        // the mask. With firstgid 1 in the template and 101 in the map, gid 5 has local id 4 and
        // becomes 105.
        const int64_t local = (id & LEVEL_GID_MASK) - first;
        merged["gid"] =
            static_cast<uint64_t>((static_cast<uint64_t>(id) & ~uint64_t{LEVEL_GID_MASK}) |
                                  static_cast<uint64_t>(mapFirst + local));
      }
    }
  } catch (const Failure& failure) {
    // Failures inside the template carry paths within that file, so the file's name is put before
    // them and the whole is reported at the instance.
    fail(join(path, "template"), file + ": " + failure.message);
  }
  // Properties are held back here, so that merged still has the template's when the two lists are
  // joined below.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == "template" || it.key() == "properties") continue;
    merged[it.key()] = it.value();
  }
  // Properties by name: the instance's win, the template's others follow.
  const json* own = member(object, "properties");
  const json* inherited = member(merged, "properties");
  if (own != nullptr && own->is_array() && inherited != nullptr && inherited->is_array()) {
    // A copy, because inherited points into merged and must stay valid until the joined list is
    // stored.
    json properties = *own;
    for (const json& property : *inherited) {
      bool overridden = false;
      for (const json& mine : *own) {
        if (mine.is_object() && property.is_object() &&
            stringOr(mine, "name") == stringOr(property, "name"))
          overridden = true;
      }
      if (!overridden) properties.push_back(property);
    }
    merged["properties"] = std::move(properties);
  } else if (own != nullptr) {
    merged["properties"] = *own;
  }
  // The editor leaves a template's zero fields out of its XML.
  for (const char* key : {"x", "y"}) {
    if (member(merged, key) == nullptr) merged[key] = 0;
  }
  return merged;
}

}  // namespace level
}  // namespace veltrane
