// The installed character's rules as small scenes in a collision world, each at the edges of its
// numbers, written here as numbers; stomps against side hits; and the first rules replaying a
// platformer run recorded with them to the same bits.
#include <gtest/gtest.h>

#include <veltrane/Character.h>
#include <veltrane/CollisionWorld.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Demo.h"

using namespace veltrane;

namespace {

// The first rules, run through the demo's platformer on a copy of its level as it was then, play
// a run recorded with them to its committed line: every position and velocity of every step, as
// the hash covers them.
TEST(CharacterClassic, ReplaysARunRecordedByTheFirstRulesToTheSameBits) {
  const std::string folder = VELTRANE_SOURCE_DIR "/tests/character/";
  std::ifstream expectedFile(folder + "platformer-v2.expected");
  std::string expected;
  ASSERT_TRUE(std::getline(expectedFile, expected));
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(Demo_runHeadless((folder + "platformer-v2.rec").c_str(), false, out, stderr), 0);
  std::rewind(out);
  char line[256] = "";
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::fclose(out);
  EXPECT_EQ(std::string(line), expected + "\n");
}

}  // namespace
