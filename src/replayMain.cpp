// The headless replay on its own, with no window system and no GL: the program that the builds
// for other compilers, processors and systems are made of.
// Usage: veltraneReplay --replay FILE --headless [--every-step]
// --every-step also prints each step's state, for finding the first step where two builds part.
#include <cstdio>
#include <cstring>

#include "Demo.h"

using namespace veltrane;

int main(int argc, char** argv) {
  const char* path = nullptr;
  bool headless = false;
  bool everyStep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--replay") == 0 && i + 1 < argc && path == nullptr) {
      path = argv[++i];
    } else if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--every-step") == 0) {
      everyStep = true;
    } else {
      path = nullptr;
      headless = false;
      break;
    }
  }
  if (path == nullptr || !headless) {
    std::fputs("usage: veltraneReplay --replay FILE --headless\n", stderr);
    return 2;
  }
  return Demo_runHeadless(path, everyStep, stdout, stderr);
}
