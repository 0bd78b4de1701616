// The headless replay on its own, with no window system and no GL: the program that the builds
// for other compilers, processors and systems are made of.
// Usage: veltraneReplay --replay FILE --headless [--every-step] [--crowd N [--threads T]]
//        [--sync-test N]
// --every-step also prints each step's state, for finding the first step where two builds part.
// --crowd N plays the recording among N movers and also prints the hash of every mover's end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/Demo.h"
#include "net/Rollback.h"

using namespace veltrane;

// A count from 1 to 100,000,000, all of text; 0 for anything else.
static int32_t countOf(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= 1 && value <= 100000000
             ? static_cast<int32_t>(value)
             : 0;
}

int main(int argc, char** argv) {
  Demo_printCollisionMessages();
  const char* path = nullptr;
  bool headless = false;
  bool everyStep = false;
  int32_t crowd = 0;
  int32_t threads = 0;
  int32_t syncTest = 0;
  bool usable = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--replay") == 0 && i + 1 < argc && path == nullptr) {
      path = argv[++i];
    } else if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--every-step") == 0) {
      everyStep = true;
    } else if (std::strcmp(argv[i], "--crowd") == 0 && i + 1 < argc) {
      crowd = countOf(argv[++i]);
      usable = usable && crowd != 0;
    } else if (std::strcmp(argv[i], "--sync-test") == 0 && i + 1 < argc) {
      syncTest = countOf(argv[++i]);
      usable = usable && syncTest >= 1 && syncTest <= ROLLBACK_MAX_STEPS;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = countOf(argv[++i]);
      usable = usable && threads != 0;
    } else {
      path = nullptr;
      headless = false;
      break;
    }
  }
  if (path == nullptr || !headless || !usable || (threads != 0 && crowd == 0)) {
    std::fputs(
        "usage: veltraneReplay --replay FILE --headless [--crowd N [--threads T]] "
        "[--sync-test N]\n",
        stderr);
    return 2;
  }
  if (syncTest != 0 && !everyStep) {
    return Rollback_runSyncTest(path, syncTest, crowd, threads, stdout, stderr);
  }
  return Demo_runHeadlessCrowd(path, everyStep, crowd, threads, stdout, stderr);
}
