// Prints a level's --check line, then every solid box as hexadecimal floats (x, y, width,
// height), one a line in tie order, then what drawing and a game read: the layers with their
// cells, the objects, the tilesets. Two files give the same level exactly when the outputs match.
#include <veltrane/Level.h>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace veltrane;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: levelBoxes LEVEL\n");
    return 2;
  }
  Level level{};
  std::string error;
  if (!Level_loadFile(&level, argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::printf("%s\n", Level_summary(&level, "level").c_str());
  for (const staticObject& s : level.staticObjects) {
    std::printf("%a %a %a %a\n", static_cast<double>(s.position.x),
                static_cast<double>(s.position.y), static_cast<double>(s.width),
                static_cast<double>(s.height));
  }
  for (const LevelLayer& layer : level.layers) {
    std::printf("layer %d \"%s\" visible %d opacity %a offset %a %a solid %d objects %d+%d\n",
                static_cast<int>(layer.kind), layer.name.c_str(), layer.visible ? 1 : 0,
                static_cast<double>(layer.opacity), static_cast<double>(layer.offset.x),
                static_cast<double>(layer.offset.y), layer.solid ? 1 : 0, layer.firstObject,
                layer.objectCount);
    for (const LevelTileChunk& chunk : layer.chunks) {
      // The cells as a hash: FNV-1a over the ids. A chunk without a tile draws nothing (and the
      // editor does not save it again), so it is left out.
      uint64_t hash = 1469598103934665603ull;
      bool empty = true;
      for (uint32_t gid : chunk.gids) {
        hash = (hash ^ gid) * 1099511628211ull;
        if (gid != 0) empty = false;
      }
      if (empty) continue;
      std::printf("  chunk %lld %lld %lldx%lld at %a %a cells %016llx\n",
                  static_cast<long long>(chunk.column), static_cast<long long>(chunk.row),
                  static_cast<long long>(chunk.columns), static_cast<long long>(chunk.rows),
                  static_cast<double>(chunk.topLeft.x), static_cast<double>(chunk.topLeft.y),
                  static_cast<unsigned long long>(hash));
    }
  }
  for (const LevelObject& object : level.objects) {
    std::printf("object %d \"%s\" \"%s\" shape %d at %a %a size %a %a gid %u layer %d\n", object.id,
                object.name.c_str(), object.type.c_str(), static_cast<int>(object.shape),
                static_cast<double>(object.position.x), static_cast<double>(object.position.y),
                static_cast<double>(object.width), static_cast<double>(object.height), object.gid,
                object.layer);
    for (const LevelProperty& property : object.properties) {
      std::printf("  %s %s %s\n", property.name.c_str(), property.type.c_str(),
                  property.text.c_str());
    }
  }
  for (const LevelTileset& tileset : level.tilesets) {
    std::printf("tileset %u \"%s\" %dx%d columns %d spacing %d margin %d offset %a %a image %s\n",
                tileset.firstGid, tileset.name.c_str(), tileset.tileWidth, tileset.tileHeight,
                tileset.columns, tileset.spacing, tileset.margin,
                static_cast<double>(tileset.offsetX), static_cast<double>(tileset.offsetY),
                tileset.image.c_str());
  }
  return 0;
}
