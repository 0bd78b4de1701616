/*
 * Turns argv into an Options in two stages. A single pass over the arguments fills the fields and
 * stops at the first malformed, repeated or unknown one; the combinations are checked only
 * afterwards, so the order in which options are typed does not matter. Null pointers and zero
 * counts stand for "not given", and both the duplicate checks and the combination checks rely on
 * that. Window-system options are recognised only to be stepped over, and argv itself is never
 * changed.
 */
#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltrane {

// A const array at namespace scope is private to its file by default; the extern declaration in
// Options.h is what lets other files link to it.
const char OPTIONS_USAGE[] =
    "usage: veltrane [LEVEL]\n"
    "       veltrane --check LEVEL\n"
    "       veltrane --record FILE [LEVEL]\n"
    "       veltrane --replay FILE [--headless]\n"
    "       veltrane --crowd N [--threads T] [LEVEL | --replay FILE [--headless]]\n"
    "       veltrane --help\n"
    "\n"
    "Steer the green box with the arrow keys; on a platformer's map Space or Up jumps and\n"
    "Down drops through a one-way platform. F1 shows how the collisions are resolved.\n"
    "LEVEL is a map saved by the Tiled editor, as JSON (.tmj or .json) or as TMX (.tmx),\n"
    "or an LDtk project (FILE.ldtk plays its first level, FILE.ldtk#Identifier the one\n"
    "named); without one the built-in arena is played.\n"
    "\n"
    "  --check LEVEL    load and validate LEVEL, print a summary line (one per level of a\n"
    "                   project), open no window\n"
    "  --record FILE    write the run's steering to FILE as it is played\n"
    "  --replay FILE    play the recording in FILE; when it ends, the keys take over\n"
    "  --headless       with --replay: no window, run every step at once and print the result\n"
    "  --crowd N        N boxes on the level's free tiles, yours among them, the others\n"
    "                   walking at random from a fixed seed\n"
    "  --threads T      with --crowd: step the crowd on T threads (the same result on any)\n"
    "  --help           print this text\n"
    "\n"
    "The window system's own options (-display, -geometry, ...) work as usual.\n";

// freeglut's options, which glutInit consumes: those that take a value, then those that do not.
static const char* const GLUT_OPTIONS_WITH_VALUE[] = {"-display", "-geometry"};
// The lengths of both tables are written out as 2 and 5 where Options_parse calls isOneOf, so
// adding an entry means changing the number there too.
static const char* const GLUT_FLAGS[] = {"-direct", "-indirect", "-iconic", "-gldebug", "-sync"};

// The largest crowd and thread count accepted: far beyond any level's free tiles or any machine.
static const long OPTIONS_MAX_CROWD = 100000000;
static const long OPTIONS_MAX_THREADS = 1024;

// A whole number from 1 to most, all of text; false otherwise.
static bool parseCount(const char* text, long most, int32_t* out) {
  // strtol leaves end at the first character it did not use: "12x" stops at the x and is refused,
  // and an empty text leaves end equal to text.
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // A number too large for long comes back as LONG_MAX, which exceeds either limit and is refused
  // here. Both limits also fit in 32 bits, so the cast below loses nothing. On failure out keeps
  // its old value.
  if (end == text || *end != '\0' || text[0] == '-' || text[0] == '+' || value < 1 ||
      value > most) {
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

static bool isOneOf(const char* argument, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(argument, names[i]) == 0) {
      return true;
    }
  }
  return false;
}

// The level, record and replay pointers point into argv and are not copied, so argv's strings must
// outlive self. After a failure self may be partly filled; error is written only on failure.
bool Options_parse(Options* self, int argc, char** argv, char* error, size_t errorSize) {
  *self = Options{false, false, false, nullptr, nullptr, nullptr, 0, 0};
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      self->help = true;
    } else if (std::strcmp(argument, "--check") == 0) {
      self->check = true;
    } else if (std::strcmp(argument, "--headless") == 0) {
      self->headless = true;
    } else if (std::strcmp(argument, "--record") == 0 || std::strcmp(argument, "--replay") == 0) {
      if (!hasValue) {
        std::snprintf(error, errorSize, "%s needs a file name", argument);
        return false;
      }
      // The fifth character tells the two apart: "--record" has 'c' there, "--replay" has 'p'.
      const char** target = argument[4] == 'c' ? &self->record : &self->replay;
      if (*target != nullptr) {
        std::snprintf(error, errorSize, "%s given twice", argument);
        return false;
      }
      *target = argv[++i];
    } else if (std::strcmp(argument, "--crowd") == 0 || std::strcmp(argument, "--threads") == 0) {
      const bool crowd = argument[2] == 'c';
      int32_t* target = crowd ? &self->crowd : &self->threads;
      // parseCount never yields 0, so a nonzero count means the option was already seen.
      if (*target != 0) {
        std::snprintf(error, errorSize, "%s given twice", argument);
        return false;
      }
      // hasValue is tested first because argv[argc] is null, which strtol must not be given.
      if (!hasValue ||
          !parseCount(argv[i + 1], crowd ? OPTIONS_MAX_CROWD : OPTIONS_MAX_THREADS, target)) {
        std::snprintf(error, errorSize, "%s needs a whole number from 1 to %ld", argument,
                      crowd ? OPTIONS_MAX_CROWD : OPTIONS_MAX_THREADS);
        return false;
      }
      ++i;
    } else if (isOneOf(argument, GLUT_OPTIONS_WITH_VALUE, 2)) {
      // Skips the option's value, so that in "-geometry 800x600" the size is not taken for a
      // level.
      ++i;
    } else if (isOneOf(argument, GLUT_FLAGS, 5)) {
    } else if (argument[0] == '-' && argument[1] != '\0') {
      // The known window-system flags must be matched before this branch, or they would be refused
      // here. A lone "-" does not count as an option and falls through to the level.
      std::snprintf(error, errorSize, "unknown option %s", argument);
      return false;
    } else if (self->level != nullptr) {
      std::snprintf(error, errorSize, "one level at a time: %s and %s", self->level, argument);
      return false;
    } else {
      self->level = argument;
    }
  }
  // Help skips the combination checks, so "--help --headless" succeeds, but an error found in the
  // loop above still wins over it.
  if (self->help) {
    return true;
  }
  if (self->check && self->level == nullptr) {
    std::snprintf(error, errorSize, "--check needs a level");
    return false;
  }
  if (self->check && (self->record != nullptr || self->replay != nullptr || self->headless)) {
    std::snprintf(error, errorSize, "--check opens no window and plays nothing");
    return false;
  }
  if (self->check && self->crowd != 0) {
    std::snprintf(error, errorSize, "--check opens no window and plays nothing");
    return false;
  }
  // This also refuses "--check LEVEL --threads 2", since a crowd together with --check has already
  // been turned away.
  if (self->threads != 0 && self->crowd == 0) {
    std::snprintf(error, errorSize, "--threads needs --crowd N");
    return false;
  }
  if (self->headless && self->replay == nullptr) {
    std::snprintf(error, errorSize, "--headless needs --replay FILE");
    return false;
  }
  // A crowd may be combined with a replay, so it is not tested here.
  if (self->replay != nullptr && (self->record != nullptr || self->level != nullptr)) {
    std::snprintf(error, errorSize, "--replay plays the level its recording names, on its own");
    return false;
  }
  return true;
}

}  // namespace veltrane
