/*
 * Turns the command line into an Options value, or into an error text when it can't be accepted.
 * Options_parse first walks the arguments from left to right, taking an option together with its
 * value and refusing a bad value as it meets it. Only after the walk does it check which options
 * may stand together, because an option may come before or after the one it depends on. Numbers go
 * through parseCount, which never stores 0, so 0 in the crowd, threads, sync-test and host fields
 * means not given, as null does in the text fields. Nothing is opened or started here.
 */
#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltrane {

// The ranges and defaults named in this text are written out by hand: 1 to 8 for --sync-test and 1
// for --net-seed repeat the numbers in Options_parse, so change both together.
const char OPTIONS_USAGE[] =
    "usage: veltrane [LEVEL]\n"
    "       veltrane --check LEVEL\n"
    "       veltrane --record FILE [LEVEL]\n"
    "       veltrane --replay FILE [--headless]\n"
    "       veltrane --crowd N [--threads T] [LEVEL | --replay FILE [--headless]]\n"
    "       veltrane --replay FILE --headless --sync-test N\n"
    "       veltrane --host PORT [--record FILE] [LEVEL]\n"
    "       veltrane --join HOST:PORT [--record FILE]\n"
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
    "  --sync-test N    with --headless: every step, restore the state of N steps before\n"
    "                   (1 to 8), step again and compare; a difference names the step\n"
    "  --host PORT      two players: wait for the other on UDP PORT; the host's level is played\n"
    "  --join HOST:PORT two players: join the host there\n"
    "  --inputs FILE    with a session and --headless: this side's intents from a recording\n"
    "  --net-delay MS   hold this side's outgoing packets MS milliseconds (for tests)\n"
    "  --net-loss P     drop P percent of them at random (for tests)\n"
    "  --net-seed N     what the drops are drawn from (default 1)\n"
    "  --help           print this text\n"
    "\n"
    "The window system's own options (-display, -geometry, ...) work as usual.\n";

// freeglut's options, which glutInit consumes: those that take a value, then those that do not.
static const char* const GLUT_OPTIONS_WITH_VALUE[] = {"-display", "-geometry"};
// Options_parse passes the lengths of these two arrays as plain numbers, 2 and 5; an added name is
// not looked at until its count grows too.
static const char* const GLUT_FLAGS[] = {"-direct", "-indirect", "-iconic", "-gldebug", "-sync"};

// The largest crowd and thread count accepted: far beyond any level's free tiles or any machine.
static const long OPTIONS_MAX_CROWD = 100000000;
static const long OPTIONS_MAX_THREADS = 1024;

// The other numbers' ranges: a UDP port, a delay of at most a minute, a percentage.
static const long OPTIONS_MAX_PORT = 65535;
static const long OPTIONS_MAX_DELAY = 60000;
// The largest int32_t, so parseCount's cast still keeps the value whole.
static const long OPTIONS_MAX_SEED = 2147483647;

// A whole number from 1 to most, all of text; false otherwise.
static bool parseCount(const char* text, long most, int32_t* out) {
  // strtol leaves end at the first character it could not use: "12x" stops at the x and is
  // refused, and a text without digits leaves end at text itself. The sign test is separate
  // because strtol would accept "+5". out is written only on success, so a refused text leaves the
  // caller's field as it was.
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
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

// Returns false at the first fault, with self filled only as far as the walk had got. The text
// fields point into argv and are not copies, so argv must outlive self.
bool Options_parse(Options* self, int argc, char** argv, char* error, size_t errorSize) {
  *self = Options{};
  // Set before the walk so that a given --net-seed, 0 included, replaces it.
  self->netSeed = 1;
  bool netGiven = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // Tested before argv[i + 1] is read as a value: after the last argument there is only argv's
    // closing null, which strtol and strcmp must not be given.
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
      // The fifth character tells the two names apart: c in --record, p in --replay.
      const char** target = argument[4] == 'c' ? &self->record : &self->replay;
      if (*target != nullptr) {
        std::snprintf(error, errorSize, "%s given twice", argument);
        return false;
      }
      *target = argv[++i];
    } else if (std::strcmp(argument, "--crowd") == 0 || std::strcmp(argument, "--threads") == 0) {
      const bool crowd = argument[2] == 'c';
      int32_t* target = crowd ? &self->crowd : &self->threads;
      // 0 can stand for not given yet because parseCount accepts nothing below 1.
      if (*target != 0) {
        std::snprintf(error, errorSize, "%s given twice", argument);
        return false;
      }
      if (!hasValue ||
          !parseCount(argv[i + 1], crowd ? OPTIONS_MAX_CROWD : OPTIONS_MAX_THREADS, target)) {
        std::snprintf(error, errorSize, "%s needs a whole number from 1 to %ld", argument,
                      crowd ? OPTIONS_MAX_CROWD : OPTIONS_MAX_THREADS);
        return false;
      }
      ++i;
    } else if (std::strcmp(argument, "--sync-test") == 0 || std::strcmp(argument, "--host") == 0 ||
               std::strcmp(argument, "--net-delay") == 0 ||
               std::strcmp(argument, "--net-loss") == 0 ||
               std::strcmp(argument, "--net-seed") == 0) {
      // The third character is s for --sync-test, h for --host and n for the --net- options, which
      // need the full comparisons below.
      const bool sync = argument[2] == 's';
      const bool host = argument[2] == 'h';
      const bool delay = std::strcmp(argument, "--net-delay") == 0;
      const bool loss = std::strcmp(argument, "--net-loss") == 0;
      int32_t* target = sync    ? &self->syncTest
                        : host  ? &self->hostPort
                        : delay ? &self->netDelay
                        : loss  ? &self->netLoss
                                : &self->netSeed;
      const long most = sync    ? 8
                        : host  ? OPTIONS_MAX_PORT
                        : delay ? OPTIONS_MAX_DELAY
                        : loss  ? 100
                                : OPTIONS_MAX_SEED;
      // A delay or a loss of 0 is no delay or loss at all; a seed may be 0 too.
      const bool zeroAllowed = !sync && !host;
      // parseCount refuses 0, so the text "0" is matched on its own; the comma expression stores
      // the 0 and then yields true. Only that exact spelling passes: "00" is refused.
      if (!hasValue ||
          !(parseCount(argv[i + 1], most, target) ||
            (zeroAllowed && std::strcmp(argv[i + 1], "0") == 0 && (*target = 0, true)))) {
        std::snprintf(error, errorSize, "%s needs a whole number from %d to %ld", argument,
                      zeroAllowed ? 0 : 1, most);
        return false;
      }
      // Remembered apart from the values, since --net-delay 0 or --net-seed 1 leaves the fields
      // just as they are by default, yet still needs a session.
      netGiven = netGiven || (!sync && !host);
      ++i;
    } else if (std::strcmp(argument, "--join") == 0 || std::strcmp(argument, "--inputs") == 0) {
      if (!hasValue) {
        std::snprintf(error, errorSize, "%s needs %s", argument,
                      argument[2] == 'j' ? "HOST:PORT" : "a file name");
        return false;
      }
      const char* value = argv[++i];
      if (argument[2] == 'i') {
        self->inputs = value;
      } else {
        // The last colon splits off the port, so a host that itself contains colons keeps them:
        // "::1:7000" gives port 7000. A text starting with its only colon has no host and is
        // refused.
        const char* colon = std::strrchr(value, ':');
        if (colon == nullptr || colon == value ||
            !parseCount(colon + 1, OPTIONS_MAX_PORT, &self->joinPort)) {
          std::snprintf(error, errorSize, "--join needs HOST:PORT, PORT from 1 to %ld",
                        OPTIONS_MAX_PORT);
          return false;
        }
        // Keeps the whole HOST:PORT text; joinPort already holds the number.
        self->join = value;
      }
    } else if (isOneOf(argument, GLUT_OPTIONS_WITH_VALUE, 2)) {
      // Steps over the option's value, which would otherwise be taken for the level.
      ++i;
    } else if (isOneOf(argument, GLUT_FLAGS, 5)) {
    } else if (argument[0] == '-' && argument[1] != '\0') {
      // The known window options are matched above, or they would end here. A lone "-" is no
      // option and goes on to be the level.
      std::snprintf(error, errorSize, "unknown option %s", argument);
      return false;
    } else if (self->level != nullptr) {
      std::snprintf(error, errorSize, "one level at a time: %s and %s", self->level, argument);
      return false;
    } else {
      self->level = argument;
    }
  }
  // Help skips the checks on combinations, so "--check --help" succeeds, but a fault met during
  // the walk, such as an unknown option, has already returned false.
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
  if (self->threads != 0 && self->crowd == 0) {
    std::snprintf(error, errorSize, "--threads needs --crowd N");
    return false;
  }
  // Either side makes a session; hostPort is at least 1 once given.
  const bool session = self->hostPort != 0 || self->join != nullptr;
  if (self->hostPort != 0 && self->join != nullptr) {
    std::snprintf(error, errorSize, "--host and --join: one side at a time");
    return false;
  }
  if (session && (self->replay != nullptr || self->crowd != 0 || self->check)) {
    std::snprintf(error, errorSize, "a two-player session plays no replay and no crowd");
    return false;
  }
  if (self->join != nullptr && self->level != nullptr) {
    std::snprintf(error, errorSize, "--join plays the host's level, not %s", self->level);
    return false;
  }
  if ((netGiven || self->inputs != nullptr) && !session) {
    std::snprintf(error, errorSize, "--inputs and --net-* need --host PORT or --join HOST:PORT");
    return false;
  }
  // Both or neither: --host 7000 --headless is refused without --inputs, and --inputs is refused
  // without --headless.
  if (session && self->headless != (self->inputs != nullptr)) {
    std::snprintf(error, errorSize,
                  "a session without a window takes --headless and --inputs FILE");
    return false;
  }
  if (self->syncTest != 0 && (!self->headless || self->replay == nullptr)) {
    std::snprintf(error, errorSize, "--sync-test needs --replay FILE --headless");
    return false;
  }
  // A headless session has already shown its --inputs above, so only a run outside a session needs
  // the replay.
  if (self->headless && self->replay == nullptr && !session) {
    std::snprintf(error, errorSize, "--headless needs --replay FILE");
    return false;
  }
  // --crowd is left out of this test on purpose: a replay may be played among a crowd.
  if (self->replay != nullptr && (self->record != nullptr || self->level != nullptr)) {
    std::snprintf(error, errorSize, "--replay plays the level its recording names, on its own");
    return false;
  }
  return true;
}

}  // namespace veltrane
