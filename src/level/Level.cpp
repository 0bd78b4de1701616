// The loader's public face: a file or a buffer in, a level or one line out.
#include <veltrane/Level.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "Parts.h"

namespace veltrane {

namespace {

// "FILE.ldtk#Identifier" names one level of a project; any other name is a file.
void splitLevelName(const std::string& path, std::string* file, std::string* identifier) {
  // The first ".ldtk#" splits the name: "maps/world.ldtk#Cave" gives the file "maps/world.ldtk"
  // (mark + 5 keeps the extension) and the identifier "Cave" (mark + 6 steps over the '#').
  const size_t mark = path.find(".ldtk#");
  // A name that begins with ".ldtk#" has nothing before the extension, so it is left whole as a
  // plain file name.
  if (mark != std::string::npos && mark > 0) {
    *file = path.substr(0, mark + 5);
    *identifier = path.substr(mark + 6);
    return;
  }
  *file = path;
  identifier->clear();
}

// Both loaders end here. The readers report trouble by throwing, and this is where a throw becomes
// a return value: on false, error holds one line that starts with the name, and self is an empty
// level again, however far the reader had filled it. Only the three exception types below are
// turned into messages.
bool loadGuarded(Level* self, const std::string& text, const std::string& name,
                 const std::string& identifier, std::string* error) {
  *self = Level{};
  try {
    level::Documents documents{};
    level::Documents_enter(&documents, name);
    const level::json root = level::Documents_parse(&documents, text, level::DOCUMENT_MAP);
    if (level::LdtkReader_isProject(root)) {
      // The content decides between the two readers, not the extension, so a file called .ldtk
      // that holds a map goes to the map reader unless a level was named.
      level::LdtkReader_build(self, root, name, identifier, &documents);
    } else {
      if (!identifier.empty()) {
        level::fail("", level::quoted("#" + identifier) +
                            " names a level of an LDtk project, but the file is not one");
      }
      if (level::LdtkReader_isLevelFile(root)) {
        level::fail("", "this is one level of an LDtk project; open the project (.ldtk) instead");
      }
      level::MapBuilder_build(self, root, name, &documents);
    }
    // Warnings can quote names from the file, line breaks included. They are flattened once here,
    // whichever reader wrote them.
    for (std::string& warning : self->warnings) warning = Level_oneLine(warning);
    return true;
  } catch (const level::Failure& failure) {
    *error = name + ": " + failure.message;
  } catch (const std::bad_alloc&) {
    *error = name + ": not enough memory to load the level";
  } catch (const level::json::exception& e) {
    *error = name + ": " + e.what();
  }
  *error = Level_oneLine(*error);
  *self = Level{};
  return false;
}

}  // namespace

// The length is explicit, so data needs no terminator and may hold zero bytes. name must not be
// null; no file is opened under it here, but a "#Identifier" in it still picks the level out of
// the project in the buffer.
bool Level_loadMemory(Level* self, const char* data, size_t size, const char* name,
                      std::string* error) {
  std::string file;
  std::string identifier;
  splitLevelName(name, &file, &identifier);
  return loadGuarded(self, std::string(data, size), file, identifier, error);
}

// The level is emptied before the file is read, because a read failure returns without reaching
// loadGuarded, which does the same for the later failures.
bool Level_loadFile(Level* self, const char* path, std::string* error) {
  *self = Level{};
  std::string file;
  std::string identifier;
  splitLevelName(path, &file, &identifier);
  std::string text;
  std::string problem;
  if (!level::Documents_readFile(file, &text, &problem)) {
    *error = Level_oneLine(file + ": " + problem);
    return false;
  }
  return loadGuarded(self, text, file, identifier, error);
}

// Escapes control bytes so that text from a file cannot break a line of output. Bytes from 0x80 up
// pass unchanged, which keeps UTF-8 names readable. A backslash is not escaped, so the result
// cannot be turned back into the original with certainty.
std::string Level_oneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative, fail
    // the test against 0x20 and be escaped.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[8] = "";
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

// Gives the shortest text, from six digits up, that reads back as the same float. 0.1f stops at
// six digits as "0.1"; 16777216 comes back changed from six and seven digits and is printed with
// eight.
std::string Level_formatNumber(float value) {
  // Negative zero compares equal to zero, so it also prints as "0" and not as "-0".
  if (value == 0.0f) return "0";
  char text[32] = "";
  // From six digits, as %g prints, so that 500 reads 500 and not 5e+02; nine always round-trip.
  for (int precision = 6; precision <= 9; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

std::string Level_summary(const Level* self, const char* name) {
  // The stored start is the lower left corner of a box one unit wide, and the line shows its
  // centre: a start of (3, 4) prints as (3.5, 4.5).
  const Vector2 centre{self->start.x + 0.5f, self->start.y + 0.5f};
  return Level_oneLine(name) + ": " + std::to_string(self->staticObjects.size()) +
         " boxes, start (" + Level_formatNumber(centre.x) + ", " + Level_formatNumber(centre.y) +
         "), bounds (" + Level_formatNumber(self->bounds.left) + ", " +
         Level_formatNumber(self->bounds.bottom) + ") to (" +
         Level_formatNumber(self->bounds.right) + ", " + Level_formatNumber(self->bounds.top) + ")";
}

// Adds one summary line for a map or a named level, and one for each level when the path names a
// whole project. self must already be loaded from path. On false, the lines and warnings gathered
// before the failing level stay in the vectors.
bool Level_checkLines(const Level* self, const char* path, std::vector<std::string>* lines,
                      std::vector<std::string>* warnings, std::string* error) {
  std::string file;
  std::string identifier;
  splitLevelName(path, &file, &identifier);
  if (self->projectLevels.empty() || !identifier.empty()) {
    lines->push_back(Level_summary(self, path));
    return true;
  }
  for (size_t i = 0; i < self->projectLevels.size(); ++i) {
    const std::string name = file + "#" + Level_oneLine(self->projectLevels[i]);
    // self stands for the first level of the project, so only the others are loaded from the file.
    // Its own warnings are not copied, as the caller already has them in self.
    if (i == 0) {
      lines->push_back(Level_summary(self, name.c_str()));
      continue;
    }
    Level other{};
    // Loading uses the identifier as the project spells it; the flattened name above is for
    // display and might not match.
    if (!Level_loadFile(&other, (file + "#" + self->projectLevels[i]).c_str(), error)) return false;
    warnings->insert(warnings->end(), other.warnings.begin(), other.warnings.end());
    lines->push_back(Level_summary(&other, name.c_str()));
  }
  return true;
}

// The first property of that name wins when there are duplicates. The pointer refers into the
// vector, so it lasts only until the vector changes.
const LevelProperty* Level_findProperty(const std::vector<LevelProperty>& properties,
                                        const char* name) {
  for (const LevelProperty& property : properties) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

// The text must match exactly: "True" or "1" gives the fallback, as does a missing property or one
// of another type.
bool Level_boolProperty(const std::vector<LevelProperty>& properties, const char* name,
                        bool fallback) {
  const LevelProperty* property = Level_findProperty(properties, name);
  // Older files wrote bools as the strings "true" and "false".
  if (property == nullptr || (property->type != "bool" && property->type != "string"))
    return fallback;
  if (property->text == "true") return true;
  if (property->text == "false") return false;
  return fallback;
}

float Level_floatProperty(const std::vector<LevelProperty>& properties, const char* name,
                          float fallback) {
  const LevelProperty* property = Level_findProperty(properties, name);
  if (property == nullptr || (property->type != "int" && property->type != "float"))
    return fallback;
  // Beyond a float's range reads as its largest, never as an infinity.
  if (!(std::fabs(property->number) <= static_cast<double>(FLT_MAX)))
    return property->number > 0.0 ? FLT_MAX : -FLT_MAX;
  // The value is within a float's range by now, so the cast is well defined; 1e300 has already
  // returned as FLT_MAX.
  return static_cast<float>(property->number);
}

// Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. Unlike the float version it
// does not clamp: a magnitude of 2147483647 or more gives the fallback.
int Level_intProperty(const std::vector<LevelProperty>& properties, const char* name,
                      int fallback) {
  const LevelProperty* property = Level_findProperty(properties, name);
  // The negated comparison also sends a NaN to the fallback, before the cast that could not
  // represent it.
  if (property == nullptr || (property->type != "int" && property->type != "float") ||
      !(std::fabs(property->number) < 2147483647.0))
    return fallback;
  return static_cast<int>(property->number);
}

// Takes the last tileset whose first id is not above the wanted one. With first ids 1 and 101, id
// 100 belongs to the first and 101 to the second. The end of a tileset is not checked, so an id
// past its last tile still returns it.
const LevelTileset* Level_tilesetOf(const Level* self, uint32_t gid) {
  const uint32_t id = gid & LEVEL_GID_MASK;
  if (id == 0) return nullptr;
  // The tilesets are sorted by first id, and no two share one.
  auto after = std::upper_bound(
      self->tilesets.begin(), self->tilesets.end(), id,
      [](uint32_t wanted, const LevelTileset& tileset) { return wanted < tileset.firstGid; });
  return after == self->tilesets.begin() ? nullptr : &*(after - 1);
}

// Null means that the tileset keeps no record for this tile, or that there is no tileset. The
// search needs tiles sorted by id, and those ids count from the tileset's first: gid 105 in a
// tileset starting at 101 looks for tile 4.
const LevelTile* Level_tileOf(const Level* self, uint32_t gid) {
  const LevelTileset* tileset = Level_tilesetOf(self, gid);
  if (tileset == nullptr) return nullptr;
  const int id = static_cast<int>((gid & LEVEL_GID_MASK) - tileset->firstGid);
  auto it = std::lower_bound(tileset->tiles.begin(), tileset->tiles.end(), id,
                             [](const LevelTile& tile, int wanted) { return tile.id < wanted; });
  return it != tileset->tiles.end() && it->id == id ? &*it : nullptr;
}

}  // namespace veltrane
