#pragma once
// The command line: the program's own options, with freeglut's passed through untouched.
#include <cstddef>
#include <cstdint>

namespace veltrane {

// What the command line asks for.
struct Options {
  bool help;           // --help: print the usage and exit
  bool check;          // --check: load and validate the level, print a summary, open no window
  bool headless;       // --headless: replay without a window as fast as possible
  const char* level;   // the map file to play, or null for the built-in arena
  const char* record;  // --record FILE: write the run's steering to FILE, or null
  const char* replay;  // --replay FILE: play the recording in FILE, or null
  int32_t crowd;       // --crowd N: N movers, the player's box among them; 0 without a crowd
  int32_t threads;     // --threads N: the crowd's world steps on N threads; 0 when not given
};

// The usage text, for --help and after a usage error.
extern const char OPTIONS_USAGE[];

// Reads argv. On a usage error returns false with a one-line reason in error.
bool Options_parse(Options* self, int argc, char** argv, char* error, size_t errorSize);

}  // namespace veltrane
