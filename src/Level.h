#pragma once
// A level: a map saved by the Tiled editor as JSON, turned into the static boxes, the start and
// the bounds the simulation and the view need, or into one line that says what is wrong with it.
// No window, no GL; docs/levels.md describes how a map becomes a world.
#include <cstddef>
#include <string>
#include <vector>

#include <veltrane/CollisionSystem.h>
#include "Scene.h"

namespace veltrane {

// The most static boxes a level may have: 4096 x 4096 tiles' worth.
static const int LEVEL_MAX_BOXES = 16777216;

// A loaded level.
struct Level {
  std::vector<staticObject> staticObjects;  // the solid boxes, in tie order
  Vector2 start;                            // bottom-left corner of the 1 x 1 box at the start
  Bounds bounds;                            // the map's rectangle, extended over every solid box
  std::vector<std::string> warnings;        // lines for standard error: skipped objects, notes
};

// Loads the map file at path. On failure returns false with one line, naming path, in error.
bool Level_loadFile(Level* self, const char* path, std::string* error);

// Loads a map held in memory; name stands for the file in the error and warning lines.
bool Level_loadMemory(Level* self, const char* data, size_t size, const char* name,
                      std::string* error);

// value as --check prints it: %g, with more digits (up to nine) only where needed to read back.
std::string Level_formatNumber(float value);

// The --check line: "NAME: N boxes, start (X, Y), bounds (LEFT, BOTTOM) to (RIGHT, TOP)".
std::string Level_summary(const Level* self, const char* name);

}  // namespace veltrane
