// Writes the fuzzer's seed corpus: the collision system's table cases, in the fuzzer's input
// layout (see CollisionFuzzer.cpp). Usage: writeSeeds DIRECTORY
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Seed {
  const char* name;
  std::vector<float> values;  // moving box: x, y, velocity x, velocity y, width, height; statics
};

#define SQUARE 0.0f, 0.0f, 2.0f, 2.0f
#define FLOOR_A 0.0f, -1.0f, 2.0f, 1.0f
#define ARENA                                                                                   \
  -16.0f, -12.0f, 0.5f, 24.0f, 15.5f, -12.0f, 0.5f, 24.0f, -16.0f, -12.0f, 32.0f, 0.5f, -16.0f, \
      11.5f, 32.0f, 0.5f, 4.0f, -3.0f, 4.0f, 3.0f, -10.0f, -1.75f, 1.75f, 1.75f, -10.0f, 0.0f,  \
      1.75f, 1.75f, -1.75f, -8.0f, 1.75f, 1.75f, 0.0f, -8.0f, 1.75f, 1.75f

const Seed seeds[] = {
    {"left-face", {-2.0f, 0.5f, 1.5f, 0.0f, 1.0f, 1.0f, SQUARE}},
    {"right-face", {3.0f, 0.5f, -1.5f, 0.0f, 1.0f, 1.0f, SQUARE}},
    {"top-face", {0.5f, 3.0f, 0.0f, -1.5f, 1.0f, 1.0f, SQUARE}},
    {"slide-along-top", {0.5f, 2.0f, 0.75f, 0.0f, 1.0f, 1.0f, SQUARE}},
    {"resting-and-pushing", {-1.0f, 0.5f, 0.2f, 0.125f, 1.0f, 1.0f, SQUARE}},
    {"down-past-left-face", {-2.0f, 2.5f, 1.5f, -0.6f, 1.0f, 1.0f, SQUARE}},
    {"up-past-corner", {-2.0f, -3.0f, 2.5f, 2.5f, 1.0f, 1.0f, 0.0f, 0.0f, 2.0f, 3.0f}},
    {"falling-beside", {-2.5f, 1.5f, 0.0f, -2.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
    {"diagonal-to-left-face", {-2.5f, 1.5f, 2.0f, -2.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
    {"corner-to-corner", {-2.0f, -2.0f, 1.5f, 1.5f, 1.0f, 1.0f, SQUARE}},
    {"floor-seam", {0.75f, 0.0f, 0.375f, -0.125f, 1.0f, 1.0f, FLOOR_A, 2.0f, -1.0f, 2.0f, 1.0f}},
    {"floor-and-step", {1.25f, 0.25f, 0.5f, -0.5f, 1.0f, 1.0f, FLOOR_A, 2.5f, 0.0f, 0.5f, 0.25f}},
    {"corner-of-two-walls",
     {-0.05f, -0.05f, 0.125f, 0.125f, 1.0f, 1.0f, 1.0f, -10.0f, 1.0f, 20.0f, -10.0f, 1.0f, 20.0f,
      1.0f}},
    {"arena", {-0.5f, -0.5f, 0.125f, 0.125f, 1.0f, 1.0f, ARENA}},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : seeds) {
    const std::string path = std::string(argv[1]) + "/" + seed.name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr ||
        std::fwrite(seed.values.data(), sizeof(float), seed.values.size(), file) !=
            seed.values.size() ||
        std::fclose(file) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
