// The loader's public face: a file or a buffer in, a level or one line out.
#include <veltrane/Level.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "Parts.h"

namespace veltrane {

namespace {

bool loadGuarded(Level* self, const std::string& text, const std::string& name,
                 std::string* error) {
  *self = Level{};
  try {
    level::Documents documents;
    level::Documents_enter(&documents, name);
    const level::json root = level::Documents_parse(text, level::DOCUMENT_MAP);
    level::MapBuilder_build(self, root, name, &documents);
    return true;
  } catch (const level::Failure& failure) {
    *error = name + ": " + failure.message;
  } catch (const std::bad_alloc&) {
    *error = name + ": not enough memory to load the level";
  } catch (const level::json::exception& e) {
    *error = name + ": " + e.what();
  }
  *self = Level{};
  return false;
}

}  // namespace

bool Level_loadMemory(Level* self, const char* data, size_t size, const char* name,
                      std::string* error) {
  return loadGuarded(self, std::string(data, size), name, error);
}

bool Level_loadFile(Level* self, const char* path, std::string* error) {
  *self = Level{};
  std::string text;
  std::string problem;
  if (!level::Documents_readFile(path, &text, &problem)) {
    *error = std::string(path) + ": " + problem;
    return false;
  }
  return loadGuarded(self, text, path, error);
}

std::string Level_formatNumber(float value) {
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
  const Vector2 centre{self->start.x + 0.5f, self->start.y + 0.5f};
  return std::string(name) + ": " + std::to_string(self->staticObjects.size()) + " boxes, start (" +
         Level_formatNumber(centre.x) + ", " + Level_formatNumber(centre.y) + "), bounds (" +
         Level_formatNumber(self->bounds.left) + ", " + Level_formatNumber(self->bounds.bottom) +
         ") to (" + Level_formatNumber(self->bounds.right) + ", " +
         Level_formatNumber(self->bounds.top) + ")";
}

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
  return static_cast<float>(property->number);
}

int Level_intProperty(const std::vector<LevelProperty>& properties, const char* name,
                      int fallback) {
  const LevelProperty* property = Level_findProperty(properties, name);
  if (property == nullptr || (property->type != "int" && property->type != "float") ||
      !(std::fabs(property->number) < 2147483647.0))
    return fallback;
  return static_cast<int>(property->number);
}

const LevelTileset* Level_tilesetOf(const Level* self, uint32_t gid) {
  const uint32_t id = gid & LEVEL_GID_MASK;
  const LevelTileset* found = nullptr;
  for (const LevelTileset& tileset : self->tilesets) {
    if (id != 0 && tileset.firstGid <= id) found = &tileset;
  }
  return found;
}

}  // namespace veltrane
