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
  int32_t syncTest;    // --sync-test N: every step, step again from N steps before; 0 without
  int32_t hostPort;    // --host PORT: wait for the other player on UDP PORT; 0 without
  const char* join;    // --join HOST:PORT: play with the host there, or null
  int32_t joinPort;    // the PORT of --join
  const char* inputs;  // --inputs FILE: with --headless, this side's intents from FILE, or null
  int32_t netDelay;    // --net-delay MS: hold each outgoing packet MS milliseconds; 0 without
  int32_t netLoss;     // --net-loss PERCENT: drop outgoing packets at random; 0 without
  int32_t netSeed;     // --net-seed N: what the drops are drawn from; 1 unless given
};

// The usage text, for --help and after a usage error.
extern const char OPTIONS_USAGE[];

// Reads argv. On a usage error returns false with a one-line reason in error.
bool Options_parse(Options* self, int argc, char** argv, char* error, size_t errorSize);

}  // namespace veltrane
