// Prints a level's --check line, then every solid box as hexadecimal floats (x, y, width,
// height), one a line in tie order: two files give the same level exactly when the outputs match.
#include <veltrane/Level.h>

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
  return 0;
}
