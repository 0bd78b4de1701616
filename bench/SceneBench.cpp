// A frame's tiles on maps of growing size: the cost of finding and adding the tiles in view
// should not grow with the map. Each map has two layers with a tile in every cell (a floor and a
// checkered wall layer), drawn from one 32 x 16 sheet; the view, 32 x 24 units as an 800 x 600
// window shows, moves to a new place every frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "view/LevelDrawing.h"

using namespace veltrane;

namespace {

bool fakePicture(Image* out, const char*, std::string*) {
  *out = Image{32, 16, {}};
  return true;
}

struct tiledMap {
  Level level;
  LevelDrawing drawing;
  Scene scene;
};

void makeMap(tiledMap* map, int side) {
  map->level = Level{};
  map->level.tileWidth = 16.0f;
  map->level.tileHeight = 16.0f;
  map->level.tilesets.push_back(LevelTileset{});
  LevelTileset& tileset = map->level.tilesets.back();
  tileset.firstGid = 1;
  tileset.tileCount = 2;
  tileset.tileWidth = 16;
  tileset.tileHeight = 16;
  tileset.columns = 2;
  tileset.image = "tiles.png";
  tileset.imageWidth = 32;
  tileset.imageHeight = 16;
  for (int layer = 0; layer < 2; ++layer) {
    LevelLayer record{};
    record.kind = LEVEL_LAYER_TILES;
    record.visible = true;
    record.opacity = 1.0f;
    LevelTileChunk chunk{};
    chunk.columns = side;
    chunk.rows = side;
    chunk.topLeft = Vector2{-0.5f * static_cast<float>(side), 0.5f * static_cast<float>(side)};
    chunk.gids.resize(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (size_t i = 0; i < chunk.gids.size(); ++i) {
      chunk.gids[i] = layer == 0 ? 2u : static_cast<uint32_t>((i + i / side) % 2);
    }
    record.chunks.push_back(std::move(chunk));
    map->level.layers.push_back(std::move(record));
  }
  std::vector<std::string> warnings;
  LevelDrawing_build(&map->drawing, &map->level, fakePicture, &warnings);
  Scene_reserveFor(&map->scene, &map->drawing);
}

void BM_LevelTilesFrame(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  tiledMap map;
  makeMap(&map, side);
  const Bounds bounds{-0.5f * side, -0.5f * side, 0.5f * side, 0.5f * side};
  uint32_t seed = 12345u;
  size_t tiles = 0;
  for (auto _ : state) {
    // A new place each frame, anywhere in the map.
    seed = seed * 1664525u + 1013904223u;
    const float x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * side;
    seed = seed * 1664525u + 1013904223u;
    const float y = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * side;
    Scene_begin(&map.scene, View_follow(800, 600, bounds, Vector2{x, y}));
    Scene_addLevelTiles(&map.scene, &map.drawing);
    tiles += map.scene.tiles.size();
    benchmark::DoNotOptimize(map.scene.tiles.data());
  }
  state.counters["tiles"] =
      benchmark::Counter(static_cast<double>(tiles) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LevelTilesFrame)->Arg(32)->Arg(256)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
