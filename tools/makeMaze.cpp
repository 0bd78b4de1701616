// Writes a seeded maze of any size as a Tiled JSON map: one tile layer of walls, marked solid,
// with the same maze for the same seed on every machine.
// Usage: makeMaze [--zlib] [--floor] WIDTH HEIGHT SEED FILE
//   --zlib   store the tiles as zlib-compressed base64 instead of a JSON array
//   --floor  put a floor layer under the walls, a tile in every cell: the most a map can draw
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Maze.h"

namespace {

const char USAGE[] =
    "usage: makeMaze [--zlib] [--floor] WIDTH HEIGHT SEED FILE\n"
    "Writes a WIDTH x HEIGHT tile maze (each at least 3) grown from SEED to FILE as a Tiled map.\n"
    "  --zlib   store the tiles as zlib-compressed base64 rather than a JSON array\n"
    "  --floor  put a floor layer, a tile in every cell, under the walls\n";

bool parseNumber(const char* text, long long low, long long high, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

std::string base64(const std::vector<unsigned char>& bytes) {
  static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t b0 = bytes[i];
    const uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0u;
    const uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0u;
    const uint32_t group = b0 << 16 | b1 << 8 | b2;
    out += DIGITS[group >> 18 & 63];
    out += DIGITS[group >> 12 & 63];
    out += i + 1 < bytes.size() ? DIGITS[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? DIGITS[group & 63] : '=';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool zlib = false;
  bool floor = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; ++first) {
    if (std::strcmp(argv[first], "--zlib") == 0) {
      zlib = true;
    } else if (std::strcmp(argv[first], "--floor") == 0) {
      floor = true;
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  long long width = 0;
  long long height = 0;
  long long seed = 0;
  // 4096 x 4096 tiles is the most boxes a level may hold.
  if (argc - first != 4 || !parseNumber(argv[first], 3, 4096, &width) ||
      !parseNumber(argv[first + 1], 3, 4096, &height) ||
      !parseNumber(argv[first + 2], 0, 4294967295LL, &seed)) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const char* path = argv[first + 3];
  Maze maze{};
  Maze_generate(&maze, static_cast<int>(width), static_cast<int>(height),
                static_cast<uint32_t>(seed));

  nlohmann::json layer = {
      {"id", 1},
      {"name", "walls"},
      {"type", "tilelayer"},
      {"x", 0},
      {"y", 0},
      {"width", maze.width},
      {"height", maze.height},
      {"opacity", 1},
      {"visible", true},
      {"properties", {{{"name", "collides"}, {"type", "bool"}, {"value", true}}}},
  };
  if (zlib) {
    std::vector<unsigned char> raw(maze.wall.size() * 4, 0);
    for (size_t i = 0; i < maze.wall.size(); ++i) raw[i * 4] = maze.wall[i];
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
      std::fprintf(stderr, "makeMaze: zlib could not compress the tiles\n");
      return 1;
    }
    packed.resize(size);
    layer["encoding"] = "base64";
    layer["compression"] = "zlib";
    layer["data"] = base64(packed);
  } else {
    layer["data"] = maze.wall;
  }
  nlohmann::json layers = nlohmann::json::array();
  if (floor) {
    layers.push_back({
        {"id", 2},
        {"name", "floor"},
        {"type", "tilelayer"},
        {"x", 0},
        {"y", 0},
        {"width", maze.width},
        {"height", maze.height},
        {"opacity", 1},
        {"visible", true},
        {"data", std::vector<int>(maze.wall.size(), 2)},
    });
  }
  layers.push_back(layer);
  // Tile 1 is the wall, tile 2 the floor, from levels/tiles.png: with a copy of it beside the
  // map, the map is drawn with those tiles; without one, with boxes, after a warning.
  const nlohmann::json map = {
      {"type", "map"},
      {"version", "1.10"},
      {"orientation", "orthogonal"},
      {"renderorder", "right-down"},
      {"infinite", false},
      {"width", maze.width},
      {"height", maze.height},
      {"tilewidth", 16},
      {"tileheight", 16},
      {"nextlayerid", 3},
      {"nextobjectid", 1},
      {"layers", layers},
      {"tilesets",
       {{{"firstgid", 1},
         {"name", "walls"},
         {"image", "tiles.png"},
         {"imagewidth", 32},
         {"imageheight", 16},
         {"tilewidth", 16},
         {"tileheight", 16},
         {"columns", 2},
         {"tilecount", 2},
         {"margin", 0},
         {"spacing", 0}}}},
  };
  std::ofstream file(path, std::ios::binary);
  file << map.dump() << '\n';
  file.close();
  if (!file) {
    std::fprintf(stderr, "makeMaze: cannot write %s\n", path);
    return 1;
  }
  return 0;
}
