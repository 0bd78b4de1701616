/*
 * Checks the command-line parser by handing it made-up argument lists and comparing the options it
 * fills in, or the reason it gives for refusing. Three of the tests are tables: each row becomes
 * an argument vector with the program's name in front, is parsed into fresh options, and is
 * compared field by field or by the start of its error. A refused row is finished once its error
 * matches, so its remaining columns are placeholders. The remaining test covers the help flag
 * alone. No state passes from one row to the next, so rows can be added or reordered freely.
 */
#include "demo/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veltrane;

namespace {

// A null string column demands that the option was left unset. For example, "--record r.txt a.tmj"
// expects level "a.tmj", record "r.txt" and a null replay.
struct ParseCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  bool ok;
  const char* level;
  const char* record;
  const char* replay;
  bool check;
  bool headless;
  // Compared as a prefix, so the rest of the message may change without touching the table.
  const char* errorStart;  // the start of the one-line reason, when not ok
};

// The window-system rows pin down that such an option takes its value along: in "-display --check
// b.tmj" the word "--check" belongs to -display, so check stays false and b.tmj is the level.
TEST(Options, ParsesTheCommandLine) {
  // clang-format off
  const ParseCase cases[] = {
      {"nothing: the built-in arena",
       {}, true, nullptr, nullptr, nullptr, false, false, ""},
      {"a level",
       {"levels/arena.tmj"}, true, "levels/arena.tmj", nullptr, nullptr, false, false, ""},
      {"check a level",
       {"--check", "a.tmj"}, true, "a.tmj", nullptr, nullptr, true, false, ""},
      {"record the arena",
       {"--record", "r.txt"}, true, nullptr, "r.txt", nullptr, false, false, ""},
      {"record a level",
       {"--record", "r.txt", "a.tmj"}, true, "a.tmj", "r.txt", nullptr, false, false, ""},
      {"replay headless",
       {"--replay", "r.txt", "--headless"}, true, nullptr, nullptr, "r.txt", false, true, ""},
      {"window-system options pass through",
       {"-display", ":3", "-geometry", "640x480+0+0", "-sync", "a.tmj"},
       true, "a.tmj", nullptr, nullptr, false, false, ""},
      {"a file named like a window option's value is still a level",
       {"-display", "--check", "b.tmj"}, true, "b.tmj", nullptr, nullptr, false, false, ""},
      {"unknown option",
       {"--fast"}, false, nullptr, nullptr, nullptr, false, false, "unknown option --fast"},
      {"record without a file",
       {"--record"}, false, nullptr, nullptr, nullptr, false, false, "--record needs a file name"},
      {"two levels",
       {"a.tmj", "b.tmj"}, false, nullptr, nullptr, nullptr, false, false, "one level at a time"},
      {"check without a level",
       {"--check"}, false, nullptr, nullptr, nullptr, false, false, "--check needs a level"},
      {"headless without a replay",
       {"--headless"}, false, nullptr, nullptr, nullptr, false, false, "--headless needs --replay"},
      {"replay with a level",
       {"--replay", "r.txt", "a.tmj"}, false, nullptr, nullptr, nullptr, false, false,
       "--replay plays the level its recording names"},
      {"replay twice",
       {"--replay", "r.txt", "--replay", "s.txt"}, false, nullptr, nullptr, nullptr, false, false,
       "--replay given twice"},
  };
  // clang-format on
  for (const ParseCase& c : cases) {
    // The assertions are the same lines for every row, so a failure can be told apart only by the
    // row's name added here.
    SCOPED_TRACE(c.name);
    // The vector ends without the null pointer that main's argv has, so the parser has to stop at
    // the count it is given. The casts only satisfy its parameter type: these are string literals
    // and must not be written to.
    std::vector<char*> argv{const_cast<char*>("veltrane")};
    for (const char* a : c.arguments) {
      argv.push_back(const_cast<char*>(a));
    }
    Options options{};
    // Starts as an empty string so that printing it in a failure message is valid even when the
    // parser wrote nothing.
    char error[256] = "";
    const bool ok =
        Options_parse(&options, static_cast<int>(argv.size()), argv.data(), error, sizeof error);
    // Ends the whole test on a mismatch, not just this row, since the checks below make sense only
    // when the outcome is the expected one.
    ASSERT_EQ(ok, c.ok) << error;
    if (!ok) {
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means "begins with" and anything else gives npos.
      EXPECT_EQ(std::string(error).rfind(c.errorStart, 0), 0u) << error;
      continue;
    }
    // The string comparison accepts null on both sides and tells null from an empty string, which
    // the unset columns rely on.
    EXPECT_STREQ(options.level, c.level);
    EXPECT_STREQ(options.record, c.record);
    EXPECT_STREQ(options.replay, c.replay);
    EXPECT_EQ(options.check, c.check);
    EXPECT_EQ(options.headless, c.headless);
    EXPECT_FALSE(options.help);
  }
}

// The table above has "--headless" alone refused for want of --replay. Here the same flag comes
// before --help and the parse must still succeed, so help has to win even over an incomplete
// combination that precedes it.
TEST(Options, HelpWinsOverEverythingElse) {
  char* argv[] = {const_cast<char*>("veltrane"), const_cast<char*>("--headless"),
                  const_cast<char*>("--help")};
  Options options{};
  char error[256] = "";
  ASSERT_TRUE(Options_parse(&options, 3, argv, error, sizeof error));
  EXPECT_TRUE(options.help);
}

// There is no separate success flag: a null errorStart means the row must parse.
struct CrowdCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  const char* errorStart;              // null when it parses
  int32_t crowd;
  // 0 is what a row expects when --threads is not given.
  int32_t threads;
};

// The refusals cover the number as well as the combination: "10k" fails because the whole argument
// must be digits, 1025 threads are too many, and --threads without --crowd is refused though its
// number is fine.
TEST(Options, ParsesTheCrowdAndItsThreads) {
  // clang-format off
  const CrowdCase cases[] = {
      {"no crowd", {"a.tmj"}, nullptr, 0, 0},
      {"a crowd on a level", {"--crowd", "1000", "a.tmj"}, nullptr, 1000, 0},
      {"a crowd on eight threads", {"--crowd", "5", "--threads", "8"}, nullptr, 5, 8},
      {"a crowd in a headless replay",
       {"--replay", "r.txt", "--headless", "--crowd", "1000", "--threads", "2"}, nullptr, 1000, 2},
      {"a crowd of one: the player alone", {"--crowd", "1"}, nullptr, 1, 0},
      {"no number", {"--crowd"}, "--crowd needs a whole number from 1", 0, 0},
      {"zero", {"--crowd", "0"}, "--crowd needs a whole number from 1", 0, 0},
      {"negative", {"--threads", "-2", "--crowd", "3"}, "--threads needs a whole number", 0, 0},
      {"trailing letters", {"--crowd", "10k"}, "--crowd needs a whole number", 0, 0},
      {"too many threads", {"--crowd", "9", "--threads", "1025"}, "--threads needs a whole", 0, 0},
      {"twice", {"--crowd", "2", "--crowd", "3"}, "--crowd given twice", 0, 0},
      {"threads without a crowd", {"--threads", "4"}, "--threads needs --crowd N", 0, 0},
      {"a crowd with --check", {"--check", "a.tmj", "--crowd", "4"}, "--check opens no window", 0,
       0},
  };
  // clang-format on
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char*> argv{const_cast<char*>("veltrane")};
    for (const char* a : c.arguments) {
      argv.push_back(const_cast<char*>(a));
    }
    Options options{};
    char error[256] = "";
    const bool ok =
        Options_parse(&options, static_cast<int>(argv.size()), argv.data(), error, sizeof error);
    // Also guards the prefix check below: past this line a failed parse implies a non-null
    // errorStart, and building the search from a null pointer would be undefined.
    ASSERT_EQ(ok, c.errorStart == nullptr) << error;
    if (!ok) {
      EXPECT_EQ(std::string(error).rfind(c.errorStart, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(options.crowd, c.crowd);
    EXPECT_EQ(options.threads, c.threads);
  }
}

// In a row that parses, a port of 0 means that role was not asked for, and a syncTest of 0 that no
// sync test runs.
struct SessionCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  const char* errorStart;              // null when it parses
  int32_t hostPort;
  int32_t joinPort;
  int32_t delay;
  int32_t loss;
  // 1 when --net-seed is absent; refused rows hold 0 here, which is not compared.
  int32_t seed;
  int32_t syncTest;
};

// The port is what follows the last colon, so "::1:7000" gives 7000, while 65536 is one past the
// largest port and is refused. Both ends of the sync test's range are tried from outside, 0 and 9,
// and its upper end 8 from inside.
TEST(Options, ParsesSessionsAndTheSyncTest) {
  // clang-format off
  const SessionCase cases[] = {
      {"host the arena", {"--host", "7000"}, nullptr, 7000, 0, 0, 0, 1, 0},
      {"host a level, recorded", {"--host", "7000", "--record", "s.rec", "a.tmj"}, nullptr, 7000, 0,
       0, 0, 1, 0},
      {"join", {"--join", "127.0.0.1:7000"}, nullptr, 0, 7000, 0, 0, 1, 0},
      {"join a name with colons", {"--join", "::1:7000"}, nullptr, 0, 7000, 0, 0, 1, 0},
      {"headless with inputs, delay, loss and seed",
       {"--join", "h:9", "--headless", "--inputs", "i.rec", "--net-delay", "100", "--net-loss",
        "20", "--net-seed", "0"}, nullptr, 0, 9, 100, 20, 0, 0},
      {"no delay", {"--host", "1", "--net-delay", "0"}, nullptr, 1, 0, 0, 0, 1, 0},
      {"the sync test", {"--replay", "r.rec", "--headless", "--sync-test", "8"}, nullptr, 0, 0, 0,
       0, 1, 8},
      {"a sync test of 9", {"--replay", "r.rec", "--headless", "--sync-test", "9"},
       "--sync-test needs a whole number from 1 to 8", 0, 0, 0, 0, 0, 0},
      {"a sync test of 0", {"--replay", "r.rec", "--headless", "--sync-test", "0"},
       "--sync-test needs a whole number from 1 to 8", 0, 0, 0, 0, 0, 0},
      {"a sync test in the window", {"--replay", "r.rec", "--sync-test", "2"},
       "--sync-test needs --replay FILE --headless", 0, 0, 0, 0, 0, 0},
      {"host and join", {"--host", "1", "--join", "h:2"}, "--host and --join", 0, 0, 0, 0, 0, 0},
      {"join without a port", {"--join", "localhost"}, "--join needs HOST:PORT", 0, 0, 0, 0, 0, 0},
      {"join port out of range", {"--join", "h:65536"}, "--join needs HOST:PORT", 0, 0, 0, 0, 0, 0},
      {"host port zero", {"--host", "0"}, "--host needs a whole number from 1", 0, 0, 0, 0, 0, 0},
      {"join with a level", {"--join", "h:2", "a.tmj"}, "--join plays the host's level", 0, 0, 0, 0,
       0, 0},
      {"a session with a crowd", {"--host", "2", "--crowd", "5"}, "a two-player session plays no",
       0, 0, 0, 0, 0, 0},
      {"loss over 100", {"--host", "2", "--net-loss", "101"}, "--net-loss needs a whole number", 0,
       0, 0, 0, 0, 0},
      {"delay without a session", {"--net-delay", "5"}, "--inputs and --net-* need", 0, 0, 0, 0, 0,
       0},
      {"headless without inputs", {"--host", "2", "--headless"}, "a session without a window", 0,
       0, 0, 0, 0, 0},
      {"inputs in the window", {"--host", "2", "--inputs", "i.rec"}, "a session without a window",
       0, 0, 0, 0, 0, 0},
  };
  // clang-format on
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char*> argv{const_cast<char*>("veltrane")};
    for (const char* a : c.arguments) {
      argv.push_back(const_cast<char*>(a));
    }
    Options options{};
    char error[256] = "";
    const bool ok =
        Options_parse(&options, static_cast<int>(argv.size()), argv.data(), error, sizeof error);
    ASSERT_EQ(ok, c.errorStart == nullptr) << error;
    if (!ok) {
      EXPECT_EQ(std::string(error).rfind(c.errorStart, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(options.hostPort, c.hostPort);
    EXPECT_EQ(options.joinPort, c.joinPort);
    EXPECT_EQ(options.netDelay, c.delay);
    EXPECT_EQ(options.netLoss, c.loss);
    // An explicit "--net-seed 0" must arrive as 0 and not fall back to the default of 1.
    EXPECT_EQ(options.netSeed, c.seed);
    EXPECT_EQ(options.syncTest, c.syncTest);
  }
}

}  // namespace
