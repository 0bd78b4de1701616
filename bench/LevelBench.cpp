// The level loader on a seeded 2000 x 2000 maze held in memory (about two million wall boxes),
// as the editor would save it: a JSON array of tile ids, zlib-compressed base64 in JSON, and
// CSV in TMX. Loading includes the two passes, the tile layer's record and the start search.
#include <benchmark/benchmark.h>
#include <veltrane/Level.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "Maze.h"

using namespace veltrane;

namespace {

constexpr int SIDE = 2000;

// The maze is generated on the first call and kept, so every map form encodes the same walls from
// the same seed and later calls cost nothing.
const Maze& maze() {
  static Maze generated = [] {
    Maze m{};
    Maze_generate(&m, SIDE, SIDE, 7);
    return m;
  }();
  return generated;
}

// Writes 1 for a wall and 0 for a free tile in the maze's stored order. The separator goes only
// between ids, since JSON allows no comma after the last element.
std::string ids(const char* separator) {
  std::string out;
  out.reserve(maze().wall.size() * 2);
  for (size_t i = 0; i < maze().wall.size(); ++i) {
    if (i > 0) out += separator;
    out += maze().wall[i] != 0 ? '1' : '0';
  }
  return out;
}

std::string base64(const std::vector<unsigned char>& bytes) {
  static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit digits. Bytes past the end count as zero and
    // their digits become '='. A lone byte 1 gives the group 65536, whose digits are 0, 16 and two
    // pads: "AQ==".
    const uint32_t group = static_cast<uint32_t>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0u) |
                           (i + 2 < bytes.size() ? static_cast<uint32_t>(bytes[i + 2]) : 0u);
    out += DIGITS[group >> 18 & 63];
    out += DIGITS[group >> 12 & 63];
    out += i + 1 < bytes.size() ? DIGITS[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? DIGITS[group & 63] : '=';
  }
  return out;
}

// The layer argument is a run of JSON members without braces, pasted into the one layer object. It
// has to bring "data" and, for packed data, its encoding and compression.
std::string jsonMap(const std::string& layer) {
  const std::string side = std::to_string(SIDE);
  return R"({"type":"map","orientation":"orthogonal","width":)" + side + R"(,"height":)" + side +
         R"(,"tilewidth":16,"tileheight":16,"layers":[{"type":"tilelayer","width":)" + side +
         R"(,"height":)" + side + "," + layer + "}]}";
}

std::string jsonArray() { return jsonMap(R"("data":[)" + ids(",") + "]"); }

std::string jsonZlib() {
  std::vector<unsigned char> raw;
  for (uint8_t wall : maze().wall) {
    raw.push_back(wall);
    // Each tile id is stored as 32 bits, low byte first, so a wall value of 1 becomes the bytes 1,
    // 0, 0, 0.
    raw.insert(raw.end(), 3, 0);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(size);
  // On entry size is the buffer's capacity, on return the packed length. The resize after it drops
  // the unused tail, which would otherwise be encoded too.
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  return jsonMap(R"("encoding":"base64","compression":"zlib","data":")" + base64(packed) + "\"");
}

std::string tmxCsv() {
  const std::string side = std::to_string(SIDE);
  return "<map orientation=\"orthogonal\" width=\"" + side + "\" height=\"" + side +
         "\" tilewidth=\"16\" tileheight=\"16\"><layer width=\"" + side + "\" height=\"" + side +
         "\"><data encoding=\"csv\">" + ids(",") + "</data></layer></map>";
}

// The caller has built the map text before the loop starts, so only loading is timed, along with
// freeing each iteration's level.
void load(benchmark::State& state, const std::string& map) {
  for (auto _ : state) {
    Level level{};
    std::string error;
    if (!Level_loadMemory(&level, map.data(), map.size(), "maze", &error))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(level.staticObjects.data());
  }
  state.counters["boxes"] = 0.0;
  Level level{};
  std::string error;
  // The levels of the timed loop are gone by now, so one more load, outside the timing, supplies
  // the box count.
  Level_loadMemory(&level, map.data(), map.size(), "maze", &error);
  state.counters["boxes"] = static_cast<double>(level.staticObjects.size());
}

void BM_LoadMaze2000JsonArray(benchmark::State& state) { load(state, jsonArray()); }
void BM_LoadMaze2000JsonZlib(benchmark::State& state) { load(state, jsonZlib()); }
void BM_LoadMaze2000TmxCsv(benchmark::State& state) { load(state, tmxCsv()); }

BENCHMARK(BM_LoadMaze2000JsonArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMaze2000JsonZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMaze2000TmxCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
