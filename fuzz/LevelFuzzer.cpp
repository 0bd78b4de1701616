// Feeds arbitrary bytes to the level loader as a map file, JSON or TMX as the content says, and
// to the tile data decoders on their own. Any input at all must return without crashing,
// hanging or allocating without bound. A refusal must be one line naming the file; a level that
// loads must hold at most the limit of boxes, each finite with a positive size, inside its
// bounds, with the start clear of every box; decoded tile data must be exactly the cells' size.
// A level that loads is then drawn, with pictures of sizes made up from their paths (up to the
// largest a picture may be, no pixels held), which must stay within the pixel limit together,
// and built into a collision world.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <veltrane/CollisionWorld.h>
#include <veltrane/Level.h>

#include "level/Parts.h"
#include "view/LevelDrawing.h"

using namespace veltrane;

namespace {

[[noreturn]] void violated(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property violated: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool finite(float value) { return std::isfinite(value); }

// The input as tile data of a few cells in every encoding: decoded exactly or refused.
void decodeTileData(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size > 4096 ? 4096 : size);
  const uint64_t cells = size > 0 ? data[0] % 64 : 0;
  for (const char* compression : {"", "zlib", "gzip", "zstd"}) {
    try {
      const std::vector<uint8_t> bytes =
          level::TileData_decodeBase64(text, compression, cells, "data", "compression");
      if (bytes.size() != cells * 4) violated("decoded tile data of the wrong size", compression);
    } catch (const level::Failure& failure) {
      if (failure.message.find('\n') != std::string::npos)
        violated("a tile data error is not one line", failure.message);
    }
  }
  try {
    if (level::TileData_csv(text, "data").size() % 4 != 0) violated("CSV ids", "not 4 bytes each");
  } catch (const level::Failure&) {
  }
}

// A picture's size from its path, as if the file held it; its pixels are not kept.
bool madeUpPicture(Image* out, const char* path, std::string* error) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const char* c = path; *c != '\0'; ++c)
    hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001b3u;
  if (hash % 7 == 0) {
    *error = std::string(path) + ": cannot be read";
    return false;
  }
  *out = Image{1 + static_cast<int>(hash % IMAGE_MAX_SIDE),
               1 + static_cast<int>((hash >> 20) % IMAGE_MAX_SIDE),
               {}};
  return true;
}

void drawAndBuild(const Level& level) {
  LevelDrawing drawing{};
  std::vector<std::string> warnings;
  LevelDrawing_build(&drawing, &level, madeUpPicture, &warnings);
  int64_t pixels = 0;
  for (const levelTexture& texture : drawing.textures)
    pixels += int64_t{texture.image.width} * texture.image.height;
  if (pixels > LEVEL_DRAWING_MAX_PIXELS)
    violated("pictures past the limit", std::to_string(pixels));
  for (const std::string& warning : warnings) {
    if (Level_oneLine(warning).find('\n') != std::string::npos)
      violated("a drawing warning is not one line", warning);
  }
  const LevelWorldFilter filter{{"walker"}, {"pickup"}, {"platform"}};
  CollisionWorld world{};
  LevelWorld placed{};
  Level_buildWorld(&level, &filter, &world, &placed);
  if (placed.boxOfSolid.size() != level.staticObjects.size())
    violated("the world's boxes", "not one entry per solid box");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeTileData(data, size);
  Level level{};
  std::string error;
  const char* name = "fuzz.tmj";
  if (!Level_loadMemory(&level, reinterpret_cast<const char*>(data), size, name, &error)) {
    if (error.rfind("fuzz.tmj: ", 0) != 0) violated("the error does not name the file", error);
    if (error.find('\n') != std::string::npos) violated("the error is not one line", error);
    if (!level.staticObjects.empty()) violated("a refused level kept boxes", error);
    return 0;
  }
  for (const std::string& warning : level.warnings) {
    // A project's warnings name the file and the level: fuzz.tmj#Identifier.
    if ((warning.rfind("fuzz.tmj: ", 0) != 0 && warning.rfind("fuzz.tmj#", 0) != 0) ||
        warning.find('\n') != std::string::npos) {
      violated("a warning is not one line naming the file", warning);
    }
  }
  if (level.staticObjects.size() > static_cast<size_t>(LEVEL_MAX_BOXES)) {
    violated("more boxes than the limit", std::to_string(level.staticObjects.size()));
  }
  const Bounds b = level.bounds;
  if (!finite(b.left) || !finite(b.bottom) || !finite(b.right) || !finite(b.top) ||
      b.left > b.right || b.bottom > b.top) {
    violated("bounds", Level_summary(&level, name));
  }
  const staticObject start{level.start, 1.0f, 1.0f};
  if (!finite(start.position.x) || !finite(start.position.y)) {
    violated("start", Level_summary(&level, name));
  }
  for (const staticObject& s : level.staticObjects) {
    if (!finite(s.position.x) || !finite(s.position.y) || !finite(s.width) || !finite(s.height) ||
        !(s.width > 0.0f) || !(s.height > 0.0f)) {
      violated("a box is not finite with a positive size", Level_summary(&level, name));
    }
    if (s.position.x < b.left || s.position.y < b.bottom || s.position.x + s.width > b.right ||
        s.position.y + s.height > b.top) {
      violated("a box outside the bounds", Level_summary(&level, name));
    }
    if (start.position.x < s.position.x + s.width && start.position.x + 1.0f > s.position.x &&
        start.position.y < s.position.y + s.height && start.position.y + 1.0f > s.position.y) {
      violated("the start overlaps a box", Level_summary(&level, name));
    }
  }
  drawAndBuild(level);
  return 0;
}
